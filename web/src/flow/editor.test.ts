import { describe, expect, it } from 'vitest';
import type { ContaView, MonitorInfo } from '../bridge/types';
import { conta } from './fixtures';
import {
  afterRemoval,
  boldParts,
  changePrefs,
  canSave,
  initialRecord,
  layoutOf,
  loginChanged,
  monitorIndex,
  newRecord,
  passwordShown,
  principalLocked,
  recordToSend,
  windowsPrefs,
} from './editor';

const list = [conta('a'), conta('b', { principal: true }), conta('c', { senhaErrada: true })];

describe('editor records', () => {
  it.each<[string, ContaView[], string | null, string | null]>([
    ['nova', list, 'nova', null],
    ['named', list, 'c', 'c'],
    ['none named: the principal', list, null, 'b'],
    ['unknown id: the principal', list, 'zz', 'b'],
    ['no principal: the first', [conta('x'), conta('y')], null, 'x'],
    ['no accounts', [], 'a', null],
  ])('%s', (_n, accounts, asked, id) => {
    const r = initialRecord(accounts, asked);
    expect(r.id).toBe(id);
    expect(r.senha).toBe('');
  });

  it('a new record is light and reopening beside others, the principal when alone', () => {
    expect(newRecord(list)).toMatchObject({ perfil: 'leve', reabrir: true, principal: false });
    expect(newRecord([])).toMatchObject({ perfil: 'normal', reabrir: false, principal: true });
  });

  it.each([
    ['LOGIN-A', false],
    [' login-a ', false],
    ['login-b', true],
  ])('login %j against the saved one changed: %s', (typed, changed) => {
    expect(loginChanged({ ...initialRecord(list, 'a'), conta: typed }, list[0]!)).toBe(changed);
  });

  it.each([
    ['new record without password', { id: null, senha: '' }, false, false, false],
    ['new record with password', { id: null, senha: 'x' }, false, false, true],
    ['saved, password hidden', { id: 'a', senha: '' }, false, false, true],
    ['saved, switch on, empty', { id: 'a', senha: '' }, true, false, false],
    ['working', { id: 'a', senha: '' }, false, true, false],
    ['blank login', { id: 'a', conta: '  ' }, false, false, false],
  ])('%s: save enabled %s', (_n, over, switchOn, working, enabled) => {
    const r = { ...initialRecord(list, 'a'), ...over };
    expect(canSave(r, passwordShown(r, switchOn), working)).toBe(enabled);
  });

  it('sends the password only when its field is shown', () => {
    const r = { ...initialRecord(list, 'a'), senha: 'segredo', conta: ' login-a ' };
    expect(recordToSend(r, false)).toMatchObject({ senha: null, conta: 'login-a' });
    expect(recordToSend(r, true).senha).toBe('segredo');
  });

  it('locks the principal tick of the only account, which is principal', () => {
    const only = [conta('a', { principal: true })];
    expect(principalLocked(initialRecord(only, 'a'), only)).toBe(true);
    expect(principalLocked(initialRecord(list, 'b'), list)).toBe(false);
    expect(principalLocked(newRecord(only), only)).toBe(false);
  });

  it('after a removal shows the principal, else the first, else a new record', () => {
    expect(afterRemoval(list.filter((c) => c.id !== 'a')).id).toBe('b');
    expect(afterRemoval([conta('c')]).id).toBe('c');
    expect(afterRemoval([]).id).toBeNull();
  });
});

describe('windows tab', () => {
  const mons = (n: number): MonitorInfo[] => Array.from({ length: n }, (_, i) => ({ largura: 1920, altura: 1080, principal: i === 0 }));
  it.each([
    [8, 6, 5],
    [1, 2, 1],
    [3, 0, 0],
    [-2, 3, 0],
    [2.7, 4, 2],
  ])('stored monitor %s with %i monitors uses %i', (stored, n, index) => {
    expect(monitorIndex({ ...windowsPrefs(null), monitor: stored }, mons(n))).toBe(index);
  });

  it('falls back to the grid layout and to ticked switches', () => {
    const p = windowsPrefs(null);
    expect([layoutOf(p), p.organizarAuto, p.atalho, p.fpsFundo, p.videoInit]).toEqual(['grade', true, true, true, true]);
    expect(layoutOf({ ...p, layout: 'estrela' })).toBe('grade');
    expect(layoutOf({ ...p, layout: 'cascata' })).toBe('cascata');
  });
});

describe('bold markup of the rules', () => {
  it.each([
    ['**Ranking PvP:** abate', [{ text: 'Ranking PvP:', bold: true }, { text: ' abate', bold: false }]],
    ['sem marca', [{ text: 'sem marca', bold: false }]],
    ['a **b** c **d', [{ text: 'a ', bold: false }, { text: 'b', bold: true }, { text: ' c **d', bold: false }]],
    ['<b>x</b>', [{ text: '<b>x</b>', bold: false }]],
  ])('%j', (text, parts) => {
    expect(boldParts(text)).toEqual(parts);
  });
});

describe('a change of the windows tab', () => {
  const stored = { ...windowsPrefs(null), afterLaunch: 'keep', tweaks: ['sem-neblina'], locale: 'es', videoInit: false };
  function deps(getPrefs: () => Promise<typeof stored>) {
    const sent: unknown[] = [];
    const kept: unknown[] = [];
    return {
      sent,
      kept,
      d: { getPrefs, setPrefs: async (p: unknown) => void sent.push(p), keepPrefs: (p: unknown) => void kept.push(p) },
    };
  }

  it('changes the loaded preferences and sends them', async () => {
    const r = deps(() => Promise.reject(new Error('not asked')));
    await changePrefs(stored, { layout: 'cascata' }, r.d);
    expect(r.sent).toEqual([{ ...stored, layout: 'cascata' }]);
    expect(r.kept).toEqual(r.sent);
  });

  it('reads the stored preferences first when none were loaded', async () => {
    const r = deps(() => Promise.resolve(stored));
    await changePrefs(null, { monitor: 1 }, r.d);
    expect(r.sent).toEqual([{ ...stored, monitor: 1 }]);
  });

  it('writes nothing over the stored file when they cannot be read', async () => {
    const r = deps(() => Promise.reject({ code: 'io', detail: '' }));
    const next = await changePrefs(null, { atalho: false }, r.d);
    expect(r.sent).toEqual([]);
    expect(r.kept).toEqual([{ ...windowsPrefs(null), atalho: false }]);
    expect(next.atalho).toBe(false);
  });

  it('keeps the change on the page when sending fails', async () => {
    const r = deps(() => Promise.resolve(stored));
    const d = { ...r.d, setPrefs: () => Promise.reject({ code: 'disk', detail: '' }) };
    await expect(changePrefs(stored, { fpsFundo: false }, d)).resolves.toMatchObject({ fpsFundo: false });
    expect(r.kept).toEqual([{ ...stored, fpsFundo: false }]);
  });
});
