// Account states, the play target, the state chip and the reactions to the
// client supervisor's events, as plain functions.
import type { ContaView, Jogo, JogoErroPayload, JogoFimPayload, LauncherInfo, PageError, Painel } from '../bridge/types';
import { errorMessage, fillText, type Texts } from '../i18n';

export type AccountState = Jogo['estado'] | 'senha' | 'fechada';

export const OPEN_STATES: readonly string[] = ['fila', 'abrindo', 'reabrindo', 'selecao', 'jogo'];
export const SHOWABLE_STATES: readonly string[] = ['selecao', 'jogo', 'abrindo'];

export const isOpen = (s: string) => OPEN_STATES.includes(s);
export const isShowable = (s: string) => SHOWABLE_STATES.includes(s);

export function entryOf(panel: Painel | null, id: string): Jogo | null {
  return panel?.jogos.find((j) => j.contaId === id) ?? null;
}

export function accountState(conta: Pick<ContaView, 'id' | 'senhaErrada'>, panel: Painel | null): AccountState {
  const entry = entryOf(panel, conta.id);
  if (entry) return entry.estado;
  return conta.senhaErrada ? 'senha' : 'fechada';
}

export interface PlayTarget {
  ids: string[];
  name: string;
  count: number;
  /** The one account is already running: Play only brings it forward. */
  showOnly: boolean;
}

export function playTarget(accounts: readonly ContaView[], panel: Painel | null): PlayTarget | null {
  if (accounts.length === 0) return null;
  const ticked = accounts.filter((c) => c.marcada && !isOpen(accountState(c, panel)));
  if (ticked.length > 0) return { ids: ticked.map((c) => c.id), name: ticked[0]!.apelido, count: ticked.length, showOnly: false };
  const main = accounts.find((c) => c.principal) ?? accounts[0]!;
  return { ids: [main.id], name: main.apelido, count: 1, showOnly: isOpen(accountState(main, panel)) };
}

export function playSub(target: PlayTarget | null, texts: Texts): string | null {
  if (!target) return null;
  if (target.showOnly) return fillText(texts.contas.playShow, { nome: target.name });
  if (target.count > 1) return fillText(texts.contas.playOpenN, { n: target.count });
  return fillText(texts.contas.playOpen, { nome: target.name });
}

export interface ChipView {
  cls: string;
  icon: 'refresh' | 'key' | 'dot';
  text: string;
  title: string | null;
}

export function chipView(estado: string, entry: Jogo | null, texts: Texts): ChipView {
  const cls =
    estado === 'fila' || estado === 'reabrindo'
      ? 'abrindo'
      : estado === 'desistiu' || estado === 'aguardando'
        ? 'caiu'
        : estado;
  const icon = estado === 'caiu' || estado === 'aguardando' ? 'refresh' : estado === 'senha' ? 'key' : 'dot';
  const states = texts.contas.states as Record<string, string>;
  let text = Object.prototype.hasOwnProperty.call(states, estado) ? states[estado]! : estado;
  if ((estado === 'caiu' || estado === 'aguardando') && entry && entry.reabrirEm !== null && entry.reabrirEm !== undefined) {
    text += ` · ${entry.reabrirEm} s`;
  }
  return { cls, icon, text, title: estado === 'desistiu' ? texts.contas.gaveUp : null };
}

/** The message under the accounts card, kept by cause so it follows the language. */
export type AccountsMessage =
  | { kind: 'fim'; nome: string; key: string; detail?: string }
  | { kind: 'error'; error: Pick<PageError, 'code' | 'detail'>; nome?: string };

export function messageText(m: AccountsMessage, texts: Texts): { msg: string; detail?: string } {
  if (m.kind === 'fim') {
    const errs = texts.account.errors as Record<string, string>;
    const msg = m.key === 'crash' ? texts.contas.errors.crash : (errs[m.key] ?? texts.contas.errors.crash);
    return m.detail ? { msg: fillText(texts.contas.gameMsg, { nome: m.nome, msg }), detail: m.detail } : { msg: fillText(texts.contas.gameMsg, { nome: m.nome, msg }) };
  }
  const msg = errorMessage(texts, m.error);
  return { msg: m.nome ? fillText(texts.contas.gameMsg, { nome: m.nome, msg }) : msg };
}

/** The login card's accounts line: a launch message first, else the notice that the saved accounts could not be read. */
export function loginCardMessage(
  m: AccountsMessage | null,
  info: Pick<LauncherInfo, 'contasIlegiveis'> | null,
  texts: Texts,
): { msg: string; detail?: string } | null {
  if (m) return messageText(m, texts);
  return info?.contasIlegiveis ? { msg: texts.contas.unreadable } : null;
}

export interface LoginError {
  code: string;
  detail: string;
}

/** The login card's line: its `account.errors` text, the detail only for a lost connection, a refusal or a crash. */
export function loginErrorText(e: LoginError, texts: Texts): { msg: string; detail?: string } {
  const errs = texts.account.errors as Record<string, string>;
  const msg = Object.prototype.hasOwnProperty.call(errs, e.code) ? errs[e.code]! : errs['crash']!;
  const withDetail = e.code === '8' || e.code === '9' || e.code === 'crash';
  return withDetail && e.detail ? { msg, detail: e.detail } : { msg };
}

export interface FimReaction {
  reloadAccounts: boolean;
  message: AccountsMessage | null;
  loginError: LoginError | null;
  clearPassword: boolean;
}

export function exitKey(codigo: number): string {
  return Number.isInteger(codigo) && codigo >= 2 && codigo <= 9 ? String(codigo) : 'crash';
}

export function onJogoFim(p: JogoFimPayload, accounts: readonly ContaView[]): FimReaction {
  const r: FimReaction = { reloadAccounts: p.codigo === 3, message: null, loginError: null, clearPassword: false };
  if (p.codigo === 0 || p.reabre) return r;
  const key = exitKey(p.codigo);
  if (!accounts.some((c) => c.id === p.contaId)) {
    r.loginError = { code: key, detail: p.texto };
    r.clearPassword = p.codigo === 3;
    return r;
  }
  r.message = key === '8' || key === '9' ? { kind: 'fim', nome: p.apelido, key, detail: p.texto } : { kind: 'fim', nome: p.apelido, key };
  return r;
}

export function onJogoErro(p: JogoErroPayload): { reloadAccounts: boolean; message: AccountsMessage } {
  const message: AccountsMessage = p.apelido
    ? { kind: 'error', error: { code: p.code, detail: p.detail }, nome: p.apelido }
    : { kind: 'error', error: { code: p.code, detail: p.detail } };
  return { reloadAccounts: p.code === 'login-empty', message };
}

/** Blanks never belong in a login; they are dropped as the player types. */
export function stripBlanks(text: string): string {
  return text.replace(/[\s\u0085\u180e]/gu, '');
}
