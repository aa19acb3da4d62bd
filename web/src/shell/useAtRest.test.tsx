import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useAtRest } from './useAtRest';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root;
let seen: boolean[];
let focused: boolean;
let hidden: boolean;
function Probe() {
  seen.push(useAtRest());
  return null;
}

beforeEach(() => {
  seen = [];
  focused = true;
  hidden = false;
  vi.spyOn(document, 'hasFocus').mockImplementation(() => focused);
  vi.spyOn(document, 'hidden', 'get').mockImplementation(() => hidden);
  root = createRoot(document.createElement('div'));
});
afterEach(() => {
  act(() => root.unmount());
  vi.restoreAllMocks();
});

const last = () => seen[seen.length - 1];

describe('useAtRest', () => {
  it('follows the window focus and the page being shown', () => {
    act(() => root.render(<Probe />));
    expect(last()).toBe(false);
    focused = false;
    act(() => void window.dispatchEvent(new Event('blur')));
    expect(last()).toBe(true);
    focused = true;
    act(() => void window.dispatchEvent(new Event('focus')));
    expect(last()).toBe(false);
    hidden = true;
    act(() => void document.dispatchEvent(new Event('visibilitychange')));
    expect(last()).toBe(true);
  });

  it('starts from the window as it is', () => {
    focused = false;
    act(() => root.render(<Probe />));
    expect(seen[0]).toBe(true);
  });
});
