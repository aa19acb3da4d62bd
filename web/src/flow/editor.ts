// Rules of the account editor and the windows tab of the accounts dialog.
import { defaultPrefs } from '../bridge/records';
import type { ContaEdit, ContaView, MonitorInfo, Prefs } from '../bridge/types';
import { stripBlanks } from './accounts';

export const MAX_SAVED = 10;

export type DialogTab = 'contas' | 'abertas' | 'janelas' | 'regras';
export const DIALOG_TABS: readonly DialogTab[] = ['contas', 'abertas', 'janelas', 'regras'];

export interface DialogRequest {
  aba: DialogTab;
  /** An account id, "nova" for a new account, or null. */
  conta: string | null;
}

export function newRecord(accounts: readonly ContaView[]): ContaEdit {
  const any = accounts.length > 0;
  return { id: null, apelido: '', conta: '', senha: '', perfil: any ? 'leve' : 'normal', reabrir: any, principal: !any };
}

export function recordOf(c: ContaView): ContaEdit {
  return { id: c.id, apelido: c.apelido, conta: c.conta, senha: '', perfil: c.perfil, reabrir: c.reabrir, principal: c.principal };
}

/** The named account, else the principal, else the first. */
export function pickAccount(accounts: readonly ContaView[], id: string | null): ContaView | null {
  return accounts.find((c) => c.id === id) ?? accounts.find((c) => c.principal) ?? accounts[0] ?? null;
}

export function initialRecord(accounts: readonly ContaView[], conta: string | null): ContaEdit {
  if (conta === 'nova') return newRecord(accounts);
  const c = pickAccount(accounts, conta);
  return c ? recordOf(c) : newRecord(accounts);
}

/** Whether the typed login names another account than the saved one (blanks and case aside). */
export function loginChanged(record: ContaEdit, saved: ContaView | null): boolean {
  if (!saved) return false;
  return stripBlanks(record.conta).toLowerCase() !== saved.conta.toLowerCase();
}

export function passwordShown(record: ContaEdit, switchOn: boolean): boolean {
  return record.id === null || switchOn;
}

export function canSave(record: ContaEdit, shown: boolean, working: boolean): boolean {
  return !working && record.conta.trim() !== '' && (!shown || (record.senha ?? '') !== '');
}

/** The record sent to the launcher: the password only when one was typed for it. */
export function recordToSend(record: ContaEdit, shown: boolean): ContaEdit {
  return { ...record, conta: record.conta.trim(), senha: shown ? (record.senha ?? '') : null };
}

export function principalLocked(record: ContaEdit, accounts: readonly ContaView[]): boolean {
  const saved = accounts.find((c) => c.id === record.id);
  return !!saved && saved.principal && accounts.length === 1;
}

export function afterRemoval(remaining: readonly ContaView[]): ContaEdit {
  const c = remaining.find((x) => x.principal) ?? remaining[0];
  return c ? recordOf(c) : newRecord(remaining);
}

/** The preferences the windows tab works on when none were loaded. */
export function windowsPrefs(prefs: Prefs | null): Prefs {
  return prefs ?? { ...defaultPrefs(null), videoInit: true, fpsAutoMigrado: true };
}

export function layoutOf(prefs: Prefs): string {
  return prefs.layout === 'principal' || prefs.layout === 'cascata' || prefs.layout === 'grade' ? prefs.layout : 'grade';
}

export function monitorIndex(prefs: Prefs, monitors: readonly MonitorInfo[]): number {
  const m = typeof prefs.monitor === 'number' && Number.isFinite(prefs.monitor) ? Math.floor(prefs.monitor) : 0;
  return Math.max(0, Math.min(m, monitors.length - 1));
}

/** Splits a text at pairs of double asterisks; odd parts are bold. An unpaired marker stays as written. */
export function boldParts(text: string): { text: string; bold: boolean }[] {
  const parts = text.split('**');
  if (parts.length % 2 === 0) {
    const last = parts.pop()!;
    parts[parts.length - 1] += '**' + last;
  }
  return parts.map((t, i) => ({ text: t, bold: i % 2 === 1 })).filter((p) => p.text !== '');
}

export interface PrefsChangeDeps {
  getPrefs: () => Promise<Prefs>;
  setPrefs: (p: Prefs) => Promise<unknown>;
  keepPrefs: (p: Prefs) => void;
}

/**
 * One change of the windows tab. Without loaded preferences the stored ones
 * are read first, so the change never writes defaults over the player's other
 * choices; when they cannot be read the page keeps the change for this run and
 * writes nothing.
 */
export async function changePrefs(loaded: Prefs | null, patch: Partial<Prefs>, deps: PrefsChangeDeps): Promise<Prefs> {
  if (loaded) {
    const next = { ...loaded, ...patch };
    deps.keepPrefs(next);
    await deps.setPrefs(next).catch(() => {});
    return next;
  }
  let stored: Prefs;
  try {
    stored = await deps.getPrefs();
  } catch {
    const next = { ...windowsPrefs(null), ...patch };
    deps.keepPrefs(next);
    return next;
  }
  const next = { ...stored, ...patch };
  deps.keepPrefs(next);
  await deps.setPrefs(next).catch(() => {});
  return next;
}
