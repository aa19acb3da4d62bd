import { afterEach, describe, expect, it, vi } from 'vitest';
import { checkContas, checkEvent, checkPainel, checkPrefs, noteFeed } from './checks';
import { BRIDGE_GLOBAL } from './launcher';
import { defaultPrefs, newJogo, plainConta } from './records';

/** Runs a check and keeps what it wrote to the console. */
function noted<T>(run: (warn: (m: string) => void) => T): { out: T; notes: string[] } {
  const notes: string[] = [];
  const out = run((m) => notes.push(m));
  return { out, notes };
}

const farm = plainConta('a', 'Farm', 'farm', { principal: true });
const arena = plainConta('b', 'Arena', 'arena');

describe('contas_listar answers', () => {
  it.each<[string, unknown, unknown, RegExp[]]>([
    ['a sound list', [farm, arena], [farm, arena], []],
    ['a null entry', [farm, null, arena], [farm, arena], [/\[1\] is null; dropped/]],
    ['an entry that is a number', [7, arena], [arena], [/\[0\] is 7; dropped/]],
    ['an entry without an id', [{ ...farm, id: undefined }, arena], [arena], [/\[0\] is an account without an id; dropped/]],
    ['an entry with an empty id', [{ ...farm, id: '' }], [], [/without an id/]],
    ['a repeated id', [farm, { ...arena, id: 'a' }], [farm], [/\[1\] repeats the id "a"; dropped/]],
    [
      'fields of the wrong type',
      [{ id: 'a', apelido: 5, conta: 'farm', principal: 'yes', perfil: null, reabrir: false, marcada: 1, senhaErrada: false }],
      [plainConta('a', '', 'farm')],
      [/\[0\]\.apelido is 5; "" used/, /\[0\]\.principal is "yes"; false used/, /\[0\]\.perfil is null; "normal" used/, /\[0\]\.marcada is 1; false used/, /\[0\]\.temSenha is missing; true used/],
    ],
  ])('%s', (_name, answer, expected, notes) => {
    const r = noted((warn) => checkContas(answer, warn));
    expect(r.out).toEqual(expected);
    expect(r.notes).toHaveLength(notes.length);
    notes.forEach((n, i) => expect(r.notes[i]).toMatch(n));
  });

  it.each([null, {}, 'contas', 3])('%j is no list at all', (answer) => {
    const r = noted((warn) => checkContas(answer, warn));
    expect(r.out).toBeNull();
    expect(r.notes).toEqual([expect.stringMatching(/^contas_listar answered .* instead of a list$/)]);
  });
});

const panel = (jogos: unknown[], over: Record<string, unknown> = {}) => ({ jogos, abertos: 1, limite: 5, memoriaJogos: 10, memoriaPc: 100, cpuJogos: 2.5, ...over });
const running = newJogo('a', 'farm', 'Farm', 'jogo', { personagem: 'Corsária', nivel: 40, mapa: 'Porto', memoria: 10, cpu: 2.5 });

describe('jogos_painel answers and jogos events', () => {
  it.each<[string, unknown, unknown, RegExp[]]>([
    ['a sound panel', panel([running]), panel([running]), []],
    ['a null game', panel([null, running]), panel([running]), [/jogos\[0\] is null; dropped/]],
    ['a game without an account id', panel([{ ...running, contaId: 3 }]), panel([]), [/without an account id/]],
    ['a game without a state', panel([{ ...running, estado: null }]), panel([]), [/without a state/]],
    ['a repeated account', panel([running, running]), panel([running]), [/repeats the id "a"/]],
    [
      'game fields of the wrong type',
      panel([{ contaId: 'a', estado: 'caiu', nivel: '40', reabrirEm: -3, cpu: 'x', texto: null, tentativa: 1.5 }]),
      panel([newJogo('a', '', '', 'caiu')]),
      [/conta is missing/, /apelido is missing/, /personagem is missing; null used/, /nivel is "40"; null used/, /mapa is missing/, /codigo is missing/, /texto is null; "" used/, /reabrirEm is -3; null used/, /tentativa is 1.5; 0 used/, /memoria is missing/, /cpu is "x"; 0 used/],
    ],
    ['no list of games', { abertos: 0, limite: 5, memoriaJogos: 0, memoriaPc: 0, cpuJogos: 0 }, { jogos: [], abertos: 0, limite: 5, memoriaJogos: 0, memoriaPc: 0, cpuJogos: 0 }, [/jogos is missing; an empty list used/]],
    ['totals of the wrong type', panel([], { abertos: -1, limite: '5', cpuJogos: null }), panel([], { abertos: 0, limite: 5, cpuJogos: 0 }), [/abertos is -1; 0 used/, /limite is "5"; 5 used/, /cpuJogos is null; 0 used/]],
  ])('%s', (_name, answer, expected, notes) => {
    const r = noted((warn) => checkPainel(answer, 'jogos_painel', warn));
    expect(r.out).toEqual(expected);
    expect(r.notes).toHaveLength(notes.length);
    notes.forEach((n, i) => expect(r.notes[i]).toMatch(n));
  });

  it.each([null, [], 'painel'])('%j is no panel at all', (answer) => {
    expect(noted((warn) => checkPainel(answer, 'jogos_painel', warn)).out).toBeNull();
    expect(noted((warn) => checkEvent('jogos', answer, warn))).toEqual({ out: null, notes: [expect.stringMatching(/^jogos is .* instead of a panel$/)] });
  });
});

