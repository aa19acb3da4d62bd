import { describe, expect, it } from 'vitest';
import type { CheckResult } from '../bridge/types';
import { largestPreset, phaseForCheck, primaryAction, scrubSecret, shortOfSpace, type PagePhase } from './rules';

const MiB = 1024 * 1024;

describe('check answer to phase', () => {
  it.each([
    ['restarting', 'restarting'],
    ['ready', 'ready'],
    ['offline', 'offline'],
    ['install', 'install'],
    ['update', 'update'],
    ['something-new', 'update'],
  ])('%s gives %s', (state, phase) => {
    expect(phaseForCheck(state)).toBe(phase);
  });
});

describe('the big button by phase', () => {
  const installed = { installed: true } as CheckResult;
  const missing = { installed: false } as CheckResult;
  it.each<[PagePhase, CheckResult | null, string]>([
    ['ready', installed, 'play'],
    ['offline', installed, 'play'],
    ['offline', missing, 'check'],
    ['offline', null, 'check'],
    ['install', missing, 'installDialog'],
    ['update', installed, 'update'],
    ['paused', installed, 'check'],
    ['error', null, 'check'],
    ['checking', null, 'none'],
    ['updating', null, 'none'],
    ['launching', installed, 'none'],
    ['restarting', null, 'none'],
  ])('%s (status %o) does %s', (phase, status, action) => {
    expect(primaryAction(phase, status)).toBe(action);
  });
});

describe('free space of the install dialog', () => {
  it.each([
    [300 * MiB, 100 * MiB, true],
    [357 * MiB, 100 * MiB, false],
    [356 * MiB, 100 * MiB, false],
    [356 * MiB - 1, 100 * MiB, true],
    [null, 100 * MiB, false],
  ])('free %s, write %s: short %s', (freeBytes, writeBytes, short) => {
    expect(shortOfSpace({ freeBytes, writeBytes })).toBe(short);
  });
});

describe('largest video preset that fits', () => {
  it.each([
    [1366, 728, 1],
    [1920, 1040, 4],
    [1920, 1140, 4],
    [1960, 1140, 5],
    [800, 600, 0],
    [1320, 780, 2],
    [1319, 780, 1],
  ])('%i x %i gives %i', (w, h, index) => {
    expect(largestPreset(w, h)).toBe(index);
  });
});

describe('secrets in error details', () => {
  it('masks a typed password quoted by a refusal, also in its JSON form', () => {
    const e = scrubSecret({ code: 'unknown', detail: 'invalid args {"senha":"p\\"w1"} for p"w1' }, 'p"w1');
    expect(e.detail).toBe('invalid args {"senha":"•••"} for •••');
    expect(e.detail).not.toContain('w1');
  });

  it('leaves other details and an empty secret alone', () => {
    const e = { code: 'busy', detail: 'Espere' };
    expect(scrubSecret(e, 'segredo')).toBe(e);
    expect(scrubSecret(e, '')).toBe(e);
  });
});
