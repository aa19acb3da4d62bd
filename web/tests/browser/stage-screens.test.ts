// The news panel and reader, the showcase cards, the settings dialog, the lag
// dialog and the crash notice: against MockBackend in every language, and
// inside a scripted launcher bridge with hostile feed documents.
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { dictionaries } from '../../src/i18n/dictionaries';
import { openPage, shot, startHarness, type Harness, type Opened } from './harness';
import { emit, readyStatus, recordedCalls, scriptedBridge, type Answers } from './scripted-bridge';

let h: Harness;
beforeAll(async () => {
  h = await startHarness();
});
afterAll(async () => {
  await h?.close();
});

const violations = (page: Page) => page.evaluate(() => (window as unknown as { __violations?: string[] }).__violations ?? []);
const WATCH_POLICY = `
  window.__violations = [];
  document.addEventListener('securitypolicyviolation', (e) => window.__violations.push(e.violatedDirective + ' ' + e.blockedURI));
`;

describe('against MockBackend, in each language', () => {
  const langs = ['pt-BR', 'pt-PT', 'en', 'es'] as const;

  it.each(langs)('%s: news panel, reader, cards, settings and lag dialog', async (lang) => {
    const t = dictionaries[lang];
    const { context, page, errors } = await openPage(h, `?lang=${lang}&estado=ready`, WATCH_POLICY);
    await page.waitForFunction((c) => document.documentElement.lang === c, lang);
    await page.locator('.news-featured').waitFor();
    await page.getByText(t.status.ready).waitFor();

    // the panel: featured article, tabs, the other two articles
    expect(await page.locator('.news-panel .panel-head h3').textContent()).toBe(t.news.title);
    expect(await page.locator('.news-featured .news-featured-title').textContent()).toBe('Temporada das Marés começou');
    expect(await page.locator('.news-tabs .tab').allTextContents()).toEqual([t.news.all, 'Atualização', 'Evento']);
    expect(await page.locator('.news-row .news-row-title').allTextContents()).toEqual(['Caça ao tesouro de fim de semana', 'Manutenção programada']);
    // the cards
    await page.locator('.server-card .server-number').waitFor();
    expect(await page.locator('.server-card .pill').textContent()).toBe(t.server.online);
    expect(await page.locator('.server-time').textContent()).toMatch(/^\d\d:\d\d:\d\d$/);
    expect(await page.locator('.server-zone').textContent()).toBe('BRT');
    expect(await page.locator('.events-head h3').textContent()).toBe(t.events.title);
    expect(await page.locator('.vote-main').textContent()).toBe(t.hero.vote);
    expect(await page.locator('.hero-btn').count()).toBe(2);
    await shot(page, `${lang}-stage`);

    // a category tab lists its own articles, the featured one included
    await page.locator('.news-tabs .tab', { hasText: 'Atualização' }).click();
    expect(await page.locator('.news-row .news-row-title').allTextContents()).toEqual(['Temporada das Marés começou']);
    await page.locator('.news-tabs .tab').first().click();

    // the reader
    await page.locator('.news-featured').click();
    const reader = page.getByRole('dialog', { name: t.news.title });
    await reader.waitFor();
    expect(await reader.locator('.reader-title').textContent()).toBe('Temporada das Marés começou');
    expect(await reader.locator('.rich-text li').allTextContents()).toEqual(['Chefe marinho: o Leviatã de Sal', 'Frota dos Corsários Rubros']);
    expect(await reader.locator('.reader-meta').textContent()).toContain(t.news.by.replace('{author}', 'Equipe ZEV'));
    await shot(page, `${lang}-news-reader`);
    await reader.getByRole('button', { name: t.news.close }).last().click();
    expect(await reader.count()).toBe(0);

    // the settings dialog, video and launcher tabs
    await page.getByTitle(t.win.settings).click();
    const settings = page.getByRole('dialog', { name: t.settings.title });
    await settings.waitFor();
    await settings.getByRole('radio', { name: t.settings.fullscreen, exact: true }).waitFor();
    await shot(page, `${lang}-settings-video`);
    await settings.getByRole('tab', { name: t.settings.tabs.tweaks }).click();
    expect(await settings.locator('.tweak-card').count()).toBe(2);
    const fog = { 'pt-BR': 'Sem neblina', 'pt-PT': 'Sem neblina', en: 'No fog', es: 'Sin niebla' }[lang];
    expect(await settings.locator('.tweak-name').first().textContent()).toMatch(new RegExp(`^${fog}3[.,]3 MB$`));
    await shot(page, `${lang}-settings-tweaks`);
    await settings.getByRole('tab', { name: t.settings.tabs.launcher }).click();
    expect(await settings.locator('.path-box').textContent()).toBe('/home/pirata/Jogos/ZEV Valdren Online');
    await shot(page, `${lang}-settings-launcher`);
    await page.keyboard.press('Escape');
    expect(await settings.count()).toBe(0);

    // the lag dialog, its form and its result
    await page.locator('.link-btn', { hasText: t.footer.lag }).click();
    const lag = page.getByRole('dialog', { name: t.lag.title });
    await lag.waitFor();
    expect(await lag.locator('textarea').getAttribute('placeholder')).toBe(t.lag.placeholder);
    await shot(page, `${lang}-lag-form`);
    await lag.getByRole('button', { name: t.lag.send }).click();
    // while it measures, the refresh icon turns
    const turning = lag.getByRole('button', { name: t.lag.sending }).locator('.spin');
    await turning.waitFor();
    expect(await turning.evaluate((e) => getComputedStyle(e).animationName)).toBe('spin');
    await lag.locator('.callout-ok').waitFor();
    expect(await lag.locator('.callout-ok').textContent()).toBe(t.lag.sent.replace('{n}', new Intl.NumberFormat(lang).format(48213)));
    await shot(page, `${lang}-lag-sent`);
    await lag.getByRole('button', { name: t.lag.close }).last().click();

    expect(errors).toEqual([]);
    expect(await violations(page)).toEqual([]);
    await context.close();
  });

  it('saves the settings and shows them again at the next opening', async () => {
    const { context, page, errors } = await openPage(h, '?estado=ready');
    const t = dictionaries['pt-BR'];
    // wait for the first check to end so that saving is allowed
    await page.getByText(t.status.ready).waitFor();
    await page.getByTitle(t.win.settings).click();
    const settings = page.getByRole('dialog', { name: t.settings.title });
    await settings.getByRole('radio', { name: '120', exact: true }).click();
    await settings.getByRole('tab', { name: t.settings.tabs.launcher }).click();
    await settings.getByRole('radio', { name: t.settings.afterKeep, exact: true }).click();
    await settings.getByRole('button', { name: t.settings.save }).click();
    await settings.waitFor({ state: 'detached' });
    await page.getByTitle(t.win.settings).click();
    await settings.getByRole('radio', { name: '120', exact: true }).waitFor();
    expect(await settings.getByRole('radio', { name: '120', exact: true }).getAttribute('aria-checked')).toBe('true');
    await settings.getByRole('tab', { name: t.settings.tabs.launcher }).click();
    expect(await settings.getByRole('radio', { name: t.settings.afterKeep, exact: true }).getAttribute('aria-checked')).toBe('true');
    expect(errors).toEqual([]);
    await context.close();
  });
});

