import { describe, expect, it } from 'vitest';
import type { ContaView, Jogo, JogoFimPayload, Painel } from '../bridge/types';
import { conta, jogo } from './fixtures';
import { textsFor } from '../i18n';
import {
  accountState,
  chipView,
  loginCardMessage,
  loginErrorText,
  messageText,
  onJogoErro,
  onJogoFim,
  playSub,
  playTarget,
  stripBlanks,
} from './accounts';

const pt = textsFor('pt-BR');

const panel = (...jogos: Jogo[]): Painel => ({ jogos, abertos: jogos.length, limite: 5, memoriaJogos: 0, memoriaPc: 0, cpuJogos: 0 });

describe('client states to account row', () => {
  it.each<[string, Partial<ContaView>, Painel | null, string]>([
    ['entry wins over a wrong password', { senhaErrada: true }, panel(jogo('a', 'jogo')), 'jogo'],
    ['no entry, wrong password', { senhaErrada: true }, panel(), 'senha'],
    ['no entry', {}, null, 'fechada'],
    ['another account running', {}, panel(jogo('b', 'selecao')), 'fechada'],
  ])('%s', (_n, over, p, state) => {
    expect(accountState(conta('a', over), p)).toBe(state);
  });

  it.each<[string, Partial<Jogo>, string, string, string, string | null]>([
    ['jogo', {}, 'jogo', 'dot', 'No jogo', null],
    ['selecao', {}, 'selecao', 'dot', 'Na seleção', null],
    ['abrindo', {}, 'abrindo', 'dot', 'Abrindo…', null],
    ['fila', {}, 'abrindo', 'dot', 'Na fila', null],
    ['reabrindo', {}, 'abrindo', 'dot', 'Reabrindo…', null],
    ['caiu', { reabrirEm: 12 }, 'caiu', 'refresh', 'Caiu · 12 s', null],
    ['caiu', {}, 'caiu', 'refresh', 'Caiu', null],
    ['aguardando', { reabrirEm: 30 }, 'caiu', 'refresh', 'Esperando o servidor · 30 s', null],
    ['desistiu', { reabrirEm: 5 }, 'caiu', 'dot', 'Caiu', 'parou de tentar'],
    ['fechada', {}, 'fechada', 'dot', 'Fechada', null],
    ['senha', {}, 'senha', 'key', 'Senha errada', null],
    ['marte', {}, 'marte', 'dot', 'marte', null],
  ])('chip of %s %o', (estado, over, cls, icon, text, title) => {
    const entry = estado === 'fechada' || estado === 'senha' ? null : jogo('a', estado as Jogo['estado'], over);
    expect(chipView(estado, entry, pt)).toEqual({ cls, icon, text, title });
  });
});

describe('play target', () => {
  it.each<[string, ContaView[], Painel | null, object | null, string | null]>([
    ['no account', [], null, null, null],
    ['two ticked idle accounts', [conta('a', { principal: true }), conta('b', { marcada: true }), conta('c', { marcada: true })], null, { ids: ['b', 'c'], name: 'B', count: 2, showOnly: false }, 'abre 2 contas'],
    ['a ticked account already open is skipped', [conta('a', { principal: true }), conta('b', { marcada: true }), conta('c', { marcada: true })], panel(jogo('b', 'fila')), { ids: ['c'], name: 'C', count: 1, showOnly: false }, 'abre C'],
    ['none ticked, principal in the game', [conta('a'), conta('b', { principal: true })], panel(jogo('b', 'jogo')), { ids: ['b'], name: 'B', count: 1, showOnly: true }, 'mostra B'],
    ['none ticked, no principal: the first', [conta('a'), conta('b')], null, { ids: ['a'], name: 'A', count: 1, showOnly: false }, 'abre A'],
    ['principal fell: idle, opens again', [conta('a', { principal: true })], panel(jogo('a', 'caiu')), { ids: ['a'], name: 'A', count: 1, showOnly: false }, 'abre A'],
  ])('%s', (_n, accounts, p, target, sub) => {
    const t = playTarget(accounts, p);
    expect(t).toEqual(target);
    expect(playSub(t, pt)).toBe(sub);
  });
});

const fim = (over: Partial<JogoFimPayload>): JogoFimPayload => ({ contaId: 'a', apelido: 'Farm', codigo: 1, texto: '', reabre: false, ...over });

