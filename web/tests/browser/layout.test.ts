// The page never leaves its 1200 x 720 frameless window: long errors, long
// paths and long outside text (names, news, events) in all four languages,
// inside the launcher window with a scripted stand-in for its bridge. Every
// control stays wholly inside the window, nothing scrolls, and every line cut
// with an ellipsis keeps its whole text in a tooltip.
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { newJogo, plainConta } from '../../src/bridge/records';
import type { FeedData, Jogo, Painel, PageError } from '../../src/bridge/types';
import { fillText, LANGUAGE_CODES, textsFor, type LanguageCode } from '../../src/i18n';
import { sampleFeed, sampleGameSettings, sampleTweaks } from '../../src/bridge/mock/sample';
import { shot, startHarness, type Harness, type Opened } from './harness';
import { emit, readyStatus, scriptedBridge, type Answers, type Reply } from './scripted-bridge';

let h: Harness;
beforeAll(async () => {
  h = await startHarness();
});
afterAll(async () => {
  await h?.close();
});

const W = 1200;
const H = 720;

// A game folder under a long path, and the address of an object the server lacks.
const LONG_DIR = `/home/${'marinheiro-de-primeira-viagem'.repeat(2)}/${'Jogos e Aventuras/'.repeat(5)}ZEV Valdren Online`;
const longPath = (code: string) => `${LONG_DIR}/${code}/system/Game.exe`;
const MISSING_OBJECT = `HTTP status client error (404 Not Found) for url (http://127.0.0.1:41234/objects/fd/${'fd0c3b0a8e7c4f5a9b1d2e3f4a5b6c7d'.repeat(2)})`;
const UNBROKEN = 'Abordagem_ao_Galeão_Real_de_Porto_Valdren_com_a_Frota_dos_Corsários_Rubros';

/** Every code of the error texts, each with a long path, and the 404 of a missing object. */
function failures(): PageError[] {
  const codes = Object.keys(textsFor('pt-BR').errors).filter((c) => c !== 'details');
  return [
    { code: 'network', detail: MISSING_OBJECT, reason: 'http', http: 404 },
    ...codes.map((code) => ({ code, detail: longPath(code) })),
    { code: 'codigo-novo', detail: longPath('codigo-novo') },
  ];
}

function heading(e: PageError, code: LanguageCode): string {
  const texts = textsFor(code);
  if (e.reason === 'http') return fillText(texts.net.http, { http: e.http ?? '' });
  return (texts.errors as Record<string, string>)[e.code] ?? texts.errors.unknown;
}

const long = (s: string, n = 3) => Array.from({ length: n }, () => s).join(' ');
const accounts = [
  plainConta('a', `Capitã${'Maré'.repeat(12)}`, `login${'x'.repeat(27)}`, { principal: true, reabrir: true }),
  plainConta('b', long('Barba Ruiva do Mar do Sul'), 'barbaruiva'.repeat(3), { perfil: 'leve', marcada: true }),
  plainConta('c', 'Velho Lobo', 'velholobo', { senhaErrada: true, temSenha: false }),
];
const jogo = (id: string, conta: string, apelido: string, estado: Jogo['estado'], extra: Partial<Jogo> = {}) => newJogo(id, conta, apelido, estado, extra);
const panel = (jogos: Jogo[], abertos = jogos.length): Painel => ({
  jogos,
  abertos,
  limite: 5,
  memoriaJogos: jogos.reduce((s, j) => s + j.memoria, 0),
  memoriaPc: 17_179_869_184,
  cpuJogos: jogos.reduce((s, j) => s + j.cpu, 0),
});
const running = [
  jogo('a', accounts[0]!.conta, accounts[0]!.apelido, 'jogo', { personagem: UNBROKEN, nivel: 187, mapa: long('Baía das Brumas Eternas'), memoria: 1_288_490_188, cpu: 6.4 }),
  jogo('b', accounts[1]!.conta, accounts[1]!.apelido, 'selecao', { memoria: 640_000_000, cpu: 9.5 }),
  // a login made from the login card, not saved
  jogo('avulsa', 'z'.repeat(32), 'z'.repeat(32), 'jogo', { personagem: long('Corsária Sem Nome'), nivel: 42, mapa: UNBROKEN, memoria: 900_000_000, cpu: 3 }),
];

