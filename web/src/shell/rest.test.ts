import { afterEach, describe, expect, it, vi } from 'vitest';
import { installRestRule } from './rest';

describe('installRestRule', () => {
  let remove: (() => void) | null = null;
  afterEach(() => {
    remove?.();
    remove = null;
    vi.restoreAllMocks();
    document.documentElement.classList.remove('at-rest');
  });

  const focus = (has: boolean, hidden = false) => {
    vi.spyOn(document, 'hasFocus').mockReturnValue(has);
    vi.spyOn(document, 'hidden', 'get').mockReturnValue(hidden);
  };
  const atRest = () => document.documentElement.classList.contains('at-rest');

  it('starts from the window as it is', () => {
    focus(false);
    remove = installRestRule();
    expect(atRest()).toBe(true);
  });

  // [case, focused before, focused after, hidden after, event, its target, at rest]
  it.each<[string, boolean, boolean, boolean, string, 'window' | 'document', boolean]>([
    ['the window loses the focus', true, false, false, 'blur', 'window', true],
    ['the window gets the focus back', false, true, false, 'focus', 'window', false],
    ['the page is hidden (minimised)', true, true, true, 'visibilitychange', 'document', true],
    ['the page is shown again', true, true, false, 'visibilitychange', 'document', false],
    ['a blur that leaves the focus in the page', true, true, false, 'blur', 'window', false],
  ])('follows the window: %s', (_n, before, after, hidden, event, target, rest) => {
    focus(before, event === 'visibilitychange' && !hidden);
    remove = installRestRule();
    focus(after, hidden);
    (target === 'window' ? window : document).dispatchEvent(new Event(event));
    expect(atRest()).toBe(rest);
  });

  it('stops following once removed', () => {
    focus(true);
    remove = installRestRule();
    remove();
    remove = null;
    focus(false);
    window.dispatchEvent(new Event('blur'));
    expect(atRest()).toBe(false);
  });
});
