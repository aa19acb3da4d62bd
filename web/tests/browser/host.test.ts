// The page with a host program in the launcher window's place: every command
// travels as a line to the program and its answers and events come back. Once
// against a scripted host, and once against the real dispatcher
// (page-host-test) with a signed patch tree on the loopback site, and the
// fake game client as the installed client's runner on an Xvfb display.
import { spawn, type ChildProcess } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { dictionaries } from '../../src/i18n/dictionaries';
import { shot, startHarness, web, type Harness } from './harness';
import type { Jogo } from '../../src/bridge/types';
import { attachHost, type Host } from './host';

const pt = dictionaries['pt-BR'];
const buildTests = process.env['ZEV_BUILD_TESTS'] ?? join(web, '..', 'build', 'release', 'tests');
const realHost = join(buildTests, 'page-host-test');
const patchSite = join(buildTests, 'page-patch-site');
const fakeClient = join(buildTests, 'fake-client');
const haveReal = existsSync(realHost) && existsSync(patchSite);
const xvfb = '/usr/bin/Xvfb';
const haveClient = haveReal && existsSync(fakeClient) && existsSync(xvfb);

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
  // the launcher's own records must read without a single repair
  page.on('console', (m) => {
    if (m.text().startsWith('launcher record: ')) errors.push(m.text());
  });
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
    expect(recordErrors(host)).toEqual([]);
    await context.close();
    expect(await host.close()).toBe(0);
  });
});

// A user of the test's own (home, configuration, data, runtime folders, a
// session bus that leads nowhere), so the account store's key stays there.
function privateUser(base: string): NodeJS.ProcessEnv {
  for (const sub of ['home', 'config', 'data', 'run']) mkdirSync(join(base, sub), { recursive: true });
  chmodSync(join(base, 'run'), 0o700);
  const env: NodeJS.ProcessEnv = { ...process.env };
  delete env['DISPLAY'];
  delete env['WAYLAND_DISPLAY'];
  delete env['ZEV_RUNNER'];
  return {
    ...env,
    HOME: join(base, 'home'),
    XDG_CONFIG_HOME: join(base, 'config'),
    XDG_DATA_HOME: join(base, 'data'),
    XDG_RUNTIME_DIR: join(base, 'run'),
    DBUS_SESSION_BUS_ADDRESS: `unix:path=${join(base, 'no-bus')}`,
  };
}

// Xvfb on a display it picks itself; resolves with ":N" once it listens.
function startXvfb(): Promise<{ display: string; server: ChildProcess }> {
  const server = spawn(xvfb, ['-displayfd', '1', '-screen', '0', '1280x1024x24', '-nolisten', 'tcp'], { stdio: ['ignore', 'pipe', 'ignore'] });
  return new Promise((resolve, reject) => {
    server.once('exit', () => reject(new Error('Xvfb ended')));
    createInterface({ input: server.stdout! }).once('line', (n) => resolve({ display: `:${n.trim()}`, server }));
  });
}

// The records the page reads (src/bridge/types.ts), key for key: the type of
// each value, a trailing "?" where null is allowed too.
type Shape = Record<string, string>;
const jogoShape: Shape = {
  contaId: 'string', conta: 'string', apelido: 'string', estado: 'string', personagem: 'string?', nivel: 'number?', mapa: 'string?',
  codigo: 'number?', texto: 'string', reabrirEm: 'number?', tentativa: 'number', memoria: 'number', cpu: 'number',
};
const painelShape: Shape = { jogos: 'object', abertos: 'number', limite: 'number', memoriaJogos: 'number', memoriaPc: 'number', cpuJogos: 'number' };
const contaShape: Shape = {
  id: 'string', apelido: 'string', conta: 'string', principal: 'boolean', perfil: 'string', reabrir: 'boolean', marcada: 'boolean', senhaErrada: 'boolean', temSenha: 'boolean',
};
const eventShapes: Record<string, Shape> = {
  progress: { phase: 'string', done: 'number', total: 'number', filesDone: 'number', filesTotal: 'number', speed: 'number?', eta: 'number?' },
  jogos: painelShape,
  'jogo-fim': { contaId: 'string', apelido: 'string', codigo: 'number', texto: 'string', reabre: 'boolean' },
  'jogo-erro': { contaId: 'string', apelido: 'string', code: 'string', detail: 'string' },
  reabrir: { contaId: 'string' },
};
const estados = ['fila', 'abrindo', 'reabrindo', 'selecao', 'jogo', 'caiu', 'aguardando', 'desistiu'];