function longFeed(lang: string): { data: FeedData; stale: boolean } {
  const data = sampleFeed(lang);
  data.categories = [
    ...(data.categories ?? []),
    { key: 'longa', label: UNBROKEN, color: '#19b5d8', tab: true },
    { key: 'outra', label: long('Crônicas do Arquipélago'), color: '#e8b13a', tab: true },
  ];
  data.news = data.news.map((n, i) => ({
    ...n,
    title: i === 0 ? `${UNBROKEN}${UNBROKEN}` : long(n.title, 4),
    categoryLabel: UNBROKEN,
    summary: i === 1 ? `${UNBROKEN}${UNBROKEN}` : n.summary,
    author: i === 0 ? UNBROKEN : n.author,
    body: [...n.body, `## ${UNBROKEN}`, UNBROKEN.repeat(3), `- ${UNBROKEN.repeat(2)}`],
    category: i === 1 ? 'longa' : n.category,
  }));
  data.events = [
    { start: '00:00', end: '23:59', name: `${UNBROKEN}${UNBROKEN}`, description: long(UNBROKEN), days: null },
    { start: '23:58', end: '23:59', name: long('Guerra dos Portos', 5), days: null },
  ];
  data.server = { ...data.server, timeZoneLabel: long('Horário de Brasília') };
  data.alts = { intro: `**${UNBROKEN}** ${UNBROKEN}`, pode: [UNBROKEN.repeat(2)], umPorPc: [`**${UNBROKEN}:** ${UNBROKEN}`] };
  return { data, stale: false };
}

const info = { version: '1.0.16', name: 'ZEV', root: LONG_DIR, siteUrl: 'https://site.example', dev: false };
const prefsIn = (locale: LanguageCode) => ({ locale, afterLaunch: 'minimize', videoInit: true, tweaks: [], crashAuto: true });
const longTweaks = [...sampleTweaks, { id: 'longo', nome: { pt: UNBROKEN, en: UNBROKEN, es: UNBROKEN }, desc: { pt: UNBROKEN.repeat(3), en: UNBROKEN, es: UNBROKEN }, bytes: 123_456_789 }];

function answers(locale: LanguageCode, check: Reply | Reply[], extra: Answers = {}): Answers {
  return {
    info: { ok: info },
    get_prefs: { ok: prefsIn(locale) },
    feed: { ok: longFeed(locale) },
    contas_listar: { ok: accounts },
    jogos_painel: { ok: panel(running) },
    check,
    enviar_crash: { ok: [] },
    get_game_settings: { ok: { ...sampleGameSettings, exists: true } },
    monitores: { ok: [{ largura: 1920, altura: 1080, principal: true }, { largura: 1280, altura: 1024, principal: false }] },
    ...extra,
  };
}

// A screen larger than the window: the page stays at its design size (zoom 1).
async function launcher(a: Answers, locale: string): Promise<Opened> {
  const context = await h.browser.newContext({ viewport: { width: W, height: H }, screen: { width: 1920, height: 1080 }, locale });
  await context.addInitScript(scriptedBridge(a));
  const page = await context.newPage();
  const errors: string[] = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  page.on('console', (m) => {
    if (m.type() === 'error' && !m.location().url.endsWith('/favicon.ico')) errors.push(m.text());
  });
  await page.goto(`${h.url}/`);
  await page.waitForSelector('.app');
  return { context, page, errors, console: [] };
}

