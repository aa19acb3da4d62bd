// What the page's browser tests share: Debian's Chromium, the built page served
// as the launcher serves it, and a watch on console errors.
import { existsSync, mkdirSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium, type Browser, type BrowserContext, type Page } from 'playwright-core';
import { serveDist } from '../../tools/serve-dist.mjs';

export const web = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
export const dist = join(web, 'dist');
export const shots = join(web, 'test-output');

export function chromiumPath(): string {
  const candidates = [process.env['CHROMIUM_PATH'], '/usr/lib/chromium/chromium', '/usr/bin/chromium'];
  const found = candidates.find((c): c is string => !!c && existsSync(c));
  if (!found) throw new Error('Chromium not found: install Debian\'s "chromium" (scripts/setup) or set CHROMIUM_PATH');
  return found;
}

export interface Harness {
  browser: Browser;
  url: string;
  close: () => Promise<void>;
}

export async function startHarness(): Promise<Harness> {
  if (!existsSync(join(dist, 'index.html'))) throw new Error('build the page first (npm run build)');
  mkdirSync(shots, { recursive: true });
  const server = (await serveDist(dist)) as { url: string; close: () => Promise<void> };
  const browser = await chromium.launch({
    executablePath: chromiumPath(),
    headless: true,
    args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
  return {
    browser,
    url: server.url,
    close: async () => {
      await browser.close();
      await server.close();
    },
  };
}

export interface Opened {
  context: BrowserContext;
  page: Page;
  errors: string[];
  /** Every console line, to prove what was never written there. */
  console: string[];
}

export async function openPage(h: Harness, query: string, init?: string, locale = 'pt-BR'): Promise<Opened> {
  const context = await h.browser.newContext({ viewport: { width: 1200, height: 720 }, locale });
  if (init) await context.addInitScript(init);
  const page = await context.newPage();
  const errors: string[] = [];
  const lines: string[] = [];
  page.on('console', (m) => {
    lines.push(m.text());
    if (m.type() !== 'error') return;
    if (m.text().startsWith('Failed to load resource') && m.location().url.endsWith('/favicon.ico')) return;
    errors.push(m.text());
  });
  page.on('pageerror', (e) => errors.push(String(e)));
  page.on('response', (r) => {
    if (r.status() >= 400 && new URL(r.url()).pathname !== '/favicon.ico') errors.push(`${r.status()} ${r.url()}`);
  });
  await page.goto(`${h.url}/${query}`);
  await page.waitForSelector('.app');
  return { context, page, errors, console: lines };
}

/** Waits for the page's own animations, then writes a screenshot into the test output. */
export async function shot(page: Page, name: string): Promise<void> {
  await page.evaluate(() => document.fonts.ready);
  await page.evaluate(() =>
    Promise.all(
      document
        .getAnimations()
        .filter((a) => a.effect?.getTiming().iterations !== Infinity)
        .map((a) => a.finished.catch(() => undefined)),
    ),
  );
  await page.screenshot({ path: join(shots, `${name}.png`) });
}
