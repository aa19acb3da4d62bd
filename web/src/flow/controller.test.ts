import { describe, expect, it } from 'vitest';
import { toPageError } from '../bridge/bridge';
import type { CheckResult, ContaView, Prefs } from '../bridge/types';
import { PlayFlow, type FlowApi } from './controller';
import { conta, jogo } from './fixtures';

type Answer = (...args: never[]) => unknown;

const status = (state: CheckResult['state'], over: Partial<CheckResult> = {}): CheckResult => ({
  state,
  localVersion: '1',
  remoteVersion: '2',
  files: 1,
  downloadBytes: 10,
  writeBytes: 20,
  clientBytes: 30,
  installed: state !== 'install',
  freeBytes: null,
  folderNotEmpty: false,
  root: '/jogo',
  error: null,
  tweaks: [],
  ...over,
});

const prefs: Prefs = {
  locale: null,
  afterLaunch: 'minimize',
  videoInit: false,
  tweaks: [],
  crashAuto: true,
  fpsFundo: true,
  atalho: true,
  layout: 'grade',
  monitor: 0,
  organizarAuto: true,
  fpsAutoMigrado: true,
};

function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((a, b) => {
    resolve = a;
    reject = b;
  });
  return { promise, resolve, reject };
}

const flush = () => new Promise<void>((r) => setTimeout(r, 0));

/** A launcher that answers each command from a table; a command without an answer never answers. */
function rig(answers: Record<string, Answer>, screen = { width: 1366, height: 728 }) {
  const calls: [string, ...unknown[]][] = [];
  const names = [
    'check',
    'update',
    'cancel',
    'getPrefs',
    'setPrefs',
    'getGameSettings',
    'setGameSettings',
    'contasListar',
    'contasMarcar',
    'jogosPainel',
    'jogosAbrir',
    'jogoAbrirLogin',
    'jogoMostrar',
    'jogoAguardar',
  ] as const;
  const api = {} as Record<string, (...args: unknown[]) => Promise<unknown>>;
  for (const name of names) {
    api[name] = (...args: unknown[]) => {
      calls.push([name, ...args]);
      const a = answers[name];
      if (!a) return new Promise(() => {});
      try {
        return Promise.resolve((a as (...x: unknown[]) => unknown)(...args));
      } catch (e) {
        return Promise.reject(e);
      }
    };
  }
  let now = 1_000_000;
  let timers: { at: number; fn: () => void }[] = [];
  const kept: Prefs[] = [];
  let crashChecks = 0;
  const flow = new PlayFlow({
    api: api as unknown as FlowApi,
    toPageError,
    now: () => now,
    later: (fn, ms) => timers.push({ at: now + ms, fn }),
    language: () => 'pt-BR',
    screen: () => screen,
    keepPrefs: (p) => kept.push(p),
    crashCheck: () => crashChecks++,
  });
  return {
    flow,
    calls,
    kept,
    crashChecks: () => crashChecks,
    named: (n: string) => calls.filter((c) => c[0] === n),
    advance(ms: number) {
      now += ms;
      const due = timers.filter((t) => t.at <= now);
      timers = timers.filter((t) => t.at > now);
      due.forEach((t) => t.fn());
    },
  };
}

