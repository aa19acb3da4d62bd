import { afterEach, describe, expect, it, vi } from 'vitest';
import type { LauncherBridge, WindowOp } from '../bridge/launcher';
import { dragActionFor, fitFor, fitWindow, installContextMenuRule } from './windowRules';

describe('fitFor', () => {
  it.each([
    [1224, 744, 1, 1200, 720],
    [1920, 1080, 1, 1200, 720],
    [1024, 728, 0.8333333333333334, 1000, 600],
    [1366, 728, 0.9777777777777777, 1173, 704],
    [1223, 744, 0.9991666666666666, 1199, 719],
    [1024, 600, 0.8, 960, 576],
  ])('a %d x %d work area gives zoom %d and a %d x %d window', (w, h, zoom, width, height) => {
    const fit = fitFor(w, h);
    expect(fit.zoom).toBe(zoom);
    expect(String(fit.zoom)).toBe(String(zoom));
    expect([fit.width, fit.height]).toEqual([width, height]);
  });
});

function recordingBridge(failing: WindowOp[] = []) {
  const ops: [WindowOp, unknown][] = [];
  const bridge: LauncherBridge = {
    label: 'main',
    invoke: vi.fn(),
    listen: vi.fn(),
    unlisten: vi.fn(),
    window: async (op, args) => {
      ops.push([op, args]);
      if (failing.includes(op)) throw { code: 'unknown', detail: op };
    },
  };
  return { bridge, ops };
}

describe('fitWindow', () => {
  afterEach(() => document.documentElement.style.removeProperty('--zoom'));

  it('sets the zoom, resizes and centres a window on a small screen, then shows and focuses it', async () => {
    const { bridge, ops } = recordingBridge();
    await fitWindow(bridge, { availWidth: 1024, availHeight: 728 });
    expect(document.documentElement.style.getPropertyValue('--zoom')).toBe('0.8333333333333334');
    expect(ops).toEqual([
      ['setSize', { width: 1000, height: 600 }],
      ['center', undefined],
      ['show', undefined],
      ['setFocus', undefined],
    ]);
  });

  it('still shows and focuses when the resize fails', async () => {
    const { bridge, ops } = recordingBridge(['setSize']);
    await fitWindow(bridge, { availWidth: 800, availHeight: 600 });
    expect(ops.map((o) => o[0])).toEqual(['setSize', 'show', 'setFocus']);
  });

  it('does nothing outside the launcher', async () => {
    await fitWindow(null, { availWidth: 800, availHeight: 600 });
    expect(document.documentElement.style.getPropertyValue('--zoom')).toBe('');
  });
});

describe('dragActionFor', () => {
  document.body.innerHTML = `
    <header id="bar" data-drag-region>
      <div id="brand" data-drag-region><span id="name" data-drag-region>ZEV</span><span id="plain">x</span></div>
      <nav id="links"><button id="link">Site</button></nav>
      <div id="deep" data-drag-region="deep"><span id="inner">in</span><button id="deepBtn">b</button>
        <button id="dragBtn" data-drag-region>d</button></div>
      <div id="off" data-drag-region="false"><span id="offInner">o</span></div>
      <div id="tab" tabindex="0"><span id="tabInner">t</span></div>
      <div id="untab" tabindex="-1"><span id="untabInner">u</span></div>
      <div id="role" role="menuitem"><span id="roleInner">r</span></div>
      <div id="yes" data-drag-region="true"></div>
    </header>`;
  const el = (id: string) => document.getElementById(id);

  it.each([
    ['bar', 1, 'drag'],
    ['bar', 2, 'toggleMaximize'],
    ['bar', 3, null],
    ['brand', 1, 'drag'],
    ['name', 1, 'drag'],
    ['plain', 1, null],
    ['links', 1, null],
    ['link', 1, null],
    ['link', 2, null],
    ['inner', 1, 'drag'],
    ['deepBtn', 1, null],
    ['dragBtn', 1, 'drag'],
    ['offInner', 1, null],
    ['off', 1, null],
    ['tabInner', 1, null],
    ['untabInner', 1, null],
    ['roleInner', 1, null],
    ['yes', 1, 'drag'],
  ])('a press on #%s with %d click(s) gives %s', (id, clicks, action) => {
    expect(dragActionFor(el(id), clicks)).toBe(action);
  });
});

describe('context menu rule', () => {
  it('keeps the browser menu only in text fields, and only inside the launcher', () => {
    document.body.innerHTML = '<p id="p">news</p><input id="t" type="text"><input id="c" type="checkbox"><textarea id="a"></textarea><input id="w" type="password">';
    const blocked = (id: string) => !document.getElementById(id)!.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true }));
    const remove = installContextMenuRule(recordingBridge().bridge);
    expect(['p', 't', 'c', 'a', 'w'].map(blocked)).toEqual([true, false, true, false, false]);
    remove();
    expect(blocked('p')).toBe(false);
    installContextMenuRule(null)();
    expect(blocked('p')).toBe(false);
  });
});