/** What leaves the window: the document or the root grown or scrolled, a control outside, a cut line without its whole text. */
function leaks(page: Page): Promise<string[]> {
  return page.evaluate(
    ([w, hh]) => {
      const out: string[] = [];
      const name = (e: Element) => {
        const cls = typeof e.className === 'string' && e.className.trim() ? `.${e.className.trim().split(/\s+/).join('.')}` : '';
        return `${e.tagName.toLowerCase()}${cls} "${(e.textContent ?? '').trim().slice(0, 30)}"`;
      };
      const app = document.querySelector('.app')!;
      const zoom = getComputedStyle(app).zoom;
      if (zoom !== '1') out.push(`zoom ${zoom}`);
      for (const el of [document.documentElement, document.body, document.getElementById('root')!, app]) {
        if (el.scrollLeft !== 0 || el.scrollTop !== 0) out.push(`${name(el)} scrolled to ${el.scrollLeft},${el.scrollTop}`);
        if (el.scrollWidth > w || el.scrollHeight > hh) out.push(`${name(el)} grew to ${el.scrollWidth} x ${el.scrollHeight}`);
      }
      const scroller = (e: Element): Element | null => {
        for (let p = e.parentElement; p; p = p.parentElement) {
          const o = getComputedStyle(p).overflowY;
          if (o === 'auto' || o === 'scroll') return p;
        }
        return null;
      };
      for (const c of document.querySelectorAll('button, input, select, textarea, [role="tab"]')) {
        const r = c.getBoundingClientRect();
        if (r.width === 0 && r.height === 0) continue;
        const s = scroller(c);
        const box = s ? s.getBoundingClientRect() : { left: 0, top: 0, right: w, bottom: hh };
        // a control of a scrolling list may lie below its fold, never beside it or outside the window
        const outside = r.left < box.left - 0.5 || r.right > box.right + 0.5 || r.left < -0.5 || r.right > w + 0.5 || (!s && (r.top < -0.5 || r.bottom > hh + 0.5));
        if (outside) out.push(`${name(c)} at ${Math.round(r.left)},${Math.round(r.top)} to ${Math.round(r.right)},${Math.round(r.bottom)}`);
      }
      for (const e of document.querySelectorAll('body *')) {
        if (getComputedStyle(e).textOverflow !== 'ellipsis' || e.scrollWidth <= e.clientWidth + 1) continue;
        const text = (e.textContent ?? '').trim();
        const tip = e.closest('[title]')?.getAttribute('title') ?? '';
        if (!tip.includes(text)) out.push(`${name(e)} is cut without its whole text in a tooltip`);
      }
      return out;
    },
    [W, H] as const,
  );
}

const detailTip = (page: Page) => page.locator('.bb-detail').getAttribute('title');

describe('long errors in the bottom bar', () => {
  it.each(LANGUAGE_CODES)('keeps every control inside the window for every error code in %s', async (code) => {
    const list = failures();
    const o = await launcher(answers(code, list.map((e) => ({ err: e }))), code);
    const { page } = o;
    const texts = textsFor(code);
    for (const [i, e] of list.entries()) {
      if (i > 0) await page.locator('.big-btn').click();
      await page.waitForFunction((d) => document.querySelector('.bb-detail')?.getAttribute('title') === d, e.detail);
      expect(await page.locator('.bb-title').textContent()).toBe(heading(e, code));
      expect(await page.locator('.bb-title').getAttribute('title')).toBe(heading(e, code));
      expect(await page.locator('.big-label').textContent()).toBe(texts.button.retry);
      expect(await leaks(page), `${code} ${e.code}`).toEqual([]);
      // the last links of the title bar and its window buttons can still be pressed
      await page.getByRole('button', { name: texts.win.close }).click({ trial: true });
      await page.getByRole('button', { name: texts.nav.shop }).click({ trial: true });
      await shot(page, `layout-error-${code}-${e.code}`);
    }
    expect(await detailTip(page)).toBe(list.at(-1)!.detail);
    expect(o.errors).toEqual([]);
    await o.context.close();
  });

  it('heads a missing object by the server status, not the player\'s internet', async () => {
    const e = failures()[0]!;
    const o = await launcher(answers('pt-BR', { err: e }), 'pt-BR');
    await o.page.waitForSelector('.bottombar[data-phase="error"]');
    expect(await o.page.locator('.bb-title').textContent()).toBe('O servidor de atualizações respondeu com erro (404). Tente daqui a pouco.');
    expect(await o.page.locator('.bb-detail').textContent()).toBe(MISSING_OBJECT);
    await o.context.close();
  });
});

