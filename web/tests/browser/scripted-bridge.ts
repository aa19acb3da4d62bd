// A stand-in for the launcher's bridge, put into the page before it loads:
// commands answer from the table (a list is used in turn, its last entry kept),
// unlisted ones never answer; every call is recorded and listeners are kept so
// that a test can send events.
import type { Opened } from './harness';

export type Reply = { ok: unknown } | { err: unknown } | 'never';
export type Answers = Record<string, Reply | Reply[]>;

export const scriptedBridge = (answers: Answers) => `
  window.__calls = [];
  window.__handlers = {};
  const answers = ${JSON.stringify(answers)};
  const used = {};
  window.__emit = (event, payload) => (window.__handlers[event] || []).forEach((h) => h(payload));
  window.__ZEV_BRIDGE__ = {
    label: 'main',
    invoke(command, args) {
      window.__calls.push([command, args]);
      let a = answers[command];
      if (Array.isArray(a)) { const i = used[command] = (used[command] ?? -1) + 1; a = a[Math.min(i, a.length - 1)]; }
      if (a === undefined || a === 'never') return new Promise(() => {});
      return 'ok' in a ? Promise.resolve(a.ok) : Promise.reject(a.err);
    },
    listen(event, handler) {
      (window.__handlers[event] = window.__handlers[event] || []).push(handler);
      return Promise.resolve(1);
    },
    unlisten() { return Promise.resolve(); },
    window() { return Promise.resolve(); },
  };
`;

/** The calls the page made so far, as [command, args]. */
export const recordedCalls = <C extends [string, unknown]>(o: Opened): Promise<C[]> =>
  o.page.evaluate(() => (window as unknown as { __calls: C[] }).__calls);

/** Sends an event to the page's listeners. */
export const emit = (o: Opened, event: string, payload: unknown) =>
  o.page.evaluate(([e, p]) => (window as unknown as { __emit: (e: string, p: unknown) => void }).__emit(e as string, p), [event, payload] as const);

/** A check that found the game installed and current. */
export const readyStatus = {
  state: 'ready',
  localVersion: '2026.12.18',
  remoteVersion: '2026.12.18',
  files: 0,
  downloadBytes: 0,
  writeBytes: 0,
  clientBytes: 0,
  installed: true,
  freeBytes: null,
  folderNotEmpty: false,
  root: '/jogo',
  error: null,
  tweaks: [] as unknown[],
};
