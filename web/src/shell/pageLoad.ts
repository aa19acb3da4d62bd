// Loading the page's own script after the entry script has shown the window.
// The window has no frame of its own: should that script not load, the
// player is still left a way to close it.
import type { LauncherBridge } from '../bridge/launcher';

const CLOSE: Partial<Record<string, string>> = { 'pt-BR': 'Fechar', 'pt-PT': 'Fechar', en: 'Close', es: 'Cerrar' };

/** A bare title bar with a close button, built without the page's script. */
export function showBareClose(bridge: LauncherBridge | null, doc: Document = document): void {
  const root = doc.getElementById('root') ?? doc.body;
  const bar = doc.createElement('header');
  bar.className = 'titlebar';
  const tools = doc.createElement('div');
  tools.className = 'titlebar-tools';
  const close = doc.createElement('button');
  close.type = 'button';
  close.className = 'tool-btn tool-close';
  const label = CLOSE[doc.documentElement.lang] ?? 'Fechar';
  close.title = label;
  close.setAttribute('aria-label', label);
  close.textContent = '\u2715';
  close.addEventListener('click', () => {
    void bridge?.window('close').catch(() => undefined);
  });
  tools.append(close);
  bar.append(tools);
  root.replaceChildren(bar);
}

/** Loads the page; a load that fails leaves the bare close button. */
export async function loadPage(load: () => Promise<unknown>, bridge: LauncherBridge | null, doc: Document = document) {
  try {
    await load();
  } catch (e) {
    console.error('the page could not be loaded', e);
    showBareClose(bridge, doc);
  }
}
