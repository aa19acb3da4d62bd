// The page inside the launcher window when the launcher answers or pushes
// records it does not expect: for every command and event it reads, a damaged
// record costs at most that record, the page goes on working, the window
// still closes, and the console says what was dropped.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { newJogo, plainConta } from '../../src/bridge/records';
import { dictionaries } from '../../src/i18n/dictionaries';
import { openPage, shot, startHarness, type Harness, type Opened } from './harness';
import { attachHost } from './host';
import { emit, readyStatus, recordedCalls, scriptedBridge, type Answers } from './scripted-bridge';

let h: Harness;
beforeAll(async () => {
  h = await startHarness();
});
afterAll(async () => {
  await h?.close();
});

const pt = dictionaries['pt-BR'];
const farm = plainConta('a', 'Farm', 'farm', { principal: true });
const arena = plainConta('b', 'Arena', 'arena');
const emptyPanel = { jogos: [], abertos: 0, limite: 5, memoriaJogos: 0, memoriaPc: 0, cpuJogos: 0 };
const feed = {
  data: {
    news: [{ slug: 'mare', title: 'Maré alta', date: '2026-12-20', category: 'evento', summary: 'Ondas', body: [], url: 'https://site.example/mare' }],
    events: [],
    server: { timeZone: 'UTC', timeZoneLabel: 'UTC' },
    links: { site: 'https://site.example/' },
  },
  stale: false,
};

const base: Answers = {
  info: { ok: { version: '1.0.16', name: 'ZEV', root: '/jogo', siteUrl: 'https://site.example', dev: false } },
  get_prefs: { ok: { locale: null, afterLaunch: 'keep', videoInit: true, tweaks: [], crashAuto: true, fpsFundo: true, atalho: true, layout: 'grade', monitor: 0, organizarAuto: true, fpsAutoMigrado: true } },
  feed: { ok: feed },
  contas_listar: { ok: [farm, arena] },
  jogos_painel: { ok: emptyPanel },
  check: { ok: readyStatus },
  enviar_crash: { ok: [] },
  jogos_abrir: { ok: 1 },
  jogo_aguardar: { ok: null },
  get_game_settings: { ok: { exists: true, fullScreen: false, resolution: 0, fps: 0, uiScale: 0, texture: 0, showFps: false, music: 50, effects: 50 } },
};

// Window operations are kept, so that a test can see the close go out.
const recordWindow = `
  window.__windowOps = [];
  const bridgeWindow = window.__ZEV_BRIDGE__.window;
  window.__ZEV_BRIDGE__.window = (op, args) => { window.__windowOps.push(op); return bridgeWindow(op, args); };
`;

async function launcher(answers: Answers): Promise<Opened> {
  return openPage(h, '', scriptedBridge({ ...base, ...answers }) + recordWindow);
}

const warnings = (o: Opened) => o.console.filter((l) => l.startsWith('launcher record: '));

/** The page answers: its bottom bar reached the ready state, settings open and close, and the close button closes. */
async function stillUsable(o: Opened, name: string): Promise<void> {
  const { page } = o;
  await page.waitForFunction((t) => document.querySelector('.bb-title')?.textContent === t, pt.status.ready);
  expect(await page.locator('[data-region-error]').count()).toBe(0);
  await page.getByRole('button', { name: pt.win.settings }).click();
  const settings = page.getByRole('dialog', { name: pt.settings.title });
  await settings.waitFor();
  await page.keyboard.press('Escape');
  await settings.waitFor({ state: 'detached' });
  await shot(page, `records-${name}`);
  await page.getByRole('button', { name: pt.win.close }).click();
  await page.waitForFunction(() => (window as unknown as { __windowOps: string[] }).__windowOps.includes('close'));
  expect(o.errors).toEqual([]);
}

