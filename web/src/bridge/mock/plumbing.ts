// What the stand-in's parts share: the launcher's events, and timers that
// the stand-in stops as one on dispose.
import type { EventName, EventPayloads, PageError } from '../types';

/** One command's stand-in answer. */
export type Command = (args: Record<string, unknown>) => Promise<unknown>;

/** A part's commands by name, as the launcher's command tables hold them. */
export type Commands = Record<string, Command>;

export interface Plumbing {
  /** Multiplies every delay; tests pass a small value. */
  readonly scale: number;
  emit<K extends EventName>(name: K, payload: EventPayloads[K]): void;
  later(ms: number, fn: () => void): void;
  delay(ms: number): Promise<void>;
}

export const fail = (code: string, detail = ''): PageError => ({ code, detail });
