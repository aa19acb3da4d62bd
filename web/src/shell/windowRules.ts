// Window rules of the page inside the launcher: fitting the fixed design to a
// small screen, moving the window by its drag regions, and the context menu.
import { DRAG_ATTRIBUTE, type LauncherBridge } from '../bridge/launcher';

export const DESIGN_WIDTH = 1200;
export const DESIGN_HEIGHT = 720;
const MARGIN = 24;

export interface Fit {
  zoom: number;
  width: number;
  height: number;
}

/** The zoom and window size for a work area, in CSS pixels. */
export function fitFor(workWidth: number, workHeight: number): Fit {
  const zoom = Math.min(1, (workWidth - MARGIN) / DESIGN_WIDTH, (workHeight - MARGIN) / DESIGN_HEIGHT);
  // The small epsilon keeps 1199/1200 * 1200 from flooring to 1198.
  return { zoom, width: Math.floor(DESIGN_WIDTH * zoom + 1e-9), height: Math.floor(DESIGN_HEIGHT * zoom + 1e-9) };
}

/** Fits, then shows and focuses the window, which the launcher creates hidden. */
export async function fitWindow(
  bridge: LauncherBridge | null,
  work: { availWidth: number; availHeight: number } = window.screen,
  root: HTMLElement = document.documentElement,
): Promise<void> {
  if (!bridge) return;
  try {
    const fit = fitFor(work.availWidth, work.availHeight);
    if (fit.zoom < 1) {
      root.style.setProperty('--zoom', String(fit.zoom));
      await bridge.window('setSize', { width: fit.width, height: fit.height });
      await bridge.window('center');
    }
  } catch {
    // a window that keeps its size is still shown
  }
  try {
    await bridge.window('show');
  } catch {
    // nothing to show it with
  }
  try {
    await bridge.window('setFocus');
  } catch {
    // focus is a nicety
  }
}

const CLICKABLE_TAGS = new Set(['A', 'BUTTON', 'INPUT', 'SELECT', 'TEXTAREA', 'LABEL', 'SUMMARY']);
const CLICKABLE_ROLES = new Set(['button', 'link', 'menuitem', 'tab', 'checkbox', 'radio', 'switch', 'option']);

function clickable(el: Element): boolean {
  if (CLICKABLE_TAGS.has(el.tagName.toUpperCase())) return true;
  if (el instanceof HTMLElement && el.isContentEditable) return true;
  if (el.getAttribute('contenteditable') === 'true' || el.getAttribute('contenteditable') === '') return true;
  const tab = el.getAttribute('tabindex');
  if (tab !== null && tab.trim() !== '-1') return true;
  const role = el.getAttribute('role');
  return role !== null && CLICKABLE_ROLES.has(role);
}

export type DragAction = 'drag' | 'toggleMaximize' | null;

/** What a left press with this click count on this element asks of the window. */
export function dragActionFor(target: Element | null, clicks: number): DragAction {
  if (clicks !== 1 && clicks !== 2) return null;
  const action: DragAction = clicks === 1 ? 'drag' : 'toggleMaximize';
  for (let el = target; el; el = el.parentElement) {
    const attr = el.getAttribute(DRAG_ATTRIBUTE);
    if (attr === null) {
      if (clickable(el)) return null;
      continue;
    }
    if (attr === '' || attr === 'true') return el === target ? action : null;
    if (attr === 'deep') return action;
    if (attr === 'false') return null;
  }
  return null;
}

/** Installs the drag-region handling; returns its removal. */
export function installDragRegions(bridge: LauncherBridge | null, doc: Document = document): () => void {
  if (!bridge) return () => {};
  const onDown = (e: MouseEvent) => {
    if (e.button !== 0) return;
    const target = e.target instanceof Element ? e.target : null;
    const action = dragActionFor(target, e.detail);
    if (action === 'drag') {
      e.preventDefault();
      bridge.window('startDragging').catch(() => {});
    } else if (action === 'toggleMaximize') {
      e.preventDefault();
      bridge.window('toggleMaximize').catch(() => {});
    }
  };
  doc.addEventListener('mousedown', onDown);
  return () => doc.removeEventListener('mousedown', onDown);
}

const TEXT_INPUT_TYPES = new Set(['text', 'search', 'password', 'email', 'url', 'tel', 'number', '']);

function inTextEntry(target: EventTarget | null): boolean {
  const el = target instanceof Element ? target.closest('input, textarea') : null;
  if (!el) return false;
  if (el.tagName === 'TEXTAREA') return true;
  return TEXT_INPUT_TYPES.has((el.getAttribute('type') ?? '').toLowerCase());
}

/** Inside the launcher the browser's menu stays only in text fields (copy and paste). */
export function installContextMenuRule(bridge: LauncherBridge | null, doc: Document = document): () => void {
  if (!bridge) return () => {};
  const onMenu = (e: MouseEvent) => {
    if (!inTextEntry(e.target)) e.preventDefault();
  };
  doc.addEventListener('contextmenu', onMenu);
  return () => doc.removeEventListener('contextmenu', onMenu);
}
