// The object that the launcher window injects before the page's script runs.
// An ordinary browser has none, and the page then talks to MockBackend.

export type WindowOp =
  | 'setSize'
  | 'center'
  | 'show'
  | 'setFocus'
  | 'minimize'
  | 'close'
  | 'startDragging'
  | 'toggleMaximize';

export interface LauncherBridge {
  /** Label of the window the page lives in (always "main"). */
  readonly label: string;
  /** Runs a launcher command; rejects with its error record, or with a plain text refusal. */
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
  /** Subscribes to an event sent to any target; resolves with the listener's id. */
  listen(event: string, handler: (payload: unknown) => void): Promise<number>;
  unlisten(event: string, id: number): Promise<void>;
  /** A window operation on the page's own window (setSize takes {width, height} in logical pixels). */
  window(op: WindowOp, args?: Record<string, unknown>): Promise<void>;
}

export const BRIDGE_GLOBAL = '__ZEV_BRIDGE__';

/** Attribute that marks the elements by which the window can be moved. */
export const DRAG_ATTRIBUTE = 'data-drag-region';

export function findBridge(scope: object): LauncherBridge | null {
  const value = (scope as Record<string, unknown>)[BRIDGE_GLOBAL];
  return typeof value === 'object' && value !== null ? (value as LauncherBridge) : null;
}
