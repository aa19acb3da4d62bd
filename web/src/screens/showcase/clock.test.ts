import { describe, expect, it } from 'vitest';
import type { FeedEvent, FeedResult } from '../../bridge/types';
import { clockMinutes, liveStatus, serverCardView, serverClock, shownEvents, todaysEvents } from './clock';

const at = (iso: string) => Date.parse(iso);

describe('serverClock', () => {
  it.each([
    // 2026-12-31 is a Thursday
    ['America/Sao_Paulo', '2026-12-31T13:35:07Z', 4, 10 * 60 + 35, '10:35:07'],
    ['UTC', '2026-12-31T13:35:07Z', 4, 13 * 60 + 35, '13:35:07'],
    ['Asia/Tokyo', '2026-12-31T16:00:00Z', 5, 60, '01:00:00'],
    ['Pacific/Honolulu', '2027-01-03T05:00:00Z', 6, 19 * 60, '19:00:00'],
    ['Europe/Lisbon', '2026-07-01T23:30:00Z', 4, 30, '00:30:00'],
    ['Asia/Kolkata', '2026-12-31T18:29:59Z', 4, 23 * 60 + 59, '23:59:59'],
    ['Asia/Kolkata', '2026-12-31T18:30:00Z', 5, 0, '00:00:00'],
    // a zone the platform refuses reads as the default zone
    ['Mars/Olympus', '2026-12-31T13:35:07Z', 4, 10 * 60 + 35, '10:35:07'],
    ['', '2026-12-31T02:00:00Z', 3, 23 * 60, '23:00:00'],
  ])('%s at %s', (zone, iso, weekday, minutes, label) => {
    expect(serverClock(zone, at(iso))).toEqual({ weekday, minutes, label });
  });

  it.each([
    ['20:40', 1240],
    ['7', 420],
    [':15', 15],
    ['', 0],
    ['ab:cd', 0],
  ])('clockMinutes %s', (t, m) => {
    expect(clockMinutes(t)).toBe(m);
  });
});

describe('todaysEvents', () => {
  const ev = (start: string, end: string, name: string, days: number[] | null = null): FeedEvent => ({ start, end, name, days });
  const four = [ev('22:00', '22:40', 'D'), ev('18:00', '23:00', 'A'), ev('21:00', '21:40', 'C'), ev('20:00', '20:40', 'B')];
  const states = (list: ReturnType<typeof todaysEvents>) => list.map((e) => `${e.event.name}:${e.state}`);

  it.each([
    ['20:50', ['A:now', 'B:done', 'C:soon', 'D:soon'], ['A', 'C', 'D']],
    ['23:10', ['A:done', 'B:done', 'C:done', 'D:done'], ['B', 'C', 'D']],
    ['08:00', ['A:soon', 'B:soon', 'C:soon', 'D:soon'], ['A', 'B', 'C']],
    ['18:00', ['A:now', 'B:soon', 'C:soon', 'D:soon'], ['A', 'B', 'C']],
    ['20:40', ['A:now', 'B:done', 'C:soon', 'D:soon'], ['A', 'C', 'D']],
  ])('at %s server time', (hhmm, expected, shown) => {
    // São Paulo is UTC-3 all year
    const list = todaysEvents(four, 'America/Sao_Paulo', at(`2026-12-31T${hhmm}:00-03:00`));
    expect(states(list)).toEqual(expected);
    expect(shownEvents(list).map((e) => e.event.name)).toEqual(shown);
  });

  it.each([
    // Saturday 23:30 in São Paulo is already Sunday in UTC and Tokyo
    ['America/Sao_Paulo', '2027-01-02T23:30:00-03:00', ['weekend', 'saturday', 'daily']],
    ['Asia/Tokyo', '2027-01-02T23:30:00-03:00', ['weekend', 'daily']],
    ['America/Sao_Paulo', '2027-01-04T12:00:00-03:00', ['daily']],
    ['UTC', '2027-01-03T01:00:00Z', ['weekend', 'daily']],
  ])('in %s at %s', (zone, iso, names) => {
    const events = [ev('00:00', '00:01', 'weekend', [0, 6]), ev('00:00', '00:01', 'saturday', [6]), ev('00:00', '00:01', 'daily')];
    expect(todaysEvents(events, zone, at(iso)).map((e) => e.event.name)).toEqual(names);
  });

  it('keeps the document order for equal starts and reads a late event as running to midnight', () => {
    const list = todaysEvents([ev('23:00', '01:00', 'late'), ev('10:00', '11:00', 'x'), ev('10:00', '10:30', 'y')], 'UTC', at('2026-12-31T23:30:00Z'));
    expect(states(list)).toEqual(['x:done', 'y:done', 'late:now']);
  });

  it('an unknown zone reads the events in the default zone', () => {
    const list = todaysEvents([ev('10:00', '11:00', 'x')], 'Nowhere/City', at('2026-12-31T13:30:00Z'));
    expect(states(list)).toEqual(['x:now']);
  });

  it('shows at most three and none for no events', () => {
    expect(shownEvents([])).toEqual([]);
  });
});

describe('serverCardView', () => {
  it.each([
    ['no status', null, null, null, 'unknown'],
    ['offline with players', { online: false, playersOnline: 120, peakToday: 300 }, null, null, 'off'],
    ['one player', { online: true, playersOnline: 1 }, { n: 1, kind: 'online' }, null, 'on'],
    ['zero with peak zero', { online: true, playersOnline: 0, peakToday: 0 }, { n: 0, kind: 'online' }, null, 'on'],
    ['40 with peak 55', { online: true, playersOnline: 40, peakToday: 55 }, { n: 40, kind: 'online' }, 55, 'on'],
    ['peak below the count', { playersOnline: 60, peakToday: 55 }, { n: 60, kind: 'online' }, null, 'unknown'],
    ['only the last 24 h', { playersLast24h: 300, peakToday: 20 }, { n: 300, kind: 'played24h' }, 20, 'unknown'],
    ['offline with 24 h', { online: false, playersLast24h: 300 }, null, null, 'off'],
  ])('%s', (_, status, count, peak, pill) => {
    expect(serverCardView(status)).toEqual({ count, peak, pill });
  });
});

describe('liveStatus', () => {
  const status = { online: true, playersOnline: 1234, peakToday: 2000 };
  const doc = (s: unknown) => ({ data: { news: [], events: [], server: { timeZone: 'UTC', timeZoneLabel: 'UTC' }, links: {}, status: s }, stale: false }) as unknown as FeedResult;
  it.each<[string, FeedResult | null, unknown]>([
    ['no feed yet', null, null],
    ['a fresh feed', doc(status), status],
    ['a fresh feed without a status', doc(undefined), null],
    ['the kept copy, offline', { ...doc(status), stale: true }, null],
  ])('%s', (_n, feed, want) => {
    expect(liveStatus(feed)).toEqual(want);
  });

  it('shows a kept copy as unavailable, not as 1.234 online', () => {
    expect(serverCardView(liveStatus({ ...doc(status), stale: true }))).toEqual({ count: null, peak: null, pill: 'unknown' });
  });
});
