// Small rules of the update and play flow, kept free of React so tables can test them.
import type { CheckResult, CheckState, PageError } from '../bridge/types';

export type PagePhase =
  | 'checking'
  | 'updating'
  | 'ready'
  | 'launching'
  | 'update'
  | 'install'
  | 'offline'
  | 'paused'
  | 'restarting'
  | 'error';

/** The phase a finished check leads to. */
export function phaseForCheck(state: CheckState | string): PagePhase {
  switch (state) {
    case 'restarting':
    case 'ready':
    case 'offline':
    case 'install':
      return state;
    default:
      return 'update';
  }
}

export type PrimaryAction = 'play' | 'check' | 'installDialog' | 'update' | 'none';

/** What the big button does in each phase. */
export function primaryAction(phase: PagePhase, status: CheckResult | null): PrimaryAction {
  switch (phase) {
    case 'ready':
      return 'play';
    case 'offline':
      return status?.installed ? 'play' : 'check';
    case 'install':
      return 'installDialog';
    case 'update':
      return 'update';
    case 'paused':
    case 'error':
      return 'check';
    default:
      return 'none';
  }
}

/** The launcher checks again before writing, with the same margin. */
export const SPACE_MARGIN = 268_435_456;

export function shortOfSpace(r: Pick<CheckResult, 'freeBytes' | 'writeBytes'>): boolean {
  return r.freeBytes !== null && r.freeBytes !== undefined && r.freeBytes < r.writeBytes + SPACE_MARGIN;
}

/** The game's video presets, by their `resolution` index. */
export const VIDEO_PRESETS: readonly (readonly [number, number])[] = [
  [800, 600],
  [1152, 648],
  [1280, 720],
  [1366, 768],
  [1600, 900],
  [1920, 1080],
];

/** The largest preset that fits the screen's work area with room for the window frame and task bar. */
export function largestPreset(width: number, height: number): number {
  let best = 0;
  VIDEO_PRESETS.forEach(([w, h], i) => {
    if (w <= width - 40 && h <= height - 60) best = i;
  });
  return best;
}

/** Since a pre-launch check counts as fresh for this long, Play does not check again. */
export const FRESH_CHECK_MS = 60_000;
export const LAUNCHED_MS = 8_000;

/**
 * Removes a secret the player typed from an error's detail before the page
 * shows it: a refusal of the command channel may quote the arguments it could
 * not decode.
 */
export function scrubSecret(error: PageError, secret: string): PageError {
  if (!secret || typeof error.detail !== 'string') return error;
  let detail = error.detail;
  const forms = [secret, JSON.stringify(secret).slice(1, -1)];
  for (const form of forms) if (form) detail = detail.split(form).join('•••');
  return detail === error.detail ? error : { ...error, detail };
}