function shapeErrors(what: string, v: unknown, shape: Shape): string[] {
  if (typeof v !== 'object' || v === null) return [`${what}: not an object`];
  const rec = v as Record<string, unknown>;
  const out: string[] = [];
  for (const k of Object.keys(rec)) if (!(k in shape)) out.push(`${what}: unknown key ${k}`);
  for (const [k, t] of Object.entries(shape)) {
    const nullable = t.endsWith('?');
    if (!(k in rec)) out.push(`${what}: no ${k}`);
    else if (!(nullable && rec[k] === null) && typeof rec[k] !== t.replace('?', '')) out.push(`${what}.${k}: ${JSON.stringify(rec[k])} is no ${t}`);
  }
  return out;
}

function painelErrors(what: string, p: unknown): string[] {
  const out = shapeErrors(what, p, painelShape);
  const jogos = (p as { jogos?: unknown }).jogos;
  if (!Array.isArray(jogos)) return [...out, `${what}.jogos: not a list`];
  for (const j of jogos) {
    out.push(...shapeErrors(`${what} entry`, j, jogoShape));
    if (!estados.includes((j as Jogo).estado)) out.push(`${what} entry: unknown estado ${(j as Jogo).estado}`);
  }
  return out;
}

// Every event and every answer of the account and client commands the host wrote, held against the page's records.
function recordErrors(host: Host): string[] {
  const out: string[] = [];
  for (const l of host.lines) {
    if (typeof l.event === 'string') {
      const shape = eventShapes[l.event];
      if (!shape) out.push(`unknown event ${l.event}`);
      else if (l.event === 'jogos') out.push(...painelErrors('jogos event', l.payload));
      else out.push(...shapeErrors(`${l.event} event`, l.payload, shape));
    }
    if (typeof l.id !== 'number' || !('ok' in l)) continue;
    const cmd = host.sent[l.id - 1]?.cmd;
    const ok = l.ok;
    if (cmd === 'contas_listar') for (const c of ok as unknown[]) out.push(...shapeErrors('contas_listar', c, contaShape));
    else if (cmd === 'conta_salvar') out.push(...shapeErrors('conta_salvar', ok, contaShape));
    else if (cmd === 'jogos_painel') out.push(...painelErrors('jogos_painel', ok));
    else if (cmd === 'jogos_abrir' || cmd === 'jogos_organizar') {
      if (typeof ok !== 'number') out.push(`${cmd}: ${JSON.stringify(ok)}`);
    } else if (cmd === 'jogo_mostrar') {
      if (typeof ok !== 'boolean') out.push(`${cmd}: ${JSON.stringify(ok)}`);
    } else if (cmd === 'monitores') {
      for (const m of ok as unknown[]) out.push(...shapeErrors('monitores', m, { largura: 'number', altura: 'number', principal: 'boolean' }));
    } else if (['jogo_abrir_login', 'jogo_fechar', 'jogos_fechar_todos', 'conta_remover', 'contas_marcar', 'jogo_aguardar'].includes(cmd ?? '')) {
      if (ok !== null) out.push(`${cmd}: ${JSON.stringify(ok)}`);
    }
  }
  return [...new Set(out)];
}

