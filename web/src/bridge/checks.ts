// What the launcher answers and pushes is read here, field by field, before
// any screen sees it: an entry that cannot be used is dropped, a field of the
// wrong type takes its plain value, and each of these is written to the
// console. A damaged record then costs one row or one value, never the page.
import { defaultPrefs, newJogo, plainConta } from './records';
import type {
  ContaView,
  EventName,
  EventPayloads,
  Jogo,
  JogoErroPayload,
  JogoFimPayload,
  Painel,
  Prefs,
  ReabrirPayload,
} from './types';

/** Where the notes about a damaged record go. */
export type Warn = (message: string) => void;

export const consoleWarn: Warn = (message) => console.warn(`launcher record: ${message}`);

type Obj = Record<string, unknown>;
type Guard<T> = (v: unknown) => v is T;

export const isObject = (v: unknown): v is Obj => typeof v === 'object' && v !== null && !Array.isArray(v);
const isText: Guard<string> = (v): v is string => typeof v === 'string';
const isName: Guard<string> = (v): v is string => typeof v === 'string' && v !== '';
const isBool: Guard<boolean> = (v): v is boolean => typeof v === 'boolean';
const isNumber: Guard<number> = (v): v is number => typeof v === 'number' && Number.isFinite(v);
const isInt: Guard<number> = (v): v is number => Number.isInteger(v);
const isCount: Guard<number> = (v): v is number => Number.isInteger(v) && (v as number) >= 0;
const orNull =
  <T>(g: Guard<T>): Guard<T | null> =>
  (v): v is T | null =>
    v === null || g(v);

/** A short picture of a bad value for the console (never a whole record). */
export function shown(v: unknown): string {
  if (v === undefined) return 'missing';
  if (v === null) return 'null';
  if (Array.isArray(v)) return 'a list';
  if (typeof v === 'object') return 'an object';
  if (typeof v === 'string') return JSON.stringify(v.length > 40 ? `${v.slice(0, 40)}…` : v);
  return String(v);
}

/** Reads the listed fields of one record, each through its guard, else its plain value. */
function fields<T extends object>(o: Obj, shape: { [K in keyof T]: Guard<T[K]> }, plain: T, at: string, warn: Warn): T {
  const out = { ...plain };
  for (const key of Object.keys(shape) as (keyof T & string)[]) {
    const v = o[key];
    if (shape[key](v)) out[key] = v as T[typeof key];
    else warn(`${at}.${key} is ${shown(v)}; ${JSON.stringify(plain[key])} used`);
  }
  return out;
}

/** Keeps the entries that read as records, dropping a later one with an id already seen. */
function entries<T>(list: unknown[], at: string, warn: Warn, read: (v: unknown, at: string) => T | null, id: (t: T) => string): T[] {
  const seen = new Set<string>();
  const out: T[] = [];
  list.forEach((v, i) => {
    const t = read(v, `${at}[${i}]`);
    if (t === null) return;
    if (seen.has(id(t))) {
      warn(`${at}[${i}] repeats the id ${JSON.stringify(id(t))}; dropped`);
      return;
    }
    seen.add(id(t));
    out.push(t);
  });
  return out;
}

// ---- contas_listar ---------------------------------------------------------------

const CONTA_SHAPE = {
  id: isName,
  apelido: isText,
  conta: isText,
  principal: isBool,
  perfil: isText,
  reabrir: isBool,
  marcada: isBool,
  senhaErrada: isBool,
  temSenha: isBool,
} satisfies { [K in keyof ContaView]: Guard<ContaView[K]> };

function conta(v: unknown, at: string, warn: Warn): ContaView | null {
  if (!isObject(v) || !isName(v['id'])) {
    warn(`${at} is ${isObject(v) ? 'an account without an id' : shown(v)}; dropped`);
    return null;
  }
  return fields<ContaView>(v, CONTA_SHAPE, plainConta(v['id'], '', ''), at, warn);
}

/** The saved accounts, or null when the answer is not a list at all. */
export function checkContas(v: unknown, warn: Warn = consoleWarn): ContaView[] | null {
  if (!Array.isArray(v)) {
    warn(`contas_listar answered ${shown(v)} instead of a list`);
    return null;
  }
  return entries(v, 'contas_listar', warn, (e, at) => conta(e, at, warn), (c) => c.id);
}

// ---- jogos_painel and the jogos event --------------------------------------------

