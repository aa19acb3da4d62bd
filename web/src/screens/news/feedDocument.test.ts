import { describe, expect, it } from 'vitest';
import { sampleFeed } from '../../bridge/mock/sample';
import type { NewsItem } from '../../bridge/types';
import {
  DEFAULT_SITE,
  DEFAULT_TAG_COLOR,
  DEFAULT_TIME_ZONE,
  categoryTabs,
  featuredItem,
  listedItems,
  normaliseFeed,
  normaliseFeedResult,
  resolveLink,
  safeColor,
  siteRoot,
  voteAddress,
} from './feedDocument';

const good = () => sampleFeed('pt-BR') as unknown as Record<string, unknown>;

describe('normaliseFeed over damaged documents', () => {
  const empty = {
    country: null,
    news: [],
    categories: [],
    events: [],
    server: { timeZone: DEFAULT_TIME_ZONE, timeZoneLabel: '' },
    status: null,
    links: { site: null, news: null, register: null, ranking: null, shop: null, guides: null, discord: null, vote: null },
  };

  it.each([
    ['null', null],
    ['a text', '<script>alert(1)</script>'],
    ['a list', [1, 2, 3]],
    ['a number', 7],
    ['an empty object', {}],
  ])('reads %s as the empty document', (_, doc) => {
    expect(normaliseFeed(doc)).toEqual(empty);
  });

  // Each field wrong in turn; the rest of the document must survive.
  it.each<[string, unknown, (d: ReturnType<typeof normaliseFeed>) => unknown, unknown]>([
    ['news a text', 'x', (d) => d.news, []],
    ['news an object', { a: 1 }, (d) => d.news, []],
    ['categories a number', 3, (d) => d.categories, []],
    ['events null', null, (d) => d.events, []],
    ['events a text', 'hoje', (d) => d.events, []],
    ['server a text', 'BRT', (d) => d.server, { timeZone: DEFAULT_TIME_ZONE, timeZoneLabel: '' }],
    ['server with an unknown zone', { timeZone: 'Mars/Olympus', timeZoneLabel: 'MST' }, (d) => d.server, { timeZone: DEFAULT_TIME_ZONE, timeZoneLabel: 'MST' }],
    ['server with a zone of the wrong type', { timeZone: 42 }, (d) => d.server.timeZone, DEFAULT_TIME_ZONE],
    ['status a list', [true], (d) => d.status, null],
    ['status with wrong types', { online: 'yes', playersOnline: '12', peakToday: Infinity }, (d) => d.status, {}],
    ['links a text', 'https://x.example', (d) => d.links.site, null],
    ['links with numbers', { site: 5, vote: { url: 'https://x' } }, (d) => [d.links.site, d.links.vote], [null, null]],
    ['links of other schemes', { site: 'javascript:alert(1)//', news: 'http://a.example', discord: ' https://d.example', vote: 'https://v.example' }, (d) => [d.links.site, d.links.news, d.links.discord, d.links.vote], [null, null, null, 'https://v.example']],
    ['alts a list', [], (d) => d.alts, undefined],
    ['alts with wrong types', { intro: 3, pode: 'x', umPorPc: [1, 'b'] }, (d) => d.alts, { intro: '3', pode: [], umPorPc: ['b'] }],
    ['country a number', 55, (d) => d.country, null],
  ])('%s', (_, value, pick, expected) => {
    const key = _.split(' ')[0]!;
    const doc = { ...good(), [key]: value };
    const d = normaliseFeed(doc);
    expect(pick(d)).toEqual(expected);
    // an untouched neighbour stays as it was
    if (key !== 'news') expect(d.news).toHaveLength(3);
    if (key !== 'events') expect(d.events).toHaveLength(3);
  });

  it('reads news items field by field and drops what is not an item', () => {
    const d = normaliseFeed({
      news: [
        null,
        'texto',
        { slug: 7, title: ['a'], date: 20261106, pinned: 'true', body: ['ok', 3, null, 'fim'], categoryColor: 'red;background:url(https://evil.example/x)' },
        { title: '<img src=x onerror=alert(1)>', author: '', categoryColor: '#E8B13A' },
      ],
    });
    expect(d.news).toEqual<NewsItem[]>([
      { slug: '7', title: '', date: '20261106', category: '', categoryLabel: '', categoryColor: DEFAULT_TAG_COLOR, pinned: false, summary: '', body: ['ok', 'fim'], url: '' },
      { slug: '#3', title: '<img src=x onerror=alert(1)>', date: '', category: '', categoryLabel: '', categoryColor: '#E8B13A', pinned: false, summary: '', body: [], url: '' },
    ]);
  });

  it('reads events, dropping those whose days are not a list', () => {
    const d = normaliseFeed({
      events: [
        { start: '20:00', end: '21:00', name: 'A', days: null },
        { start: '20:00', end: '21:00', name: 'B', days: '0,6' },
        { start: 2000, name: 'C', days: [0, 6, 7, -1, 1.5, '3'], description: 5 },
        { name: 'D' },
      ],
    });
    expect(d.events).toEqual([
      { start: '20:00', end: '21:00', name: 'A', days: null },
      { start: '2000', end: '', name: 'C', days: [0, 6], description: '5' },
      { start: '', end: '', name: 'D', days: null },
    ]);
  });

  it('keeps a sound document as it reads it', () => {
    const raw = good();
    const d = normaliseFeed(raw);
    expect(d.news).toEqual(raw['news']);
    expect(d.events).toEqual(raw['events']);
    expect(d.categories).toEqual(raw['categories']);
    expect(d.server).toEqual({ timeZone: 'America/Sao_Paulo', timeZoneLabel: 'BRT' });
    expect(d.status).toEqual({ online: true, playersOnline: 1843, playersLast24h: 12580, peakToday: 2311 });
    expect(d.links.discord).toBe('https://discord.example/zevvaldren');
    expect(d.country).toBe('BR');
    expect(d.format).toBe(1);
  });
});

