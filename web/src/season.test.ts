import { describe, expect, it } from 'vitest';
import { inSeason } from './season';

describe('seasonal theme window', () => {
  it.each([
    ['2026-12-13T02:59:59.999Z', false],
    ['2026-12-13T03:00:00Z', true],
    ['2026-12-25T12:00:00Z', true],
    ['2027-01-07T02:59:59.999Z', true],
    ['2027-01-07T03:00:00Z', false],
    ['2026-12-12T23:59:59-03:00', false],
    ['2026-12-13T00:00:00-03:00', true],
    ['2027-01-06T23:59:59-03:00', true],
    ['2027-01-07T00:00:00-03:00', false],
    ['2026-07-01T12:00:00Z', false],
  ])('%s gives %s', (iso, on) => {
    expect(inSeason(new Date(iso))).toBe(on);
  });
});