// The launcher's bridge, on a screen of the given size.
const SCREEN = (screen: { w: number; h: number }) => `
  Object.defineProperty(screen, 'width', { get: () => ${screen.w} });
  Object.defineProperty(screen, 'height', { get: () => ${screen.h} });
  Object.defineProperty(screen, 'availWidth', { get: () => ${screen.w} });
  Object.defineProperty(screen, 'availHeight', { get: () => ${screen.h} });
`;
const LAUNCHER = (answers: Answers, screen = { w: 1920, h: 1080 }) => SCREEN(screen) + scriptedBridge(answers) + WATCH_POLICY;

const ready = {
  ...readyStatus,
  tweaks: [
    { id: 'sem-neblina', nome: { pt: 'Sem neblina', en: 'No fog' }, desc: { pt: 'Tira a neblina.' }, bytes: 3_481_600 },
    { id: 'mar-calmo', nome: { es: 'Mar en calma' }, desc: {}, bytes: 2048 },
  ],
};

const storedPrefs = {
  locale: null,
  afterLaunch: 'minimize',
  videoInit: true,
  tweaks: [],
  crashAuto: true,
  fpsFundo: false,
  atalho: false,
  layout: 'cascata',
  monitor: 1,
  organizarAuto: false,
  fpsAutoMigrado: true,
};