const JOGO_SHAPE = {
  contaId: isName,
  conta: isText,
  apelido: isText,
  estado: isName,
  personagem: orNull(isText),
  nivel: orNull(isInt),
  mapa: orNull(isText),
  codigo: orNull(isInt),
  texto: isText,
  reabrirEm: orNull(isCount),
  tentativa: isCount,
  memoria: isCount,
  cpu: isNumber,
} as { [K in keyof Jogo]: Guard<Jogo[K]> };

function jogo(v: unknown, at: string, warn: Warn): Jogo | null {
  if (!isObject(v) || !isName(v['contaId']) || !isName(v['estado'])) {
    const why = !isObject(v) ? shown(v) : !isName(v['contaId']) ? 'a game without an account id' : 'a game without a state';
    warn(`${at} is ${why}; dropped`);
    return null;
  }
  return fields<Jogo>(v, JOGO_SHAPE, newJogo(v['contaId'], '', '', v['estado'] as Jogo['estado']), at, warn);
}

const PAINEL_SHAPE = {
  abertos: isCount,
  limite: isCount,
  memoriaJogos: isCount,
  memoriaPc: isCount,
  cpuJogos: isNumber,
};

/** The panel of games, or null when the record is not an object at all. */
export function checkPainel(v: unknown, at: string, warn: Warn = consoleWarn): Painel | null {
  if (!isObject(v)) {
    warn(`${at} is ${shown(v)} instead of a panel`);
    return null;
  }
  const list = v['jogos'];
  if (!Array.isArray(list)) warn(`${at}.jogos is ${shown(list)}; an empty list used`);
  const plain = { abertos: 0, limite: 5, memoriaJogos: 0, memoriaPc: 0, cpuJogos: 0 };
  const jogos = entries(Array.isArray(list) ? list : [], `${at}.jogos`, warn, (e, where) => jogo(e, where, warn), (j) => j.contaId);
  return { jogos, ...fields(v, PAINEL_SHAPE, plain, at, warn) };
}

// ---- get_prefs ---------------------------------------------------------------------

const PREFS_SHAPE = {
  locale: orNull(isText),
  afterLaunch: isText,
  videoInit: isBool,
  tweaks: (v: unknown): v is string[] => Array.isArray(v),
  crashAuto: isBool,
  fpsFundo: isBool,
  atalho: isBool,
  layout: isText,
  monitor: isCount,
  organizarAuto: isBool,
  fpsAutoMigrado: isBool,
} satisfies { [K in keyof Prefs]: Guard<Prefs[K]> };

/** The launcher's preferences, or null when the answer is not an object at all. */
export function checkPrefs(v: unknown, warn: Warn = consoleWarn): Prefs | null {
  if (!isObject(v)) {
    warn(`get_prefs answered ${shown(v)} instead of the preferences`);
    return null;
  }
  const prefs = fields<Prefs>(v, PREFS_SHAPE, defaultPrefs(null), 'get_prefs', warn);
  const ids = prefs.tweaks.filter(isText);
  if (ids.length !== prefs.tweaks.length) warn(`get_prefs.tweaks holds ${prefs.tweaks.length - ids.length} entries that are not texts; dropped`);
  return { ...prefs, tweaks: ids };
}

// ---- the client supervisor's events ------------------------------------------------

function jogoFim(v: unknown, warn: Warn): JogoFimPayload | null {
  if (!isObject(v) || !isName(v['contaId'])) {
    warn(`jogo-fim is ${isObject(v) ? 'without an account id' : shown(v)}; dropped`);
    return null;
  }
  // an end without a usable code reads as an unexpected one
  const plain: JogoFimPayload = { contaId: v['contaId'], apelido: '', codigo: -1, texto: '', reabre: false };
  return fields<JogoFimPayload>(v, { contaId: isName, apelido: isText, codigo: isInt, texto: isText, reabre: isBool }, plain, 'jogo-fim', warn);
}

function jogoErro(v: unknown, warn: Warn): JogoErroPayload | null {
  if (!isObject(v)) {
    warn(`jogo-erro is ${shown(v)}; dropped`);
    return null;
  }
  // a failed launch is still told, as an unknown failure when its code is lost
  const plain: JogoErroPayload = { contaId: '', apelido: '', code: 'unknown', detail: '' };
  return fields<JogoErroPayload>(v, { contaId: isText, apelido: isText, code: isName, detail: isText }, plain, 'jogo-erro', warn);
}

function reabrir(v: unknown, warn: Warn): ReabrirPayload | null {
  if (!isObject(v) || !isName(v['contaId'])) {
    warn(`reabrir is ${isObject(v) ? 'without an account id' : shown(v)}; dropped`);
    return null;
  }
  return { contaId: v['contaId'] };
}

