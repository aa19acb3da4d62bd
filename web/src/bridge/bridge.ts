import { checkEvent } from './checks';
import { findBridge, type LauncherBridge, type WindowOp } from './launcher';
import { mockBackend } from './mock/MockBackend';
import type { EventName, EventPayloads, PageError, ProgressInfo } from './types';

// Decided once, when the script loads: the launcher injects its bridge first.
const bridge: LauncherBridge | null = typeof window === 'undefined' ? null : findBridge(window);

export const insideLauncher = bridge !== null;

export function launcherBridge(): LauncherBridge | null {
  return bridge;
}

export function invokeCommand<T>(name: string, args: Record<string, unknown> = {}): Promise<T> {
  if (bridge) return bridge.invoke(name, args) as Promise<T>;
  return mockBackend().call(name, args) as Promise<T>;
}

export type Unlisten = () => void;

export async function listenEvent<K extends EventName>(
  name: K,
  handler: (payload: EventPayloads[K]) => void,
): Promise<Unlisten> {
  // a payload the handlers cannot read is dropped or repaired here, once for every screen
  const read = (payload: unknown) => {
    const p = checkEvent(name, payload);
    if (p !== null) handler(p);
  };
  if (!bridge) return mockBackend().on(name, read);
  const b = bridge;
  let live = true;
  const id = await b.listen(name, (payload) => {
    if (live) read(payload);
  });
  return () => {
    if (!live) return;
    live = false;
    b.unlisten(name, id).catch(() => {});
  };
}

export function listenProgress(handler: (p: ProgressInfo) => void): Promise<Unlisten> {
  if (!bridge) return mockBackend().onProgress(handler);
  return listenEvent('progress', handler);
}

/** Turns any rejection into the page's error record. */
export function toPageError(value: unknown): PageError {
  if (typeof value === 'object' && value !== null && 'code' in value) return value as PageError;
  let detail: string;
  if (value instanceof Error) detail = value.message;
  else if (typeof value === 'string') detail = value;
  else {
    try {
      detail = JSON.stringify(value) ?? String(value);
    } catch {
      detail = String(value);
    }
  }
  return { code: 'unknown', detail };
}

function windowOp(op: WindowOp, args?: Record<string, unknown>): Promise<void> {
  return bridge ? bridge.window(op, args) : Promise.resolve();
}

export function minimizeWindow(): void {
  windowOp('minimize').catch(() => {});
}

export function closeWindow(): void {
  if (bridge) windowOp('close').catch(() => {});
  else window.close();
}

export function startDragging(): void {
  windowOp('startDragging').catch(() => {});
}

export function toggleMaximize(): void {
  windowOp('toggleMaximize').catch(() => {});
}

export { windowOp };
