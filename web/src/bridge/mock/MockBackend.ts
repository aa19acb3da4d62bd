// Stand-in for the launcher when the page runs in an ordinary browser: every
// command is answered from sample data after a short delay, what the page
// saves is kept for the page's life, and check, update and game opening are
// simulated on timers with the launcher's events. Each part of the launcher
// has its own module here, as its commands have on the launcher's side.
import type { EventName, EventPayloads, ProgressInfo } from '../types';
import { AccountsMock } from './accounts';
import { GamesMock } from './games';
import { LauncherMock } from './launcher';
import { PatcherMock } from './patcher';
import type { Command, Commands, Plumbing } from './plumbing';
import { ReportsMock } from './reports';
import { SettingsMock } from './settings';
import { WindowsMock } from './windows';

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

const STATES = ['ready', 'update', 'install', 'offline', 'restarting', 'erro'] as const;

type Handler = (payload: never) => void;

export class MockBackend {
  private readonly scale: number;
  private readonly params: URLSearchParams;
  private readonly handlers = new Map<string, Set<Handler>>();
  private timers = new Set<ReturnType<typeof setTimeout>>();
  private readonly io: Plumbing;
  // The parts are held as fields so that what they keep stays in plain view
  // of the stand-in (a test reads it all for password text).
  private readonly parts: readonly { commands(): Commands }[];
  // A map, so that a name like "constructor" is no command.
  private readonly commands = new Map<string, Command>();

  constructor(options: MockOptions = {}) {
    this.params = options.params ?? new URLSearchParams();
    this.scale = options.timeScale ?? 1;
    this.io = {
      scale: this.scale,
      emit: (name, payload) => this.emit(name, payload),
      later: (ms, fn) => this.later(ms, fn),
      delay: (ms) => this.delay(ms),
    };
    const opener = options.openUrl ?? ((url) => window.open(url, '_blank', 'noopener,noreferrer'));
    const estado = this.params.get('estado');
    const demo = () => this.params.get('contas') === 'demo';
    const patcher = new PatcherMock(this.io, STATES.find((s) => s === estado) ?? 'update');
    const accounts = new AccountsMock(this.io, demo());
    const games = new GamesMock(this.io, patcher, accounts, demo());
    this.parts = [
      new LauncherMock(this.io, patcher, opener),
      patcher,
      new SettingsMock(this.io, this.params.get('lang')),
      accounts,
      games,
      new WindowsMock(this.io, games),
      new ReportsMock(this.io, games, demo),
    ];
    for (const part of this.parts) {
      for (const [name, command] of Object.entries(part.commands())) {
        if (this.commands.has(name)) throw new Error(`two stand-ins answer ${name}`);
        this.commands.set(name, command);
      }
    }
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
    const command = this.commands.get(name);
    // The launcher's command channel refuses unknown commands with a plain text.
    if (!command) throw `command ${name} not found`;
    return command(args);
  }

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
