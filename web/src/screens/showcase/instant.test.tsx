import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useInstant } from './instant';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root;
let seen: number[];
let hidden: boolean;
function Probe({ step }: { step: number }) {
  const now = useInstant(step);
  if (seen[seen.length - 1] !== now) seen.push(now);
  return null;
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date('2026-03-01T12:00:00.400Z'));
  seen = [];
  hidden = false;
  vi.spyOn(document, 'hidden', 'get').mockImplementation(() => hidden);
  root = createRoot(document.createElement('div'));
});
afterEach(() => {
  act(() => root.unmount());
  vi.restoreAllMocks();
  vi.useRealTimers();
});

const secondsOf = () => seen.map((t) => new Date(t).toISOString().slice(17, 23));
const tick = (ms: number) => act(() => void vi.advanceTimersByTime(ms));

describe('useInstant', () => {
  it('refreshes at each boundary of its step, not a step after the mount', () => {
    act(() => root.render(<Probe step={1000} />));
    tick(600);
    tick(1000);
    tick(1000);
    expect(secondsOf()).toEqual(['00.400', '01.000', '02.000', '03.000']);
  });

  it('wakes once a minute for a minute step', () => {
    act(() => root.render(<Probe step={60_000} />));
    tick(59_000);
    expect(seen).toHaveLength(1);
    tick(1000);
    expect(new Date(seen[1] ?? 0).toISOString()).toBe('2026-03-01T12:01:00.000Z');
  });

  it('sleeps while the page is hidden and reads the instant anew once shown', () => {
    act(() => root.render(<Probe step={1000} />));
    hidden = true;
    act(() => void document.dispatchEvent(new Event('visibilitychange')));
    tick(5000);
    expect(seen).toHaveLength(1);
    expect(vi.getTimerCount()).toBe(0);
    vi.setSystemTime(new Date('2026-03-01T12:00:05.700Z'));
    hidden = false;
    act(() => void document.dispatchEvent(new Event('visibilitychange')));
    expect(secondsOf()).toEqual(['00.400', '05.700']);
    tick(300);
    expect(secondsOf()).toEqual(['00.400', '05.700', '06.000']);
  });
});
