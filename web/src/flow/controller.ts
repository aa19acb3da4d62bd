// The page's update and play flow: the phase machine, the one guard over
// checks and updates, the launch rules and the reactions to the launcher's
// events. Plain TypeScript with its commands, clock and screen passed in, so
// the same code runs in the page and in the unit tables.
import type { Api } from '../bridge/api';
import type {
  CheckResult,
  ContaView,
  EventName,
  EventPayloads,
  JogoErroPayload,
  JogoFimPayload,
  PageError,
  Painel,
  Prefs,
  ProgressInfo,
} from '../bridge/types';
import { onJogoErro, onJogoFim, playTarget, type AccountsMessage, type LoginError } from './accounts';
import type { DialogRequest, DialogTab } from './editor';
import { FRESH_CHECK_MS, LAUNCHED_MS, largestPreset, phaseForCheck, primaryAction, scrubSecret, type PagePhase } from './rules';

export type FlowApi = Pick<
  typeof Api,
  | 'check'
  | 'update'
  | 'cancel'
  | 'getPrefs'
  | 'setPrefs'
  | 'getGameSettings'
  | 'setGameSettings'
  | 'contasListar'
  | 'contasMarcar'
  | 'jogosPainel'
  | 'jogosAbrir'
  | 'jogoAbrirLogin'
  | 'jogoMostrar'
  | 'jogoAguardar'
>;

export type Listen = <K extends EventName>(name: K, handler: (payload: EventPayloads[K]) => void) => Promise<() => void>;

export interface FlowDeps {
  api: FlowApi;
  toPageError: (value: unknown) => PageError;
  now?: () => number;
  later?: (fn: () => void, ms: number) => void;
  language: () => string;
  screen?: () => { width: number; height: number };
  /** The preferences the page keeps after the flow saved new ones. */
  keepPrefs?: (p: Prefs) => void;
  /** Asks for pending crash reports to be sent (the crash notice). */
  crashCheck?: () => void;
}

export interface LoginForm {
  text: string;
  password: string;
  remember: boolean;
  error: LoginError | null;
}

export interface FlowState {
  phase: PagePhase;
  status: CheckResult | null;
  progress: ProgressInfo | null;
  error: PageError | null;
  installDialogOpen: boolean;
  installShown: boolean;
  launched: boolean;
  accounts: ContaView[];
  panel: Painel | null;
  message: AccountsMessage | null;
  login: LoginForm;
  /** A request to focus a login field; the number changes with every request. */
  focus: { field: 'login' | 'password'; seq: number } | null;
  dialog: DialogRequest | null;
}

const noop = () => {};

export class PlayFlow {
  private s: FlowState = {
    phase: 'checking',
    status: null,
    progress: null,
    error: null,
    installDialogOpen: false,
    installShown: false,
    launched: false,
    accounts: [],
    panel: null,
    message: null,
    login: { text: '', password: '', remember: true, error: null },
    focus: null,
    dialog: null,
  };
  private readonly listeners = new Set<() => void>();
  private guard = false;
  private lastGoodCheck = 0;
  private launchSeq = 0;
  private focusSeq = 0;
  private readonly api: FlowApi;
  private readonly now: () => number;
  private readonly later: (fn: () => void, ms: number) => void;

  constructor(private readonly deps: FlowDeps) {
    this.api = deps.api;
    this.now = deps.now ?? Date.now;
    this.later = deps.later ?? ((fn, ms) => void setTimeout(fn, ms));
  }

  get state(): FlowState {
    return this.s;
  }

  get busy(): boolean {
    return this.guard;
  }

  subscribe = (fn: () => void): (() => void) => {
    this.listeners.add(fn);
    return () => this.listeners.delete(fn);
  };

  getSnapshot = (): FlowState => this.s;

  private set(patch: Partial<FlowState>): void {
    this.s = { ...this.s, ...patch };
    for (const l of [...this.listeners]) l();
  }

  private setLogin(patch: Partial<LoginForm>): void {
    this.set({ login: { ...this.s.login, ...patch } });
  }

  private err(value: unknown): PageError {
    return this.deps.toPageError(value);
  }

  // ---- start-up and events -----------------------------------------------------

  /** Subscribes to the launcher's events; resolves with one operation that ends them all. */
  async listen(listen: Listen): Promise<() => void> {
    const subs = [
      listen('progress', (p) => this.set({ progress: p })),
      listen('jogos', (p) => this.set({ panel: p })),
      listen('jogo-fim', (p) => this.onJogoFim(p)),
      listen('jogo-erro', (p) => this.onJogoErro(p)),
      listen('reabrir', (p) => void this.onReabrir(p.contaId)),
    ];
    const offs = await Promise.all(subs.map((s) => s.catch(() => noop)));
    return () => offs.forEach((off) => off());
  }

