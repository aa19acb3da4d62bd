import { describe, expect, it } from 'vitest';
import type { Painel } from '../../bridge/types';
import { conta, jogo } from '../../flow/fixtures';
import { registerUrl } from './common';
import { gameRows } from './OpenGamesTab';

const panel = (...jogos: ReturnType<typeof jogo>[]): Painel => ({ jogos, abertos: jogos.length, limite: 5, memoriaJogos: 0, memoriaPc: 0, cpuJogos: 0 });

describe('rows of the open games', () => {
  it('adds the first game of a card login after the saved accounts', () => {
    const rows = gameRows([conta('a'), conta('b')], panel(jogo('b', 'jogo'), jogo('x', 'selecao'), jogo('y', 'fila')));
    expect(rows.map((r) => r.id)).toEqual(['a', 'b', 'x']);
    expect(rows[2]).toMatchObject({ apelido: 'X', conta: 'login-x', principal: false, perfil: 'normal', reabrir: false, marcada: false, temSenha: true });
  });

  it('adds nothing without a panel or without a stranger', () => {
    expect(gameRows([conta('a')], null).map((r) => r.id)).toEqual(['a']);
    expect(gameRows([conta('a')], panel(jogo('a', 'jogo'))).map((r) => r.id)).toEqual(['a']);
  });
});

describe('register address', () => {
  it.each([
    ['https://x.example/criar', 'https://y.example', 'https://x.example/criar'],
    [null, 'https://y.example/', 'https://y.example/cadastro'],
    [undefined, 'https://z.example', 'https://z.example/cadastro'],
    // one trailing slash goes
    ['', 'https://z.example//', 'https://z.example//cadastro'],
  ])('register %o with root %s opens %s', (register, root, url) => {
    expect(registerUrl(register, root)).toBe(url);
  });
});
