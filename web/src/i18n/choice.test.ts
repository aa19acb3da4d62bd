import { describe, expect, it, vi } from 'vitest';
import { defaultPrefs } from '../bridge/records';
import type { FeedResult, Prefs } from '../bridge/types';
import {
  AUTO_LOCALE_KEY,
  autoLanguage,
  browserLanguage,
  chooseLanguage,
  countryLanguage,
  initialLanguage,
  prefsLanguage,
  savedSettingsLanguage,
} from './choice';
import { errorMessage } from './errorMessage';
import { isLanguage, languages, textsFor } from './languages';

function memoryStore(initial: Record<string, string> = {}) {
  const data = new Map(Object.entries(initial));
  return {
    data,
    getItem: (k: string) => data.get(k) ?? null,
    setItem: (k: string, v: string) => void data.set(k, v),
  };
}

const brokenStore = {
  getItem: () => {
    throw new Error('denied');
  },
  setItem: () => {
    throw new Error('denied');
  },
};

const feed = (country: unknown, stale = false): FeedResult =>
  ({ data: { country, news: [], events: [], server: { timeZone: 'UTC', timeZoneLabel: 'UTC' }, links: {} }, stale }) as FeedResult;

describe('language table', () => {
  it('lists the four languages in order with their names and short codes', () => {
    expect(languages.map((l) => [l.code, l.name, l.short])).toEqual([
      ['pt-BR', 'Português (Brasil)', 'BR'],
      ['pt-PT', 'Português (Portugal)', 'PT'],
      ['en', 'English', 'EN'],
      ['es', 'Español', 'ES'],
    ]);
  });

  it.each([
    ['pt-BR', true],
    ['en', true],
    ['pt-pt', false],
    ['EN', false],
    ['fr', false],
    [null, false],
  ])('isLanguage(%s) is %s; textsFor falls back to pt-BR', (code, known) => {
    expect(isLanguage(code)).toBe(known);
    if (!known) expect(textsFor(String(code))).toBe(textsFor('pt-BR'));
  });
});

describe('browserLanguage', () => {
  it.each([
    ['pt-PT', 'pt-PT'],
    ['PT-pt', 'pt-PT'],
    ['pt', 'pt-BR'],
    ['pt-AO', 'pt-BR'],
    ['pt-BR', 'pt-BR'],
    ['es', 'es'],
    ['es-MX', 'es'],
    ['en-GB', 'en'],
    ['fr-FR', 'en'],
    ['', 'pt-BR'],
    [null, 'pt-BR'],
  ])('%s gives %s', (tag, expected) => {
    expect(browserLanguage(tag)).toBe(expected);
  });
});

describe('countryLanguage', () => {
  it.each([
    ['BR', 'pt-BR'],
    ['PT', 'pt-PT'],
    ['AO', 'pt-PT'],
    ['MZ', 'pt-PT'],
    ['CV', 'pt-PT'],
    ['MX', 'es'],
    ['ES', 'es'],
    ['GQ', 'es'],
    ['AR', 'es'],
    ['US', 'en'],
    ['br', 'en'],
    ['', null],
    [null, null],
    [undefined, null],
  ])('%s gives %s', (country, expected) => {
    expect(countryLanguage(country)).toBe(expected);
  });

  it('maps all 21 Spanish-speaking codes', () => {
    const codes = 'AR BO CL CO CR CU DO EC GT HN MX NI PA PE PR PY SV UY VE ES GQ'.split(' ');
    expect(codes.map(countryLanguage)).toEqual(codes.map(() => 'es'));
  });
});

describe('initialLanguage', () => {
  it.each([
    [{ [AUTO_LOCALE_KEY]: 'es' }, 'en-US', 'es'],
    [{ [AUTO_LOCALE_KEY]: 'pt-PT' }, 'pt-BR', 'pt-PT'],
    [{ [AUTO_LOCALE_KEY]: 'fr' }, 'en-US', 'en'],
    [{}, 'es-AR', 'es'],
    [{}, null, 'pt-BR'],
  ])('stored %j with browser %s starts in %s', (stored, tag, expected) => {
    expect(initialLanguage(memoryStore(stored), tag)).toBe(expected);
  });

  it('falls back to the browser when storage cannot be read', () => {
    expect(initialLanguage(brokenStore, 'en-GB')).toBe('en');
    expect(initialLanguage(null, 'pt-PT')).toBe('pt-PT');
  });
});

describe('start-up preferences', () => {
  it.each([
    ['es', 'es'],
    ['pt-PT', 'pt-PT'],
    [null, null],
    ['de', null],
  ])('locale %s sets %s', (locale, expected) => {
    expect(prefsLanguage({ ...defaultPrefs(null), locale })).toBe(expected);
  });
});

