import { describe, expect, it, vi } from 'vitest';
import { defaultPrefs } from '../../bridge/records';
import type { GameSettings, PageError, Prefs } from '../../bridge/types';
import { mergePrefs, presetLabels, saveSettings, sameSet, toggleTweak, tweakText, type SaveInput } from './rules';

const prefs = (over: Partial<Prefs> = {}): Prefs => ({ ...defaultPrefs(null), ...over });

describe('presetLabels', () => {
  it.each([
    [{ width: 1366, height: 768 }, ['800 × 600', '1152 × 648', '1280 × 720', '1366 × 768', '1600 × 900  ⚠', '1920 × 1080  ⚠']],
    [{ width: 1920, height: 1080 }, ['800 × 600', '1152 × 648', '1280 × 720', '1366 × 768', '1600 × 900', '1920 × 1080']],
    [{ width: 1920, height: 1000 }, ['800 × 600', '1152 × 648', '1280 × 720', '1366 × 768', '1600 × 900', '1920 × 1080  ⚠']],
  ])('on a %o screen', (screen, labels) => {
    expect(presetLabels(screen)).toEqual(labels);
  });
});

describe('tweakText', () => {
  it.each([
    [{ pt: 'Sem neblina', en: 'No fog', es: 'Sin niebla' }, 'pt-BR', 'Sem neblina'],
    [{ pt: 'Sem neblina', en: 'No fog' }, 'pt-PT', 'Sem neblina'],
    [{ pt: 'Sem neblina', en: 'No fog', es: 'Sin niebla' }, 'es', 'Sin niebla'],
    [{ pt: 'Sem neblina', en: 'No fog' }, 'es', 'No fog'],
    [{ pt: 'Sem neblina' }, 'en', 'Sem neblina'],
    [{ es: 'Sin niebla' }, 'pt-BR', 'Sin niebla'],
    [{ es: 'Sin niebla', en: 'No fog' }, 'pt-BR', 'No fog'],
    [{ 'pt-BR': 'Sem neblina', fr: 'Pas de brouillard' }, 'pt-BR', 'Sem neblina'],
    [{ pt: '', en: 'No fog' }, 'pt-BR', 'No fog'],
    [{}, 'en', ''],
    [null, 'en', ''],
  ])('%o in %s', (map, code, expected) => {
    expect(tweakText(map as Record<string, string> | null, code)).toBe(expected);
  });

  it('ticking moves an id to the end, unticking removes it', () => {
    expect(toggleTweak(['a', 'b'], 'a', true)).toEqual(['b', 'a']);
    expect(toggleTweak(['a', 'b'], 'c', true)).toEqual(['a', 'b', 'c']);
    expect(toggleTweak(['a', 'b'], 'a', false)).toEqual(['b']);
    expect(sameSet(['a', 'b'], ['b', 'a'])).toBe(true);
    expect(sameSet(['a'], ['a', 'b'])).toBe(false);
  });
});

describe('mergePrefs', () => {
  const opened = prefs({ locale: null, afterLaunch: 'minimize', tweaks: ['a'], crashAuto: true, videoInit: false, layout: 'grade' });
  it.each<[string, Partial<Prefs>, Partial<Prefs>, Partial<Prefs>]>([
    // [case, changed elsewhere meanwhile, edited in the dialog, expected result fields]
    ['nothing changed anywhere', {}, {}, { locale: null, afterLaunch: 'minimize', tweaks: ['a'] }],
    ['the language menu chose en meanwhile, the dialog left the language', { locale: 'en' }, { afterLaunch: 'keep' }, { locale: 'en', afterLaunch: 'keep' }],
    ['the dialog chose es over the menu\'s en', { locale: 'en' }, { locale: 'es' }, { locale: 'es' }],
    ['the windows tab changed the layout meanwhile', { layout: 'cascata', monitor: 2, organizarAuto: false }, { crashAuto: false }, { layout: 'cascata', monitor: 2, organizarAuto: false, crashAuto: false }],
    ['the install step set videoInit meanwhile', { videoInit: true }, { tweaks: ['a', 'b'] }, { videoInit: true, tweaks: ['a', 'b'] }],
    ['the dialog set automatic language back', { locale: 'en' }, { locale: null }, { locale: 'en' }],
  ])('%s', (_, elsewhere, edits, expected) => {
    const current = { ...opened, ...elsewhere };
    const edited = { ...opened, ...edits };
    expect(mergePrefs(current, opened, edited)).toEqual({ ...current, ...expected });
  });

  it('a language chosen in the dialog over an opened one wins', () => {
    const o = prefs({ locale: 'en' });
    expect(mergePrefs(prefs({ locale: 'es' }), o, { ...o, locale: null }).locale).toBeNull();
  });
});

