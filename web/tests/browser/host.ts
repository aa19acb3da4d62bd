// The launcher window's bridge played by a host program: every command the
// page invokes goes to the program as one JSON line on its standard input,
// and every line it writes on standard output (answers, events, window
// operations) comes back to the page.
import { spawn, type ChildProcessWithoutNullStreams } from 'node:child_process';
import { createInterface } from 'node:readline';
import type { BrowserContext } from 'playwright-core';

// Installed in the page before its script runs; the binding answers with an
// envelope, which the bridge turns into a resolve or a reject.
const HOST_BRIDGE = `
  (() => {
    const listeners = {};
    let next = 1;
    window.__zevHostWindow = [];
    window.__zevHostEvent = (name, payload) => {
      for (const h of Object.values(listeners[name] || {})) h(payload);
    };
    window.__ZEV_BRIDGE__ = {
      label: 'main',
      invoke(command, args) {
        return window.__zevHostInvoke(command, args).then((r) => {
          if ('ok' in r) return r.ok;
          if ('err' in r) throw r.err;
          throw r.refused;
        });
      },
      listen(event, handler) {
        const id = next++;
        (listeners[event] = listeners[event] || {})[id] = handler;
        return Promise.resolve(id);
      },
      unlisten(event, id) {
        if (listeners[event]) delete listeners[event][id];
        return Promise.resolve();
      },
      window(op, args) {
        window.__zevHostWindow.push([op, args ?? null]);
        return Promise.resolve();
      },
    };
  })();
`;

type Envelope = { ok: unknown } | { err: unknown } | { refused: string };

export interface HostLine {
  id?: number;
  ok?: unknown;
  err?: unknown;
  refused?: string;
  unhandled?: string;
  event?: string;
  payload?: unknown;
  window?: string;
  exit?: number;
}

export interface Host {
  /** Every line the host wrote, parsed, in order. */
  lines: HostLine[];
  /** Every command the page sent, in order. */
  sent: { cmd: string; args: unknown }[];
  /** Waits until a line satisfies the test (at most `ms`). */
  waitLine: (test: (l: HostLine) => boolean, ms?: number) => Promise<HostLine>;
  /** Ends the input, waits for the host to finish (a few seconds at most), then stops it. */
  close: () => Promise<number | null>;
}

/** Starts the host (an argument vector, no shell) and lets every page of the context talk to it. */
export async function attachHost(context: BrowserContext, argv: string[], env: NodeJS.ProcessEnv = process.env): Promise<Host> {
  const child: ChildProcessWithoutNullStreams = spawn(argv[0]!, argv.slice(1), { stdio: ['pipe', 'pipe', 'pipe'], env });
  const exited = new Promise<number | null>((resolve) => child.once('exit', (code) => resolve(code)));
  child.stderr.on('data', () => {});
  const pending = new Map<number, (e: Envelope) => void>();
  const lines: HostLine[] = [];
  const sent: Host['sent'] = [];
  const waiters = new Set<() => void>();
  let nextId = 1;

  createInterface({ input: child.stdout }).on('line', (text) => {
    let line: HostLine;
    try {
      line = JSON.parse(text) as HostLine;
    } catch {
      return;
    }
    lines.push(line);
    waiters.forEach((w) => w());
    if (typeof line.id === 'number' && pending.has(line.id)) {
      const resolve = pending.get(line.id)!;
      pending.delete(line.id);
      if ('ok' in line) resolve({ ok: line.ok ?? null });
      else if ('err' in line) resolve({ err: line.err });
      else if ('refused' in line) resolve({ refused: String(line.refused) });
      // the window's command channel refuses a name it does not know with a plain text
      else resolve({ refused: `command ${line.unhandled ?? '?'} not found` });
      return;
    }
    if (typeof line.event === 'string') {
      for (const page of context.pages()) {
        page.evaluate(([n, p]) => (window as unknown as { __zevHostEvent: (n: string, p: unknown) => void }).__zevHostEvent(n as string, p), [line.event, line.payload] as const).catch(() => {});
      }
    }
  });

  await context.exposeBinding('__zevHostInvoke', (_source, cmd: string, args: unknown) => {
    const id = nextId++;
    sent.push({ cmd, args });
    return new Promise<Envelope>((resolve) => {
      pending.set(id, resolve);
      child.stdin.write(`${JSON.stringify({ id, cmd, args: args ?? {} })}\n`);
    });
  });
  await context.addInitScript(HOST_BRIDGE);

  const waitLine = (test: (l: HostLine) => boolean, ms = 30_000) =>
    new Promise<HostLine>((resolve, reject) => {
      const found = lines.find(test);
      if (found) return resolve(found);
      const check = () => {
        const f = lines.find(test);
        if (!f) return;
        waiters.delete(check);
        clearTimeout(timer);
        resolve(f);
      };
      const timer = setTimeout(() => {
        waiters.delete(check);
        reject(new Error('host line not seen in time'));
      }, ms);
      waiters.add(check);
    });

  return {
    lines,
    sent,
    waitLine,
    close: async () => {
      child.stdin.end();
      const timer = setTimeout(() => {
        if (child.exitCode === null && child.pid) process.kill(child.pid, 'SIGKILL');
      }, 5_000);
      const code = await exited;
      clearTimeout(timer);
      return code;
    },
  };
}