const gameSettings = { exists: true, fullScreen: false, resolution: 2, fps: 0, uiScale: 0, texture: 0, showFps: true, music: 0, effects: 70, uiHd: 2 };

const base: Answers = {
  info: { ok: { version: '1.0.16', name: 'ZEV', root: '/jogo', siteUrl: 'https://info.example/', dev: false } },
  get_prefs: { ok: storedPrefs },
  contas_listar: { ok: [] },
  jogos_painel: { ok: { jogos: [], abertos: 0, limite: 5, memoriaJogos: 0, memoriaPc: 0, cpuJogos: 0 } },
  check: { ok: ready },
  enviar_crash: { ok: [] },
  open_url: { ok: null },
  get_game_settings: { ok: gameSettings },
  set_game_settings: { ok: null },
  set_prefs: { ok: null },
};

type Call = [string, Record<string, unknown>];
type Launcher = Opened & { calls: () => Promise<Call[]> };

async function launcher(answers: Answers, screen?: { w: number; h: number }): Promise<Launcher> {
  const o = await openPage(h, '', LAUNCHER({ ...base, ...answers }, screen));
  return { ...o, calls: () => recordedCalls<Call>(o) };
}

const named = async (o: Launcher, name: string) => (await o.calls()).filter((c) => c[0] === name).map((c) => c[1]);
const pwned = (page: Page) => page.evaluate(() => (window as unknown as { __pwned?: unknown }).__pwned ?? null);

const SCRIPT = '<img src=x onerror="window.__pwned=1"><script>window.__pwned=2</script>';
const hostileFeed = {
  data: {
    format: 1,
    country: { code: 'BR' },
    categories: 'todas',
    news: [
      {
        slug: 'a',
        title: `${SCRIPT} título`,
        date: '2026-13-45',
        category: 'x',
        categoryLabel: SCRIPT,
        categoryColor: 'red;background-image:url(https://evil.example/x.png)',
        pinned: 'yes',
        author: { name: 'x' },
        summary: 12,
        body: [
          `## **${SCRIPT}**`,
          `um [link seguro](/cadastro) e [outro](javascript:window.__pwned=3) e [velho](http://old.example/)`,
          `- item ${SCRIPT}`,
          42,
          { html: SCRIPT },
        ],
        url: 'javascript:window.__pwned=4',
      },
      'não é uma notícia',
      { slug: 'a', title: 'Mesmo slug', categoryColor: 'expression(alert(1))', pinned: true },
      { slug: 'c', title: 'Terceira', categoryColor: 'url(https://evil.example/y.png)' },
    ],
    events: [
      { start: '00:00', end: '23:59', name: `${SCRIPT} evento`, description: SCRIPT, days: null },
      { start: 5, end: null, name: ['x'], days: 'todos' },
      null,
    ],
    server: { timeZone: 'Marte/Olympus', timeZoneLabel: SCRIPT },
    status: { online: 'sim', playersOnline: '9999', playersLast24h: 12, peakToday: 'x' },
    links: { site: 'javascript:window.__pwned=5', news: 42, discord: 'https://discord.example/x', vote: 'data:text/html,x' },
    alts: 'nada',
  },
  stale: 'no',
};