  /** After the launcher's info and preferences: accounts, panel, then the first check. */
  async boot(): Promise<void> {
    await this.reloadAccounts();
    try {
      this.set({ panel: await this.api.jogosPainel() });
    } catch {
      // the next jogos event brings it
    }
    void this.runCheck(false);
    this.deps.crashCheck?.();
  }

  /** Resolves with the list now held (the old one when the launcher could not answer). */
  async reloadAccounts(): Promise<ContaView[]> {
    try {
      this.set({ accounts: await this.api.contasListar() });
    } catch {
      // keep the old list
    }
    return this.s.accounts;
  }

  onJogoFim(p: JogoFimPayload): void {
    this.deps.crashCheck?.();
    const r = onJogoFim(p, this.s.accounts);
    if (r.reloadAccounts) void this.reloadAccounts();
    if (r.loginError) {
      this.setLogin(r.clearPassword ? { error: r.loginError, password: '' } : { error: r.loginError });
      if (r.clearPassword) this.later(() => this.requestFocus('password'), 50);
    }
    if (r.message) this.set({ message: r.message });
  }

  onJogoErro(p: JogoErroPayload): void {
    const r = onJogoErro(p);
    if (r.reloadAccounts) void this.reloadAccounts();
    this.set({ message: r.message });
  }

  async onReabrir(id: string): Promise<void> {
    const ok = await this.openAccounts([id], true);
    if (!ok) await this.api.jogoAguardar(id).catch(noop);
  }

  // ---- checks and updates ----------------------------------------------------------

  async runCheck(full: boolean): Promise<void> {
    if (this.guard) return;
    this.guard = true;
    this.set({ phase: 'checking', error: null, progress: null });
    let state: string | null = null;
    try {
      const r = await this.api.check(full);
      if (r.state !== 'offline') this.lastGoodCheck = this.now();
      const phase = phaseForCheck(r.state);
      const patch: Partial<FlowState> = { status: r, phase };
      if (phase === 'offline') patch.error = r.error ?? null;
      if (phase === 'install' && !this.s.installShown) {
        patch.installShown = true;
        patch.installDialogOpen = true;
      }
      this.set(patch);
      state = phase;
    } catch (e) {
      this.set({ error: this.err(e), phase: 'error' });
    }
    this.guard = false;
    this.set({ progress: null });
    if (state === 'update') await this.runUpdate(false);
  }

  async runUpdate(firstInstall: boolean): Promise<boolean> {
    if (this.guard) return false;
    this.guard = true;
    this.set({ installDialogOpen: false, phase: 'updating', error: null, progress: null });
    try {
      const r = await this.api.update();
      this.lastGoodCheck = this.now();
      this.set({ status: r, phase: 'ready' });
      if (firstInstall) await this.videoPreset();
      return true;
    } catch (e) {
      const err = this.err(e);
      if (err.code === 'cancelled') this.set({ phase: 'paused' });
      else this.set({ error: err, phase: 'error' });
      return false;
    } finally {
      this.guard = false;
      this.set({ progress: null });
    }
  }

  /** At the first installation, a windowed game at the largest preset that fits the screen. */
  private async videoPreset(): Promise<void> {
    const prefs = await this.api.getPrefs();
    if (prefs.videoInit) return;
    const game = await this.api.getGameSettings();
    const scr = this.deps.screen?.() ?? { width: 1920, height: 1080 };
    await this.api.setGameSettings({ ...game, fullScreen: false, resolution: largestPreset(scr.width, scr.height) });
    const next = { ...prefs, videoInit: true };
    await this.api.setPrefs(next);
    this.deps.keepPrefs?.(next);
  }

  async checkBeforeLaunch(): Promise<boolean> {
    if (this.guard) return false;
    if (this.s.status?.state === 'offline' || this.now() - this.lastGoodCheck <= FRESH_CHECK_MS) return true;
    this.guard = true;
    this.set({ phase: 'checking', error: null });
    let answer: CheckResult | null = null;
    try {
      answer = await this.api.check(false);
      if (answer.state !== 'offline') this.lastGoodCheck = this.now();
      this.set({ status: answer });
    } catch {
      // a failed pre-launch check does not stop the launch
    }
    this.guard = false;
    this.set({ progress: null });
    if (answer?.state === 'restarting') {
      this.set({ phase: 'restarting' });
      return false;
    }
    if (answer?.state === 'update' || answer?.state === 'install') {
      if (!(await this.runUpdate(false))) return false;
      this.set({ phase: 'ready' });
      return true;
    }
    if (answer?.state === 'offline') this.set({ phase: 'offline', error: answer.error ?? null });
    else this.set({ phase: 'ready' });
    return true;
  }