describe('automatic choice from the feed', () => {
  const open = defaultPrefs(null);
  it.each<[string, FeedResult | null, Prefs | null, string, string | null]>([
    ['fresh feed, open preferences', feed('MX'), open, 'pt-BR', 'es'],
    ['stale copy never changes it', feed('MX', true), open, 'pt-BR', null],
    ['an explicit choice wins', feed('MX'), { ...open, locale: 'en' }, 'en', null],
    ['preferences not loaded yet', feed('MX'), null, 'pt-BR', null],
    ['no feed yet', null, open, 'pt-BR', null],
    ['same language', feed('BR'), open, 'pt-BR', null],
    ['no country', feed(null), open, 'pt-BR', null],
    ['lower-case country is not known', feed('br'), open, 'pt-BR', 'en'],
  ])('%s', (_name, f, prefs, current, expected) => {
    const store = memoryStore();
    expect(autoLanguage(f, prefs, current, store)).toBe(expected);
    expect(store.data.get(AUTO_LOCALE_KEY) ?? null).toBe(expected);
  });

  it('still switches when the pick cannot be stored', () => {
    expect(autoLanguage(feed('PT'), open, 'pt-BR', brokenStore)).toBe('pt-PT');
  });
});

describe('after the settings dialog saved', () => {
  it.each<[string | null, FeedResult | null, string, string]>([
    ['es', feed('BR'), 'en-US', 'es'],
    [null, feed('AO', true), 'en-US', 'pt-PT'],
    [null, feed(null), 'es-CL', 'es'],
    [null, null, 'fr', 'en'],
  ])('locale %s, feed %j, browser %s gives %s', (locale, f, tag, expected) => {
    expect(savedSettingsLanguage({ ...defaultPrefs(null), locale }, f, tag)).toBe(expected);
  });
});

describe('explicit choice from the menu', () => {
  const stored: Prefs = {
    ...defaultPrefs(null),
    afterLaunch: 'keep',
    videoInit: true,
    tweaks: ['sem-neblina'],
    crashAuto: false,
    fpsFundo: false,
    atalho: false,
    layout: 'cascata',
    monitor: 2,
    organizarAuto: false,
    fpsAutoMigrado: true,
  };

  function deps(loaded: Prefs | null, getPrefs: () => Promise<Prefs>, setPrefs = vi.fn(async () => null)) {
    return { loaded, getPrefs, setPrefs, setLanguage: vi.fn(), keepPrefs: vi.fn() };
  }

  it('sends the loaded preferences with the new locale', async () => {
    const d = deps(stored, vi.fn());
    const sent = await chooseLanguage('es', d);
    expect(d.setLanguage).toHaveBeenCalledWith('es');
    expect(d.getPrefs).not.toHaveBeenCalled();
    expect(d.setPrefs).toHaveBeenCalledWith({ ...stored, locale: 'es' });
    expect(d.keepPrefs).toHaveBeenCalledWith(sent);
  });

  it('choosing the current language still stores it as explicit', async () => {
    const d = deps({ ...stored, locale: null }, vi.fn());
    await chooseLanguage('pt-BR', d);
    expect(d.setPrefs).toHaveBeenCalledWith({ ...stored, locale: 'pt-BR' });
  });

  it('reads the preferences first when none were loaded, keeping the other settings', async () => {
    const d = deps(null, vi.fn(async () => stored));
    await chooseLanguage('en', d);
    expect(d.getPrefs).toHaveBeenCalledTimes(1);
    expect(d.setPrefs).toHaveBeenCalledWith({ ...stored, locale: 'en' });
  });

  it('keeps the choice for the page and sends nothing when that read fails', async () => {
    const d = deps(null, vi.fn(async () => Promise.reject({ code: 'io', detail: '' })));
    expect(await chooseLanguage('pt-PT', d)).toBeNull();
    expect(d.setLanguage).toHaveBeenCalledWith('pt-PT');
    expect(d.setPrefs).not.toHaveBeenCalled();
    expect(d.keepPrefs).not.toHaveBeenCalled();
  });

  it('ignores a failing save', async () => {
    const d = deps(stored, vi.fn(), vi.fn(async () => Promise.reject({ code: 'disk', detail: '' })));
    await expect(chooseLanguage('es', d)).resolves.toEqual({ ...stored, locale: 'es' });
    expect(d.keepPrefs).toHaveBeenCalled();
  });
});

describe('errorMessage', () => {
  const pt = textsFor('pt-BR');
  it.each([
    [{ code: 'network', detail: 'x' }, undefined, 'Falha de conexão. Confira sua internet e tente de novo.'],
    [{ code: 'crash', detail: '' }, undefined, 'o jogo fechou inesperadamente.'],
    [{ code: '3', detail: '' }, undefined, 'Senha incorreta.'],
    [{ code: 'contas-cheias', detail: '10' }, undefined, 'Já há 10 contas salvas. Remova uma para adicionar outra.'],
    [{ code: 'sem-senha', detail: 'Grumete, Velho Lobo' }, undefined, 'Digite a senha de novo em Gerenciar contas: Grumete, Velho Lobo.'],
    [{ code: 'sem-senha', detail: 'x' }, 'Maré', 'Digite a senha de novo em Gerenciar contas: Maré.'],
    [{ code: 'unknown', detail: 'boom' }, undefined, 'Algo deu errado.'],
    [{ code: 'something-new', detail: '' }, undefined, 'Algo deu errado.'],
    [{ code: 'toString', detail: '' }, undefined, 'Algo deu errado.'],
  ])('%j (names %s) reads %s', (error, names, expected) => {
    expect(errorMessage(pt, error, names)).toBe(expected);
  });
});
