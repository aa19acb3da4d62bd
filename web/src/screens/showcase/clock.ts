// The server's wall clock and today's events, read in the server's time zone
// whatever the player's own zone is.
import type { FeedEvent, FeedResult, FeedStatus } from '../../bridge/types';
import { DEFAULT_TIME_ZONE, knownTimeZone } from '../news/feedDocument';

export interface ServerClock {
  /** Sunday = 0 to Saturday = 6. */
  weekday: number;
  /** Minutes since midnight. */
  minutes: number;
  /** hh:mm:ss on a 24-hour clock. */
  label: string;
}

const WEEKDAYS = ['Sun', 'Mon', 'Tue', 'Wed', 'Thu', 'Fri', 'Sat'];
const clockFormats = new Map<string, Intl.DateTimeFormat>();

function clockFormat(zone: string): Intl.DateTimeFormat {
  let f = clockFormats.get(zone);
  if (!f) {
    f = new Intl.DateTimeFormat('en-US', {
      timeZone: zone,
      weekday: 'short',
      hour: '2-digit',
      minute: '2-digit',
      second: '2-digit',
      hourCycle: 'h23',
    });
    clockFormats.set(zone, f);
  }
  return f;
}

const two = (n: number) => String(n).padStart(2, '0');

/** The clock in a time zone; a name the platform refuses reads as the default zone. */
export function serverClock(timeZone: string, instant: number | Date): ServerClock {
  const zone = knownTimeZone(timeZone) ? timeZone : DEFAULT_TIME_ZONE;
  const parts = clockFormat(zone).formatToParts(instant);
  const part = (type: Intl.DateTimeFormatPartTypes) => parts.find((p) => p.type === type)?.value ?? '';
  const num = (type: Intl.DateTimeFormatPartTypes) => {
    const n = Number.parseInt(part(type), 10);
    return Number.isFinite(n) ? n : 0;
  };
  const weekday = Math.max(0, WEEKDAYS.indexOf(part('weekday')));
  const h = num('hour') % 24;
  const m = num('minute');
  const s = num('second');
  return { weekday, minutes: h * 60 + m, label: `${two(h)}:${two(m)}:${two(s)}` };
}

/** "hh:mm" as minutes; a missing or unreadable part counts as 0. */
export function clockMinutes(t: string): number {
  const [h, m] = t.split(':');
  const read = (x: string | undefined) => {
    const n = Number.parseInt(x ?? '', 10);
    return Number.isFinite(n) ? n : 0;
  };
  return read(h) * 60 + read(m);
}

export type EventState = 'now' | 'soon' | 'done';

export interface TodaysEvent {
  event: FeedEvent;
  state: EventState;
  start: number;
}

/**
 * The events of the server's weekday with their state, sorted by start (the
 * document's order kept for equal starts). An event that ends before it
 * starts runs past midnight, so on its day it only ends at midnight.
 */
export function todaysEvents(events: readonly FeedEvent[], timeZone: string, instant: number | Date): TodaysEvent[] {
  const { weekday, minutes } = serverClock(timeZone, instant);
  return events
    .filter((e) => e.days == null || e.days.includes(weekday))
    .map((event) => {
      const start = clockMinutes(event.start);
      let end = clockMinutes(event.end);
      if (end < start) end += 24 * 60;
      const state: EventState = minutes >= end ? 'done' : minutes >= start ? 'now' : 'soon';
      return { event, state, start };
    })
    .sort((a, b) => a.start - b.start);
}

/** At most three rows: the first three not done, else the last three of the day. */
export function shownEvents(today: readonly TodaysEvent[]): TodaysEvent[] {
  const open = today.filter((e) => e.state !== 'done');
  return open.length > 0 ? open.slice(0, 3) : today.slice(-3);
}

export type Pill = 'on' | 'off' | 'unknown';

export interface ServerCardView {
  count: { n: number; kind: 'online' | 'played24h' } | null;
  peak: number | null;
  pill: Pill;
}

/**
 * The status the server card may show: none from a kept copy of the feed,
 * whose player count and "online" are no longer news.
 */
export function liveStatus(feed: FeedResult | null): FeedStatus | null {
  if (!feed || feed.stale) return null;
  return feed.data.status ?? null;
}

/** What the server card shows for a status (none while no document is held). */
export function serverCardView(status: FeedStatus | null | undefined): ServerCardView {
  const s = status ?? {};
  const pill: Pill = s.online === true ? 'on' : s.online === false ? 'off' : 'unknown';
  const up = s.online !== false;
  const isNum = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);
  let count: ServerCardView['count'] = null;
  if (up && isNum(s.playersOnline)) count = { n: s.playersOnline, kind: 'online' };
  else if (up && isNum(s.playersLast24h)) count = { n: s.playersLast24h, kind: 'played24h' };
  const base = isNum(s.playersOnline) ? s.playersOnline : 0;
  const peak = up && isNum(s.peakToday) && s.peakToday > base ? s.peakToday : null;
  return { count, peak, pill };
}