describe('check and update', () => {
  it('opens the install dialog by itself once only', async () => {
    const r = rig({ check: () => status('install'), contasListar: () => [], jogosPainel: () => null });
    await r.flow.boot();
    await flush();
    expect(r.flow.state).toMatchObject({ phase: 'install', installDialogOpen: true });
    expect(r.crashChecks()).toBe(1);
    r.flow.closeInstall();
    expect(r.flow.state.phase).toBe('install');
    r.flow.onPrimary();
    expect(r.flow.state.installDialogOpen).toBe(true);
    r.flow.closeInstall();
    await r.flow.runCheck(false);
    expect(r.flow.state).toMatchObject({ phase: 'install', installDialogOpen: false });
  });

  it('starts the update at once, and keeps one check or update at a time', async () => {
    const upd = deferred<CheckResult>();
    const r = rig({ check: () => status('update'), update: () => upd.promise });
    const check = r.flow.runCheck(false);
    await flush();
    expect(r.flow.state.phase).toBe('updating');
    await r.flow.runCheck(true);
    expect(await r.flow.runUpdate(false)).toBe(false);
    expect(r.named('check')).toHaveLength(1);
    upd.resolve(status('ready'));
    await check;
    expect(r.flow.state).toMatchObject({ phase: 'ready', progress: null, error: null });
    expect(r.flow.state.status?.state).toBe('ready');
  });

  it('pauses on cancel, and Continue checks and updates again', async () => {
    let updates = 0;
    const r = rig({
      check: () => status('update'),
      update: () => {
        updates++;
        if (updates === 1) throw { code: 'cancelled', detail: '' };
        return status('ready');
      },
      cancel: () => null,
    });
    await r.flow.runCheck(false);
    expect(r.flow.state).toMatchObject({ phase: 'paused', error: null });
    r.flow.onPrimary();
    await flush();
    await flush();
    expect(r.flow.state.phase).toBe('ready');
    expect(r.named('check')).toHaveLength(2);
  });

  it.each<[string, unknown, object]>([
    ['an error record', { code: 'signature', detail: 'manifest.zev' }, { code: 'signature', detail: 'manifest.zev' }],
    ['a plain refusal', 'invalid type: string, expected a boolean', { code: 'unknown', detail: 'invalid type: string, expected a boolean' }],
  ])('a failed check with %s shows the error phase', async (_n, thrown, error) => {
    const r = rig({
      check: () => {
        throw thrown;
      },
    });
    await r.flow.runCheck(false);
    expect(r.flow.state.phase).toBe('error');
    expect(r.flow.state.error).toEqual(error);
  });

  it('keeps the offline reason and repairs with a full check', async () => {
    const err = { code: 'network', detail: 'x', reason: 'dns' };
    const r = rig({ check: () => status('offline', { error: err }) });
    await r.flow.runCheck(true);
    expect(r.flow.state).toMatchObject({ phase: 'offline', error: err });
    expect(r.named('check')).toEqual([['check', true]]);
  });

  it.each<[string, { width: number; height: number }, boolean, number | null]>([
    ['1366 x 728', { width: 1366, height: 728 }, false, 1],
    ['1920 x 1040', { width: 1920, height: 1040 }, false, 4],
    ['video already set', { width: 1920, height: 1040 }, true, null],
  ])('first installation on %s sets the video preset', async (_n, screen, videoInit, resolution) => {
    const game = { fullScreen: true, resolution: 5, fps: 60, uiScale: 1, texture: 0, showFps: false, music: 50, effects: 50 };
    const r = rig(
      {
        update: () => status('ready'),
        getPrefs: () => ({ ...prefs, videoInit }),
        getGameSettings: () => game,
        setGameSettings: () => null,
        setPrefs: () => null,
      },
      screen,
    );
    expect(await r.flow.runUpdate(true)).toBe(true);
    if (resolution === null) {
      expect(r.named('setGameSettings')).toEqual([]);
      expect(r.kept).toEqual([]);
    } else {
      expect(r.named('setGameSettings')).toEqual([['setGameSettings', { ...game, fullScreen: false, resolution }]]);
      expect(r.named('setPrefs')).toEqual([['setPrefs', { ...prefs, videoInit: true }]]);
      expect(r.kept).toEqual([{ ...prefs, videoInit: true }]);
    }
    expect(r.flow.state.phase).toBe('ready');
  });

  it('shows a failed preset step after the update as an error', async () => {
    const r = rig({
      update: () => status('ready'),
      getPrefs: () => {
        throw { code: 'io', detail: 'prefs.json' };
      },
    });
    expect(await r.flow.runUpdate(true)).toBe(false);
    expect(r.flow.state).toMatchObject({ phase: 'error', error: { code: 'io' } });
  });
});

