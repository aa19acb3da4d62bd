import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { BRIDGE_GLOBAL } from './launcher';

type Global = Record<string, unknown>;

async function withBridge() {
  const calls: [string, unknown][] = [];
  const handlers = new Map<number, (p: unknown) => void>();
  const unlistened: [string, number][] = [];
  (window as unknown as Global)[BRIDGE_GLOBAL] = {
    label: 'main',
    invoke: async (name: string, args: unknown) => {
      calls.push([name, args]);
      if (name === 'check') throw { code: 'signature', detail: 'manifest.zev' };
      if (name === 'get_prefs') throw 'invalid args `v` for command `set_prefs`';
      return null;
    },
    listen: async (_event: string, handler: (p: unknown) => void) => {
      const id = handlers.size + 1;
      handlers.set(id, handler);
      return id;
    },
    unlisten: async (event: string, id: number) => {
      unlistened.push([event, id]);
    },
    window: async () => {},
  };
  vi.resetModules();
  const bridge = await import('./bridge');
  const { Api } = await import('./api');
  return { bridge, Api, calls, handlers, unlistened };
}

describe('inside the launcher', () => {
  beforeEach(() => vi.resetModules());
  afterEach(() => {
    delete (window as unknown as Global)[BRIDGE_GLOBAL];
  });

  it('sends every command with the argument keys the launcher decodes', async () => {
    const { Api, bridge, calls } = await withBridge();
    expect(bridge.insideLauncher).toBe(true);
    const prefs = { locale: null } as never;
    const sends: [() => Promise<unknown>, string, unknown][] = [
      [() => Api.info(), 'info', {}],
      [() => Api.check(), 'check', { full: false }],
      [() => Api.check(true), 'check', { full: true }],
      [() => Api.update(), 'update', {}],
      [() => Api.cancel(), 'cancel', {}],
      [() => Api.feed('es'), 'feed', { lang: 'es' }],
      [() => Api.getGameSettings(), 'get_game_settings', {}],
      [() => Api.setGameSettings(prefs), 'set_game_settings', { v: prefs }],
      [() => Api.getPrefs(), 'get_prefs', {}],
      [() => Api.setPrefs(prefs), 'set_prefs', { v: prefs }],
      [() => Api.contasListar(), 'contas_listar', {}],
      [() => Api.contaSalvar(prefs), 'conta_salvar', { v: prefs }],
      [() => Api.contaRemover('a1'), 'conta_remover', { id: 'a1' }],
      [() => Api.contasMarcar(['a1', 'a2']), 'contas_marcar', { ids: ['a1', 'a2'] }],
      [() => Api.jogosPainel(), 'jogos_painel', {}],
      [() => Api.monitores(), 'monitores', {}],
      [() => Api.jogosAbrir(['a1'], 'en'), 'jogos_abrir', { ids: ['a1'], lang: 'en', auto: false }],
      [() => Api.jogosAbrir(['a1'], 'en', true), 'jogos_abrir', { ids: ['a1'], lang: 'en', auto: true }],
      [() => Api.jogoAbrirLogin('pt-BR', 'mare', 's3nha', true), 'jogo_abrir_login', { lang: 'pt-BR', conta: 'mare', senha: 's3nha', lembrar: true }],
      [() => Api.jogoAguardar('a1'), 'jogo_aguardar', { id: 'a1' }],
      [() => Api.jogoMostrar('a1'), 'jogo_mostrar', { id: 'a1' }],
      [() => Api.jogoFechar('a1'), 'jogo_fechar', { id: 'a1' }],
      [() => Api.jogosFecharTodos(), 'jogos_fechar_todos', {}],
      [() => Api.jogosOrganizar('grade', 1), 'jogos_organizar', { layout: 'grade', monitor: 1 }],
      [() => Api.relatarLag(null, 'lento'), 'relatar_lag', { conta: null, comentario: 'lento' }],
      [() => Api.enviarCrash(), 'enviar_crash', {}],
      [() => Api.openUrl('https://x.example/'), 'open_url', { url: 'https://x.example/' }],
      [() => Api.openFolder(), 'open_folder', {}],
    ];
    for (const [send] of sends) await send().catch(() => {});
    expect(calls).toEqual(sends.map(([, name, args]) => [name, args]));
    expect(new Set(calls.map((c) => c[0])).size).toBe(26);
    expect(Object.keys(Api)).toHaveLength(26);
  });

  it('rejects with the error record, or turns a plain refusal into "unknown"', async () => {
    const { Api, bridge } = await withBridge();
    const e1 = await Api.check().catch(bridge.toPageError);
    expect(e1).toEqual({ code: 'signature', detail: 'manifest.zev' });
    const e2 = await Api.getPrefs().catch(bridge.toPageError);
    expect(e2).toEqual({ code: 'unknown', detail: 'invalid args `v` for command `set_prefs`' });
  });

  it('hands handlers only the payload and stops them on unlisten', async () => {
    const { bridge, handlers, unlistened } = await withBridge();
    const got: unknown[] = [];
    const stop = await bridge.listenEvent('jogos', (p) => got.push(p));
    const panel = { jogos: [], abertos: 1, limite: 5, memoriaJogos: 0, memoriaPc: 0, cpuJogos: 0 };
    handlers.get(1)!(panel);
    stop();
    stop();
    handlers.get(1)!({ ...panel, abertos: 2 });
    expect(got).toEqual([panel]);
    expect(unlistened).toEqual([['jogos', 1]]);
  });
});

describe('toPageError', () => {
  it.each([
    [{ code: 'network', detail: 'x', reason: 'dns', http: 503 }, { code: 'network', detail: 'x', reason: 'dns', http: 503 }],
    ['refused', { code: 'unknown', detail: 'refused' }],
    [new Error('boom'), { code: 'unknown', detail: 'boom' }],
    [42, { code: 'unknown', detail: '42' }],
    [null, { code: 'unknown', detail: 'null' }],
    [undefined, { code: 'unknown', detail: 'undefined' }],
    [{ message: 'no code' }, { code: 'unknown', detail: '{"message":"no code"}' }],
  ])('%j becomes %j', async (value, expected) => {
    vi.resetModules();
    const { toPageError } = await import('./bridge');
    expect(toPageError(value)).toEqual(expected);
  });
});
