// What moves on the page and when: the looping effects run only while they
// say something and while someone can see them, and stop for reduced
// motion. Read from the page's own animations in headless Chromium against
// MockBackend.
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { dictionaries } from '../../src/i18n/dictionaries';
import { openPage, startHarness, type Harness, type Opened } from './harness';

let h: Harness;
beforeAll(async () => {
  h = await startHarness();
});
afterAll(async () => {
  await h?.close();
});

const pt = dictionaries['pt-BR'];

interface Loop {
  name: string;
  on: string;
  state: string;
}

// The endless animations of the page: their name, where they run (the
// element's classes and pseudo-element) and whether they run.
const loops = (page: Page): Promise<Loop[]> =>
  page.evaluate(() =>
    document
      .getAnimations()
      .filter((a) => a.effect?.getTiming().iterations === Infinity)
      .map((a) => {
        const effect = a.effect as KeyframeEffect;
        const target = effect.target as Element;
        return {
          name: (a as CSSAnimation).animationName,
          on: `${target.getAttribute('class') ?? ''}${effect.pseudoElement ?? ''}`,
          state: a.playState,
        };
      })
      .sort((x, y) => (x.on + x.name).localeCompare(y.on + y.name)),
  );

const waitTitle = (page: Page, text: string) =>
  page.waitForFunction((t) => document.querySelector('.bb-title')?.textContent === t, text, { timeout: 20_000 });

async function done(o: Opened) {
  expect(o.errors).toEqual([]);
  await o.context.close();
}

// The decorations the ready page keeps looping: the vote button's glow and
// sweep, the big button's sheen.
const DECORATIONS = [
  { name: 'sweep', on: 'big-btn big-shine::after' },
  { name: 'vote-glow', on: 'vote-btn::before' },
  { name: 'sweep', on: 'vote-shine::after' },
];

describe('looping effects', () => {
  it('run on the ready page only for the decorations, and stop while the window is at rest', async () => {
    const o = await openPage(h, '?estado=ready');
    const { page } = o;
    await waitTitle(page, pt.status.ready);
    await page.locator('.news-featured').waitFor();
    // No skeleton, no stripes, no spinner: nothing loads or moves.
    expect((await loops(page)).map(({ name, on }) => ({ name, on }))).toEqual(DECORATIONS);
    expect((await loops(page)).every((l) => l.state === 'running')).toBe(true);

    await page.evaluate(() => document.documentElement.classList.add('at-rest'));
    expect((await loops(page)).map((l) => l.state)).toEqual(['paused', 'paused', 'paused']);
    await page.evaluate(() => document.documentElement.classList.remove('at-rest'));
    expect((await loops(page)).map((l) => l.state)).toEqual(['running', 'running', 'running']);
    await done(o);
  });

  it('move for a short pass, then rest in stretches the engine need not draw', async () => {
    const o = await openPage(h, '?estado=ready');
    const { page } = o;
    await waitTitle(page, pt.status.ready);
    // Each decoration's stretches: how long, and whether its value changes.
    const stretches = await page.evaluate(() =>
      document
        .getAnimations()
        .filter((a) => a.effect?.getTiming().iterations === Infinity)
        .map((a) => {
          const frames = (a.effect as KeyframeEffect).getKeyframes();
          const value = (k: ComputedKeyframe) => `${k.transform ?? ''}|${k.opacity ?? ''}`;
          const out: { share: number; still: boolean; easing: string }[] = [];
          frames.reduce((k, next) => {
            out.push({ share: next.computedOffset - k.computedOffset, still: value(k) === value(next), easing: k.easing });
            return next;
          });
          return out;
        }),
    );
    expect(stretches).toHaveLength(DECORATIONS.length);
    for (const s of stretches) {
      // A smooth timing makes even a still stretch a frame each time.
      for (const part of s.filter((p) => p.still)) expect(['steps(1)', 'step-end', 'steps(1, end)']).toContain(part.easing);
      for (const part of s.filter((p) => !p.still)) expect(part.easing).toMatch(/^steps\(\d\)$/);
      const moving = s.filter((p) => !p.still).reduce((sum, p) => sum + p.share, 0);
      expect(moving).toBeGreaterThan(0);
      expect(moving).toBeLessThanOrEqual(0.4);
    }
    await done(o);
  });

  it('stop behind an open dialog, not in it, and run again once it closes', async () => {
    const o = await openPage(h, '?estado=ready');
    const { page } = o;
    await waitTitle(page, pt.status.ready);
    await page.getByRole('button', { name: pt.win.settings }).click();
    const dialog = page.getByRole('dialog', { name: pt.settings.title });
    await dialog.waitFor();
    expect((await loops(page)).map((l) => l.state)).toEqual(['paused', 'paused', 'paused']);
    // A loop of the dialog's own (a spinner while it works) keeps running.
    const inDialog = await dialog.evaluate((d) => getComputedStyle(d).getPropertyValue('--loops').trim());
    expect(inDialog).not.toBe('paused');
    // Its entrance is a short lift of the panel alone: the backdrop is there at once.
    const entrance = await page.evaluate(() => {
      const style = (sel: string) => getComputedStyle(document.querySelector(sel) as Element);
      return {
        backdrop: style('.modal-backdrop').animationName,
        panel: style('.modal-panel').animationName,
        seconds: parseFloat(style('.modal-panel').animationDuration),
      };
    });
    expect(entrance).toMatchObject({ backdrop: 'none', panel: 'lift' });
    expect(entrance.seconds).toBeLessThanOrEqual(0.15);
    // Its scrolling pane draws the page's own scrollbar, not the engine's themed one.
    const bar = await dialog.evaluate((d) => {
      const pane = d.querySelector('.settings-pane') as HTMLElement;
      return { scrolls: pane.scrollHeight > pane.clientHeight, width: getComputedStyle(pane, '::-webkit-scrollbar').width };
    });
    expect(bar).toEqual({ scrolls: true, width: '8px' });
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
    expect((await loops(page)).map((l) => l.state)).toEqual(['running', 'running', 'running']);
    await done(o);
  });

  it('move the progress stripes only while the download runs', async () => {
    const o = await openPage(h, '?estado=update');
    const { page } = o;
    await page.waitForFunction(() => /^([1-9]\d?)%$/.test(document.querySelector('.big-label')?.textContent ?? ''));
    expect((await loops(page)).filter((l) => l.name === 'stripes')).toEqual([
      { name: 'stripes', on: 'bb-fill stripes moving', state: 'running' },
    ]);
    await page.getByRole('button', { name: pt.button.pause }).click();
    await waitTitle(page, pt.status.paused);
    // Paused: the stripes stay, still.
    expect(await page.locator('.bb-fill').getAttribute('class')).toBe('bb-fill stripes');
    expect((await loops(page)).filter((l) => l.name === 'stripes')).toEqual([]);
    await done(o);
  });

  it('are off when the system asks for reduced motion, and panels appear in place', async () => {
    const o = await openPage(h, '?estado=ready');
    const { page } = o;
    await page.emulateMedia({ reducedMotion: 'reduce' });
    await waitTitle(page, pt.status.ready);
    expect(await loops(page)).toEqual([]);
    await page.getByRole('button', { name: pt.win.settings }).click();
    await page.getByRole('dialog', { name: pt.settings.title }).waitFor();
    // Keyframe animations only: a hover's short transition is no motion of its own.
    const moving = await page.evaluate(() =>
      document
        .getAnimations()
        .filter((a) => a instanceof CSSAnimation)
        .map((a) => (a as CSSAnimation).animationName),
    );
    expect(moving).toEqual([]);
    await done(o);
  });
});