describe('damaged answers of the commands the page reads', () => {
  it('contas_listar: a null entry and one without an id cost only those rows', async () => {
    const o = await launcher({ contas_listar: { ok: [null, farm, { apelido: 'Sem id' }, { ...arena, marcada: 'sim' }] } });
    const rows = o.page.locator('.conta-row');
    await rows.nth(1).waitFor();
    expect(await rows.count()).toBe(2);
    expect(await rows.locator('.conta-nick').allTextContents()).toEqual(['Farm', 'Arena']);
    expect(await rows.nth(1).locator('input[type="checkbox"]').isChecked()).toBe(false);
    expect(warnings(o)).toEqual([
      'launcher record: contas_listar[0] is null; dropped',
      'launcher record: contas_listar[2] is an account without an id; dropped',
      'launcher record: contas_listar[3].marcada is "sim"; false used',
    ]);
    await stillUsable(o, 'contas-listar-entries');
    await o.context.close();
  });

  it('contas_listar: an answer that is no list leaves the login card', async () => {
    const o = await launcher({ contas_listar: { ok: { contas: [farm] } } });
    await o.page.locator('.account-card input[name="conta"]').waitFor();
    expect(warnings(o)).toEqual(['launcher record: contas_listar answered an object instead of a list']);
    await stillUsable(o, 'contas-listar-not-list');
    await o.context.close();
  });

  it('jogos_painel: games without an account or a state are dropped, bad totals take plain values', async () => {
    const o = await launcher({
      jogos_painel: { ok: { jogos: [null, { contaId: 'b' }, { ...newJogo('a', 'farm', 'Farm', 'jogo'), personagem: 5 }], abertos: '1', limite: 5, memoriaJogos: 0, memoriaPc: 0, cpuJogos: 0 } },
    });
    const row = o.page.locator('.conta-row', { hasText: 'Farm' });
    await row.locator('.chip', { hasText: pt.contas.states.jogo }).waitFor();
    expect(await row.locator('.conta-sub').textContent()).toBe('farm');
    expect(await o.page.locator('.open-count').textContent()).toBe('0/5');
    expect(warnings(o)).toEqual([
      'launcher record: jogos_painel.jogos[0] is null; dropped',
      'launcher record: jogos_painel.jogos[1] is a game without a state; dropped',
      'launcher record: jogos_painel.jogos[2].personagem is 5; null used',
      'launcher record: jogos_painel.abertos is "1"; 0 used',
    ]);
    await stillUsable(o, 'jogos-painel');
    await o.context.close();
  });

  it('get_prefs: fields of the wrong type take their defaults, and a non-record is no preferences at all', async () => {
    const o = await launcher({ get_prefs: { ok: { locale: 7, afterLaunch: null, videoInit: true, tweaks: 'hd', crashAuto: true, fpsFundo: true, atalho: true, layout: 'grade', monitor: 0, organizarAuto: true, fpsAutoMigrado: true } } });
    await o.page.locator('.conta-row').first().waitFor();
    expect(await o.page.evaluate(() => document.documentElement.lang)).toBe('pt-BR');
    expect(warnings(o)).toEqual([
      'launcher record: get_prefs.locale is 7; null used',
      'launcher record: get_prefs.afterLaunch is null; "minimize" used',
      'launcher record: get_prefs.tweaks is "hd"; [] used',
    ]);
    await stillUsable(o, 'get-prefs-fields');
    await o.context.close();

    const none = await launcher({ get_prefs: { ok: 'prefs' } });
    await none.page.locator('.conta-row').first().waitFor();
    expect(warnings(none)).toEqual(['launcher record: get_prefs answered "prefs" instead of the preferences']);
    await stillUsable(none, 'get-prefs-not-record');
    await none.context.close();
  });

  it('feed: a null article, a text where a list belongs and a script link are left out', async () => {
    const o = await launcher({
      feed: { ok: { data: { ...feed.data, news: [null, ...feed.data.news, { title: ['x'] }], server: 'UTC', links: { site: 'javascript:alert(1)' } }, stale: false } },
    });
    await o.page.locator('.news-panel', { hasText: 'Maré alta' }).waitFor();
    expect(warnings(o)).toEqual([
      'launcher record: feed.data.server is "UTC"; left out',
      'launcher record: feed.data.news[0] is null; dropped',
      'launcher record: feed.data.news[2].title is a list; left out',
      'launcher record: feed.data.links.site is not an https address; left out',
    ]);
    await stillUsable(o, 'feed');
    await o.context.close();
  });
});

