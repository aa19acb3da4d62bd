import { describe, expect, it } from 'vitest';
import type { ContaView } from '../../bridge/types';
import { textsFor } from '../../i18n';
import { crashNoticeText, lagAccount, lagErrorText } from './reports';

const pt = textsFor('pt-BR');
const en = textsFor('en');

describe('lagErrorText', () => {
  it.each([
    [pt, 'lag-wait', '37', 'Você acabou de enviar um relatório. Espere 37 s para mandar outro.'],
    [en, 'lag-wait', '5', 'You just sent a report. Wait 5 s to send another one.'],
    [pt, 'network', 'HTTP 500 ', 'Falha de conexão. Confira sua internet e tente de novo.'],
    [pt, 'io', 'id', 'Erro ao gravar os arquivos do jogo.'],
    [pt, 'unknown', 'x', 'Algo deu errado.'],
    [pt, 'conta-sumiu', 'x', 'Algo deu errado.'],
    [pt, 'details', 'x', 'Algo deu errado.'],
    [pt, 'toString', 'x', 'Algo deu errado.'],
  ])('%#: %s', (texts, code, detail, text) => {
    expect(lagErrorText(texts, { code, detail })).toBe(text);
  });
});

describe('lagAccount', () => {
  const conta = (conta: string, principal: boolean) => ({ conta, principal }) as ContaView;
  it.each([
    [[conta('a', false), conta('b', true)], 'typed', 'b'],
    [[conta('a', false)], 'typed', null],
    [[], '  mare_alta ', 'mare_alta'],
    [[], '   ', null],
    [[], '', null],
  ])('%#', (accounts, typed, expected) => {
    expect(lagAccount(accounts, typed)).toBe(expected);
  });
});

describe('crashNoticeText', () => {
  it.each([
    [[], null],
    [[{ relato: null, fechou: true }, { relato: 77, fechou: false }], 'O jogo fechou com um erro. Enviamos o relatório nº 77 para a equipe corrigir.'],
    [[{ relato: 0, fechou: true }], 'O jogo fechou com um erro. Enviamos o relatório para a equipe corrigir.'],
    [[{ relato: 90211, fechou: true }], 'O jogo fechou com um erro. Enviamos o relatório nº 90.211 para a equipe corrigir.'],
    [[{ relato: null, fechou: null }], 'O jogo fechou com um erro. Enviamos o relatório para a equipe corrigir.'],
  ])('%#', (sent, text) => {
    expect(crashNoticeText(pt, 'pt-BR', sent)).toBe(text);
  });

  it('tolerates an answer that is not a list', () => {
    expect(crashNoticeText(pt, 'pt-BR', null as never)).toBeNull();
  });
});