  // ---- launching ---------------------------------------------------------------------

  private markLaunched(): void {
    const seq = ++this.launchSeq;
    this.set({ launched: true });
    this.later(() => {
      if (seq === this.launchSeq) this.set({ launched: false });
    }, LAUNCHED_MS);
  }

  private returnPhase(): PagePhase {
    return this.s.status?.state === 'offline' ? 'offline' : 'ready';
  }

  async openAccounts(ids: readonly string[], auto: boolean): Promise<boolean> {
    if (ids.length === 0) return false;
    if (!auto) {
      const lacking = this.s.accounts.find((c) => ids.includes(c.id) && !c.temSenha);
      if (lacking) {
        this.openDialog('contas', lacking.id);
        return false;
      }
    }
    if (!(await this.checkBeforeLaunch())) return false;
    // The status after the pre-launch check, so a check that just went offline is not shown as ready.
    const back = this.returnPhase();
    if (!auto) this.set({ phase: 'launching', error: null, message: null });
    try {
      await this.api.jogosAbrir([...ids], this.deps.language(), auto);
      if (!auto) this.markLaunched();
      return true;
    } catch (e) {
      const err = this.err(e);
      if (err.code === 'sem-senha') void this.reloadAccounts();
      if (!auto) this.set({ message: { kind: 'error', error: { code: err.code, detail: err.detail } } });
      return false;
    } finally {
      if (!auto) this.set({ phase: back });
    }
  }

  async startPlay(): Promise<void> {
    const target = playTarget(this.s.accounts, this.s.panel);
    if (target) {
      if (target.showOnly) await this.api.jogoMostrar(target.ids[0]!).catch(noop);
      else await this.openAccounts(target.ids, false);
      return;
    }
    const login = this.s.login.text.trim();
    const password = this.s.login.password;
    if (!login || !password) {
      this.setLogin({ error: { code: 'login-empty', detail: '' } });
      this.requestFocus(login ? 'password' : 'login');
      return;
    }
    if (!(await this.checkBeforeLaunch())) return;
    const back = this.returnPhase();
    this.set({ phase: 'launching', error: null });
    this.setLogin({ error: null });
    try {
      await this.api.jogoAbrirLogin(this.deps.language(), login, password, this.s.login.remember);
      this.setLogin({ password: '' });
      if (this.s.login.remember) await this.reloadAccounts();
      this.markLaunched();
      this.set({ phase: back });
    } catch (e) {
      const err = scrubSecret(this.err(e), password);
      if (err.code.startsWith('login-')) {
        this.setLogin({ error: { code: err.code, detail: err.detail } });
        this.set({ phase: back });
      } else {
        this.set({ error: err, phase: 'error' });
      }
    }
  }

  onPrimary = (): void => {
    switch (primaryAction(this.s.phase, this.s.status)) {
      case 'play':
        void this.startPlay();
        break;
      case 'check':
        void this.runCheck(false);
        break;
      case 'installDialog':
        this.set({ installDialogOpen: true });
        break;
      case 'update':
        void this.runUpdate(false);
        break;
      case 'none':
        break;
    }
  };

  onPause = (): void => {
    this.api.cancel().catch(noop);
  };

  closeInstall = (): void => this.set({ installDialogOpen: false });

  // ---- account screens ---------------------------------------------------------------

  setLoginText = (text: string): void => this.setLogin({ text, error: null });
  setPassword = (password: string): void => this.setLogin({ password, error: null });
  setRemember = (remember: boolean): void => this.setLogin({ remember });

  private requestFocus(field: 'login' | 'password'): void {
    this.set({ focus: { field, seq: ++this.focusSeq } });
  }

  toggleTick = (id: string, ticked: boolean): void => {
    const accounts = this.s.accounts.map((c) => (c.id === id ? { ...c, marcada: ticked } : c));
    this.set({ accounts, message: null });
    this.api.contasMarcar(accounts.filter((c) => c.marcada).map((c) => c.id)).catch(() => this.reloadAccounts());
  };

  showGame = (id: string): void => {
    this.api.jogoMostrar(id).catch(noop);
  };

  openDialog = (aba: DialogTab, conta: string | null): void => this.set({ dialog: { aba, conta } });
  closeDialog = (): void => this.set({ dialog: null });
}
