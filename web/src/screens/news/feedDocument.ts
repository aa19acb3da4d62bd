// The feed document comes from the web site (or a saved copy of it) and is
// read field by field: a wrong type becomes the field's empty value, so a
// damaged document can never take a screen down.
import type {
  AltRules,
  FeedCategory,
  FeedData,
  FeedEvent,
  FeedLinks,
  FeedResult,
  FeedServer,
  FeedStatus,
  LinkKey,
  NewsItem,
} from '../../bridge/types';

export const DEFAULT_TIME_ZONE = 'America/Sao_Paulo';
/** The last resort for the site root: the deployment's own address. */
export const DEFAULT_SITE = 'https://www.zev-valdren.example';
/** The tag colour when the feed gives none that reads as a colour. */
export const DEFAULT_TAG_COLOR = '#19b5d8';

const LINK_KEYS: readonly LinkKey[] = ['site', 'news', 'register', 'ranking', 'shop', 'guides', 'discord', 'vote'];

type Obj = Record<string, unknown>;

function isObject(v: unknown): v is Obj {
  return typeof v === 'object' && v !== null && !Array.isArray(v);
}

function text(v: unknown): string {
  if (typeof v === 'string') return v;
  return typeof v === 'number' && Number.isFinite(v) ? String(v) : '';
}

function optionalText(v: unknown): string | undefined {
  const t = text(v);
  return t === '' ? undefined : t;
}

function optionalNumber(v: unknown): number | undefined {
  return typeof v === 'number' && Number.isFinite(v) ? v : undefined;
}

function list(v: unknown): unknown[] {
  return Array.isArray(v) ? v : [];
}

function texts(v: unknown): string[] {
  return list(v).filter((x): x is string => typeof x === 'string');
}

// CSS named colours; "transparent" and "currentcolor" are left out, as a tag
// in either would vanish.
const NAMED_COLORS = new Set(
  (
    'aliceblue antiquewhite aqua aquamarine azure beige bisque black blanchedalmond blue blueviolet brown burlywood ' +
    'cadetblue chartreuse chocolate coral cornflowerblue cornsilk crimson cyan darkblue darkcyan darkgoldenrod ' +
    'darkgray darkgreen darkgrey darkkhaki darkmagenta darkolivegreen darkorange darkorchid darkred darksalmon ' +
    'darkseagreen darkslateblue darkslategray darkslategrey darkturquoise darkviolet deeppink deepskyblue dimgray ' +
    'dimgrey dodgerblue firebrick floralwhite forestgreen fuchsia gainsboro ghostwhite gold goldenrod gray green ' +
    'greenyellow grey honeydew hotpink indianred indigo ivory khaki lavender lavenderblush lawngreen lemonchiffon ' +
    'lightblue lightcoral lightcyan lightgoldenrodyellow lightgray lightgreen lightgrey lightpink lightsalmon ' +
    'lightseagreen lightskyblue lightslategray lightslategrey lightsteelblue lightyellow lime limegreen linen magenta ' +
    'maroon mediumaquamarine mediumblue mediumorchid mediumpurple mediumseagreen mediumslateblue mediumspringgreen ' +
    'mediumturquoise mediumvioletred midnightblue mintcream mistyrose moccasin navajowhite navy oldlace olive ' +
    'olivedrab orange orangered orchid palegoldenrod palegreen paleturquoise palevioletred papayawhip peachpuff peru ' +
    'pink plum powderblue purple rebeccapurple red rosybrown royalblue saddlebrown salmon sandybrown seagreen ' +
    'seashell sienna silver skyblue slateblue slategray slategrey snow springgreen steelblue tan teal thistle tomato ' +
    'turquoise violet wheat white whitesmoke yellow yellowgreen'
  ).split(' '),
);