describe('damaged events of the client supervisor', () => {
  it('jogos: a null panel is dropped and a null game costs only that game', async () => {
    const o = await launcher({});
    const row = o.page.locator('.conta-row', { hasText: 'Arena' });
    await row.waitFor();
    await emit(o, 'jogos', null);
    await emit(o, 'jogos', { ...emptyPanel, jogos: [null, newJogo('b', 'arena', 'Arena', 'caiu', { reabrirEm: 'logo' as never })], abertos: 1 });
    await row.locator('.chip', { hasText: pt.contas.states.caiu }).waitFor();
    expect(await row.locator('.chip').textContent()).toBe(pt.contas.states.caiu);
    expect(warnings(o)).toEqual([
      'launcher record: jogos is null instead of a panel',
      'launcher record: jogos.jogos[0] is null; dropped',
      'launcher record: jogos.jogos[1].reabrirEm is "logo"; null used',
    ]);
    await stillUsable(o, 'event-jogos');
    await o.context.close();
  });

  it('jogo-fim: one without an account is dropped, one without a code reads as an unexpected end', async () => {
    const o = await launcher({});
    await o.page.locator('.conta-row', { hasText: 'Farm' }).waitFor();
    await emit(o, 'jogo-fim', null);
    await emit(o, 'jogo-fim', { apelido: 'Farm', codigo: 8 });
    expect(await o.page.locator('.contas-card .account-msg').count()).toBe(0);
    await emit(o, 'jogo-fim', { contaId: 'a', apelido: 'Farm', codigo: '8', texto: '', reabre: false });
    await o.page.locator('.contas-card .account-msg', { hasText: `Farm: ${pt.contas.errors.crash}` }).waitFor();
    expect(warnings(o)).toEqual([
      'launcher record: jogo-fim is null; dropped',
      'launcher record: jogo-fim is without an account id; dropped',
      'launcher record: jogo-fim.codigo is "8"; -1 used',
    ]);
    await stillUsable(o, 'event-jogo-fim');
    await o.context.close();
  });

  it('jogo-erro: one that is a text is dropped, one without a code is still told', async () => {
    const o = await launcher({});
    await o.page.locator('.conta-row', { hasText: 'Farm' }).waitFor();
    await emit(o, 'jogo-erro', 'limite');
    await emit(o, 'jogo-erro', { contaId: 'a', apelido: 'Farm', detail: 5 });
    await o.page.locator('.contas-card .account-msg', { hasText: `Farm: ${pt.errors.unknown}` }).waitFor();
    expect(warnings(o)).toEqual([
      'launcher record: jogo-erro is "limite"; dropped',
      'launcher record: jogo-erro.code is missing; "unknown" used',
      'launcher record: jogo-erro.detail is 5; "" used',
    ]);
    await stillUsable(o, 'event-jogo-erro');
    await o.context.close();
  });

  it('reabrir: one without an account opens nothing', async () => {
    const o = await launcher({});
    await o.page.locator('.conta-row', { hasText: 'Farm' }).waitFor();
    await o.page.waitForFunction((t) => document.querySelector('.bb-title')?.textContent === t, pt.status.ready);
    await emit(o, 'reabrir', null);
    await emit(o, 'reabrir', { contaId: 7 });
    await emit(o, 'reabrir', { contaId: 'b' });
    await o.page.waitForFunction(() => (window as unknown as { __calls: [string][] }).__calls.some((c) => c[0] === 'jogos_abrir'));
    const opened = (await recordedCalls(o)).filter((c) => c[0] === 'jogos_abrir' || c[0] === 'jogo_aguardar');
    expect(opened).toEqual([['jogos_abrir', { ids: ['b'], lang: 'pt-BR', auto: true }]]);
    expect(warnings(o)).toEqual(['launcher record: reabrir is null; dropped', 'launcher record: reabrir is without an account id; dropped']);
    await stillUsable(o, 'event-reabrir');
    await o.context.close();
  });
});