describe('a hostile feed inside the launcher', () => {
  it('stays up, runs nothing, shows outside text as text and refuses a colour that is not one', async () => {
    const o = await launcher({ feed: { ok: hostileFeed } });
    const { page } = o;
    await page.locator('.news-featured').waitFor();
    // the pinned item is featured; the two others are listed
    expect(await page.locator('.news-featured-title').textContent()).toBe('Mesmo slug');
    expect(await page.locator('.news-row .news-row-title').allTextContents()).toEqual([`${SCRIPT} título`, 'Terceira']);
    expect(await page.locator('.news-row .news-tag').first().textContent()).toBe(SCRIPT);
    // an impossible date is shown as written
    expect(await page.locator('.news-row .news-date').first().textContent()).toBe('2026-13-45');
    const colours = await page.locator('.news-tag').evaluateAll((els) => els.map((e) => getComputedStyle(e).backgroundColor));
    expect(colours).toEqual(['rgb(25, 181, 216)', 'rgb(25, 181, 216)']);
    expect(await page.locator('.news-tag').evaluateAll((els) => els.map((e) => getComputedStyle(e).backgroundImage))).toEqual(['none', 'none']);
    // only the "todas" tab: categories were not a list
    expect(await page.locator('.news-tabs .tab').count()).toBe(1);

    // the clock runs in the default zone, the events in it too
    const label = await page.locator('.server-time').textContent();
    const expected = new Intl.DateTimeFormat('en-GB', { timeZone: 'America/Sao_Paulo', hour: '2-digit', minute: '2-digit', hourCycle: 'h23' }).format(new Date());
    expect(label?.slice(0, 5)).toBe(expected);
    expect(await page.locator('.server-zone').textContent()).toBe(SCRIPT);
    expect(await page.locator('.event-name').allTextContents()).toEqual([`${SCRIPT} evento`]);
    // a status of wrong types: the 24 h count, unknown pill, no peak
    expect(await page.locator('.server-line').textContent()).toBe(`12 ${dictionaries['pt-BR'].server.played24h}`);
    expect(await page.locator('.pill').getAttribute('data-pill')).toBe('unknown');
    expect(await page.locator('.server-peak').count()).toBe(0);
    // links that are not https addresses are no links: no site button, the vote goes to the launcher's site
    expect(await page.locator('.hero-btn').count()).toBe(1);
    await page.locator('.vote-btn').click();
    await shot(page, 'hostile-feed-stage');

    // the reader: headings as written, refused links as text, the safe one through the launcher
    await page.locator('.news-row').first().click();
    const reader = page.getByRole('dialog');
    expect(await reader.locator('.rich-text h3').textContent()).toBe(`**${SCRIPT}**`);
    expect(await reader.locator('.rich-text a').allTextContents()).toEqual(['link seguro']);
    expect(await reader.locator('.rich-text p').first().textContent()).toBe('um link seguro e outro e velho');
    expect(await reader.locator('.rich-text li').textContent()).toBe(`item ${SCRIPT}`);
    await reader.locator('.rich-text a').click();
    await reader.getByRole('button', { name: 'Abrir no site' }).click();
    await shot(page, 'hostile-feed-reader');
    expect(await named(o, 'open_url')).toEqual([
      { url: 'https://info.example/votar' },
      { url: 'https://info.example/cadastro' },
      { url: 'javascript:window.__pwned=4' },
    ]);
    // Two frames drawn after the last click: whatever it queued has run.
    await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));

    expect(await pwned(page)).toBeNull();
    expect(await page.locator('.app script, .app img[src="x"]').count()).toBe(0);
    expect(o.errors).toEqual([]);
    expect(await violations(page)).toEqual([]);
    // a country that is not a text never picks a language
    expect(await page.evaluate(() => localStorage.length)).toBe(0);
    await o.context.close();
  });

  it.each([
    ['lists and objects of the wrong type', { format: 1, news: 'x', events: { a: 1 }, server: null, links: 7, status: 'x', categories: null }],
    ['an empty object', {}],
  ])('%s: every part shows its empty state', async (_, data) => {
    const o = await launcher({ feed: { ok: { data, stale: false } } });
    const { page } = o;
    const t = dictionaries['pt-BR'];
    await page.getByText(t.news.empty).waitFor();
    expect(await page.locator('.news-featured').count()).toBe(0);
    expect(await page.locator('.events-none').textContent()).toBe(t.events.none);
    expect(await page.locator('.server-title').textContent()).toBe(t.server.title);
    expect(await page.locator('.pill').textContent()).toBe(t.server.unknown);
    expect(await page.locator('.hero-btn').count()).toBe(0);
    expect(await page.locator('.server-time').textContent()).toMatch(/^\d\d:\d\d:\d\d$/);
    expect(o.errors).toEqual([]);
    await o.context.close();
  });

  it('an answer without a document counts as a failure: the unavailable state', async () => {
    const t = dictionaries['pt-BR'];
    const first = await launcher({ feed: { ok: { data: 'x', stale: false } } });
    await first.page.getByText(t.news.unavailable).waitFor();
    expect(await first.page.locator('.events-none').textContent()).toBe('…');
    expect(first.errors).toEqual([]);
    await first.context.close();
  });

  it('before any document: neutral cards in the default zone, the vote on the launcher\'s site', async () => {
    const o = await launcher({ feed: 'never' });
    const { page } = o;
    const t = dictionaries['pt-BR'];
    expect(await page.locator('.news-skeleton-row').count()).toBe(3);
    expect(await page.locator('.news-tabs .tab').allTextContents()).toEqual([t.news.all]);
    expect(await page.locator('.server-title').textContent()).toBe(t.server.title);
    expect(await page.locator('.pill').textContent()).toBe(t.server.unknown);
    expect(await page.locator('.events-none').textContent()).toBe('…');
    expect(await page.locator('.hero-btn').count()).toBe(0);
    expect(await page.locator('.server-zone').textContent()).toBe('');
    await page.getByRole('button', { name: /Votar/i }).waitFor();
    await page.locator('.vote-btn').click();
    await page.waitForFunction(() => (window as unknown as { __calls: Call[] }).__calls.some((c) => c[0] === 'open_url'));
    expect(await named(o, 'open_url')).toEqual([{ url: 'https://info.example/votar' }]);
    await shot(page, 'stage-before-feed');
    expect(o.errors).toEqual([]);
    await o.context.close();
  });
});