/** A colour from the feed, only as a hex colour or a named colour; anything else gives the default. */
export function safeColor(v: unknown, fallback = DEFAULT_TAG_COLOR): string {
  if (typeof v !== 'string') return fallback;
  if (/^#(?:[0-9a-fA-F]{3,4}|[0-9a-fA-F]{6}|[0-9a-fA-F]{8})$/.test(v)) return v;
  return NAMED_COLORS.has(v.toLowerCase()) ? v.toLowerCase() : fallback;
}

const zoneCache = new Map<string, boolean>();

/** Whether the platform's date services accept the time-zone name. */
export function knownTimeZone(zone: unknown): zone is string {
  if (typeof zone !== 'string' || zone === '') return false;
  let ok = zoneCache.get(zone);
  if (ok === undefined) {
    try {
      new Intl.DateTimeFormat('en-US', { timeZone: zone });
      ok = true;
    } catch {
      ok = false;
    }
    zoneCache.set(zone, ok);
  }
  return ok;
}

function newsItem(v: unknown, index: number): NewsItem | null {
  if (!isObject(v)) return null;
  const item: NewsItem = {
    slug: text(v['slug']) || `#${index}`,
    title: text(v['title']),
    date: text(v['date']),
    category: text(v['category']),
    categoryLabel: text(v['categoryLabel']),
    categoryColor: safeColor(v['categoryColor']),
    pinned: v['pinned'] === true,
    summary: text(v['summary']),
    body: texts(v['body']),
    url: text(v['url']),
  };
  const author = optionalText(v['author']);
  if (author !== undefined) item.author = author;
  return item;
}

function category(v: unknown): FeedCategory | null {
  if (!isObject(v) || typeof v['key'] !== 'string') return null;
  return { key: v['key'], label: text(v['label']), color: safeColor(v['color']), tab: v['tab'] === true };
}

function feedEvent(v: unknown): FeedEvent | null {
  if (!isObject(v)) return null;
  const days = v['days'];
  // A day list that is not a list cannot say which days it means.
  if (days !== undefined && days !== null && !Array.isArray(days)) return null;
  const ev: FeedEvent = {
    start: text(v['start']),
    end: text(v['end']),
    name: text(v['name']),
    days: Array.isArray(days) ? days.filter((d): d is number => Number.isInteger(d) && d >= 0 && d <= 6) : null,
  };
  const description = optionalText(v['description']);
  if (description !== undefined) ev.description = description;
  return ev;
}

function server(v: unknown): FeedServer {
  const o = isObject(v) ? v : {};
  const zone = o['timeZone'];
  return { timeZone: knownTimeZone(zone) ? zone : DEFAULT_TIME_ZONE, timeZoneLabel: text(o['timeZoneLabel']) };
}

function status(v: unknown): FeedStatus | null {
  if (!isObject(v)) return null;
  const s: FeedStatus = {};
  if (typeof v['online'] === 'boolean') s.online = v['online'];
  const fields = ['playersOnline', 'playersLast24h', 'peakToday'] as const;
  for (const f of fields) {
    const n = optionalNumber(v[f]);
    if (n !== undefined) s[f] = n;
  }
  return s;
}

function links(v: unknown): FeedLinks {
  const o = isObject(v) ? v : {};
  const out: FeedLinks = {};
  for (const k of LINK_KEYS) {
    const u = o[k];
    // the launcher opens only https addresses; anything else reads as no link
    out[k] = typeof u === 'string' && u.startsWith('https://') ? u : null;
  }
  return out;
}

function alts(v: unknown): AltRules | undefined {
  if (!isObject(v)) return undefined;
  return { intro: text(v['intro']), pode: texts(v['pode']), umPorPc: texts(v['umPorPc']) };
}

/** The document as the screens read it; anything that is not an object reads as an empty document. */
export function normaliseFeed(v: unknown): FeedData {
  const o = isObject(v) ? v : {};
  const country = o['country'];
  const data: FeedData = {
    country: typeof country === 'string' && country !== '' ? country : null,
    news: list(o['news'])
      .map(newsItem)
      .filter((x): x is NewsItem => x !== null),
    categories: list(o['categories'])
      .map(category)
      .filter((x): x is FeedCategory => x !== null),
    events: list(o['events'])
      .map(feedEvent)
      .filter((x): x is FeedEvent => x !== null),
    server: server(o['server']),
    status: status(o['status']),
    links: links(o['links']),
  };
  const a = alts(o['alts']);
  if (a) data.alts = a;
  if (typeof o['format'] === 'number') data.format = o['format'];
  return data;
}

/**
 * A `feed` answer as the page holds it, or null when the answer carries no
 * document at all (then it counts as a failed request and the page keeps what
 * it held).
 */
export function normaliseFeedResult(v: unknown): FeedResult | null {
  if (!isObject(v) || !isObject(v['data'])) return null;
  return { data: normaliseFeed(v['data']), stale: v['stale'] === true };
}

/** The address "/"-relative links resolve against. */
export function siteRoot(feed: FeedData | null | undefined, infoSiteUrl: string | null | undefined): string {
  return feed?.links.site || infoSiteUrl || DEFAULT_SITE;
}

/** The address a markup link opens, or null when it may not open. */
export function resolveLink(root: string, target: string): string | null {
  if (target.startsWith('https://')) return target;
  if (target.startsWith('/')) return root.replace(/\/+$/, '') + target;
  return null;
}

/** The featured article: the first pinned one, else the first. */
export function featuredItem(news: readonly NewsItem[]): NewsItem | null {
  return news.find((n) => n.pinned) ?? news[0] ?? null;
}

/** The tabs after "todas": the categories that ask for one, in document order. */
export function categoryTabs(categories: readonly FeedCategory[] | undefined): FeedCategory[] {
  return (categories ?? []).filter((c) => c.tab);
}

/** The rows under a tab (null for "todas", which leaves the featured article out; a category keeps it). */
export function listedItems(news: readonly NewsItem[], tab: string | null): NewsItem[] {
  if (tab === null) {
    const featured = featuredItem(news);
    return news.filter((n) => n !== featured);
  }
  return news.filter((n) => n.category === tab);
}

/** The vote address: the feed's own link, else the site root with "/votar". */
export function voteAddress(feed: FeedData | null | undefined, infoSiteUrl: string | null | undefined): string {
  const vote = feed?.links.vote;
  if (vote) return vote;
  const root = siteRoot(feed, infoSiteUrl);
  return `${root.endsWith('/') ? root.slice(0, -1) : root}/votar`;
}
