// The account screens inside the launcher window, with a scripted stand-in for
// its bridge: the client supervisor's events, the reopen rule, and outside text
// that must stay text.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { newJogo, plainConta } from '../../src/bridge/records';
import type { ContaView, Jogo, JogoEstado } from '../../src/bridge/types';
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

const pt = dictionaries['pt-BR'];

const conta = (id: string, apelido: string, extra: Partial<ContaView> = {}) => plainConta(id, apelido, apelido.toLowerCase(), { reabrir: true, ...extra });

const HOSTILE = '<img src=x onerror="window.__pwned=1">';
const feed = {
  data: {
    news: [],
    events: [],
    server: { timeZone: 'UTC', timeZoneLabel: 'UTC' },
    links: { site: 'https://site.example/' },
    alts: { intro: `${HOSTILE} **Regra da casa:** vale tudo`, pode: ['<b>negrito?</b>'], umPorPc: [] },
  },
  stale: false,
};

const base: Answers = {
  info: { ok: { version: '1.0.16', name: 'ZEV', root: '/jogo', siteUrl: 'https://site.example', dev: false } },
  get_prefs: { ok: null },
  feed: { ok: feed },
  contas_listar: { ok: [conta('a', 'Farm', { principal: true }), conta('b', 'Arena')] },
  jogos_painel: { ok: { jogos: [], abertos: 0, limite: 5, memoriaJogos: 0, memoriaPc: 0, cpuJogos: 0 } },
  check: { ok: readyStatus },
  enviar_crash: { ok: [] },
  jogos_abrir: { ok: 1 },
  jogo_aguardar: { ok: null },
};

async function launcher(answers: Answers): Promise<Opened & { calls: () => Promise<[string, unknown][]> }> {
  const o = await openPage(h, '', scriptedBridge({ ...base, ...answers }));
  return { ...o, calls: () => recordedCalls(o) };
}

const jogo = (contaId: string, apelido: string, estado: JogoEstado, extra: Partial<Jogo> = {}) =>
  newJogo(contaId, apelido.toLowerCase(), apelido, estado, extra);