// The accounts dialog and the settings dialog, tab by tab: the panel keeps its place and its height.
async function tabPlaces(page: Page, tabs: string[], tablist: string, label: string): Promise<string[]> {
  const places: string[] = [];
  for (const name of tabs) {
    await page.getByRole('dialog').getByRole('tab', { name, exact: true }).click();
    // the dialog rises into place once: measure where it settles
    await page.evaluate(() =>
      Promise.all(
        document
          .getAnimations()
          .filter((a) => a.effect?.getTiming().iterations !== Infinity)
          .map((a) => a.finished.catch(() => undefined)),
      ),
    );
    const box = await page.evaluate((sel) => {
      const p = document.querySelector('.modal-panel')!.getBoundingClientRect();
      const t = document.querySelector(sel)!.getBoundingClientRect();
      return `${Math.round(p.top)} ${Math.round(p.height)} ${Math.round(t.top)}`;
    }, tablist);
    places.push(box);
    expect(await leaks(page), `${label} ${name}`).toEqual([]);
    await shot(page, `layout-${label}-${name.replace(/\W+/g, '_')}`);
  }
  return places;
}

describe('long outside text in the stage and the dialogs', () => {
  it.each(LANGUAGE_CODES)('keeps names, news, events and dialogs inside their boxes in %s', async (code) => {
    const o = await launcher(answers(code, { ok: { ...readyStatus, root: LONG_DIR, tweaks: longTweaks } }), code);
    const { page } = o;
    const texts = textsFor(code);
    await page.waitForSelector('.bottombar[data-phase="ready"]');
    await page.locator('.news-row').first().waitFor();
    await page.locator('.conta-row').first().waitFor();
    await page.locator('.event-row').first().waitFor();
    expect(await leaks(page)).toEqual([]);
    await shot(page, `layout-stage-${code}`);

    // the news reader
    await page.locator('.news-featured').click();
    await page.getByRole('dialog').waitFor();
    expect(await leaks(page)).toEqual([]);
    await shot(page, `layout-reader-${code}`);
    await page.keyboard.press('Escape');
    await page.getByRole('dialog').waitFor({ state: 'detached' });

    await page.getByRole('button', { name: texts.contas.manage }).click();
    const tabsOfAccounts = (['contas', 'abertas', 'janelas', 'regras'] as const).map((t) => texts.contas.tabs[t]);
    const accountPlaces = await tabPlaces(page, tabsOfAccounts, '.contas-tabs', `accounts-${code}`);
    expect(new Set(accountPlaces).size, accountPlaces.join(' / ')).toBe(1);
    await page.keyboard.press('Escape');
    await page.getByRole('dialog').waitFor({ state: 'detached' });

    await page.getByRole('button', { name: texts.win.settings }).click();
    const tabsOfSettings = (['video', 'audio', 'tweaks', 'launcher'] as const).map((t) => texts.settings.tabs[t]);
    const settingsPlaces = await tabPlaces(page, tabsOfSettings, '.settings-tabs', `settings-${code}`);
    expect(new Set(settingsPlaces).size, settingsPlaces.join(' / ')).toBe(1);
    expect(o.errors).toEqual([]);
    await o.context.close();
  });
});

