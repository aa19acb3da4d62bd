import { fillText } from './fillText';
import type { Texts } from './texts';

const numberFormats = new Map<string, Intl.NumberFormat>();

function numberFormat(code: string, digits: number): Intl.NumberFormat {
  const key = `${code}|${digits}`;
  let f = numberFormats.get(key);
  if (!f) {
    f = new Intl.NumberFormat(code, { minimumFractionDigits: digits, maximumFractionDigits: digits });
    numberFormats.set(key, f);
  }
  return f;
}

/** A count with the language's digit grouping (players, report numbers, files). */
export function formatNumber(value: number, code: string): string {
  return numberFormat(code, 0).format(value);
}

const UNITS = ['B', 'KB', 'MB', 'GB'] as const;

export function formatBytes(count: number, code: string): string {
  let value = Number.isFinite(count) ? Math.max(0, count) : 0;
  let unit = 0;
  while (value >= 1024 && unit < UNITS.length - 1) {
    value /= 1024;
    unit++;
  }
  const name = UNITS[unit]!;
  const digits = name === 'GB' ? 2 : name === 'MB' && value < 100 ? 1 : 0;
  return `${numberFormat(code, digits).format(value)} ${name}`;
}

/**
 * Seconds as "n s", "n min" or "h h m min". The value is rounded to the unit
 * shown before it is split, so 3599.6 s reads "1 h 0 min", never "60 min".
 */
export function formatDuration(seconds: number, texts: Texts): string {
  const s = Number.isFinite(seconds) ? Math.max(0, seconds) : 0;
  const wholeSeconds = Math.round(s);
  if (wholeSeconds < 60) return fillText(texts.units.s, { n: Math.max(1, wholeSeconds) });
  const minutes = Math.round(s / 60);
  if (minutes < 60) return fillText(texts.units.m, { n: minutes });
  return fillText(texts.units.h, { h: Math.floor(minutes / 60), m: minutes % 60 });
}

const dateFormats = new Map<string, Intl.DateTimeFormat>();

/** A feed date "yyyy-mm-dd" in the language's order; anything else unchanged. */
export function formatDate(text: string, code: string): string {
  const parts = text.split('-');
  if (parts.length !== 3 || !parts.every((p) => /^\d+$/.test(p))) return text;
  const [y, m, d] = parts.map(Number) as [number, number, number];
  if (y === 0 || m === 0 || d === 0) return text;
  const date = new Date(Date.UTC(y, m - 1, d));
  date.setUTCFullYear(y);
  // A day the calendar lacks (2026-02-30) would silently roll into the next month.
  if (date.getUTCFullYear() !== y || date.getUTCMonth() !== m - 1 || date.getUTCDate() !== d) return text;
  let f = dateFormats.get(code);
  if (!f) {
    f = new Intl.DateTimeFormat(code, { day: '2-digit', month: '2-digit', year: 'numeric', timeZone: 'UTC' });
    dateFormats.set(code, f);
  }
  return f.format(date);
}