describe('client events inside the launcher', () => {
  it('follows the jogos panel and answers jogo-fim and jogo-erro in the card', async () => {
    const o = await launcher({});
    const { page } = o;
    await page.locator('.conta-row', { hasText: 'Farm' }).waitFor();
    await emit(o, 'jogos', {
      jogos: [jogo('a', 'Farm', 'jogo', { personagem: 'Corsária' }), jogo('b', 'Arena', 'caiu', { reabrirEm: 25 })],
      abertos: 7,
      limite: 5,
      memoriaJogos: 0,
      memoriaPc: 0,
      cpuJogos: 0,
    });
    expect(await page.locator('.open-count').textContent()).toBe('7/5');
    expect(await page.locator('.pip.lit').count()).toBe(5);
    expect(await page.locator('.conta-row', { hasText: 'Farm' }).locator('.conta-sub').textContent()).toBe('Corsária');
    expect(await page.locator('.conta-row', { hasText: 'Arena' }).locator('.chip').textContent()).toBe('Caiu · 25 s');

    const crashes = async () => (await o.calls()).filter((c) => c[0] === 'enviar_crash').length;
    const listed = async () => (await o.calls()).filter((c) => c[0] === 'contas_listar').length;
    const before = [await crashes(), await listed()];
    await emit(o, 'jogo-fim', { contaId: 'b', apelido: 'Arena', codigo: 8, texto: `${HOSTILE} 10054`, reabre: false });
    const msg = page.locator('.contas-card .account-msg');
    expect(await msg.locator('span').first().evaluate((e) => e.firstChild?.textContent)).toBe('Arena: A conexão com o servidor caiu.');
    expect(await msg.locator('small').textContent()).toBe(`${HOSTILE} 10054`);
    expect(await page.locator('.app img[src="x"]').count()).toBe(0);
    await emit(o, 'jogo-fim', { contaId: 'a', apelido: 'Farm', codigo: 3, texto: '', reabre: false });
    expect(await msg.textContent()).toBe('Farm: Senha incorreta.');
    expect([await crashes(), await listed()]).toEqual([before[0]! + 2, before[1]! + 1]);
    await emit(o, 'jogo-fim', { contaId: 'a', apelido: 'Farm', codigo: 0, texto: '', reabre: false });
    expect(await msg.textContent()).toBe('Farm: Senha incorreta.');
    expect(await crashes()).toBe(before[0]! + 3);
    await emit(o, 'jogo-erro', { contaId: 'b', apelido: 'Arena', code: 'limite', detail: '5' });
    expect(await msg.textContent()).toBe('Arena: Já há 5 contas abertas neste computador. Feche uma para abrir outra.');
    await shot(page, 'launcher-accounts-message');
    expect(await page.evaluate(() => (window as unknown as { __pwned?: number }).__pwned)).toBeUndefined();
    expect(o.errors).toEqual([]);
    await o.context.close();
  });

  it('reopens on reabrir with auto, and asks the launcher to wait while a check runs', async () => {
    const o = await launcher({});
    await o.page.locator('.conta-row', { hasText: 'Farm' }).waitFor();
    await o.page.waitForFunction(() => document.querySelector('.bb-title')?.textContent === 'Tudo pronto. Bons ventos, pirata!');
    await emit(o, 'reabrir', { contaId: 'b' });
    await o.page.waitForFunction(() => (window as unknown as { __calls: [string][] }).__calls.some((c) => c[0] === 'jogos_abrir'));
    expect((await o.calls()).filter((c) => c[0] === 'jogos_abrir')).toEqual([['jogos_abrir', { ids: ['b'], lang: 'pt-BR', auto: true }]]);
    expect(await o.page.locator('.bb-title').textContent()).toBe(pt.status.ready);
    await o.context.close();

    const busy = await launcher({ check: 'never' });
    await busy.page.locator('.conta-row', { hasText: 'Farm' }).waitFor();
    await emit(busy, 'reabrir', { contaId: 'b' });
    await busy.page.waitForFunction(() => (window as unknown as { __calls: [string][] }).__calls.some((c) => c[0] === 'jogo_aguardar'));
    const sent = (await busy.calls()).filter((c) => c[0] === 'jogo_aguardar' || c[0] === 'jogos_abrir');
    expect(sent).toEqual([['jogo_aguardar', { id: 'b' }]]);
    await busy.context.close();
  });

  it('shows the site rules as text with their bold phrases only', async () => {
    const o = await launcher({});
    const { page } = o;
    await page.getByRole('button', { name: pt.contas.manage }).click();
    const d = page.getByRole('dialog', { name: pt.contas.modalTitle });
    await d.getByRole('tab', { name: pt.contas.tabs.regras }).click();
    await d.locator('.callout-ok', { hasText: 'Regra da casa' }).waitFor();
    expect(await d.locator('.callout-ok').textContent()).toBe(`${HOSTILE} Regra da casa: vale tudo`);
    expect(await d.locator('.callout-ok strong').textContent()).toBe('Regra da casa:');
    expect(await d.locator('.rules-cols li').first().textContent()).toBe('<b>negrito?</b>');
    // an empty list from the site falls back to the built-in one
    expect(await d.locator('.rules-cols > div').nth(1).locator('li').count()).toBe(5);
    expect(await d.locator('img, b').count()).toBe(0);
    expect(await page.evaluate(() => (window as unknown as { __pwned?: number }).__pwned)).toBeUndefined();
    await o.context.close();
  });

  it('keeps a refused login on the card and shows other failures in the bar without the password', async () => {
    const o = await launcher({
      contas_listar: { ok: [] },
      jogo_abrir_login: [{ err: { code: 'login-char', detail: '' } }, { err: 'invalid args: senha "Tesouro#42" is not valid' }],
    });
    const { page } = o;
    await page.locator('.account-card input[name="conta"]').waitFor();
    await page.waitForFunction(() => document.querySelector('.bb-title')?.textContent === 'Tudo pronto. Bons ventos, pirata!');
    await page.locator('input[name="conta"]').fill('pirata');
    await page.locator('input[name="senha"]').fill('Tesouro#42');
    await page.locator('input[name="senha"]').press('Enter');
    await page.locator('.login-error', { hasText: pt.account.errors['login-char'] }).waitFor();
    await page.locator('input[name="senha"]').press('Enter');
    await page.waitForFunction(() => document.querySelector('.bb-title')?.textContent === 'Algo deu errado.');
    expect(await page.locator('.bb-detail').textContent()).toBe('invalid args: senha "•••" is not valid');
    expect(await page.locator('.app').innerText()).not.toContain('Tesouro#42');
    expect(await page.locator('.bb-detail').getAttribute('title')).not.toContain('Tesouro#42');
    await o.context.close();
  });

  it('brings a running game forward from its row and ignores a queued one', async () => {
    const o = await launcher({ jogo_mostrar: { ok: true }, contas_marcar: { ok: null } });
    const { page } = o;
    await page.locator('.conta-row', { hasText: 'Farm' }).waitFor();
    await emit(o, 'jogos', { jogos: [jogo('a', 'Farm', 'jogo'), jogo('b', 'Arena', 'fila')], abertos: 1, limite: 5, memoriaJogos: 0, memoriaPc: 0, cpuJogos: 0 });
    await page.locator('.conta-row', { hasText: 'Farm' }).locator('.conta-nick').click();
    await page.locator('.conta-row', { hasText: 'Arena' }).locator('.conta-nick').click();
    // A click calls at once: a second one on the running game, once recorded,
    // shows the click before it was handled.
    await page.locator('.conta-row', { hasText: 'Farm' }).locator('.conta-nick').click();
    await page.waitForFunction(() => (window as unknown as { __calls: [string][] }).__calls.filter((c) => c[0] === 'jogo_mostrar').length >= 2);
    expect((await o.calls()).filter((c) => c[0] === 'jogo_mostrar' || c[0] === 'contas_marcar')).toEqual([
      ['jogo_mostrar', { id: 'a' }],
      ['jogo_mostrar', { id: 'a' }],
    ]);
    await o.context.close();
  });

  it('offers no new account at ten saved, and arranges on the last of six monitors', async () => {
    const ten = Array.from({ length: 10 }, (_, i) => conta(`c${i}`, `Conta ${i}`, { principal: i === 0 }));
    const prefs = { locale: null, afterLaunch: 'keep', videoInit: true, tweaks: [], crashAuto: true, fpsFundo: true, atalho: true, layout: 'principal', monitor: 8, organizarAuto: true, fpsAutoMigrado: true };
    const o = await launcher({
      contas_listar: { ok: ten },
      get_prefs: { ok: prefs },
      monitores: { ok: Array.from({ length: 6 }, (_, i) => ({ largura: 1920 - i * 100, altura: 1080, principal: i === 0 })) },
      jogos_organizar: [{ ok: 0 }, { ok: 2 }],
    });
    const { page } = o;
    await page.getByRole('button', { name: pt.contas.manage }).click();
    const d = page.getByRole('dialog', { name: pt.contas.modalTitle });
    await d.locator('.editor-item').nth(9).waitFor();
    expect(await d.getByRole('button', { name: `+ ${pt.contas.addAccount}` }).count()).toBe(0);
    await d.getByRole('tab', { name: pt.contas.tabs.janelas }).click();
    await d.locator('select option').nth(5).waitFor({ state: 'attached' });
    expect(await d.locator('select').inputValue()).toBe('5');
    expect(await d.locator('select option').nth(5).textContent()).toBe('Monitor 6 (1420 × 1080)');
    const arrange = d.getByRole('button', { name: pt.contas.arrangeNow });
    await arrange.click();
    await d.locator('.arrange-none').waitFor();
    await arrange.click();
    await d.locator('.arrange-none').waitFor({ state: 'detached' });
    expect((await o.calls()).filter((c) => c[0] === 'jogos_organizar')).toEqual([
      ['jogos_organizar', { layout: 'principal', monitor: 5 }],
      ['jogos_organizar', { layout: 'principal', monitor: 5 }],
    ]);
    await o.context.close();
  });
});