describe('play', () => {
  const two = (over: Partial<ContaView> = {}) => [conta('a', { principal: true }), conta('b', { marcada: true, ...over }), conta('c', { marcada: true })];

  async function ready(accounts: ContaView[], answers: Record<string, Answer> = {}) {
    const r = rig({ check: () => status('ready'), contasListar: () => accounts, jogosPainel: () => null, jogosAbrir: () => 2, ...answers });
    await r.flow.boot();
    await flush();
    expect(r.flow.state.phase).toBe('ready');
    return r;
  }

  it('opens two ticked accounts with one request, without a check 30 s after the last', async () => {
    const r = await ready(two());
    r.advance(30_000);
    await r.flow.startPlay();
    expect(r.named('check')).toHaveLength(1);
    expect(r.named('jogosAbrir')).toEqual([['jogosAbrir', ['b', 'c'], 'pt-BR', false]]);
    expect(r.flow.state).toMatchObject({ phase: 'ready', launched: true });
    r.advance(7_999);
    expect(r.flow.state.launched).toBe(true);
    r.advance(1);
    expect(r.flow.state.launched).toBe(false);
  });

  it('checks first 61 s later, updates, then opens', async () => {
    let checks = 0;
    const r = await ready(two(), { check: () => (++checks === 1 ? status('ready') : status('update')), update: () => status('ready') });
    r.advance(61_000);
    await r.flow.startPlay();
    expect(r.calls.map((c) => c[0]).filter((n) => ['check', 'update', 'jogosAbrir'].includes(n))).toEqual(['check', 'check', 'update', 'jogosAbrir']);
  });

  it('opens nothing when the update before the launch is paused', async () => {
    let checks = 0;
    const r = await ready(two(), {
      check: () => (++checks === 1 ? status('ready') : status('update')),
      update: () => {
        throw { code: 'cancelled', detail: '' };
      },
    });
    r.advance(61_000);
    await r.flow.startPlay();
    expect(r.named('jogosAbrir')).toEqual([]);
    expect(r.flow.state.phase).toBe('paused');
  });

  it('launches offline without a check and returns to offline', async () => {
    const r = rig({ check: () => status('offline', { error: { code: 'network', detail: '' } }), contasListar: () => [conta('a')], jogosPainel: () => null, jogosAbrir: () => 1 });
    await r.flow.boot();
    await flush();
    r.advance(120_000);
    await r.flow.startPlay();
    expect(r.named('check')).toHaveLength(1);
    expect(r.named('jogosAbrir')).toHaveLength(1);
    expect(r.flow.state.phase).toBe('offline');
  });

  it('returns to offline when the pre-launch check itself went offline', async () => {
    let checks = 0;
    const r = await ready([conta('a')], { check: () => (++checks === 1 ? status('ready') : status('offline')) });
    r.advance(61_000);
    await r.flow.startPlay();
    expect(r.named('jogosAbrir')).toHaveLength(1);
    expect(r.flow.state.phase).toBe('offline');
  });

  it('only brings the running principal forward when nothing is ticked', async () => {
    const r = await ready([conta('a', { principal: true }), conta('b')], { jogosPainel: () => ({ jogos: [jogo('a', 'jogo')], abertos: 1, limite: 5, memoriaJogos: 0, memoriaPc: 0, cpuJogos: 0 }), jogoMostrar: () => true });
    await r.flow.startPlay();
    expect(r.named('jogoMostrar')).toEqual([['jogoMostrar', 'a']]);
    expect(r.named('jogosAbrir')).toEqual([]);
  });

  it('opens the editor on a ticked account without a stored password', async () => {
    const r = await ready(two({ temSenha: false }));
    await r.flow.startPlay();
    expect(r.flow.state.dialog).toEqual({ aba: 'contas', conta: 'b' });
    expect(r.named('jogosAbrir')).toEqual([]);
  });

  it('shows a missing-password refusal and reloads the list', async () => {
    const r = await ready(two(), {
      jogosAbrir: () => {
        throw { code: 'sem-senha', detail: 'B, C' };
      },
    });
    const before = r.named('contasListar').length;
    expect(await r.flow.openAccounts(['b', 'c'], false)).toBe(false);
    expect(r.flow.state.message).toEqual({ kind: 'error', error: { code: 'sem-senha', detail: 'B, C' } });
    expect(r.named('contasListar').length).toBe(before + 1);
    expect(r.flow.state.phase).toBe('ready');
    expect(r.flow.state.error).toBeNull();
  });

  it('drops a launch attempted while a check runs', async () => {
    const r = rig({ contasListar: () => [conta('a')] });
    await r.flow.reloadAccounts();
    void r.flow.runCheck(false);
    expect(await r.flow.openAccounts(['a'], false)).toBe(false);
    expect(r.named('jogosAbrir')).toEqual([]);
  });
});

describe('reopen rules', () => {
  it('reopens with auto and leaves the page as it is', async () => {
    const r = rig({ check: () => status('ready'), contasListar: () => [conta('a', { temSenha: false })], jogosPainel: () => null, jogosAbrir: () => 1 });
    await r.flow.boot();
    await flush();
    await r.flow.onReabrir('a');
    expect(r.named('jogosAbrir')).toEqual([['jogosAbrir', ['a'], 'pt-BR', true]]);
    expect(r.flow.state).toMatchObject({ phase: 'ready', launched: false, dialog: null, message: null });
    expect(r.named('jogoAguardar')).toEqual([]);
  });

  it.each<[string, Record<string, Answer>]>([
    ['while a check runs', {}],
    ['when the launcher refuses', { check: () => status('ready'), jogosAbrir: () => { throw { code: 'busy', detail: '' }; } }],
  ])('asks the launcher to wait %s', async (_n, answers) => {
    const r = rig({ contasListar: () => [conta('a')], jogosPainel: () => null, jogoAguardar: () => null, ...answers });
    await r.flow.boot();
    await flush();
    await r.flow.onReabrir('a');
    expect(r.named('jogoAguardar')).toEqual([['jogoAguardar', 'a']]);
    expect(r.flow.state.message).toBeNull();
  });
});