describe('get_prefs answers', () => {
  const stored = { ...defaultPrefs('pt-PT'), afterLaunch: 'keep', tweaks: ['hd-agua', 'sem-neblina'], monitor: 2 };

  it.each<[string, unknown, unknown, RegExp[]]>([
    ['sound preferences', stored, stored, []],
    ['an unknown text kept as read', { ...stored, layout: 'Grade' }, { ...stored, layout: 'Grade' }, []],
    ['a locale of the wrong type', { ...stored, locale: 5 }, { ...stored, locale: null }, [/locale is 5; null used/]],
    ['a negative monitor', { ...stored, monitor: -1 }, { ...stored, monitor: 0 }, [/monitor is -1; 0 used/]],
    ['tweaks that are not a list', { ...stored, tweaks: 'hd-agua' }, { ...stored, tweaks: [] }, [/tweaks is "hd-agua"; \[\] used/]],
    ['tweak ids that are not texts', { ...stored, tweaks: ['hd-agua', 3, null] }, { ...stored, tweaks: ['hd-agua'] }, [/tweaks holds 2 entries that are not texts; dropped/]],
    ['a missing flag', { ...stored, crashAuto: undefined }, { ...stored, crashAuto: true }, [/crashAuto is missing; true used/]],
  ])('%s', (_name, answer, expected, notes) => {
    const r = noted((warn) => checkPrefs(answer, warn));
    expect(r.out).toEqual(expected);
    expect(r.notes).toHaveLength(notes.length);
    notes.forEach((n, i) => expect(r.notes[i]).toMatch(n));
  });

  it.each([null, [], 'prefs'])('%j is no record at all', (answer) => {
    expect(noted((warn) => checkPrefs(answer, warn)).out).toBeNull();
  });
});

describe('client supervisor events', () => {
  const fim = { contaId: 'a', apelido: 'Farm', codigo: 8, texto: '10054', reabre: false };
  const erro = { contaId: 'a', apelido: 'Farm', code: 'limite', detail: '5' };

  it.each<[string, Parameters<typeof checkEvent>[0], unknown, unknown, RegExp[]]>([
    ['a sound jogo-fim', 'jogo-fim', fim, fim, []],
    ['jogo-fim without a code ends unexpectedly', 'jogo-fim', { ...fim, codigo: '8' }, { ...fim, codigo: -1 }, [/codigo is "8"; -1 used/]],
    ['jogo-fim with a reopen flag of the wrong type', 'jogo-fim', { ...fim, reabre: 'sim' }, { ...fim, reabre: false }, [/reabre is "sim"; false used/]],
    ['jogo-fim without an account', 'jogo-fim', { ...fim, contaId: null }, null, [/jogo-fim is without an account id; dropped/]],
    ['a null jogo-fim', 'jogo-fim', null, null, [/jogo-fim is null; dropped/]],
    ['a sound jogo-erro', 'jogo-erro', erro, erro, []],
    ['jogo-erro without a code is still told', 'jogo-erro', { contaId: 'a', apelido: 'Farm' }, { contaId: 'a', apelido: 'Farm', code: 'unknown', detail: '' }, [/code is missing; "unknown" used/, /detail is missing; "" used/]],
    ['a jogo-erro that is a text', 'jogo-erro', 'limite', null, [/jogo-erro is "limite"; dropped/]],
    ['a sound reabrir', 'reabrir', { contaId: 'b' }, { contaId: 'b' }, []],
    ['reabrir with an empty account', 'reabrir', { contaId: '' }, null, [/reabrir is without an account id; dropped/]],
    ['reabrir with a list', 'reabrir', ['b'], null, [/reabrir is a list; dropped/]],
  ])('%s', (_name, event, payload, expected, notes) => {
    const r = noted((warn) => checkEvent(event, payload, warn));
    expect(r.out).toEqual(expected);
    expect(r.notes).toHaveLength(notes.length);
    notes.forEach((n, i) => expect(r.notes[i]).toMatch(n));
  });

  it('leaves progress to its own screen', () => {
    const odd = { phase: 'download', done: 'x' };
    expect(noted((warn) => checkEvent('progress', odd, warn))).toEqual({ out: odd, notes: [] });
  });
});

