// Stand-in for the launcher when the page runs in an ordinary browser: every
// command is answered from sample data after a short delay, what the page
// saves is kept for the page's life, and check, update and game opening are
// simulated on timers with the launcher's events.
import { defaultPrefs, newJogo } from '../records';
import type {
  CheckResult,
  CheckState,
  ContaEdit,
  ContaView,
  EventName,
  EventPayloads,
  GameSettings,
  Jogo,
  PageError,
  Painel,
  Prefs,
  ProgressInfo,
} from '../types';
import {
  SAMPLE_ROOT,
  SAMPLE_SITE,
  sampleAccounts,
  sampleFeed,
  sampleGameSettings,
  sampleMonitors,
  sampleStatus,
} from './sample';
import { launcherVersion } from '../../version';

export interface MockOptions {
  /** The page address's query: estado, lang, contas, modal. */
  params?: URLSearchParams;
  /** Multiplies every delay; tests pass a small value. */
  timeScale?: number;
  /** Opens an address; a new browser tab by default. */
  openUrl?: (url: string) => void;
}

const MODALS = ['contas', 'abertas', 'janelas', 'regras'] as const;
export type MockModal = (typeof MODALS)[number];

const TICK_MS = 120;
const LIMIT = 5;
const MAX_ACCOUNTS = 10;
const GIB = 1024 ** 3;

type Handler = (payload: never) => void;

interface Sim {
  cancelled: boolean;
}

const fail = (code: string, detail = ''): PageError => ({ code, detail });

export class MockBackend {
  private readonly scale: number;
  private readonly params: URLSearchParams;
  private readonly opener: (url: string) => void;
  private readonly handlers = new Map<string, Set<Handler>>();
  private prefs: Prefs;
  private settings: GameSettings = { ...sampleGameSettings };
  private accounts: ContaView[];
  private jogos: Jogo[] = [];
  private nextId = 1;
  private state: CheckState | 'erro';
  private sim: Sim | null = null;
  private lastLag = 0;
  private crashesSent = false;
  private timers = new Set<ReturnType<typeof setTimeout>>();

  constructor(options: MockOptions = {}) {
    this.params = options.params ?? new URLSearchParams();
    this.scale = options.timeScale ?? 1;
    this.opener = options.openUrl ?? ((url) => window.open(url, '_blank', 'noopener,noreferrer'));
    const lang = this.params.get('lang');
    this.prefs = defaultPrefs(lang);
    const estado = this.params.get('estado');
    this.state = (['ready', 'update', 'install', 'offline', 'restarting', 'erro'] as const).find((s) => s === estado) ?? 'update';
    const demo = this.params.get('contas') === 'demo';
    this.accounts = demo ? sampleAccounts() : [];
    if (demo) this.seedGames();
  }

  /** The accounts-dialog tab that the query asks to open at load, if any. */
  modal(): MockModal | null {
    const m = this.params.get('modal');
    return MODALS.find((x) => x === m) ?? null;
  }

  on<K extends EventName>(name: K, handler: (payload: EventPayloads[K]) => void): Promise<() => void> {
    let set = this.handlers.get(name);
    if (!set) this.handlers.set(name, (set = new Set()));
    set.add(handler as Handler);
    return Promise.resolve(() => {
      set.delete(handler as Handler);
    });
  }

  onProgress(handler: (p: ProgressInfo) => void): Promise<() => void> {
    return this.on('progress', handler);
  }

  /** Stops every timer (tests). */
  dispose(): void {
    for (const t of this.timers) clearTimeout(t);
    this.timers.clear();
    this.handlers.clear();
  }