describe('login card', () => {
  async function card(answers: Record<string, Answer> = {}) {
    const r = rig({ check: () => status('ready'), contasListar: () => [], jogosPainel: () => null, ...answers });
    await r.flow.boot();
    await flush();
    return r;
  }

  it.each([
    ['', '', 'login'],
    ['  pirata ', '', 'password'],
    ['', 'segredo', 'login'],
  ])('login %j with password %j asks for both and focuses the %s field', async (login, password, field) => {
    const r = await card();
    r.flow.setLoginText(login);
    r.flow.setPassword(password);
    await r.flow.startPlay();
    expect(r.flow.state.login.error).toEqual({ code: 'login-empty', detail: '' });
    expect(r.flow.state.focus?.field).toBe(field);
    expect(r.named('jogoAbrirLogin')).toEqual([]);
  });

  it('logs in, forgets the password and lists the remembered account', async () => {
    let saved: ContaView[] = [];
    const r = await card({
      contasListar: () => saved,
      jogoAbrirLogin: () => {
        saved = [conta('a')];
        return null;
      },
    });
    r.flow.setLoginText(' pirata ');
    r.flow.setPassword('segredo');
    await r.flow.startPlay();
    expect(r.named('jogoAbrirLogin')).toEqual([['jogoAbrirLogin', 'pt-BR', 'pirata', 'segredo', true]]);
    expect(r.flow.state.login).toMatchObject({ text: ' pirata ', password: '', error: null });
    expect(r.flow.state.accounts).toHaveLength(1);
    expect(r.flow.state).toMatchObject({ phase: 'ready', launched: true });
  });

  it('keeps a login refusal on the card and another failure in the bar, without the password', async () => {
    let fail: unknown = { code: 'login-account', detail: '' };
    const r = await card({
      jogoAbrirLogin: () => {
        throw fail;
      },
    });
    r.flow.setLoginText('pi rata');
    r.flow.setPassword('segredo');
    await r.flow.startPlay();
    expect(r.flow.state.login.error).toEqual({ code: 'login-account', detail: '' });
    expect(r.flow.state.phase).toBe('ready');
    fail = 'invalid value "segredo" for senha';
    await r.flow.startPlay();
    expect(r.flow.state.phase).toBe('error');
    expect(r.flow.state.error).toEqual({ code: 'unknown', detail: 'invalid value "•••" for senha' });
    expect(r.flow.state.login.password).toBe('segredo');
  });

  it('empties and focuses the password after a wrong-password end of a card login', async () => {
    const r = await card();
    r.flow.setLoginText('pirata');
    r.flow.setPassword('errada');
    r.flow.onJogoFim({ contaId: 'login-pirata', apelido: 'pirata', codigo: 3, texto: '', reabre: false });
    expect(r.flow.state.login).toMatchObject({ password: '', error: { code: '3', detail: '' } });
    expect(r.flow.state.focus).toBeNull();
    r.advance(50);
    expect(r.flow.state.focus?.field).toBe('password');
    expect(r.crashChecks()).toBe(2);
    r.flow.setLoginText('pirata2');
    expect(r.flow.state.login.error).toBeNull();
  });
});

describe('ticks', () => {
  it('sends every ticked id, and reloads the list when that fails', async () => {
    let fail = false;
    const r = rig({
      contasListar: () => [conta('a'), conta('b', { marcada: true })],
      contasMarcar: () => {
        if (fail) throw { code: 'io', detail: '' };
        return null;
      },
    });
    await r.flow.reloadAccounts();
    r.flow.toggleTick('a', true);
    expect(r.named('contasMarcar')).toEqual([['contasMarcar', ['a', 'b']]]);
    expect(r.flow.state.accounts.map((c) => c.marcada)).toEqual([true, true]);
    fail = true;
    r.flow.toggleTick('b', false);
    await flush();
    expect(r.flow.state.accounts.map((c) => c.marcada)).toEqual([false, true]);
  });
});
