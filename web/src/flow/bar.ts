// What the bottom bar shows, derived from the flow's values alone.
import type { CheckResult, LauncherInfo, PageError, ProgressInfo } from '../bridge/types';
import { fillText, formatBytes, formatDuration, type Texts } from '../i18n';
import type { PagePhase } from './rules';

export interface BarInput {
  phase: PagePhase;
  progress: ProgressInfo | null;
  result: CheckResult | null;
  error: PageError | null;
  launched: boolean;
  info: LauncherInfo | null;
  installing: boolean;
  playSub: string | null;
}

export type Tone = 'ok' | 'warn' | 'err' | null;
export type ButtonIcon = 'refresh' | 'download' | 'play';
export type FillMode = 'idle' | 'active' | 'indeterminate';

export interface BarView {
  title: string;
  tone: Tone;
  detail: string;
  detailTitle: string | null;
  pause: boolean;
  button: { icon: ButtonIcon; label: string; enabled: boolean; spinning: boolean };
  /** moving: the work goes on, so the active fill's stripes run. */
  fill: { width: number; mode: FillMode; moving: boolean };
  sub: string | null;
  launcher: string | null;
  repairEnabled: boolean;
}

export const DETAIL_SEPARATOR = '  \u00b7  ';

function own(table: object, key: string): string | null {
  const v = Object.prototype.hasOwnProperty.call(table, key) ? (table as Record<string, unknown>)[key] : undefined;
  return typeof v === 'string' ? v : null;
}

export function percentOf(progress: ProgressInfo | null): number | null {
  if (!progress || !(progress.total > 0)) return null;
  return Math.min(100, (progress.done / progress.total) * 100);
}

/** The offline reason: the `net` text of the error's reason, else the network text. */
export function offlineReason(error: PageError | null, texts: Texts): string {
  const reason = error?.reason;
  const text = reason ? own(texts.net, reason) : null;
  if (text === null) return texts.errors.network;
  return fillText(text, { http: error?.http ?? '' });
}

/**
 * The heading of a failed check or update: an error that names a network
 * reason (or carries an HTTP status) is headed by that reason's own text, so a
 * file the server lacks does not blame the player's internet; any other error
 * by its code's text.
 */
export function errorHeading(error: PageError | null, texts: Texts): string {
  if (!error) return texts.errors.unknown;
  const reason = error.reason ? own(texts.net, error.reason) : null;
  const http = typeof error.http === 'number' ? error.http : null;
  if (reason !== null) return fillText(reason, { http: http ?? '' });
  if (http !== null) return fillText(texts.net.http, { http });
  return own(texts.errors, error.code) ?? texts.errors.unknown;
}

function manifestParts(p: ProgressInfo, texts: Texts, code: string): string[] {
  const parts: string[] = [];
  if (p.done > 0) parts.push(fillText(texts.status.list, { done: formatBytes(p.done, code) }));
  if (p.filesDone > 1) parts.push(fillText(texts.status.retry, { n: p.filesDone, total: p.filesTotal }));
  return parts;
}

function downloadParts(p: ProgressInfo, texts: Texts, code: string): string[] {
  const parts = [fillText(texts.progress.of, { done: formatBytes(p.done, code), total: formatBytes(p.total, code) })];
  if (p.speed !== null && p.speed !== undefined && p.speed > 1024) {
    parts.push(fillText(texts.progress.speed, { speed: formatBytes(p.speed, code) }));
  }
  if (p.eta !== null && p.eta !== undefined && p.eta > 0) parts.push(fillText(texts.progress.eta, { eta: formatDuration(p.eta, texts) }));
  return parts;
}