describe('jogo-fim reactions', () => {
  const saved = [conta('a')];
  it.each<[string, Partial<JogoFimPayload>, boolean, string | null, string | null, boolean, string | null]>([
    ['wrong password, saved', { codigo: 3 }, true, 'Farm: Senha incorreta.', null, false, null],
    ['lost connection with text', { codigo: 8, texto: 'timeout 10054' }, false, 'Farm: A conexão com o servidor caiu.', 'timeout 10054', false, null],
    ['blocked: no detail line', { codigo: 5, texto: 'x' }, false, 'Farm: Esta conta está bloqueada.', null, false, null],
    ['code -1', { codigo: -1, texto: 'boom' }, false, 'Farm: o jogo fechou inesperadamente.', null, false, null],
    ['code 12', { codigo: 12 }, false, 'Farm: o jogo fechou inesperadamente.', null, false, null],
    ['reopening', { codigo: 8, reabre: true }, false, null, null, false, null],
    ['normal end', { codigo: 0 }, false, null, null, false, null],
    ['login-card crash', { contaId: 'login-x', codigo: 1, texto: 'boom' }, false, null, null, false, 'crash'],
    ['login-card wrong password', { contaId: 'login-x', codigo: 3 }, true, null, null, true, '3'],
  ])('%s', (_n, over, reload, msg, detail, clear, loginCode) => {
    const r = onJogoFim(fim(over), saved);
    expect(r.reloadAccounts).toBe(reload);
    expect(r.clearPassword).toBe(clear);
    expect(r.loginError?.code ?? null).toBe(loginCode);
    const text = r.message ? messageText(r.message, pt) : null;
    expect(text?.msg ?? null).toBe(msg);
    expect(text?.detail ?? null).toBe(detail);
  });

  it('shows a login-card crash with its text on the second line', () => {
    const r = onJogoFim(fim({ contaId: 'login-x', codigo: 1, texto: 'boom' }), saved);
    expect(loginErrorText(r.loginError!, pt)).toEqual({ msg: 'O jogo fechou inesperadamente.', detail: 'boom' });
    expect(loginErrorText({ code: '3', detail: 'ignored' }, pt)).toEqual({ msg: 'Senha incorreta.' });
    expect(loginErrorText({ code: 'busy', detail: '' }, pt)).toEqual({ msg: 'O jogo fechou inesperadamente.' });
  });
});

describe('jogo-erro and launch messages', () => {
  it('prefixes the nickname of a saved account', () => {
    const r = onJogoErro({ contaId: 'a', apelido: 'Farm', code: 'limite', detail: '5' });
    expect(messageText(r.message, pt)).toEqual({ msg: 'Farm: Já há 5 contas abertas neste computador. Feche uma para abrir outra.' });
    expect(r.reloadAccounts).toBe(false);
  });

  it('reloads on login-empty and goes without prefix for an empty nickname', () => {
    const r = onJogoErro({ contaId: 'a', apelido: '', code: 'login-empty', detail: '' });
    expect(r.reloadAccounts).toBe(true);
    expect(messageText(r.message, pt).msg).toBe('Digite sua conta e senha.');
  });

  it('fills the missing-password names from the detail, and follows the language', () => {
    const m = { kind: 'error' as const, error: { code: 'sem-senha', detail: 'Farm, Arena' } };
    expect(messageText(m, pt).msg).toBe('Digite a senha de novo em Gerenciar contas: Farm, Arena.');
    expect(messageText(m, textsFor('en')).msg).toBe('Type the password again in Manage accounts: Farm, Arena.');
  });
});

describe('login text', () => {
  it.each([
    ['  pirata 1\t\n', 'pirata1'],
    ['a\u00a0b\u2003c\u3000d', 'abcd'],
    ['ok', 'ok'],
  ])('%j becomes %j', (typed, login) => {
    expect(stripBlanks(typed)).toBe(login);
  });
});

describe('login card line', () => {
  const launch = { kind: 'error' as const, error: { code: 'limite', detail: '5' } };
  it.each<[string, typeof launch | null, { contasIlegiveis?: boolean } | null, string | null]>([
    ['unreadable accounts are told', null, { contasIlegiveis: true }, 'Não consegui ler as contas salvas neste computador.'],
    ['a launch message comes first', launch, { contasIlegiveis: true }, 'Já há 5 contas abertas'],
    ['readable accounts say nothing', null, { contasIlegiveis: false }, null],
    ['an older launcher says nothing', null, {}, null],
    ['before the info, nothing', null, null, null],
  ])('%s', (_n, m, info, starts) => {
    const line = loginCardMessage(m, info, pt);
    if (starts === null) expect(line).toBeNull();
    else expect(line?.msg.startsWith(starts)).toBe(true);
  });

  it('speaks every language', () => {
    for (const lang of ['pt-BR', 'pt-PT', 'en', 'es']) {
      const line = loginCardMessage(null, { contasIlegiveis: true }, textsFor(lang));
      expect(line?.msg).toContain('contas.dat.ilegivel');
    }
  });
});