describe('feed answers', () => {
  const doc = {
    country: 'BR',
    news: [{ slug: 'a', title: 'Maré alta', date: '2026-11-06', category: 'evento', pinned: true, body: ['x'], url: 'https://site.example/a' }],
    categories: [{ key: 'evento', label: 'Evento', color: '#fff', tab: true }],
    events: [{ start: '10:00', end: '11:00', name: 'Arena', days: null }],
    server: { timeZone: 'America/Sao_Paulo', timeZoneLabel: 'BRT' },
    status: null,
    links: { site: 'https://site.example/', vote: null },
  };

  it.each<[string, unknown, RegExp[]]>([
    ['a sound document', { data: doc, stale: false }, []],
    ['no document', { stale: false }, [/^feed answered without a document$/]],
    ['not an object', 'feed', [/^feed answered "feed"$/]],
    ['a null news item and a title that is a list', { data: { ...doc, news: [null, { ...doc.news[0], title: ['x'] }] } }, [/news\[0\] is null; dropped/, /news\[1\]\.title is a list; left out/]],
    ['a category without a key', { data: { ...doc, categories: [{ label: 'x' }] } }, [/categories\[0\] is incomplete; dropped/]],
    ['an event whose days are a text', { data: { ...doc, events: [{ ...doc.events[0], days: 'seg' }] } }, [/events\[0\] is incomplete; dropped/]],
    ['a list that is an object', { data: { ...doc, news: {} } }, [/data\.news is an object; left out/]],
    ['a link that is not https', { data: { ...doc, links: { site: 'javascript:alert(1)' } } }, [/links\.site is not an https address; left out/]],
    ['a player count that is a text', { data: { ...doc, status: { playersOnline: '12' } } }, [/status\.playersOnline is "12"; left out/]],
    ['a stale flag that is a text', { data: doc, stale: 'no' }, [/feed\.stale is "no"; false used/]],
  ])('%s', (_name, answer, notes) => {
    const r = noted((warn) => noteFeed(answer, warn));
    expect(r.notes).toHaveLength(notes.length);
    notes.forEach((n, i) => expect(r.notes[i]).toMatch(n));
  });
});

describe('the command client and the events at the bridge', () => {
  type Global = Record<string, unknown>;
  afterEach(() => {
    delete (window as unknown as Global)[BRIDGE_GLOBAL];
    vi.restoreAllMocks();
  });

  async function launcher(answers: Record<string, unknown>) {
    const handlers: Record<string, (p: unknown) => void> = {};
    (window as unknown as Global)[BRIDGE_GLOBAL] = {
      label: 'main',
      invoke: async (name: string) => answers[name],
      listen: async (event: string, handler: (p: unknown) => void) => {
        handlers[event] = handler;
        return 1;
      },
      unlisten: async () => {},
      window: async () => {},
    };
    vi.resetModules();
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const { Api } = await import('./api');
    const bridge = await import('./bridge');
    return { Api, bridge, handlers, warn };
  }

  it('repairs a damaged answer, fails one that is no record, and says so on the console', async () => {
    const { Api, warn } = await launcher({ contas_listar: [null, farm], jogos_painel: 'x', get_prefs: null, feed: { stale: false } });
    await expect(Api.contasListar()).resolves.toEqual([farm]);
    await expect(Api.jogosPainel()).rejects.toEqual({ code: 'unknown', detail: 'jogos_painel: unreadable answer' });
    await expect(Api.getPrefs()).rejects.toMatchObject({ code: 'unknown' });
    await expect(Api.feed('pt-BR')).rejects.toMatchObject({ code: 'unknown' });
    expect(warn.mock.calls.map((c) => c[0])).toEqual([
      'launcher record: contas_listar[0] is null; dropped',
      'launcher record: jogos_painel is "x" instead of a panel',
      'launcher record: get_prefs answered null instead of the preferences',
      'launcher record: feed answered without a document',
    ]);
  });

  it('hands the handlers only payloads they can read', async () => {
    const { bridge, handlers, warn } = await launcher({});
    const got: unknown[] = [];
    await bridge.listenEvent('reabrir', (p) => got.push(p));
    handlers['reabrir']!(null);
    handlers['reabrir']!({ contaId: 'b', extra: 1 });
    expect(got).toEqual([{ contaId: 'b' }]);
    expect(warn).toHaveBeenCalledTimes(1);
  });
});
