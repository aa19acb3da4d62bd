// The built page in headless Chromium, served as the launcher serves it (with
// its content policy), once against MockBackend and once with a recording
// stand-in for the launcher window's bridge.
import { existsSync, mkdirSync, readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium, type Browser, type BrowserContext, type Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { checkDist, listDist } from '../../tools/dist-files.mjs';
import { serveDist } from '../../tools/serve-dist.mjs';

const web = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
const dist = join(web, 'dist');
const shots = join(web, 'test-output');

function chromiumPath(): string {
  const candidates = [process.env['CHROMIUM_PATH'], '/usr/lib/chromium/chromium', '/usr/bin/chromium'];
  const found = candidates.find((c): c is string => !!c && existsSync(c));
  if (!found) throw new Error('Chromium not found: install Debian\'s "chromium" (scripts/setup) or set CHROMIUM_PATH');
  return found;
}

interface Watch {
  errors: string[];
  violations: string[];
}

let browser: Browser;
let server: { url: string; policy: string; close: () => Promise<void> };

// Records CSP violations from the first script on.
const VIOLATION_SCRIPT = `
  window.__violations = [];
  document.addEventListener('securitypolicyviolation', (e) => {
    window.__violations.push(e.violatedDirective + ' ' + e.blockedURI);
  });
`;

async function openPage(context: BrowserContext, path: string, watch: Watch): Promise<Page> {
  const page = await context.newPage();
  page.on('console', (m) => {
    if (m.type() !== 'error') return;
    if (m.text().startsWith('Failed to load resource') && m.location().url.endsWith('/favicon.ico')) return;
    watch.errors.push(m.text());
  });
  page.on('pageerror', (e) => watch.errors.push(String(e)));
  // Chromium asks for a site icon the page never names; every other path must exist.
  page.on('response', (r) => {
    if (r.status() >= 400 && new URL(r.url()).pathname !== '/favicon.ico') watch.errors.push(`${r.status()} ${r.url()}`);
  });
  await page.addInitScript(VIOLATION_SCRIPT);
  await page.goto(server.url + path);
  await page.waitForSelector('.app');
  return page;
}

async function violations(page: Page): Promise<string[]> {
  return page.evaluate(() => (window as unknown as { __violations: string[] }).__violations);
}

beforeAll(async () => {
  if (!existsSync(join(dist, 'index.html'))) throw new Error('build the page first (npm run build)');
  mkdirSync(shots, { recursive: true });
  server = await serveDist(dist);
  browser = await chromium.launch({
    executablePath: chromiumPath(),
    headless: true,
    args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
});

afterAll(async () => {
  await browser?.close();
  await server?.close();
});

describe('build output', () => {
  it('holds exactly the embedded file set', () => {
    expect(checkDist(listDist(dist))).toEqual([]);
  });

  it('declares the 34 font faces, WOFF2 before WOFF, swapped and limited to their ranges', () => {
    const style = listDist(dist).find((f) => f.kind === 'style')!;
    const css = readFileSync(style.full, 'utf8');
    const faces = css.match(/@font-face\s*{[^}]*}/g) ?? [];
    expect(faces).toHaveLength(34);
    for (const face of faces) {
      expect(face).toMatch(/font-display:\s*swap/);
      expect(face).toMatch(/unicode-range:/);
      expect(face).toMatch(/src:\s*url\(\/assets\/[^)]+\.woff2\)\s*format\(["']woff2["']\),\s*url\(\/assets\/[^)]+\.woff\)\s*format\(["']woff["']\)/);
    }
    const families = faces.map((f) => /font-family:\s*([^;]+)/.exec(f)?.[1]?.replace(/["']/g, ''));
    expect(families.filter((f) => f === 'Inter')).toHaveLength(28);
    expect(families.filter((f) => f === 'Cinzel')).toHaveLength(6);
  });

  it('serves the page with the content policy and no inline script or style', async () => {
    const res = await fetch(`${server.url}/index.html`);
    const policy = res.headers.get('content-security-policy') ?? '';
    expect(policy.split('; ').map((d) => d.split(' ')[0])).toEqual([
      'default-src',
      'img-src',
      'style-src',
      'font-src',
      'script-src',
      'connect-src',
    ]);
    const hash = /script-src 'self' ('sha256-[A-Za-z0-9+/]{43}=')$/m.exec(policy.split('; ')[4] ?? '');
    expect(hash?.[1]).toHaveLength(53);
    const html = await res.text();
    expect(html).toMatch(/<html lang="pt-BR">/);
    expect(html).toMatch(/<title>ZEV Valdren Online<\/title>/);
    expect(html.match(/<script\b/g)).toHaveLength(1);
    expect(html).toMatch(/<script type="module" crossorigin src="\/assets\/index-[A-Za-z0-9_-]{8}\.js"><\/script>/);
    expect(html.match(/<link rel="stylesheet"/g)).toHaveLength(1);
    expect(html).not.toMatch(/<style\b/);
    expect(html).toMatch(/<body>\s*<div id="root"><\/div>\s*<\/body>/);
  });
});

describe('against MockBackend', () => {
  const watch: Watch = { errors: [], violations: [] };
  let context: BrowserContext;
  let page: Page;

  beforeAll(async () => {
    context = await browser.newContext({ viewport: { width: 1200, height: 720 }, locale: 'pt-BR' });
    page = await openPage(context, '/', watch);
  });

  afterAll(async () => {
    watch.violations.push(...(await violations(page)));
    await context.close();
  });

  it('lays the shell out at 1200 x 720 without scrolling', async () => {
    await page.evaluate(() => Promise.all(document.getAnimations().filter((a) => a.effect?.getTiming().iterations !== Infinity).map((a) => a.finished.catch(() => undefined))));
    const box = (sel: string) => page.locator(sel).first().boundingBox();
    expect(await box('.app')).toEqual({ x: 0, y: 0, width: 1200, height: 720 });
    expect((await box('.titlebar'))?.height).toBe(58);
    expect((await box('.stage'))?.height).toBe(550);
    expect((await box('.bottombar'))?.height).toBe(112);
    const news = await box('[data-slot="news"]');
    expect(news).toMatchObject({ x: 14, y: 58 + 16, width: 410 });
    const showcase = await box('[data-slot="showcase"]');
    expect(showcase?.x).toBe(14 + 410 + 14);
    expect(showcase?.width).toBe(1200 - 14 - 410 - 14 - 14);
    const scroll = await page.evaluate(() => [document.documentElement.scrollHeight, document.documentElement.scrollWidth]);
    expect(scroll).toEqual([720, 1200]);
    const bg = await page.evaluate(() => [getComputedStyle(document.body).backgroundColor, getComputedStyle(document.querySelector('.app')!).backgroundColor]);
    expect(bg).toEqual(['rgb(7, 26, 48)', 'rgb(7, 26, 48)']);
  });

  it('shows the title bar with its links once the feed arrives', async () => {
    await page.waitForFunction(() => document.querySelectorAll('.site-link:not(:disabled)').length === 6);
    expect(await page.locator('.site-link').allTextContents()).toEqual(['Site', 'Notícias', 'Ranking', 'Loja', 'Guias', 'Discord']);
    expect(await page.locator('.brand-name').textContent()).toBe('ZEV');
    expect(await page.locator('.brand-sub').textContent()).toBe('Valdren Online');
    expect(await page.locator('.titlebar-tools .tool-btn').evaluateAll((els) => els.map((e) => e.getAttribute('title')))).toEqual([
      'Configurações',
      'Minimizar',
      'Fechar',
    ]);
    expect(await page.locator('.lang-btn').textContent()).toBe('BR');
    await page.evaluate(() => document.fonts.ready);
    expect(await page.evaluate(() => [document.fonts.check('900 23px Cinzel'), document.fonts.check('400 14px Inter')])).toEqual([true, true]);
    await page.screenshot({ path: join(shots, 'shell-1200x720.png') });
  });

  it('opens the settings frame and closes it with Escape, not with a click inside', async () => {
    await page.getByTitle('Configurações').click();
    const dialog = page.getByRole('dialog', { name: 'Configurações' });
    await expect(dialog.isVisible()).resolves.toBe(true);
    await page.locator('.modal-body').click();
    await expect(dialog.isVisible()).resolves.toBe(true);
    await page.screenshot({ path: join(shots, 'dialog-frame.png') });
    await page.keyboard.press('Escape');
    await expect(dialog.count()).resolves.toBe(0);
  });

  it('switches the whole page through all four languages from the menu', async () => {
    const expected = [
      ['pt-PT', 'PT', 'Português (Portugal)'],
      ['en', 'EN', 'English'],
      ['es', 'ES', 'Español'],
      ['pt-BR', 'BR', 'Português (Brasil)'],
    ] as const;
    const names: string[] = [];
    for (const [code, short, name] of expected) {
      await page.locator('.lang-btn').click();
      const menu = page.getByRole('menu');
      expect(await menu.getByRole('menuitemradio').allTextContents()).toEqual([
        'BRPortuguês (Brasil)',
        'PTPortuguês (Portugal)',
        'ENEnglish',
        'ESEspañol',
      ]);
      if (code === 'en') {
        await page.evaluate(() => Promise.all(document.getAnimations().filter((a) => a.effect?.getTiming().iterations !== Infinity).map((a) => a.finished.catch(() => undefined))));
        await page.screenshot({ path: join(shots, 'language-menu.png') });
      }
      await menu.getByRole('menuitemradio', { name }).click();
      await expect(menu.count()).resolves.toBe(0);
      await page.waitForFunction((c) => document.documentElement.lang === c, code);
      expect(await page.locator('.lang-btn').textContent()).toBe(short);
      names.push((await page.locator('.titlebar-tools .tool-btn').first().getAttribute('title')) ?? '');
      if (code === 'en') expect(await page.locator('.site-link').first().textContent()).toBe('Website');
      await page.locator('.lang-btn').click();
      expect(await page.getByRole('menuitemradio', { checked: true }).textContent()).toBe(short + name);
      await page.locator('.lang-btn').click();
    }
    // the settings title differs between the languages
    expect(new Set(names).size).toBeGreaterThan(1);
  });

  it('closes the language menu on a press outside without choosing', async () => {
    await page.locator('.lang-btn').click();
    await expect(page.getByRole('menu').count()).resolves.toBe(1);
    await page.mouse.click(200, 300);
    await expect(page.getByRole('menu').count()).resolves.toBe(0);
    expect(await page.locator('.lang-btn').textContent()).toBe('BR');
  });

  it('refuses any web request under the page policy', async () => {
    const result = await page.evaluate(() =>
      fetch('https://example.invalid/').then(
        () => 'fetched',
        () => 'refused',
      ),
    );
    expect(result).toBe('refused');
    const v = await violations(page);
    expect(v.some((x) => x.startsWith('connect-src'))).toBe(true);
    // Only this deliberate request may have been refused.
    expect(v.filter((x) => !x.startsWith('connect-src https://example.invalid'))).toEqual([]);
    await page.evaluate(() => {
      (window as unknown as { __violations: string[] }).__violations = [];
    });
    watch.errors = watch.errors.filter((e) => !/example\.invalid|Content Security Policy|Failed to fetch/.test(e));
  });

  it('had no console errors and no policy violations', async () => {
    expect(watch.errors).toEqual([]);
    expect(await violations(page)).toEqual([]);
  });
});

// A stand-in for the launcher's bridge that records commands and window
// operations; the commands named in `answers` resolve, the rest never answer.
const FAKE_BRIDGE = (answers: Record<string, unknown>, work: { w: number; h: number }) => `
  Object.defineProperty(screen, 'availWidth', { get: () => ${work.w} });
  Object.defineProperty(screen, 'availHeight', { get: () => ${work.h} });
  window.__calls = [];
  const answers = ${JSON.stringify(answers)};
  window.__ZEV_BRIDGE__ = {
    label: 'main',
    invoke(command, args) {
      window.__calls.push(['invoke', command, args]);
      if (command in answers) return Promise.resolve(answers[command]);
      return new Promise(() => {});
    },
    listen(event) {
      window.__calls.push(['listen', event]);
      return Promise.resolve(window.__calls.length);
    },
    unlisten() { return Promise.resolve(); },
    window(op, args) {
      window.__calls.push(['window', op, args]);
      return Promise.resolve();
    },
  };
`;

type Call = [string, string, Record<string, unknown>?];

describe('language at start-up', () => {
  async function fresh(path: string, stored: string | null, bridge?: string) {
    const watch: Watch = { errors: [], violations: [] };
    const context = await browser.newContext({ viewport: { width: 1200, height: 720 }, locale: 'en-US' });
    if (stored) await context.addInitScript(`localStorage.setItem('zev-locale-auto', ${JSON.stringify(stored)})`);
    if (bridge) await context.addInitScript(bridge);
    const page = await openPage(context, path, watch);
    return { context, page, watch };
  }

  it('takes the language of the preferences once they load', async () => {
    const { context, page, watch } = await fresh('/?lang=es', null);
    await page.waitForFunction(() => document.documentElement.lang === 'es');
    expect(await page.locator('.lang-btn').textContent()).toBe('ES');
    expect(watch.errors).toEqual([]);
    await context.close();
  });

  it('starts in a stored automatic pick before anything loads', async () => {
    const { context, page } = await fresh('/', 'es', FAKE_BRIDGE({}, { w: 1920, h: 1080 }));
    expect(await page.evaluate(() => document.documentElement.lang)).toBe('es');
    expect(await page.locator('.lang-btn').textContent()).toBe('ES');
    await context.close();
  });

  it('follows a fresh feed\'s country while no language is chosen, and stores the pick', async () => {
    // the browser says English; the sample feed reports Brazil
    // Every language the document shows, in order, however soon the feed answers.
    const recordLanguages = `window.__langs = [];
      new MutationObserver((records) => {
        for (const r of records) if (r.target === document.documentElement) window.__langs.push(r.target.lang);
      }).observe(document, { subtree: true, attributes: true, attributeFilter: ['lang'] });`;
    const { context, page } = await fresh('/', null, recordLanguages);
    await page.waitForFunction(() => document.documentElement.lang === 'pt-BR');
    const seen = await page.evaluate(() => (window as unknown as { __langs: string[] }).__langs);
    expect(seen[0]).toBe('en');
    expect(await page.evaluate(() => localStorage.getItem('zev-locale-auto'))).toBe('pt-BR');
    expect(await page.evaluate(() => localStorage.length)).toBe(1);
    await context.close();
  });
});

describe('inside the launcher window', () => {
  const storedPrefs = {
    locale: null,
    afterLaunch: 'keep',
    videoInit: true,
    tweaks: ['sem-neblina'],
    crashAuto: false,
    fpsFundo: false,
    atalho: false,
    layout: 'cascata',
    monitor: 1,
    organizarAuto: false,
    fpsAutoMigrado: true,
  };

  async function launcherPage(work: { w: number; h: number }, viewport: { width: number; height: number }, answers: Record<string, unknown>) {
    const watch: Watch = { errors: [], violations: [] };
    const context = await browser.newContext({ viewport, locale: 'pt-BR' });
    await context.addInitScript(FAKE_BRIDGE(answers, work));
    const page = await openPage(context, '/', watch);
    const calls = () => page.evaluate(() => (window as unknown as { __calls: Call[] }).__calls);
    return { context, page, watch, calls };
  }

  it('fits the design to a 1024 x 600 work area, then shows and focuses the window', async () => {
    const { context, page, watch, calls } = await launcherPage({ w: 1024, h: 600 }, { width: 960, height: 576 }, {});
    await page.waitForFunction(() => (window as unknown as { __calls: Call[] }).__calls.some((c) => c[1] === 'setFocus'));
    const ops = (await calls()).filter((c) => c[0] === 'window');
    expect(ops).toEqual([
      ['window', 'setSize', { width: 960, height: 576 }],
      ['window', 'center', undefined],
      ['window', 'show', undefined],
      ['window', 'setFocus', undefined],
    ]);
    expect(await page.evaluate(() => document.documentElement.style.getPropertyValue('--zoom'))).toBe('0.8');
    expect(await page.locator('.app').boundingBox()).toEqual({ x: 0, y: 0, width: 960, height: 576 });
    // before any feed: five links, all disabled, no community link
    expect(await page.locator('.site-link').count()).toBe(5);
    expect(await page.locator('.site-link:disabled').count()).toBe(5);
    await page.screenshot({ path: join(shots, 'shell-fitted-1024x600.png') });
    expect(watch.errors).toEqual([]);
    expect(await violations(page)).toEqual([]);
    await context.close();
  });

  it('leaves a large work area at zoom 1 and only shows and focuses', async () => {
    const { context, page, calls } = await launcherPage({ w: 1224, h: 744 }, { width: 1200, height: 720 }, {});
    await page.waitForFunction(() => (window as unknown as { __calls: Call[] }).__calls.some((c) => c[1] === 'setFocus'));
    expect((await calls()).filter((c) => c[0] === 'window').map((c) => c[1])).toEqual(['show', 'setFocus']);
    expect(await page.evaluate(() => document.documentElement.style.getPropertyValue('--zoom'))).toBe('');
    await context.close();
  });

  it('moves the window by the bar and brand only, and keeps the menu to text fields', async () => {
    const feed = { data: { news: [], events: [], server: { timeZone: 'UTC', timeZoneLabel: 'UTC' }, links: { site: 'https://site.example/' } }, stale: false };
    const { context, page, calls } = await launcherPage({ w: 1920, h: 1080 }, { width: 1200, height: 720 }, { feed, open_url: null });
    await page.waitForSelector('.site-link:not(:disabled)');
    const ops = async () => (await calls()).filter((c) => c[1] === 'startDragging' || c[1] === 'toggleMaximize').map((c) => c[1]);
    await page.locator('.brand-name').click();
    await page.locator('.brand-emblem').click();
    await page.locator('.titlebar-middle').click({ position: { x: 20, y: 20 } });
    expect(await ops()).toEqual(['startDragging', 'startDragging', 'startDragging']);
    await page.locator('.site-link', { hasText: 'Site' }).click();
    await page.locator('.lang-btn').click();
    await page.locator('.lang-btn').click();
    await page.locator('.tool-sep').click();
    expect(await page.getByRole('dialog').count()).toBe(0);
    expect(await ops()).toEqual(['startDragging', 'startDragging', 'startDragging']);
    await page.locator('.titlebar').dblclick({ position: { x: 600, y: 5 } });
    expect((await ops()).slice(3)).toEqual(['startDragging', 'toggleMaximize']);
    // the link opened through the launcher; a link-only document leaves the rest disabled
    expect((await calls()).filter((c) => c[1] === 'open_url')).toEqual([['invoke', 'open_url', { url: 'https://site.example/' }]]);
    expect(await page.locator('.site-link:disabled').allTextContents()).toEqual(['Notícias', 'Ranking', 'Loja', 'Guias']);
    const menuAllowed = await page.evaluate(() => {
      const fire = (el: Element) => !el.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true }));
      const input = document.createElement('input');
      input.type = 'text';
      document.body.append(input);
      const blocked = [fire(document.querySelector('.stage')!), fire(input)];
      input.remove();
      return blocked;
    });
    expect(menuAllowed).toEqual([true, false]);
    await context.close();
  });

  it('reads the preferences before sending a language choice made before they loaded', async () => {
    // info never answers, so start-up never loads the preferences
    const { context, page, calls } = await launcherPage({ w: 1920, h: 1080 }, { width: 1200, height: 720 }, { get_prefs: storedPrefs, set_prefs: null });
    await page.locator('.lang-btn').click();
    await page.getByRole('menuitemradio', { name: 'English' }).click();
    await page.waitForFunction(() => (window as unknown as { __calls: Call[] }).__calls.some((c) => c[1] === 'set_prefs'));
    const sent = (await calls()).filter((c) => c[1] === 'get_prefs' || c[1] === 'set_prefs');
    expect(sent).toEqual([
      ['invoke', 'get_prefs', {}],
      ['invoke', 'set_prefs', { v: { ...storedPrefs, locale: 'en' } }],
    ]);
    expect(await page.evaluate(() => document.documentElement.lang)).toBe('en');
    await context.close();
  });
});