describe.skipIf(!haveReal)('through the real dispatcher', () => {
  let site: ReturnType<typeof spawn>;
  let siteLine: (text: string) => Promise<string>;
  let urls: { patch: string; site: string };
  let game = '';
  let user = '';
  let x: { display: string; server: ChildProcess } | null = null;

  beforeAll(async () => {
    game = mkdtempSync(join(tmpdir(), 'zev-page-game-'));
    user = mkdtempSync(join(tmpdir(), 'zev-page-user-'));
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
    x?.server.kill('SIGKILL');
    // whatever client a failed case left running (only while its process is still this game's client)
    for (const f of game && existsSync(game) ? readdirSync(game) : []) {
      if (!f.startsWith('fake-record-')) continue;
      const pid = (JSON.parse(readFileSync(join(game, f), 'utf8')) as { pid: number }).pid;
      try {
        if (readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0').includes(join(game, 'system', 'Game.exe'))) process.kill(pid, 'SIGKILL');
      } catch {
        // gone already
      }
    }
    if (game) rmSync(game, { recursive: true, force: true });
    if (user) rmSync(user, { recursive: true, force: true });
  });

  const hostEnv = (extra: NodeJS.ProcessEnv = {}): NodeJS.ProcessEnv => ({
    ...privateUser(user),
    ZEV_PATCH_URL: urls.patch,
    ZEV_SITE_URL: urls.site,
    ZEV_FEED_URL: `${urls.site}/feed`,
    ZEV_GAME_DIR: game,
    ZEV_NO_SELF_UPDATE: '1',
    ...extra,
  });

  const publish = async (n: number) => {
    site.stdin!.write(`publish ${n}\n`);
    await siteLine(`{"published":${n}}`);
  };

  it('installs the game, then finds and installs an update', async () => {
    await publish(1);
    const { context, host, page, errors } = await hostPage([realHost], hostEnv());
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
    expect(recordErrors(host)).toEqual([]);
    await context.close();
    await host.close();
  });

  it('answers a bad line and an unknown name, and goes on', async () => {
    const child = spawn(realHost, [], { stdio: ['pipe', 'pipe', 'ignore'], env: hostEnv() });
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

  // The cases below follow the install above (the game at 1.0.2, whose client
  // is a Windows program: the fake client runs it as ZEV_RUNNER).
  const record = (id: string, run = 1) => {
    const p = join(game, `fake-record-${id}-${run}.json`);
    return existsSync(p) ? (JSON.parse(readFileSync(p, 'utf8')) as { args: string[]; env: Record<string, string> }) : null;
  };
  const clientPage = async () => {
    x ??= await startXvfb();
    return hostPage([realHost], hostEnv({ DISPLAY: x.display, ZEV_RUNNER: fakeClient }));
  };
  const dialogOf = (page: Page) => page.getByRole('dialog', { name: pt.contas.modalTitle });
  const gameRow = (page: Page, nick: string) =>
    dialogOf(page)
      .locator('tbody tr')
      .filter({ has: page.locator('.conta-nick', { hasText: new RegExp(`^${nick}$`) }) });

  it.skipIf(!haveClient)('opens the fake game client from the login card, shows its states on the row and closes it', async () => {
    writeFileSync(join(game, 'fake-plan.txt'), 'window\nstatus entrou\nsleep 3000\nstatus jogo|||Heroi|7|Vale\nhang\ncap 60000\n');
    const { context, host, page, errors } = await clientPage();
    await waitTitle(page, pt.status.ready);
    const card = page.locator('.account-card');
    await card.locator('input[name="conta"]').fill('pirata');
    await card.locator('input[name="senha"]').fill('Tesouro#42');
    await card.locator('input[name="senha"]').press('Enter');
    // remembered: the saved account's row replaces the login card and follows the client
    const row = page.locator('.contas-card .conta-row', { hasText: 'pirata' });
    await row.locator('[data-estado="selecao"]').waitFor({ timeout: 30_000 });
    await row.locator('[data-estado="jogo"]').waitFor({ timeout: 30_000 });
    expect(await row.locator('.conta-sub').textContent()).toBe('Heroi');
    await shot(page, 'host-client-in-game');
    const id = (await row.getAttribute('data-id'))!;
    const rec = record(id);
    // the runner, then the client and its one argument
    expect(rec?.args).toEqual([fakeClient, join(game, 'system', 'Game.exe'), 'ZVOLaunch1']);
    expect(rec?.env['ZEV_LOGIN']).toBe('well formed: yes');

    await page.getByRole('button', { name: pt.contas.manage }).click();
    await dialogOf(page).getByRole('tab', { name: pt.contas.tabs.abertas }).click();
    expect(await gameRow(page, 'pirata').locator('td').nth(1).textContent()).toBe('HeroiLv 7 · Vale');
    await gameRow(page, 'pirata').getByRole('button', { name: pt.contas.closeGame }).click();
    await gameRow(page, 'pirata').locator('[data-estado="fechada"]').waitFor({ timeout: 30_000 });
    expect(host.lines.find((l) => l.event === 'jogo-fim')?.payload).toEqual({ contaId: id, apelido: 'pirata', codigo: 0, texto: '', reabre: false });
    expect(JSON.stringify(host.lines)).not.toContain('Tesouro#42');
    expect(await page.content()).not.toContain('Tesouro#42');
    expect(errors).toEqual([]);
    expect(recordErrors(host)).toEqual([]);
    await context.close();
    await host.close();
  });

  it.skipIf(!haveClient)('adds, edits, opens, closes all and removes accounts from the accounts dialog', async () => {
    writeFileSync(join(game, 'fake-plan.txt'), 'window\nstatus jogo|||Grumete|3|Porto\nhang\ncap 60000\n');
    const { context, host, page, errors } = await clientPage();
    await waitTitle(page, pt.status.ready);
    await page.locator('.contas-card .conta-row', { hasText: 'pirata' }).waitFor();
    await page.getByRole('button', { name: `+ ${pt.contas.add}` }).click();
    const d = dialogOf(page);
    await d.getByRole('heading', { name: pt.contas.newAccount }).waitFor();
    const save = d.getByRole('button', { name: pt.contas.save, exact: true });
    await d.locator('input[name="apelido"]').fill('Farm');
    await d.locator('input[name="conta"]').fill('piratafarm');
    await d.locator('input[name="senha"]').fill('segredo1');
    await save.click();
    await d.locator('.saved-mark').waitFor();
    // a second account starts light and reopening
    expect(host.sent.find((s) => s.cmd === 'conta_salvar')?.args).toEqual({
      v: { id: null, apelido: 'Farm', conta: 'piratafarm', senha: 'segredo1', perfil: 'leve', reabrir: true, principal: false },
    });
    await page.locator('.contas-card .conta-row', { hasText: 'Farm' }).waitFor();
    // edited: a new nickname, the password kept
    await d.locator('input[name="apelido"]').fill('Farm Dois');
    await save.click();
    await page.locator('.contas-card .conta-row', { hasText: 'Farm Dois' }).waitFor();
    const saved = host.sent.filter((s) => s.cmd === 'conta_salvar').at(-1)?.args as { v: { id: string; senha: string | null } };
    expect(saved.v.id).not.toBeNull();
    expect(saved.v.senha).toBeNull();

    await d.getByRole('tab', { name: pt.contas.tabs.abertas }).click();
    for (const nick of ['Farm Dois', 'pirata']) await gameRow(page, nick).getByRole('button', { name: pt.contas.open }).click();
    for (const nick of ['Farm Dois', 'pirata']) await gameRow(page, nick).locator('[data-estado="jogo"]').waitFor({ timeout: 30_000 });
    expect(await gameRow(page, 'Farm Dois').locator('td').nth(1).textContent()).toBe('GrumeteLv 3 · Porto');
    await shot(page, 'host-dialog-open-games');
    const answerOf = async (cmd: string) => {
      const n = host.sent.map((s) => s.cmd).lastIndexOf(cmd) + 1;
      expect(n).toBeGreaterThan(0);
      return (await host.waitLine((l) => l.id === n)).ok;
    };
    await gameRow(page, 'Farm Dois').getByRole('button', { name: pt.contas.show }).click();
    expect(typeof (await answerOf('jogo_mostrar'))).toBe('boolean');
    // the windows tab: the display's one monitor, a layout saved at once, both windows arranged
    await d.getByRole('tab', { name: pt.contas.tabs.janelas }).click();
    await d.getByRole('radio', { name: /Cascata/ }).click();
    expect(await d.getByRole('radio', { name: /Cascata/ }).getAttribute('aria-checked')).toBe('true');
    expect(await answerOf('monitores')).toEqual([{ largura: 1280, altura: 1024, principal: expect.any(Boolean) }]);
    await d.getByRole('button', { name: pt.contas.arrangeNow }).click();
    expect(await answerOf('jogos_organizar')).toBe(2);
    expect(host.sent.find((s) => s.cmd === 'jogos_organizar')?.args).toEqual({ layout: 'cascata', monitor: 0 });
    expect(await d.locator('.arrange-none').count()).toBe(0);
    await d.getByRole('tab', { name: pt.contas.tabs.abertas }).click();
    await d.getByRole('button', { name: pt.contas.closeAll }).click();
    expect(await d.locator('.close-all-confirm > span').textContent()).toBe('Fechar os 2 jogos?');
    await d.locator('.close-all-confirm .btn-danger').click();
    for (const nick of ['Farm Dois', 'pirata']) await gameRow(page, nick).locator('[data-estado="fechada"]').waitFor({ timeout: 30_000 });
    // the panel that drops the clients no longer counts them: the footer agrees with the table at once
    expect(await d.locator('.modal-foot-count strong').textContent()).toBe('0 de 5');
    expect(await d.locator('.usage > div').nth(1).locator('.conta-sub').textContent()).toBe('com 0 jogos');
    expect(host.lines.filter((l) => l.event === 'jogo-fim').map((l) => (l.payload as { codigo: number }).codigo)).toEqual([0, 0]);

    await d.getByRole('tab', { name: pt.contas.tabs.contas }).click();
    await d.locator('.editor-item', { hasText: 'Farm Dois' }).click();
    await d.getByRole('button', { name: pt.contas.remove }).click();
    await d.getByRole('button', { name: pt.contas.removeYes, exact: true }).click();
    await page.waitForFunction(() => ![...document.querySelectorAll('.contas-card .conta-row')].some((r) => r.textContent?.includes('Farm')));
    await page.keyboard.press('Escape');
    await d.waitFor({ state: 'detached' });
    expect(errors).toEqual([]);
    expect(recordErrors(host)).toEqual([]);
    await context.close();
    await host.close();
    // the store keeps only the first account
    const check = spawn(realHost, [], { stdio: ['pipe', 'pipe', 'ignore'], env: hostEnv() });
    const out: string[] = [];
    createInterface({ input: check.stdout! }).on('line', (l) => out.push(l));
    check.stdin!.end('{"id":1,"cmd":"contas_listar","args":{}}\n');
    await new Promise((r) => check.once('exit', r));
    const listed = (JSON.parse(out.find((l) => l.startsWith('{"id":1'))!) as { ok: { conta: string }[] }).ok;
    expect(listed.map((c) => c.conta)).toEqual(['pirata']);
  });

  it.skipIf(!haveClient)('marks a refused password on the row, and reopens a dropped client on the launcher\'s word', async () => {
    const { context, host, page, errors } = await clientPage();
    await waitTitle(page, pt.status.ready);
    const card = (nick: string) => page.locator('.contas-card .conta-row').filter({ has: page.locator('.conta-nick', { hasText: new RegExp(`^${nick}$`) }) });
    const pirata = (await card('pirata').getAttribute('data-id'))!;
    writeFileSync(join(game, `fake-plan-${pirata}.txt`), 'exit 3\n');
    // Play opens the principal account, whose client ends at once: password refused
    await page.locator('.big-btn').click();
    await card('pirata').locator('.chip-senha').waitFor({ timeout: 30_000 });
    expect(await page.locator('.contas-card .account-msg').textContent()).toContain(`pirata: ${pt.account.errors['3']}`);

    await page.getByRole('button', { name: `+ ${pt.contas.add}` }).click();
    const d = dialogOf(page);
    await d.locator('input[name="apelido"]').fill('Volta');
    await d.locator('input[name="conta"]').fill('voltinha');
    await d.locator('input[name="senha"]').fill('segredo2');
    expect(await d.locator('input[name="reabrir"]').isChecked()).toBe(true);
    await d.getByRole('button', { name: pt.contas.save, exact: true }).click();
    await d.locator('.saved-mark').waitFor();
    const volta = (await card('Volta').getAttribute('data-id'))!;
    // the store may give a removed account's id again, whose starts the fake client goes on counting
    const before = readdirSync(game).filter((f) => f.startsWith(`fake-record-${volta}-`)).length;
    writeFileSync(join(game, `fake-plan-${volta}-${before + 1}.txt`), 'status entrou\nsleep 1500\nexit 8\n');
    writeFileSync(join(game, `fake-plan-${volta}-${before + 2}.txt`), 'window\nstatus jogo|||Volta|9|Ilha\nhang\ncap 60000\n');
    await d.getByRole('tab', { name: pt.contas.tabs.abertas }).click();
    await gameRow(page, 'Volta').getByRole('button', { name: pt.contas.open }).click();
    // the drop: the row waits for the reopen, which the page asks for when the launcher says so
    await gameRow(page, 'Volta').locator('[data-estado="caiu"]').waitFor({ timeout: 30_000 });
    expect(await gameRow(page, 'Volta').locator('[data-estado="caiu"]').textContent()).toMatch(/^Caiu · (10|9|8) s$/);
    await host.waitLine((l) => l.event === 'reabrir');
    await gameRow(page, 'Volta').locator('[data-estado="jogo"]').waitFor({ timeout: 30_000 });
    expect(host.lines.find((l) => l.event === 'jogo-fim' && (l.payload as { contaId: string }).contaId === volta)?.payload).toEqual({
      contaId: volta,
      apelido: 'Volta',
      codigo: 8,
      texto: '',
      reabre: true,
    });
    expect(host.sent.filter((s) => s.cmd === 'jogos_abrir').map((s) => s.args)).toEqual([
      { ids: [pirata], lang: 'pt-BR', auto: false },
      { ids: [volta], lang: 'pt-BR', auto: false },
      { ids: [volta], lang: 'pt-BR', auto: true },
    ]);
    expect(record(volta, before + 2)).not.toBeNull();
    expect(await gameRow(page, 'Volta').locator('td').nth(1).textContent()).toBe('VoltaLv 9 · Ilha');
    await d.getByRole('button', { name: pt.contas.closeAll }).click();
    await d.locator('.close-all-confirm .btn-danger').click();
    await gameRow(page, 'Volta').locator('[data-estado="fechada"]').waitFor({ timeout: 30_000 });
    expect(errors).toEqual([]);
    expect(recordErrors(host)).toEqual([]);
    await context.close();
    await host.close();
  });
});

