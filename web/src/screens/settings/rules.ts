// The settings dialog's rules: the choice lists, the tweak texts and the save
// sequence, which writes only the preferences the dialog changed on top of
// the page's current ones.
import type { GameSettings, PageError, Prefs } from '../../bridge/types';
import { VIDEO_PRESETS } from '../../flow/rules';

export const FPS_CHOICES = [0, 30, 60, 120, 144, 165, 240] as const;
export const SCALE_CHOICES = [0, 100, 125, 150, 175, 200, 250] as const;

/** The preset labels, with a warning mark on those larger than the screen. */
export function presetLabels(screen: { width: number; height: number }): string[] {
  return VIDEO_PRESETS.map(([w, h]) => `${w} × ${h}${w > screen.width || h > screen.height ? '  ⚠' : ''}`);
}

/** A tweak's text in the page's language: "pt" for any Portuguese, then "en", "pt", the first, empty. */
export function tweakText(map: Record<string, string> | null | undefined, code: string): string {
  if (!map || typeof map !== 'object') return '';
  const key = code.startsWith('pt') ? 'pt' : code.slice(0, 2);
  const pick = (k: string) => (typeof map[k] === 'string' && map[k] !== '' ? map[k] : null);
  const first = Object.values(map).find((v) => typeof v === 'string' && v !== '');
  return pick(key) ?? pick('en') ?? pick('pt') ?? first ?? '';
}

/** Ticking moves the id to the end; unticking removes it. */
export function toggleTweak(selected: readonly string[], id: string, on: boolean): string[] {
  const rest = selected.filter((x) => x !== id);
  return on ? [...rest, id] : rest;
}


/** The preference fields the dialog edits. */
export const DIALOG_FIELDS = ['locale', 'afterLaunch', 'tweaks', 'crashAuto'] as const;

function same(a: unknown, b: unknown): boolean {
  if (Array.isArray(a) && Array.isArray(b)) return a.length === b.length && a.every((x, i) => x === b[i]);
  return a === b;
}

/**
 * The preferences to send: the page's current ones with only the fields the
 * player changed in the dialog put in, so a change made elsewhere while the
 * dialog was open (the language menu, the accounts dialog) survives.
 */
export function mergePrefs(current: Prefs, opened: Prefs, edited: Prefs): Prefs {
  const out: Prefs = { ...current, tweaks: [...current.tweaks] };
  for (const f of DIALOG_FIELDS) {
    if (same(opened[f], edited[f])) continue;
    const v = edited[f];
    (out as unknown as Record<string, unknown>)[f] = Array.isArray(v) ? [...v] : v;
  }
  return out;
}

export function sameSet(a: readonly string[], b: readonly string[]): boolean {
  const x = new Set(a);
  const y = new Set(b);
  return x.size === y.size && [...x].every((v) => y.has(v));
}

export interface SaveInput {
  /** The game settings as edited, or null when they never loaded. */
  game: GameSettings | null;
  /** The `uiHd` when the dialog opened (0 when absent), null when the settings never loaded. */
  uiHdAtOpen: number | null;
  opened: Prefs;
  edited: Prefs;
  /** The tweak selection when the dialog opened. */
  tweaksAtOpen: readonly string[];
}

export interface SaveDeps {
  setGameSettings: (v: GameSettings) => Promise<unknown>;
  setPrefs: (v: Prefs) => Promise<unknown>;
  /** The preferences the page holds now, or null. */
  current: () => Prefs | null;
  /** Reads the launcher's preferences when the page holds none. */
  getPrefs: () => Promise<Prefs>;
  toPageError: (e: unknown) => PageError;
}

export type SaveOutcome = { ok: true; prefs: Prefs; filesChanged: boolean } | { ok: false; error: PageError };

/** Writes the game settings (when installed), then the preferences; the first failure stops. */
export async function saveSettings(input: SaveInput, deps: SaveDeps): Promise<SaveOutcome> {
  const installed = input.game?.exists === true;
  try {
    if (installed && input.game) await deps.setGameSettings(input.game);
    let base = deps.current();
    if (!base) base = await deps.getPrefs().catch(() => null);
    const prefs = mergePrefs(base ?? input.opened, input.opened, input.edited);
    await deps.setPrefs(prefs);
    const hd = installed && input.uiHdAtOpen !== null && (input.game?.uiHd ?? 0) !== input.uiHdAtOpen;
    const tweaks = !sameSet(input.edited.tweaks, input.tweaksAtOpen);
    return { ok: true, prefs, filesChanged: hd || (tweaks && installed) };
  } catch (e) {
    return { ok: false, error: deps.toPageError(e) };
  }
}