describe('normaliseFeedResult', () => {
  it.each([
    ['null', null, null],
    ['a text', 'x', null],
    ['no data', { stale: false }, null],
    ['data a list', { data: [], stale: false }, null],
    ['data a text', { data: 'x', stale: true }, null],
  ])('gives no document for %s', (_, v, expected) => {
    expect(normaliseFeedResult(v)).toBe(expected);
  });

  it.each([
    [true, true],
    [false, false],
    ['true', false],
    [undefined, false],
  ])('reads stale %s as %s', (stale, expected) => {
    expect(normaliseFeedResult({ data: {}, stale })?.stale).toBe(expected);
  });
});

describe('safeColor', () => {
  it.each([
    ['#19b5d8', '#19b5d8'],
    ['#FFF', '#FFF'],
    ['#12345678', '#12345678'],
    ['Crimson', 'crimson'],
    ['gold', 'gold'],
    ['#12345', DEFAULT_TAG_COLOR],
    ['red;background:url(https://evil.example/x)', DEFAULT_TAG_COLOR],
    ['url(x)', DEFAULT_TAG_COLOR],
    ['expression(alert(1))', DEFAULT_TAG_COLOR],
    ['rgb(1,2,3)', DEFAULT_TAG_COLOR],
    ['var(--c-gold)', DEFAULT_TAG_COLOR],
    ['transparent', DEFAULT_TAG_COLOR],
    ['notacolour', DEFAULT_TAG_COLOR],
    ['', DEFAULT_TAG_COLOR],
    [42, DEFAULT_TAG_COLOR],
    [null, DEFAULT_TAG_COLOR],
  ])('%s gives %s', (v, expected) => {
    expect(safeColor(v)).toBe(expected);
  });
});

describe('links', () => {
  it.each([
    ['https://a.example/x', 'https://a.example/x'],
    ['/cadastro', 'https://site.example/cadastro'],
    ['http://a.example/', null],
    ['mailto:a@b.example', null],
    ['javascript:alert(1)', null],
    ['cadastro', null],
    ['HTTPS://a.example/', null],
  ])('resolveLink %s', (target, expected) => {
    expect(resolveLink('https://site.example', target)).toBe(expected);
  });

  it.each(['https://site.example/', 'https://site.example///', 'https://site.example'])('strips every trailing slash of %s', (root) => {
    expect(resolveLink(root, '/cadastro')).toBe('https://site.example/cadastro');
  });

  it.each([
    ['the feed site', { site: 'https://feed.example' }, 'https://info.example', 'https://feed.example', 'https://feed.example/votar'],
    ['the launcher info', {}, 'https://info.example/', 'https://info.example/', 'https://info.example/votar'],
    ['the built-in site', {}, '', DEFAULT_SITE, `${DEFAULT_SITE}/votar`],
    ['the feed vote link', { vote: 'https://vote.example/v' }, null, DEFAULT_SITE, 'https://vote.example/v'],
  ])('site root and vote address from %s', (_, links, info, root, vote) => {
    const doc = normaliseFeed({ links });
    expect(siteRoot(doc, info)).toBe(root);
    expect(voteAddress(doc, info)).toBe(vote);
  });

  it('without a document uses the info address, then the built-in one', () => {
    expect(voteAddress(null, 'https://info.example')).toBe('https://info.example/votar');
    expect(siteRoot(null, null)).toBe(DEFAULT_SITE);
  });
});

describe('featured article and tabs', () => {
  const item = (slug: string, category: string, pinned = false) => ({ slug, category, pinned }) as NewsItem;

  it.each([
    ['no pinned item: the first', [item('a', 'x'), item('b', 'y')], 'a', ['b'], ['a']],
    ['two pinned: only the first', [item('a', 'x'), item('b', 'x', true), item('c', 'x', true)], 'b', ['a', 'c'], ['a', 'b', 'c']],
    ['empty list', [], null, [], []],
  ])('%s', (_, news, featured, all, underX) => {
    expect(featuredItem(news)?.slug ?? null).toBe(featured);
    expect(listedItems(news, null).map((n) => n.slug)).toEqual(all);
    expect(listedItems(news, 'x').map((n) => n.slug)).toEqual(underX);
  });

  it('a vanished category lists nothing; tabs keep document order', () => {
    expect(listedItems([item('a', 'x')], 'gone')).toEqual([]);
    const cats = normaliseFeed(good()).categories;
    expect(categoryTabs(cats).map((c) => c.key)).toEqual(['atualizacao', 'evento']);
    expect(categoryTabs(undefined)).toEqual([]);
  });
});
