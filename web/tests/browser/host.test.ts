// The page with a host program in the launcher window's place: every command
// travels as a line to the program and its answers and events come back. Once
// against a scripted host, and once against the real dispatcher
// (page-host-test) with a signed patch tree on the loopback site.
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { dictionaries } from '../../src/i18n/dictionaries';
import { shot, startHarness, web, type Harness } from './harness';
import { attachHost } from './host';

const pt = dictionaries['pt-BR'];
const buildTests = process.env['ZEV_BUILD_TESTS'] ?? join(web, '..', 'build', 'release', 'tests');
const realHost = join(buildTests, 'page-host-test');
const patchSite = join(buildTests, 'page-patch-site');
const haveReal = existsSync(realHost) && existsSync(patchSite);

let h: Harness;
beforeAll(async () => {
  h = await startHarness();
});
afterAll(async () => {
  await h?.close();
});

async function hostPage(argv: string[], env: NodeJS.ProcessEnv) {
  const context = await h.browser.newContext({ viewport: { width: 1200, height: 720 }, locale: 'pt-BR' });
  const host = await attachHost(context, argv, env);
  const page = await context.newPage();
  const errors: string[] = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.goto(`${h.url}/`);
  await page.waitForSelector('.app');
  return { context, host, page, errors };
}

const waitTitle = (page: Page, text: string, timeout = 30_000) =>
  page.waitForFunction((t) => document.querySelector('.bb-title')?.textContent === t, text, { timeout });

async function installFromDialog(page: Page) {
  const dialog = page.getByRole('dialog', { name: pt.install.title });
  await dialog.waitFor({ timeout: 30_000 });
  await dialog.getByRole('button', { name: pt.install.confirm }).click();
  await page.waitForFunction(() => /^\d+%$/.test(document.querySelector('.big-label')?.textContent ?? ''), undefined, { timeout: 30_000 });
}

describe('through a scripted host program', () => {
  it('installs with progress and follows a login to the game', async () => {
    const { context, host, page, errors } = await hostPage([process.execPath, join(web, 'tests', 'browser', 'fixtures', 'scripted-host.mjs')], process.env);
    await installFromDialog(page);
    expect(await page.locator('.bb-title').textContent()).toBe(pt.status.installing);
    await waitTitle(page, pt.status.ready);
    expect(await page.locator('.bb-detail').textContent()).toBe('Cliente 2027.01.02');
    await page.locator('input[name="conta"]').fill('pirata');
    await page.locator('input[name="senha"]').fill('Tesouro#42');
    await page.locator('input[name="senha"]').press('Enter');
    await page.locator('.conta-row [data-estado="jogo"]').waitFor();
    expect(await page.locator('.conta-row .conta-sub').textContent()).toBe('Corsária');
    expect(host.sent.map((s) => s.cmd)).toEqual(expect.arrayContaining(['info', 'get_prefs', 'check', 'update', 'jogo_abrir_login', 'contas_listar']));
    expect(host.sent.find((s) => s.cmd === 'jogo_abrir_login')?.args).toEqual({ lang: 'pt-BR', conta: 'pirata', senha: 'Tesouro#42', lembrar: true });
    expect(errors).toEqual([]);
    await context.close();
    expect(await host.close()).toBe(0);
  });
});

describe.skipIf(!haveReal)('through the real dispatcher', () => {
  let site: ReturnType<typeof spawn>;
  let siteLine: (text: string) => Promise<string>;
  let urls: { patch: string; site: string };
  const game = mkdtempSync(join(tmpdir(), 'zev-page-game-'));

  beforeAll(async () => {
    site = spawn(patchSite, [], { stdio: ['pipe', 'pipe', 'inherit'] });
    const lines: string[] = [];
    const waiting: (() => void)[] = [];
    createInterface({ input: site.stdout! }).on('line', (l) => {
      lines.push(l);
      waiting.splice(0).forEach((w) => w());
    });
    siteLine = (text) =>
      new Promise((resolve) => {
        const look = () => {
          const l = lines.find((x) => x.includes(text));
          if (l) resolve(l);
          else waiting.push(look);
        };
        look();
      });
    urls = JSON.parse(await siteLine('"patch"')) as { patch: string; site: string };
  });

  afterAll(() => {
    site?.stdin?.end();
    rmSync(game, { recursive: true, force: true });
  });

  const publish = async (n: number) => {
    site.stdin!.write(`publish ${n}\n`);
    await siteLine(`{"published":${n}}`);
  };

  it('installs the game, then finds and installs an update', async () => {
    await publish(1);
    const env = {
      ...process.env,
      ZEV_PATCH_URL: urls.patch,
      ZEV_SITE_URL: urls.site,
      ZEV_FEED_URL: `${urls.site}/feed`,
      ZEV_GAME_DIR: game,
      ZEV_NO_SELF_UPDATE: '1',
      HOME: game,
    };
    const { context, host, page, errors } = await hostPage([realHost], env);
    await installFromDialog(page);
    await shot(page, 'host-installing');
    await waitTitle(page, pt.status.ready);
    expect(await page.locator('.bb-detail').textContent()).toBe('Cliente 1.0.1');
    expect(existsSync(join(game, 'system', 'Game.exe'))).toBe(true);
    // The first installation then sets the video preset; a press before that ends is dropped.
    await host.waitLine(() => host.sent.some((s) => s.cmd === 'set_prefs') && host.lines.filter((l) => typeof l.id === 'number').length >= host.sent.length);
    expect(host.sent.find((s) => s.cmd === 'set_game_settings')?.args).toMatchObject({ v: { fullScreen: false } });
    await publish(2);
    await page.getByRole('button', { name: pt.footer.repair }).click();
    await waitTitle(page, pt.status.downloading);
    await waitTitle(page, pt.status.ready);
    expect(await page.locator('.bb-detail').textContent()).toBe('Cliente 1.0.2');
    await shot(page, 'host-updated');
    const progress = host.lines.filter((l) => l.event === 'progress').map((l) => (l.payload as { phase: string }).phase);
    expect(new Set(progress)).toEqual(new Set(['manifest', 'scan', 'download', 'finish']));
    expect(errors).toEqual([]);
    await context.close();
    await host.close();
  });

  it('answers a bad line and an unknown name, and goes on', async () => {
    const child = spawn(realHost, [], { stdio: ['pipe', 'pipe', 'ignore'], env: { ...process.env, ZEV_GAME_DIR: game, HOME: game, ZEV_PATCH_URL: urls.patch } });
    const out: string[] = [];
    createInterface({ input: child.stdout! }).on('line', (l) => out.push(l));
    child.stdin!.write('not json\n{"id":7,"cmd":"nope","args":{}}\n{"cmd":"info"}\n{"id":8,"cmd":"info","args":{}}\n');
    child.stdin!.end();
    const code = await new Promise((r) => child.once('exit', r));
    expect(code).toBe(0);
    const lines = out.map((l) => JSON.parse(l) as Record<string, unknown>);
    expect(lines.filter((l) => 'bad' in l)).toHaveLength(2);
    expect(lines).toContainEqual({ id: 7, unhandled: 'nope' });
    expect(lines.find((l) => l['id'] === 8)).toMatchObject({ ok: { version: '1.0.16', root: game } });
  });

  // The launch of the fake game client needs the account and client commands in the dispatcher.
  it.todo('opens the fake game client from the login card');
});

