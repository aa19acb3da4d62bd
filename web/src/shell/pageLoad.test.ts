import { afterEach, describe, expect, it, vi } from 'vitest';
import type { LauncherBridge } from '../bridge/launcher';
import { loadPage } from './pageLoad';

function bridge() {
  const window = vi.fn<LauncherBridge['window']>(() => Promise.resolve());
  return { b: { invoke: vi.fn(), listen: vi.fn(), window } as unknown as LauncherBridge, window };
}

describe('loadPage', () => {
  afterEach(() => {
    document.body.innerHTML = '';
    document.documentElement.lang = '';
    vi.restoreAllMocks();
  });

  it('leaves the page alone when its script loads', async () => {
    document.body.innerHTML = '<div id="root"><p>page</p></div>';
    await loadPage(() => Promise.resolve(), bridge().b);
    expect(document.getElementById('root')?.innerHTML).toBe('<p>page</p>');
  });

  it.each([
    ['pt-BR', 'Fechar'],
    ['en', 'Close'],
    ['es', 'Cerrar'],
    ['', 'Fechar'],
  ])('a script that cannot load leaves a close button that closes the window (%s)', async (lang, label) => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    document.documentElement.lang = lang;
    document.body.innerHTML = '<div id="root"></div>';
    const { b, window } = bridge();
    await loadPage(() => Promise.reject(new Error('no such chunk')), b);
    const close = document.querySelector<HTMLButtonElement>('#root .titlebar button.tool-close');
    expect(close?.getAttribute('aria-label')).toBe(label);
    close?.click();
    expect(window).toHaveBeenCalledWith('close');
    expect(console.error).toHaveBeenCalled();
  });
});