export function barView(input: BarInput, texts: Texts, code: string): BarView {
  const { phase, progress, result, error } = input;
  const pphase = progress?.phase ?? null;
  const percent = percentOf(progress);
  const installed = result?.installed === true;
  const count = (n: number) => new Intl.NumberFormat(code).format(n);

  let title = '';
  let detail = '';
  let tone: Tone = null;
  let detailTitle: string | null = null;
  switch (phase) {
    case 'checking':
      if (pphase === 'self-update') title = texts.status.selfUpdate;
      else if (pphase === 'scan' && progress) {
        title = texts.status.scanning;
        detail = fillText(texts.progress.files, { done: count(progress.filesDone), total: count(progress.filesTotal) });
      } else {
        title = texts.status.connecting;
        if (pphase === 'manifest' && progress) detail = manifestParts(progress, texts, code).join(DETAIL_SEPARATOR);
      }
      break;
    case 'updating':
      title = pphase === 'finish' ? texts.status.finishing : input.installing ? texts.status.installing : texts.status.downloading;
      if (pphase === 'download' && progress && progress.total > 0) detail = downloadParts(progress, texts, code).join(DETAIL_SEPARATOR);
      break;
    case 'ready':
      title = input.launched ? texts.status.launched : texts.status.ready;
      if (result?.localVersion) detail = fillText(texts.footer.client, { v: result.localVersion });
      tone = 'ok';
      break;
    case 'launching':
      title = texts.status.launching;
      tone = 'ok';
      break;
    case 'update':
      title = fillText(texts.status.update, { size: formatBytes(result?.downloadBytes ?? 0, code) });
      break;
    case 'install':
      title = texts.status.install;
      detail = fillText(texts.status.installSize, { size: formatBytes(result?.downloadBytes ?? 0, code) });
      tone = 'warn';
      break;
    case 'offline': {
      title = texts.status.offline;
      const reason = offlineReason(error, texts);
      detail = installed ? texts.status.offlinePlay : reason;
      const tip = [installed ? reason : '', error?.detail ?? ''].filter((t) => t !== '');
      detailTitle = tip.length > 0 ? tip.join('\n\n') : null;
      tone = 'warn';
      break;
    }
    case 'paused':
      title = texts.status.paused;
      tone = 'warn';
      break;
    case 'restarting':
      title = texts.status.restarting;
      break;
    case 'error':
      title = errorHeading(error, texts);
      detail = error?.detail ?? '';
      detailTitle = detail !== '' ? detail : null;
      tone = 'err';
      break;
  }

  let button: BarView['button'];
  switch (phase) {
    case 'checking':
    case 'restarting':
      button = { icon: 'refresh', label: texts.button.checking, enabled: false, spinning: true };
      break;
    case 'updating':
      button = {
        icon: 'download',
        label: pphase === 'download' && percent !== null ? `${Math.floor(percent)}%` : texts.button.updating,
        enabled: false,
        spinning: false,
      };
      break;
    case 'launching':
      button = { icon: 'play', label: texts.button.opening, enabled: false, spinning: false };
      break;
    case 'install':
      button = { icon: 'download', label: texts.button.install, enabled: true, spinning: false };
      break;
    case 'update':
      button = { icon: 'download', label: texts.button.update, enabled: true, spinning: false };
      break;
    case 'paused':
      button = { icon: 'download', label: texts.button.resume, enabled: true, spinning: false };
      break;
    case 'error':
      button = { icon: 'refresh', label: texts.button.retry, enabled: true, spinning: false };
      break;
    case 'offline':
      button = installed
        ? { icon: 'play', label: texts.button.play, enabled: true, spinning: false }
        : { icon: 'refresh', label: texts.button.retry, enabled: true, spinning: false };
      break;
    case 'ready':
      button = { icon: 'play', label: texts.button.play, enabled: true, spinning: false };
      break;
  }

  const determinate = phase === 'updating' || phase === 'paused' || (phase === 'checking' && pphase === 'scan');
  const indeterminate = (phase === 'checking' && pphase !== 'scan') || (phase === 'updating' && percent === null);
  const mode: FillMode = indeterminate ? 'indeterminate' : determinate ? 'active' : 'idle';
  const width = determinate && percent !== null ? percent : phase === 'ready' || phase === 'launching' ? 100 : 0;

  const showSub = phase === 'ready' || (phase === 'offline' && installed);
  return {
    title,
    tone,
    detail,
    detailTitle,
    pause: phase === 'updating' && pphase === 'download',
    button,
    fill: { width, mode, moving: phase === 'checking' || phase === 'updating' },
    sub: showSub ? input.playSub : null,
    launcher: input.info ? fillText(texts.footer.launcher, { v: input.info.version }) : null,
    repairEnabled: phase !== 'checking' && phase !== 'updating',
  };
}