describe('saveSettings', () => {
  const game = (over: Partial<GameSettings> = {}): GameSettings => ({
    exists: true,
    fullScreen: false,
    resolution: 2,
    fps: 0,
    uiScale: 0,
    texture: 0,
    showFps: true,
    music: 50,
    effects: 70,
    uiHd: 0,
    ...over,
  });
  const fail = (code: string): PageError => ({ code, detail: 'x' });

  function run(input: Partial<SaveInput>, opts: { current?: Prefs | null; gameFails?: string; prefsFails?: string; stored?: Prefs } = {}) {
    const calls: string[] = [];
    const sent: Prefs[] = [];
    const deps = {
      setGameSettings: vi.fn(async () => {
        calls.push('set_game_settings');
        if (opts.gameFails) throw fail(opts.gameFails);
        return null;
      }),
      setPrefs: vi.fn(async (v: Prefs) => {
        calls.push('set_prefs');
        sent.push(v);
        if (opts.prefsFails) throw fail(opts.prefsFails);
        return null;
      }),
      current: () => (opts.current === undefined ? prefs() : opts.current),
      getPrefs: vi.fn(async () => {
        calls.push('get_prefs');
        if (!opts.stored) throw 'unreachable';
        return opts.stored;
      }),
      toPageError: (e: unknown) => e as PageError,
    };
    const full: SaveInput = { game: game(), uiHdAtOpen: 0, opened: prefs(), edited: prefs(), tweaksAtOpen: [], ...input };
    return saveSettings(full, deps).then((r) => ({ r, calls, sent }));
  }

  it.each<[string, Partial<SaveInput>, string[], boolean]>([
    ['nothing changed: both written, no check', {}, ['set_game_settings', 'set_prefs'], false],
    ['HD off to on (2 to 0) starts a check', { uiHdAtOpen: 2, game: game({ uiHd: 0 }) }, ['set_game_settings', 'set_prefs'], true],
    ['HD 1 written as 0 counts as a change', { uiHdAtOpen: 1, game: game({ uiHd: 0 }) }, ['set_game_settings', 'set_prefs'], true],
    ['HD changed while not installed: only preferences, no check', { uiHdAtOpen: 2, game: game({ exists: false, uiHd: 0 }) }, ['set_prefs'], false],
    ['HD without a value at opening counts as 0', { uiHdAtOpen: 0, game: game({ uiHd: undefined }) }, ['set_game_settings', 'set_prefs'], false],
    ['tweak ticked then unticked: no check', { edited: prefs({ tweaks: [] }) }, ['set_game_settings', 'set_prefs'], false],
    ['tweaks reordered: no check', { opened: prefs({ tweaks: ['a', 'b'] }), edited: prefs({ tweaks: ['b', 'a'] }), tweaksAtOpen: ['a', 'b'] }, ['set_game_settings', 'set_prefs'], false],
    ['a tweak ticked: check', { edited: prefs({ tweaks: ['a'] }) }, ['set_game_settings', 'set_prefs'], true],
    ['a tweak ticked, not installed: no check', { game: game({ exists: false }), edited: prefs({ tweaks: ['a'] }) }, ['set_prefs'], false],
    ['settings never loaded: only preferences', { game: null, uiHdAtOpen: null, edited: prefs({ tweaks: ['a'] }) }, ['set_prefs'], false],
  ])('%s', async (_, input, calls, filesChanged) => {
    const out = await run(input);
    expect(out.calls).toEqual(calls);
    expect(out.r).toMatchObject({ ok: true, filesChanged });
  });

  it('sends the page\'s current preferences with the dialog\'s edits', async () => {
    const current = prefs({ locale: 'en', layout: 'principal', videoInit: true });
    const out = await run({ edited: prefs({ afterLaunch: 'close' }) }, { current });
    expect(out.sent).toEqual([{ ...current, afterLaunch: 'close' }]);
    expect(out.r).toEqual({ ok: true, prefs: { ...current, afterLaunch: 'close' }, filesChanged: false });
  });

  it('reads the launcher\'s preferences first when the page holds none', async () => {
    const stored = prefs({ layout: 'cascata', monitor: 3 });
    const out = await run({ edited: prefs({ crashAuto: false }) }, { current: null, stored });
    expect(out.calls).toEqual(['set_game_settings', 'get_prefs', 'set_prefs']);
    expect(out.sent[0]).toEqual({ ...stored, crashAuto: false });
    const fallback = await run({ edited: prefs({ crashAuto: false }) }, { current: null });
    expect(fallback.sent[0]).toEqual(prefs({ crashAuto: false }));
  });

  it.each([
    ['game settings refused', { gameFails: 'busy' }, ['set_game_settings'], 'busy'],
    ['preferences refused', { prefsFails: 'disk' }, ['set_game_settings', 'set_prefs'], 'disk'],
  ])('%s: stops there with the error', async (_, opts, calls, code) => {
    const out = await run({ edited: prefs({ tweaks: ['a'] }) }, opts);
    expect(out.calls).toEqual(calls);
    expect(out.r).toEqual({ ok: false, error: { code, detail: 'x' } });
  });
});
