import { act } from 'react';
import { describe, expect, it, vi } from 'vitest';
import type { FeedResult } from '../../bridge/types';
import { LanguageProvider } from '../../i18n';
import { NewsPanel } from './NewsPanel';
import { normaliseFeed } from './feedDocument';
import { mountEach } from '../../testing/mount';

const m = mountEach();

const item = (slug: string, category: string, pinned = false) => ({ slug, title: slug.toUpperCase(), date: '2026-11-06', category, categoryLabel: category, pinned });
const doc = (news: object[], cats: object[], stale = false): FeedResult => ({
  data: normaliseFeed({ news, categories: cats, links: { news: 'https://site.example/noticias' } }),
  stale,
});
const CATS = [
  { key: 'evento', label: 'Evento', tab: true },
  { key: 'aviso', label: 'Aviso', tab: false },
  { key: 'loja', label: 'Loja', tab: true },
];

function render(feed: FeedResult | null, failed = false, onOpen = vi.fn()) {
  act(() =>
    m.root.render(
      <LanguageProvider code="pt-BR">
        <NewsPanel feed={feed} failed={failed} onOpen={onOpen} />
      </LanguageProvider>,
    ),
  );
  return onOpen;
}
const q = (sel: string) => [...m.host.querySelectorAll(sel)].map((e) => e.textContent);
const click = (el: Element | null | undefined) => act(() => void el?.dispatchEvent(new MouseEvent('click', { bubbles: true })));
const tab = (label: string) => [...m.host.querySelectorAll('[role="tab"]')].find((e) => e.textContent === label);

describe('NewsPanel', () => {
  it.each([
    ['no document yet', null, false, { skeleton: 3, state: [], tabs: ['Todas'], seeAll: 0 }],
    ['no document and failed', null, true, { skeleton: 0, state: ['Não deu para carregar as notícias agora.'], tabs: ['Todas'], seeAll: 0 }],
    ['an empty news list', doc([], CATS), true, { skeleton: 0, state: ['Nenhuma notícia nesta aba.'], tabs: ['Todas', 'Evento', 'Loja'], seeAll: 1 }],
  ])('%s', (_, feed, failed, want) => {
    render(feed, failed);
    expect(m.host.querySelectorAll('.news-skeleton-row').length).toBe(want.skeleton);
    expect(q('.news-state')).toEqual(want.state);
    expect(q('[role="tab"]')).toEqual(want.tabs);
    expect(m.host.querySelectorAll('.panel-action').length).toBe(want.seeAll);
    expect(m.host.querySelector('.news-featured')).toBeNull();
  });

  it('features the first item without a pin, lists it under its tab only, and notes a saved copy', () => {
    const onOpen = render(doc([item('a', 'evento'), item('b', 'loja'), item('c', 'evento')], CATS, true));
    expect(m.host.querySelector('.news-featured-title')?.textContent).toBe('A');
    expect(q('.news-row-title')).toEqual(['B', 'C']);
    expect(q('.news-stale')).toEqual(['Sem conexão com o site: mostrando as últimas notícias salvas.']);
    click(tab('Evento'));
    expect(q('.news-row-title')).toEqual(['A', 'C']);
    click(m.host.querySelector('.news-row'));
    expect(onOpen).toHaveBeenCalledWith(expect.objectContaining({ slug: 'a' }));
  });

  it('keeps the chosen tab across a refresh, and a vanished category leaves an empty list', () => {
    render(doc([item('a', 'evento'), item('b', 'loja')], CATS));
    click(tab('Loja'));
    render(doc([item('x', 'evento'), item('y', 'loja'), item('z', 'loja')], CATS));
    expect(tab('Loja')?.getAttribute('aria-selected')).toBe('true');
    expect(q('.news-row-title')).toEqual(['Y', 'Z']);
    render(doc([item('x', 'evento')], CATS.slice(0, 1)));
    expect(q('[role="tab"]')).toEqual(['Todas', 'Evento']);
    expect(q('.news-state')).toEqual(['Nenhuma notícia nesta aba.']);
    click(tab('Todas'));
    expect(q('.news-state')).toEqual(['Nenhuma notícia nesta aba.']);
    expect(m.host.querySelector('.news-featured-title')?.textContent).toBe('X');
  });
});