describe('the crash notice and the dialogs', () => {
  it.each(LANGUAGE_CODES)('covers no button of an open dialog in %s', async (code) => {
    const sent = [{ relato: 77, fechou: true }];
    const o = await launcher(answers(code, { ok: readyStatus }, { enviar_crash: [{ ok: [] }, ...Array.from({ length: 8 }, () => ({ ok: sent }))] }), code);
    const { page } = o;
    const texts = textsFor(code);
    await page.waitForSelector('.bottombar[data-phase="ready"]');
    const dialogs: [string, () => Promise<void>][] = [
      ['lag', () => page.getByRole('button', { name: texts.footer.lag }).click()],
      ['settings', () => page.getByRole('button', { name: texts.win.settings }).click()],
      ['accounts', () => page.getByRole('button', { name: texts.contas.manage }).click()],
      ['reader', () => page.locator('.news-featured').click()],
    ];
    for (const [name, openIt] of dialogs) {
      await openIt();
      await page.getByRole('dialog').waitFor();
      // a client's end asks for the pending crash reports, and one went out
      await emit(o, 'jogo-fim', { contaId: 'a', apelido: 'x', codigo: 0, texto: '', reabre: false });
      const notice = page.locator('.crash-notice');
      await notice.waitFor();
      expect(await notice.getAttribute('title')).toBe(fillText(texts.lag.crashSent, { n: 77 }));
      await shot(page, `layout-notice-${code}-${name}`);
      const covered = await page.evaluate(() => {
        const n = document.querySelector('.crash-notice')!.getBoundingClientRect();
        const hit = (a: DOMRect, b: DOMRect) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
        const inside = n.left >= 0 && n.top >= 0 && n.right <= 1200 && n.bottom <= 720;
        const panels = [...document.querySelectorAll('.modal-panel')].filter((p) => hit(p.getBoundingClientRect(), n)).length;
        const buttons = [...document.querySelectorAll('.modal-panel button')].filter((b) => hit(b.getBoundingClientRect(), n)).map((b) => b.textContent);
        return { inside, panels, buttons };
      });
      expect(covered, name).toEqual({ inside: true, panels: 0, buttons: [] });
      expect(await leaks(page), name).toEqual([]);
      await notice.click();
      await notice.waitFor({ state: 'detached' });
      await page.keyboard.press('Escape');
      await page.getByRole('dialog').waitFor({ state: 'detached' });
    }
    // without a dialog it sits just above the bottom bar
    await emit(o, 'jogo-fim', { contaId: 'a', apelido: 'x', codigo: 0, texto: '', reabre: false });
    const box = (await page.locator('.crash-notice').boundingBox())!;
    expect(Math.round(box.y + box.height)).toBe(H - 120);
    expect(o.errors).toEqual([]);
    await o.context.close();
  });
});

describe('a kept copy of the feed', () => {
  it('shows the server as unavailable, not as live', async () => {
    const kept = { ...longFeed('pt-BR'), stale: true };
    const o = await launcher(answers('pt-BR', { ok: { ...readyStatus, state: 'offline', error: { code: 'network', detail: 'sem rede', reason: 'conexao' } } }, { feed: { ok: kept } }), 'pt-BR');
    const { page } = o;
    const texts = textsFor('pt-BR');
    await page.locator('.news-stale').waitFor();
    const card = page.locator('.server-card');
    expect(await card.locator('.server-title').textContent()).toBe(texts.server.title);
    expect(await card.locator('[data-pill]').textContent()).toBe(texts.server.unknown);
    expect(await card.locator('.server-line, .server-peak').count()).toBe(0);
    await shot(page, 'layout-feed-kept');
    await o.context.close();
  });

  it('shows a fresh copy as live', async () => {
    const o = await launcher(answers('pt-BR', { ok: readyStatus }), 'pt-BR');
    const card = o.page.locator('.server-card');
    await card.locator('.server-line').waitFor();
    expect(await card.locator('.server-line').textContent()).toBe('1.843 piratas online agora');
    expect(await card.locator('[data-pill]').textContent()).toBe(textsFor('pt-BR').server.online);
    await o.context.close();
  });
});