describe('a region that cannot draw', () => {
  it('a dialog shows its own error state and still closes, and the title bar still minimises and closes', async () => {
    // the check's status is read by the screens that show it; a folder that is an object takes only the install dialog down
    const o = await openPage(
      h,
      '',
      scriptedBridge({ ...base, check: { ok: { ...readyStatus, state: 'install', installed: false, root: { path: '/jogo' } } } }) + recordWindow,
    );
    const { page } = o;
    const failed = page.getByRole('dialog', { name: pt.errors.unknown });
    await failed.waitFor();
    expect(await page.locator('.conta-row').count()).toBe(2);
    expect(await page.locator('.news-panel', { hasText: 'Maré alta' }).count()).toBe(1);
    expect(await page.locator('.bottombar .bb-title').textContent()).toBe(pt.status.install);
    await shot(page, 'records-region-error');
    await failed.getByRole('button', { name: pt.news.close }).click();
    await failed.waitFor({ state: 'detached' });
    await page.getByRole('button', { name: pt.win.minimize }).click();
    await page.getByRole('button', { name: pt.win.close }).click();
    expect(await page.evaluate(() => (window as unknown as { __windowOps: string[] }).__windowOps.filter((op) => op === 'minimize' || op === 'close'))).toEqual(['minimize', 'close']);
    await o.context.close();
  });
});

describe('through a host program', () => {
  it('keeps the page working when the host answers and pushes damaged records over its line protocol', async () => {
    // a host that gives one null account and, once the accounts and the panel are read, a panel with a null game
    const program = `
      import { createInterface } from 'node:readline';
      const out = (o) => process.stdout.write(JSON.stringify(o) + '\\n');
      const answers = ${JSON.stringify({
        info: { version: '1.0.16', name: 'ZEV', root: '/jogo', siteUrl: 'https://site.example', dev: false },
        get_prefs: null,
        contas_listar: [null, farm, arena],
        jogos_painel: emptyPanel,
        check: readyStatus,
        enviar_crash: [],
        feed: feed,
      })};
      const answered = new Set();
      let pushed = false;
      createInterface({ input: process.stdin }).on('line', (text) => {
        const { id, cmd } = JSON.parse(text);
        if (!(cmd in answers)) return out({ id, unhandled: cmd });
        out({ id, ok: answers[cmd] });
        // Pushed again and again once both reads are answered: an event may
        // reach the page before an answer sent ahead of it, and the empty
        // panel must not have the last word.
        answered.add(cmd);
        if (!pushed && answered.has('contas_listar') && answered.has('jogos_painel')) {
          pushed = true;
          const push = () => out({ event: 'jogos', payload: { ...answers.jogos_painel, jogos: [null, { contaId: 'b', conta: 'arena', apelido: 'Arena', estado: 'jogo' }] } });
          push();
          setInterval(push, 250);
        }
      });
    `;
    const context = await h.browser.newContext({ viewport: { width: 1200, height: 720 }, locale: 'pt-BR' });
    const host = await attachHost(context, [process.execPath, '--input-type=module', '-e', program]);
    await context.addInitScript(recordWindow);
    const page = await context.newPage();
    const logged: string[] = [];
    const errors: string[] = [];
    page.on('console', (m) => logged.push(m.text()));
    page.on('pageerror', (e) => errors.push(String(e)));
    await page.goto(`${h.url}/`);
    await page.locator('.conta-row', { hasText: 'Arena' }).locator('.chip', { hasText: pt.contas.states.jogo }).waitFor();
    expect(await page.locator('.conta-row').count()).toBe(2);
    await page.waitForFunction((t) => document.querySelector('.bb-title')?.textContent === t, pt.status.ready);
    await shot(page, 'records-host-program');
    await page.getByRole('button', { name: pt.win.close }).click();
    await page.waitForFunction(() => (window as unknown as { __windowOps: string[] }).__windowOps.includes('close'));
    expect(logged.filter((l) => l.startsWith('launcher record: '))).toEqual(
      expect.arrayContaining([
        'launcher record: get_prefs answered null instead of the preferences',
        'launcher record: contas_listar[0] is null; dropped',
        'launcher record: jogos.jogos[0] is null; dropped',
      ]),
    );
    expect(errors).toEqual([]);
    expect(host.sent.map((s) => s.cmd)).toEqual(expect.arrayContaining(['contas_listar', 'jogos_painel']));
    await context.close();
    await host.close();
  });
});