type EventCheck<K extends EventName> = (v: unknown, warn: Warn) => EventPayloads[K] | null;

const EVENT_CHECKS: { [K in EventName]?: EventCheck<K> } = {
  jogos: (v, warn) => checkPainel(v, 'jogos', warn),
  'jogo-fim': jogoFim,
  'jogo-erro': jogoErro,
  reabrir,
};

/** The payload as the page's handlers may read it, or null when the event is to be dropped. */
export function checkEvent<K extends EventName>(name: K, v: unknown, warn: Warn = consoleWarn): EventPayloads[K] | null {
  const check = EVENT_CHECKS[name] as EventCheck<K> | undefined;
  return check ? check(v, warn) : (v as EventPayloads[K]);
}

// ---- feed ---------------------------------------------------------------------------

type Kind = 'text' | 'bool' | 'number' | 'list' | 'object';

const KIND: Record<Kind, Guard<unknown>> = {
  // the feed's texts may come as numbers, which read as their digits
  text: (v): v is unknown => typeof v === 'string' || isNumber(v),
  bool: isBool,
  number: isNumber,
  list: (v): v is unknown => Array.isArray(v),
  object: isObject,
};

/** Notes every present field of a feed record whose value is not of its kind (absent ones are optional). */
function feedFields(o: Obj, shape: Record<string, Kind | `${Kind}?`>, at: string, warn: Warn): void {
  for (const [key, kind] of Object.entries(shape)) {
    const v = o[key];
    if (v === undefined || (v === null && kind.endsWith('?'))) continue;
    if (!KIND[kind.replace('?', '') as Kind](v)) warn(`${at}.${key} is ${shown(v)}; left out`);
  }
}

function feedList(o: Obj, key: string, at: string, warn: Warn, each: (v: Obj, at: string) => void, keep: (v: Obj) => boolean = () => true): void {
  const list = o[key];
  if (!Array.isArray(list)) return;
  list.forEach((v, i) => {
    const where = `${at}.${key}[${i}]`;
    if (!isObject(v) || !keep(v)) warn(`${where} is ${isObject(v) ? 'incomplete' : shown(v)}; dropped`);
    else each(v, where);
  });
}

/**
 * Writes to the console what a `feed` answer holds that the page cannot use;
 * the reading itself (and what replaces each bad value) is the news module's.
 */
export function noteFeed(v: unknown, warn: Warn = consoleWarn): void {
  if (!isObject(v) || !isObject(v['data'])) {
    warn(`feed answered ${isObject(v) ? 'without a document' : shown(v)}`);
    return;
  }
  if (v['stale'] !== undefined && !isBool(v['stale'])) warn(`feed.stale is ${shown(v['stale'])}; false used`);
  const d = v['data'];
  const at = 'feed.data';
  feedFields(d, { country: 'text?', news: 'list', categories: 'list', events: 'list', server: 'object', status: 'object?', links: 'object', alts: 'object', format: 'number' }, at, warn);
  feedList(d, 'news', at, warn, (n, where) =>
    feedFields(n, { slug: 'text', title: 'text', date: 'text', category: 'text', categoryLabel: 'text', categoryColor: 'text', pinned: 'bool', author: 'text', summary: 'text', body: 'list', url: 'text' }, where, warn),
  );
  feedList(d, 'categories', at, warn, (c, where) => feedFields(c, { label: 'text', color: 'text', tab: 'bool' }, where, warn), (c) => isText(c['key']));
  feedList(
    d,
    'events',
    at,
    warn,
    (e, where) => feedFields(e, { start: 'text', end: 'text', name: 'text', description: 'text' }, where, warn),
    (e) => e['days'] === undefined || e['days'] === null || Array.isArray(e['days']),
  );
  if (isObject(d['server'])) feedFields(d['server'], { timeZone: 'text', timeZoneLabel: 'text' }, `${at}.server`, warn);
  if (isObject(d['status'])) feedFields(d['status'], { online: 'bool', playersOnline: 'number', playersLast24h: 'number', peakToday: 'number' }, `${at}.status`, warn);
  if (isObject(d['links'])) {
    for (const [key, url] of Object.entries(d['links'])) {
      if (url !== null && !(typeof url === 'string' && url.startsWith('https://'))) warn(`${at}.links.${key} is not an https address; left out`);
    }
  }
  if (isObject(d['alts'])) feedFields(d['alts'], { intro: 'text', pode: 'list', umPorPc: 'list' }, `${at}.alts`, warn);
}
