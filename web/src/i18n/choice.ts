// How the page picks its language: an explicit choice in the preferences,
// else the last automatic pick from a fresh feed's country, else the browser.
import type { FeedResult, Prefs } from '../bridge/types';
import { DEFAULT_LANGUAGE, isLanguage, type LanguageCode } from './languages';

export const AUTO_LOCALE_KEY = 'zev-locale-auto';

type Store = Pick<Storage, 'getItem' | 'setItem'>;

function localStore(): Store | null {
  try {
    return typeof localStorage === 'undefined' ? null : localStorage;
  } catch {
    return null;
  }
}

export function browserLanguage(tag: string | null | undefined = typeof navigator === 'undefined' ? undefined : navigator.language): LanguageCode {
  const t = (tag || DEFAULT_LANGUAGE).toLowerCase();
  if (t === 'pt-pt') return 'pt-PT';
  if (t.startsWith('pt')) return 'pt-BR';
  if (t.startsWith('es')) return 'es';
  return 'en';
}

const SPANISH = new Set('AR BO CL CO CR CU DO EC GT HN MX NI PA PE PR PY SV UY VE ES GQ'.split(' '));
const EUROPEAN_PORTUGUESE = new Set(['PT', 'AO', 'MZ', 'CV']);

export function countryLanguage(country: unknown): LanguageCode | null {
  if (typeof country !== 'string' || country === '') return null;
  if (country === 'BR') return 'pt-BR';
  if (EUROPEAN_PORTUGUESE.has(country)) return 'pt-PT';
  if (SPANISH.has(country)) return 'es';
  return 'en';
}

/** The language before anything is loaded. */
export function initialLanguage(store: Store | null = localStore(), tag?: string | null): LanguageCode {
  try {
    const saved = store?.getItem(AUTO_LOCALE_KEY);
    if (isLanguage(saved)) return saved;
  } catch {
    // unreadable storage counts as nothing stored
  }
  return tag === undefined ? browserLanguage() : browserLanguage(tag);
}

/** The language the start-up preferences ask for, if any. */
export function prefsLanguage(prefs: Prefs | null | undefined): LanguageCode | null {
  return prefs && isLanguage(prefs.locale) ? prefs.locale : null;
}

/**
 * The automatic pick from a fresh feed: only with loaded preferences that
 * leave the language open. Returns the new language, stored for the next
 * start, or null when nothing changes.
 */
export function autoLanguage(
  feed: FeedResult | null | undefined,
  prefs: Prefs | null | undefined,
  current: string,
  store: Store | null = localStore(),
): LanguageCode | null {
  if (!feed || feed.stale || !prefs || prefs.locale !== null) return null;
  const data = feed.data as { country?: unknown } | null;
  const code = countryLanguage(data?.country);
  if (code === null || code === current) return null;
  try {
    store?.setItem(AUTO_LOCALE_KEY, code);
  } catch {
    // a failed write only loses the pick for the next start
  }
  return code;
}

/** The language after the settings dialog saved (not stored as an automatic pick). */
export function savedSettingsLanguage(saved: Prefs, lastFeed: FeedResult | null | undefined, tag?: string | null): LanguageCode {
  if (isLanguage(saved.locale)) return saved.locale;
  const data = lastFeed?.data as { country?: unknown } | undefined;
  return countryLanguage(data?.country) ?? (tag === undefined ? browserLanguage() : browserLanguage(tag));
}

export interface ChoiceDeps {
  /** The preferences the page holds, or null when none were loaded. */
  loaded: Prefs | null;
  getPrefs: () => Promise<Prefs>;
  setPrefs: (v: Prefs) => Promise<unknown>;
  /** Makes the language current at once. */
  setLanguage: (code: LanguageCode) => void;
  /** Keeps the preferences as the page's own. */
  keepPrefs: (v: Prefs) => void;
}

/**
 * An explicit choice from the language menu. Preferences the page never
 * loaded are read first, so that the other preferences are sent back as the
 * launcher has them; when that read fails the choice stays with the page and
 * nothing is sent, since defaults would overwrite the player's settings.
 */
export async function chooseLanguage(code: LanguageCode, deps: ChoiceDeps): Promise<Prefs | null> {
  deps.setLanguage(code);
  let base = deps.loaded;
  if (!base) {
    try {
      base = await deps.getPrefs();
    } catch {
      return null;
    }
  }
  const next: Prefs = { ...base, locale: code };
  deps.keepPrefs(next);
  try {
    await deps.setPrefs(next);
  } catch {
    // the page keeps the choice for this run
  }
  return next;
}