describe('settings dialog inside the launcher', () => {
  const t = dictionaries['pt-BR'];

  it('saves the game settings, then the page\'s preferences with only the edits, then checks for the HD files', async () => {
    const o = await launcher({}, { w: 1366, h: 768 });
    const { page } = o;
    await page.getByText(t.status.ready).waitFor();
    await page.getByTitle(t.win.settings).click();
    const settings = page.getByRole('dialog', { name: t.settings.title });
    await settings.getByRole('radio', { name: t.settings.uiHdOn, exact: true }).click();
    expect(await settings.locator('select option').allTextContents()).toEqual([
      '800 × 600',
      '1152 × 648',
      '1280 × 720',
      '1366 × 768',
      '1600 × 900  ⚠',
      '1920 × 1080  ⚠',
    ]);
    await settings.getByRole('tab', { name: t.settings.tabs.audio }).click();
    expect(await settings.locator('.field-value').allTextContents()).toEqual([t.settings.mute, '70%']);
    await settings.getByRole('tab', { name: t.settings.tabs.tweaks }).click();
    expect(await settings.locator('.tweak-name').allTextContents()).toEqual(['Sem neblina3,3 MB', 'Mar en calma2 KB']);
    await settings.getByRole('tab', { name: t.settings.tabs.launcher }).click();
    await settings.getByRole('checkbox', { name: t.settings.crashAuto }).uncheck();
    const checksBefore = (await named(o, 'check')).length;
    await settings.getByRole('button', { name: t.settings.save }).click();
    expect(await settings.count()).toBe(0);
    await page.waitForFunction((n) => (window as unknown as { __calls: Call[] }).__calls.filter((c) => c[0] === 'check').length > n, checksBefore);
    const order = (await o.calls()).map((c) => c[0]).filter((c) => ['set_game_settings', 'set_prefs', 'check'].includes(c));
    expect(order.slice(-3)).toEqual(['set_game_settings', 'set_prefs', 'check']);
    expect(await named(o, 'set_game_settings')).toEqual([{ v: { ...gameSettings, uiHd: 0 } }]);
    expect(await named(o, 'set_prefs')).toEqual([{ v: { ...storedPrefs, crashAuto: false } }]);
    expect((await named(o, 'check')).at(-1)).toEqual({ full: false });
    expect(o.errors).toEqual([]);
    await o.context.close();
  });

  it('keeps a language chosen from the menu while the dialog was open', async () => {
    const o = await launcher({});
    const { page } = o;
    await page.getByText(t.status.ready).waitFor();
    await page.getByTitle(t.win.settings).click();
    const settings = page.getByRole('dialog', { name: t.settings.title });
    await settings.getByRole('tab', { name: t.settings.tabs.launcher }).click();
    await settings.getByRole('radio', { name: t.settings.afterClose, exact: true }).click();
    // the menu sits under the dialog's backdrop; choose through it by script, as a second window of the page would
    await page.evaluate(() => {
      const btn = document.querySelector<HTMLButtonElement>('.lang-btn')!;
      btn.click();
    });
    await page.evaluate(() => {
      const item = [...document.querySelectorAll<HTMLElement>('[role="menuitemradio"]')].find((e) => e.textContent?.includes('English'))!;
      item.click();
    });
    await page.waitForFunction(() => document.documentElement.lang === 'en');
    await page.getByRole('button', { name: 'Save' }).click();
    await page.waitForFunction(() => (window as unknown as { __calls: Call[] }).__calls.filter((c) => c[0] === 'set_prefs').length === 2);
    expect(await named(o, 'set_prefs')).toEqual([{ v: { ...storedPrefs, locale: 'en' } }, { v: { ...storedPrefs, locale: 'en', afterLaunch: 'close' } }]);
    expect(await page.evaluate(() => document.documentElement.lang)).toBe('en');
    // no HD or tweak change: no check after the save
    expect((await named(o, 'check')).length).toBe(1);
    expect(o.errors).toEqual([]);
    await o.context.close();
  });

  it('stays open with the error when the game settings are refused, and writes no preferences', async () => {
    const o = await launcher({ set_game_settings: { err: { code: 'busy', detail: 'espere a atualização terminar' } } });
    const { page } = o;
    await page.getByText(t.status.ready).waitFor();
    await page.getByTitle(t.win.settings).click();
    const settings = page.getByRole('dialog', { name: t.settings.title });
    await settings.getByRole('radio', { name: t.settings.fullscreen, exact: true }).click();
    await settings.getByRole('button', { name: t.settings.save }).click();
    await settings.getByRole('alert').waitFor();
    expect(await settings.getByRole('alert').textContent()).toBe(t.errors.busy);
    expect(await named(o, 'set_prefs')).toEqual([]);
    expect(await settings.getByRole('button', { name: t.settings.save }).isEnabled()).toBe(true);
    await shot(page, 'settings-error');
    expect(o.errors).toEqual([]);
    await o.context.close();
  });

  it('without an installed game: the warning, disabled fields and only the preferences saved', async () => {
    const o = await launcher({ get_game_settings: { ok: { ...gameSettings, exists: false } } });
    const { page } = o;
    await page.getByText(t.status.ready).waitFor();
    await page.getByTitle(t.win.settings).click();
    const settings = page.getByRole('dialog', { name: t.settings.title });
    await settings.getByText(t.settings.notInstalled).waitFor();
    expect(await settings.getByRole('radio', { name: t.settings.fullscreen, exact: true }).isDisabled()).toBe(true);
    await settings.getByRole('tab', { name: t.settings.tabs.tweaks }).click();
    await settings.getByRole('checkbox').first().check();
    await settings.getByRole('button', { name: t.settings.save }).click();
    expect(await settings.count()).toBe(0);
    expect(await named(o, 'set_game_settings')).toEqual([]);
    expect(await named(o, 'set_prefs')).toEqual([{ v: { ...storedPrefs, tweaks: ['sem-neblina'] } }]);
    expect((await named(o, 'check')).length).toBe(1);
    await o.context.close();
  });
});