  async call(name: string, args: Record<string, unknown>): Promise<unknown> {
    switch (name) {
      case 'info':
        await this.delay(60);
        return { version: launcherVersion, name: 'ZEV Valdren Online', root: SAMPLE_ROOT, siteUrl: SAMPLE_SITE, dev: true };
      case 'check':
        return this.check(args['full'] === true);
      case 'update':
        return this.update();
      case 'cancel':
        await this.delay(20);
        if (this.sim) this.sim.cancelled = true;
        return null;
      case 'feed':
        await this.delay(350);
        return { data: sampleFeed(String(args['lang'] ?? 'pt-BR')), stale: false };
      case 'get_game_settings':
        await this.delay(40);
        return { ...this.settings };
      case 'set_game_settings':
        await this.delay(60);
        this.settings = { ...(args['v'] as GameSettings), exists: true };
        return null;
      case 'get_prefs':
        await this.delay(40);
        return structuredClone(this.prefs);
      case 'set_prefs':
        await this.delay(60);
        this.prefs = structuredClone(args['v'] as Prefs);
        return null;
      case 'contas_listar':
        await this.delay(50);
        return this.accounts.map((c) => ({ ...c }));
      case 'conta_salvar':
        await this.delay(120);
        return this.saveAccount(args['v'] as ContaEdit);
      case 'conta_remover':
        await this.delay(80);
        this.accounts = this.accounts.filter((c) => c.id !== args['id']);
        return null;
      case 'contas_marcar': {
        await this.delay(40);
        const ids = new Set(args['ids'] as string[]);
        this.accounts = this.accounts.map((c) => ({ ...c, marcada: ids.has(c.id) }));
        return null;
      }
      case 'jogos_painel':
        await this.delay(50);
        return this.panel();
      case 'monitores':
        await this.delay(40);
        return sampleMonitors.map((m) => ({ ...m }));
      case 'jogos_abrir':
        await this.delay(150);
        return this.openGames(args['ids'] as string[], args['auto'] === true);
      case 'jogo_abrir_login':
        await this.delay(200);
        return this.openLogin(String(args['conta'] ?? ''), String(args['senha'] ?? ''), args['lembrar'] === true);
      case 'jogo_aguardar':
        await this.delay(30);
        this.setGame(String(args['id']), { estado: 'aguardando', reabrirEm: 30 });
        return null;
      case 'jogo_mostrar':
        await this.delay(30);
        return this.jogos.some((j) => j.contaId === args['id']);
      case 'jogo_fechar':
        await this.delay(80);
        this.closeGame(String(args['id']));
        return null;
      case 'jogos_fechar_todos':
        await this.delay(120);
        for (const j of [...this.jogos]) this.closeGame(j.contaId);
        return null;
      case 'jogos_organizar':
        await this.delay(100);
        return this.jogos.filter((j) => j.estado === 'selecao' || j.estado === 'jogo').length;
      case 'relatar_lag':
        return this.reportLag();
      case 'enviar_crash':
        await this.delay(400);
        if (this.crashesSent || this.params.get('contas') !== 'demo') return [];
        this.crashesSent = true;
        return [{ relato: 90_211, fechou: true }];
      case 'open_url': {
        await this.delay(10);
        const url = String(args['url'] ?? '');
        if (!/^https:\/\//i.test(url)) throw fail('unknown', 'only https addresses open');
        this.opener(url);
        return null;
      }
      case 'open_folder':
        await this.delay(30);
        return null;
      default:
        // The launcher's command channel refuses unknown commands with a plain text.
        throw `command ${name} not found`;
    }
  }

  // ---- check and update ------------------------------------------------------

  private async check(full: boolean): Promise<CheckResult> {
    const sim = this.begin();
    try {
      this.emit('progress', { phase: 'manifest', done: 0, total: 0, filesDone: 1, filesTotal: 3, speed: 0, eta: null });
      await this.step(sim, 3);
      if (this.state === 'erro') throw fail('signature', 'manifest.zev');
      if (this.state === 'offline') return sampleStatus('offline');
      const files = full ? 31_207 : 420;
      const total = full ? 4_831_838_208 : 96_468_992;
      const steps = full ? 25 : 8;
      for (let i = 1; i <= steps; i++) {
        await this.step(sim, 1);
        this.emit('progress', {
          phase: 'scan',
          done: Math.round((total * i) / steps),
          total,
          filesDone: Math.round((files * i) / steps),
          filesTotal: files,
          speed: 480 * 1024 * 1024,
          eta: Math.ceil(((steps - i) * TICK_MS) / 1000),
        });
      }
      return sampleStatus(this.state);
    } finally {
      this.end(sim);
    }
  }

  private async update(): Promise<CheckResult> {
    if (this.state !== 'update' && this.state !== 'install') throw fail('busy', '');
    const plan = sampleStatus(this.state);
    const sim = this.begin();
    try {
      const total = plan.downloadBytes;
      const files = plan.files;
      const steps = this.state === 'install' ? 80 : 45;
      for (let i = 1; i <= steps; i++) {
        await this.step(sim, 1);
        const done = Math.min(total, Math.round((total * i) / steps));
        const speed = total / ((steps * TICK_MS) / 1000);
        this.emit('progress', {
          phase: 'download',
          done,
          total,
          filesDone: Math.round((files * i) / steps),
          filesTotal: files,
          speed,
          eta: Math.ceil((total - done) / speed),
        });
      }
      this.emit('progress', { phase: 'finish', done: 1, total: 1, filesDone: 0, filesTotal: 0, speed: 0, eta: null });
      await this.step(sim, 2);
      this.state = 'ready';
      return sampleStatus('ready');
    } finally {
      this.end(sim);
    }
  }

  private begin(): Sim {
    if (this.sim) throw fail('busy', '');
    this.sim = { cancelled: false };
    return this.sim;
  }

  private end(sim: Sim): void {
    if (this.sim === sim) this.sim = null;
  }

  private async step(sim: Sim, ticks: number): Promise<void> {
    await this.delay(TICK_MS * ticks);
    if (sim.cancelled) throw fail('cancelled', '');
  }

  // ---- accounts --------------------------------------------------------------

  private saveAccount(v: ContaEdit): ContaView {
    const login = v.conta.trim();
    if (!login) throw fail('login-empty');
    if (/\s/.test(login)) throw fail('login-account');
    const clash = this.accounts.find((c) => c.conta.toLowerCase() === login.toLowerCase() && c.id !== v.id);
    if (clash) throw fail('conta-repetida', login);
    // Only whether a password exists is kept: the stand-in never holds the text.
    const newPassword = typeof v.senha === 'string' && v.senha !== '';
    let saved: ContaView;
    if (v.id === null) {
      if (this.accounts.length >= MAX_ACCOUNTS) throw fail('contas-cheias', String(MAX_ACCOUNTS));
      saved = {
        id: `m${this.nextId++}`,
        apelido: v.apelido.trim() || login,
        conta: login,
        principal: v.principal || this.accounts.length === 0,
        perfil: v.perfil === 'leve' ? 'leve' : 'normal',
        reabrir: v.reabrir,
        marcada: false,
        senhaErrada: false,
        temSenha: newPassword,
      };
      this.accounts.push(saved);
    } else {
      const old = this.accounts.find((c) => c.id === v.id);
      if (!old) throw fail('conta-sumiu', v.id);
      saved = {
        ...old,
        apelido: v.apelido.trim() || login,
        conta: login,
        principal: v.principal,
        perfil: v.perfil === 'leve' ? 'leve' : 'normal',
        reabrir: v.reabrir,
        senhaErrada: newPassword ? false : old.senhaErrada,
        temSenha: newPassword ? true : old.temSenha,
      };
      this.accounts = this.accounts.map((c) => (c.id === saved.id ? saved : c));
    }
    if (saved.principal) this.accounts = this.accounts.map((c) => ({ ...c, principal: c.id === saved.id }));
    return { ...saved };
  }

  // ---- games -----------------------------------------------------------------

  private panel(): Painel {
    const memoriaJogos = this.jogos.reduce((s, j) => s + j.memoria, 0);
    return {
      jogos: this.jogos.map((j) => ({ ...j })),
      abertos: this.jogos.filter((j) => j.estado !== 'fila' && j.estado !== 'desistiu').length,
      limite: LIMIT,
      memoriaJogos,
      memoriaPc: 16 * GIB,
      cpuJogos: this.jogos.reduce((s, j) => s + j.cpu, 0),
    };
  }

  private seedGames(): void {
    const a = this.accounts[0];
    if (!a) return;
    this.jogos.push(newJogo(a.id, a.conta, a.apelido, 'jogo', {
      personagem: 'Maré Serena',
      nivel: 87,
      mapa: 'Porto Valdren',
      memoria: 1_288_490_188,
      cpu: 6.4,
    }));
  }

  private openGames(ids: string[], auto: boolean): number {
    if (this.state !== 'ready' && this.state !== 'offline') throw fail('busy', '');
    const wanted = ids
      .map((id) => this.accounts.find((c) => c.id === id))
      .filter((c): c is ContaView => c !== undefined && !this.jogos.some((j) => j.contaId === c.id));
    if (!auto) {
      const missing = wanted.filter((c) => !c.temSenha);
      if (missing.length > 0) throw fail('sem-senha', missing.map((c) => c.apelido).join(', '));
    }
    const room = LIMIT - this.jogos.length;
    if (wanted.length > 0 && room <= 0) throw fail('limite', String(LIMIT));
    const queued = wanted.slice(0, room);
    for (const c of queued) this.jogos.push(newJogo(c.id, c.conta, c.apelido, 'fila'));
    this.changed();
    queued.forEach((c, i) => this.runGame(c.id, i * 1500));
    return queued.length;
  }

  private openLogin(conta: string, senha: string, lembrar: boolean): null {
    const login = conta.trim();
    if (!login || !senha) throw fail('login-empty');
    if (/\s/.test(login)) throw fail('login-account');
    if (this.state !== 'ready' && this.state !== 'offline') throw fail('busy', '');
    let id = `login-${login}`;
    let apelido = login;
    if (lembrar) {
      const saved = this.saveAccount({ id: null, apelido: login, conta: login, senha, perfil: 'normal', reabrir: false, principal: false });
      id = saved.id;
      apelido = saved.apelido;
    }
    if (this.jogos.length >= LIMIT) throw fail('limite', String(LIMIT));
    this.jogos.push(newJogo(id, login, apelido, 'fila'));
    this.changed();
    this.runGame(id, 0);
    return null;
  }

  private runGame(id: string, wait: number): void {
    const plan: [number, Partial<Jogo>][] = [
      [wait + 600, { estado: 'abrindo', memoria: 210_000_000, cpu: 18 }],
      [wait + 2600, { estado: 'selecao', memoria: 640_000_000, cpu: 9.5 }],
      [wait + 6000, { estado: 'jogo', personagem: 'Corsária', nivel: 42, mapa: 'Baía das Brumas', memoria: 1_100_000_000, cpu: 7.2 }],
    ];
    for (const [at, change] of plan) this.later(at, () => this.setGame(id, change));
  }

  private setGame(id: string, change: Partial<Jogo>): void {
    const j = this.jogos.find((x) => x.contaId === id);
    if (!j) return;
    Object.assign(j, change);
    this.changed();
  }

  private closeGame(id: string): void {
    const j = this.jogos.find((x) => x.contaId === id);
    if (!j) return;
    this.jogos = this.jogos.filter((x) => x !== j);
    this.changed();
    this.emit('jogo-fim', { contaId: id, apelido: j.apelido, codigo: 0, texto: '', reabre: false });
  }

  private changed(): void {
    this.emit('jogos', this.panel());
  }

  // ---- reports ---------------------------------------------------------------

  private async reportLag() {
    await this.delay(900);
    const now = Date.now();
    const left = Math.ceil((this.lastLag + 60_000 * this.scale - now) / 1000);
    if (this.lastLag && left > 0) throw fail('lag-wait', String(left));
    this.lastLag = now;
    const running = this.jogos.some((j) => j.estado === 'jogo' || j.estado === 'selecao');
    return { relato: 48_213, temLog: running, jogoAberto: running };
  }

  // ---- plumbing ----------------------------------------------------------------

  private emit<K extends EventName>(name: K, payload: EventPayloads[K]): void {
    for (const h of [...(this.handlers.get(name) ?? [])]) {
      try {
        (h as (p: EventPayloads[K]) => void)(structuredClone(payload));
      } catch (e) {
        console.error(e);
      }
    }
  }

  private later(ms: number, fn: () => void): void {
    const t = setTimeout(() => {
      this.timers.delete(t);
      fn();
    }, ms * this.scale);
    this.timers.add(t);
  }

  private delay(ms: number): Promise<void> {
    return new Promise((resolve) => this.later(ms, resolve));
  }
}

let shared: MockBackend | null = null;

/** The page's one stand-in, made on first use from the page address. */
export function mockBackend(): MockBackend {
  if (!shared) {
    const params = typeof location === 'undefined' ? new URLSearchParams() : new URLSearchParams(location.search);
    shared = new MockBackend({ params });
  }
  return shared;
}
