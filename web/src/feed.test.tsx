import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FEED_INTERVAL_MS, useFeed } from './feed';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const answers: Array<() => Promise<unknown>> = [];
const asked: string[] = [];
vi.mock('./bridge/api', () => ({
  Api: {
    feed: (lang: string) => {
      asked.push(lang);
      const next = answers.shift();
      return next ? next() : new Promise(() => {});
    },
  },
}));

let root: Root;
let host: HTMLDivElement;
let seen: ReturnType<typeof useFeed>;
function Probe({ lang }: { lang: string }) {
  seen = useFeed(lang);
  return null;
}

beforeEach(() => {
  vi.useFakeTimers();
  answers.length = 0;
  asked.length = 0;
  host = document.createElement('div');
  root = createRoot(host);
});
afterEach(() => {
  act(() => root.unmount());
  vi.useRealTimers();
});

const tick = async (ms: number) => {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
};

describe('useFeed', () => {
  it('reads each answer field by field; an answer without a document fails and keeps the one held', async () => {
    answers.push(
      () => Promise.resolve({ data: { news: 'x', links: { site: 'https://a.example' } }, stale: false }),
      () => Promise.resolve({ data: null, stale: true }),
      () => Promise.reject({ code: 'network', detail: '' }),
      () => Promise.resolve({ data: { news: [] }, stale: true }),
    );
    act(() => root.render(<Probe lang="pt-BR" />));
    await tick(0);
    expect(seen.failed).toBe(false);
    expect(seen.feed?.data.news).toEqual([]);
    expect(seen.feed?.data.links.site).toBe('https://a.example');
    await tick(FEED_INTERVAL_MS);
    expect(seen.failed).toBe(true);
    expect(seen.feed?.data.links.site).toBe('https://a.example');
    await tick(FEED_INTERVAL_MS);
    expect(seen.failed).toBe(true);
    expect(seen.feed?.stale).toBe(false);
    await tick(FEED_INTERVAL_MS);
    expect(seen.failed).toBe(false);
    expect(seen.feed).toMatchObject({ stale: true, data: { links: { site: null } } });
    expect(asked).toEqual(['pt-BR', 'pt-BR', 'pt-BR', 'pt-BR']);
  });

  it('drops a late answer of the language left behind and asks in the new one at once', async () => {
    let late: (v: unknown) => void = () => {};
    answers.push(
      () => new Promise((r) => (late = r)),
      () => Promise.resolve({ data: { country: 'US' }, stale: false }),
    );
    act(() => root.render(<Probe lang="pt-BR" />));
    act(() => root.render(<Probe lang="en" />));
    await tick(0);
    late({ data: { country: 'BR' }, stale: false });
    await tick(0);
    expect(asked).toEqual(['pt-BR', 'en']);
    expect(seen.feed?.data.country).toBe('US');
  });
});