describe('settings dialog when the game settings fail or a repair is asked', () => {
  const t = dictionaries['pt-BR'];

  it('shows the failure in the footer, hides the game fields and saves only the preferences', async () => {
    const o = await launcher({ get_game_settings: { err: { code: 'io', detail: 'sem acesso' } } });
    const { page } = o;
    await page.getByText(t.status.ready).waitFor();
    await page.getByTitle(t.win.settings).click();
    const settings = page.getByRole('dialog', { name: t.settings.title });
    await settings.getByRole('alert').waitFor();
    expect(await settings.getByRole('alert').textContent()).toBe(t.errors.io);
    expect(await settings.getByText(t.settings.notInstalled).count()).toBe(1);
    expect(await settings.getByRole('radio').count()).toBe(0);
    await settings.getByRole('tab', { name: t.settings.tabs.audio }).click();
    expect(await settings.locator('input[type="range"]').count()).toBe(0);
    await settings.getByRole('button', { name: t.settings.save }).click();
    await settings.waitFor({ state: 'detached' });
    expect(await named(o, 'set_game_settings')).toEqual([]);
    expect(await named(o, 'set_prefs')).toEqual([{ v: storedPrefs }]);
    await o.context.close();
  });

  it('repair closes the dialog without saving and runs the full check; the folder opens through the launcher', async () => {
    const o = await launcher({ open_folder: { err: { code: 'io', detail: 'sem gerenciador de arquivos' } } });
    const { page } = o;
    await page.getByText(t.status.ready).waitFor();
    await page.getByTitle(t.win.settings).click();
    const settings = page.getByRole('dialog', { name: t.settings.title });
    await settings.getByRole('tab', { name: t.settings.tabs.launcher }).click();
    expect(await settings.locator('.path-box').textContent()).toBe('/jogo');
    await settings.getByRole('button', { name: t.settings.openFolder }).click();
    await settings.getByRole('radio', { name: t.settings.afterKeep, exact: true }).click();
    await settings.getByRole('button', { name: t.settings.repairButton }).click();
    await settings.waitFor({ state: 'detached' });
    await page.waitForFunction(() => (window as unknown as { __calls: Call[] }).__calls.filter((c) => c[0] === 'check').length === 2);
    expect(await named(o, 'check')).toEqual([{ full: false }, { full: true }]);
    expect(await named(o, 'open_folder')).toEqual([{}]);
    expect(await named(o, 'set_prefs')).toEqual([]);
    expect(await named(o, 'set_game_settings')).toEqual([]);
    expect(o.errors).toEqual([]);
    await o.context.close();
  });
});

describe('lag dialog and crash notice inside the launcher', () => {
  const t = dictionaries['pt-BR'];

  it('shows the wait, then the result without number and the no-log warning; the comment holds 500 characters', async () => {
    const o = await launcher({
      relatar_lag: [{ err: { code: 'lag-wait', detail: '37' } }, { err: 'invalid args `conta`' }, { ok: { relato: null, temLog: false, jogoAberto: false } }],
    });
    const { page } = o;
    await page.locator('.link-btn', { hasText: t.footer.lag }).click();
    const lag = page.getByRole('dialog', { name: t.lag.title });
    expect(await page.evaluate(() => document.activeElement?.textContent)).toBe(t.lag.send);
    await lag.locator('textarea').fill('x'.repeat(600));
    expect((await lag.locator('textarea').inputValue()).length).toBe(500);
    await lag.locator('textarea').fill('  lag no porto  ');
    await lag.getByRole('button', { name: t.lag.send }).click();
    await lag.getByRole('alert').waitFor();
    expect(await lag.getByRole('alert').textContent()).toBe('Você acabou de enviar um relatório. Espere 37 s para mandar outro.');
    await shot(page, 'lag-wait');
    await lag.getByRole('button', { name: t.lag.send }).click();
    await lag.getByRole('alert').getByText(t.errors.unknown).waitFor();
    await lag.getByRole('button', { name: t.lag.send }).click();
    await lag.locator('.callout-ok').waitFor();
    expect(await lag.locator('.callout-ok').textContent()).toBe(t.lag.sentNoNumber);
    expect(await lag.locator('.callout-warn').textContent()).toBe(t.lag.noLog);
    expect(await named(o, 'relatar_lag')).toEqual([
      { conta: null, comentario: '  lag no porto  ' },
      { conta: null, comentario: '  lag no porto  ' },
      { conta: null, comentario: '  lag no porto  ' },
    ]);
    expect(o.errors).toEqual([]);
    await o.context.close();
  });

  it('sends the principal account\'s login', async () => {
    const conta = (id: string, login: string, principal: boolean) => ({
      id,
      apelido: login,
      conta: login,
      principal,
      perfil: 'normal',
      reabrir: false,
      marcada: false,
      senhaErrada: false,
      temSenha: true,
    });
    const o = await launcher({
      contas_listar: { ok: [conta('a', 'segunda', false), conta('b', 'mare_alta', true)] },
      relatar_lag: { ok: { relato: 901, temLog: true, jogoAberto: true } },
    });
    const { page } = o;
    await page.locator('.conta-row').first().waitFor();
    await page.locator('.link-btn', { hasText: t.footer.lag }).click();
    const lag = page.getByRole('dialog', { name: t.lag.title });
    await lag.getByRole('button', { name: t.lag.send }).click();
    await lag.locator('.callout-ok').waitFor();
    expect(await lag.locator('.callout-warn').count()).toBe(0);
    expect(await named(o, 'relatar_lag')).toEqual([{ conta: 'mare_alta', comentario: '' }]);
    await o.context.close();
  });

  it('names the first report with a number, replaces a notice and hides on a click', async () => {
    const o = await launcher({
      enviar_crash: [{ ok: [{ relato: null, fechou: true }, { relato: 77, fechou: false }] }, { ok: [{ relato: null, fechou: null }] }],
    });
    const { page } = o;
    const notice = page.getByRole('status').filter({ hasText: 'O jogo fechou' });
    await notice.waitFor();
    expect(await notice.textContent()).toBe('O jogo fechou com um erro. Enviamos o relatório nº 77 para a equipe corrigir.');
    const box = await notice.boundingBox();
    expect(box && Math.round(box.y + box.height)).toBe(720 - 120);
    expect(box && Math.round(box.x + box.width / 2)).toBe(600);
    await shot(page, 'crash-notice');
    // a game's end sends again; the new notice replaces the old
    await emit(o, 'jogo-fim', { contaId: 'x', apelido: 'x', codigo: 0, texto: '', reabre: false });
    await page.getByText(t.lag.crashSentNoNumber).waitFor();
    expect(await page.getByRole('status').filter({ hasText: 'O jogo fechou' }).count()).toBe(1);
    await page.getByText(t.lag.crashSentNoNumber).click();
    expect(await page.getByRole('status').filter({ hasText: 'O jogo fechou' }).count()).toBe(0);
    expect(o.errors).toEqual([]);
    await o.context.close();
  });
});
