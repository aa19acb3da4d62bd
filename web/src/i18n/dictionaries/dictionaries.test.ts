import { describe, expect, it } from 'vitest';
import { dictionaries, type LanguageCode, type Texts } from './index';

type Leaf = string | readonly string[];

// Every key of a dictionary, by group; a list-valued key counts as one leaf.
const KEYS: Record<string, string> = {
  nav: 'site news ranking shop guides discord',
  win: 'minimize close settings language',
  hero: 'tagline discordSub site vote voteSub',
  account: 'title user password remember signedAs switch create',
  'account.errors': 'login-empty login-account login-char 2 3 4 5 6 7 8 9 crash',
  news: 'title all seeAll empty stale unavailable readOnSite featured by close',
  server: 'title online offline unknown players player played24h played24hOne peak time',
  events: 'title now soon done none until schedule',
  status:
    'connecting scanning selfUpdate restarting ready update install installSize downloading installing finishing ' +
    'offline offlinePlay list retry paused launching launched',
  progress: 'of speed eta files',
  button: 'play update install updating checking retry resume pause opening',
  footer: 'repair repairTitle client launcher lag lagTitle',
  lag:
    'title intro tip what placeholder privacy send sending cancel close sent sentNoNumber noLog after wait ' +
    'crashSent crashSentNoNumber',
  install: 'title text download disk free notEmpty noSpace confirm cancel',
  settings:
    'title tweaksIntro tweaksOffline tweaksApply tweaksSize display fullscreen windowed resolution resolutionHint ' +
    'fps fpsHint uiScale uiScaleHint uiHd uiHdOn uiHdOff uiHdHint texture textureHigh textureNormal textureLow ' +
    'showFps music effects mute language languageHint languageAuto afterLaunch afterMinimize afterClose afterKeep ' +
    'folder openFolder repair repairHint repairButton crashAuto crashAutoHint save saved cancel notInstalled gameOpen',
  'settings.tabs': 'video audio tweaks launcher',
  errors:
    'network signature format rollback disk space in-use io cancelled busy not-installed launch bad-path unknown details',
  net: 'tempo dns certificado bloqueado conexao http interrompido outro',
  contas:
    'title openTitle add manage light markTitle gaveUp playOpen playOpenN playShow modalTitle footCount footText ' +
    'close openSelected newAccount addAccount savedHint empty unreadable nickname nicknamePh account password savedPassword ' +
    'changePassword wrongPassword profile profileNormal profileLight lightChips profileHint reopen reopenHint main ' +
    'mainHint save saved remove removeConfirm removeYes cancel colAccount colChar colState colMemory choosing level ' +
    'show showTitle closeGame open tryOf memGames memOf cpu cpuWith cpuWithOne bg bgOn bgOff bgNormal closeAll ' +
    'closeAllConfirm openHint arrange monitor arrangeNow arrangeNone arrangeAuto arrangeHint switchTitle switchText ' +
    'switchOn switchHint bgSave bgSaveHint nextOpen rulesIntro can canList onePc onePcList rulesSite gameMsg',
  'contas.states': 'fila abrindo reabrindo selecao jogo caiu aguardando desistiu fechada senha',
  'contas.tabs': 'contas abertas janelas regras',
  'contas.layouts': 'grade principal cascata',
  'contas.errors': 'conta-repetida contas-cheias conta-sumiu limite sem-senha crash',
  units: 's m h',
};

const LISTS = [
  'contas.lightChips',
  'contas.canList',
  'contas.onePcList',
  'contas.layouts.grade',
  'contas.layouts.principal',
  'contas.layouts.cascata',
];

// The only keys whose texts hold placeholders, with exactly these names.
const PLACEHOLDERS: Record<string, string> = {
  'news.by': 'author',
  'server.peak': 'n',
  'events.until': 'end',
  'status.update': 'size',
  'status.installSize': 'size',
  'status.list': 'done',
  'status.retry': 'n total',
  'progress.of': 'done total',
  'progress.speed': 'speed',
  'progress.eta': 'eta',
  'progress.files': 'done total',
  'footer.client': 'v',
  'footer.launcher': 'v',
  'lag.sent': 'n',
  'lag.wait': 's',
  'lag.crashSent': 'n',
  'settings.tweaksSize': 'size',
  'net.http': 'http',
  'contas.openTitle': 'max',
  'contas.playOpen': 'nome',
  'contas.playOpenN': 'n',
  'contas.playShow': 'nome',
  'contas.footCount': 'n max',
  'contas.openSelected': 'n',
  'contas.savedHint': 'max',
  'contas.removeConfirm': 'nome',
  'contas.level': 'n',
  'contas.tryOf': 'n',
  'contas.memOf': 'total',
  'contas.cpuWith': 'n',
  'contas.closeAllConfirm': 'n',
  'contas.monitor': 'n w h',
  'contas.gameMsg': 'nome msg',
  'contas.errors.contas-cheias': 'max',
  'contas.errors.sem-senha': 'nomes',
  'units.s': 'n',
  'units.m': 'n',
  'units.h': 'h m',
};

const SHARED_WITH_BRAZIL = ['nav', 'server', 'events', 'units'];
const PT_PT_REPLACED = 131;

const LANGUAGES = Object.keys(dictionaries) as LanguageCode[];

function leaves(texts: Texts): Map<string, Leaf> {
  const out = new Map<string, Leaf>();
  const walk = (node: unknown, path: string) => {
    if (typeof node === 'string' || Array.isArray(node)) out.set(path, node as Leaf);
    else for (const [key, child] of Object.entries(node as object)) walk(child, path ? `${path}.${key}` : key);
  };
  walk(texts, '');
  return out;
}

function expectedKeys(): string[] {
  return Object.entries(KEYS)
    .flatMap(([group, names]) => names.split(' ').map((name) => `${group}.${name}`))
    .sort();
}

function placeholders(leaf: Leaf): string {
  const text = typeof leaf === 'string' ? leaf : leaf.join('\n');
  const names = [...text.matchAll(/\{([A-Za-z0-9_]+)\}/g)].map((m) => m[1]);
  return [...new Set(names)].sort().join(' ');
}

const brazil = leaves(dictionaries['pt-BR']);

describe('dictionaries', () => {
  it('are the four languages', () => {
    expect([...LANGUAGES].sort()).toEqual(['en', 'es', 'pt-BR', 'pt-PT']);
  });

  it.each(LANGUAGES)('%s has exactly the 307 keys, with lists where lists belong', (code) => {
    const own = leaves(dictionaries[code]);
    expect([...own.keys()].sort()).toEqual(expectedKeys());
    expect(own.size).toBe(307);
    for (const [key, leaf] of own) {
      expect(Array.isArray(leaf), key).toBe(LISTS.includes(key));
      if (Array.isArray(leaf)) expect(leaf.length, key).toBe((brazil.get(key) as readonly string[]).length);
    }
  });

  it.each(LANGUAGES)('%s holds the listed placeholders and no others', (code) => {
    for (const [key, leaf] of leaves(dictionaries[code])) {
      expect(placeholders(leaf), `${code} ${key}`).toBe((PLACEHOLDERS[key] ?? '').split(' ').sort().join(' '));
    }
  });

  it.each(LANGUAGES)('%s has no empty text, no three-dot ellipsis and keeps the bold marks', (code) => {
    for (const [key, leaf] of leaves(dictionaries[code])) {
      const items = typeof leaf === 'string' ? [leaf] : leaf;
      const reference = brazil.get(key)!;
      const referenceItems = typeof reference === 'string' ? [reference] : reference;
      items.forEach((text, i) => {
        expect(text.trim(), `${code} ${key}`).not.toBe('');
        expect(text, `${code} ${key}`).not.toContain('...');
        expect(text.split('**').length, `${code} ${key} bold marks`).toBe(referenceItems[i]!.split('**').length);
      });
    }
  });

  it('uses the same unit and message-prefix texts in every language', () => {
    for (const code of LANGUAGES) {
      const own = leaves(dictionaries[code]);
      for (const key of ['units.s', 'units.m', 'units.h', 'contas.gameMsg']) {
        expect(own.get(key), `${code} ${key}`).toBe(brazil.get(key));
      }
    }
  });

  it('gives European Portuguese its own texts only outside the shared groups', () => {
    const portugal = leaves(dictionaries['pt-PT']);
    const replaced = [...portugal].filter(([key, leaf]) => JSON.stringify(leaf) !== JSON.stringify(brazil.get(key)));
    for (const group of SHARED_WITH_BRAZIL) {
      expect(dictionaries['pt-PT'][group as keyof Texts]).toEqual(dictionaries['pt-BR'][group as keyof Texts]);
    }
    expect(replaced.filter(([key]) => SHARED_WITH_BRAZIL.includes(key.split('.')[0]!))).toEqual([]);
    expect(replaced).toHaveLength(PT_PT_REPLACED);
  });

  it('translates English and Spanish in full apart from names and numbers', () => {
    // a text left in Portuguese would show up as a long leaf identical to the Brazilian one
    for (const code of ['en', 'es'] as const) {
      const same = [...leaves(dictionaries[code])]
        .filter(([key, leaf]) => typeof leaf === 'string' && leaf === brazil.get(key))
        .filter(([, leaf]) => (leaf as string).replace(/\{\w+\}/g, '').length > 20)
        .map(([key]) => key);
      expect(same, code).toEqual([]);
    }
  });
});

// The launcher runs on Linux: no text sends the player to a Windows tool, folder or path. The game's own program
// runs through Wine and keeps its file name.
const WINDOWS_ONLY: readonly RegExp[] = [
  /\b(?:do|de|del|for this) Windows\b/,
  /\bWindows (?:user|version|taskbar)\b/,
  /Program Files|Arquivos de Programas|Archivos de programa|"Programas"/,
  /Task Manager|Gerenciador de Tarefas|Gestor de Tarefas|Administrador de tareas|Ctrl\+Shift\+Esc/,
  /\b[A-Za-z]:\\/,
  /ZEV Valdren\.exe/,
];

// Brazilian forms that a reader in Portugal would not write.
const BRAZILIAN_ONLY: readonly RegExp[] = [
  /\bNão deu para\b/,
  /\bdownload\b/i,
  /\bsem precisar\b/,
  /\beconomi/,
  /\bvocê\b/,
  /\bsenha\b/i,
  /\barquivos?\b/i,
  /\btela\b/i,
  /\bequipe\b/,
  /\busuário\b/,
  /\bsalv[ao]s?\b/i,
  /\bbaixar\b/i,
];

// One English spelling throughout: the American one ("Minimize", "harbor").
const BRITISH_ONLY: readonly RegExp[] = [
  /colour|favour|harbour|behaviour|neighbour/i,
  /\bcentre\b|\bmetre|\blitre/i,
  /\b(?:organis|recognis|realis|minimis|maximis|optimis|prioritis|customis|synchronis|authoris|finalis|apologis)/i,
  /\bcancell(?:ed|ing)\b|\btravell/i,
  /\btick(?:ed)?\b/i,
];

function offending(code: LanguageCode, patterns: readonly RegExp[]): string[] {
  return [...leaves(dictionaries[code])].flatMap(([key, leaf]) =>
    (typeof leaf === 'string' ? [leaf] : [...leaf]).filter((text) => patterns.some((p) => p.test(text))).map((text) => `${key}: ${text}`),
  );
}

describe('texts for a Linux player', () => {
  it.each(LANGUAGES)('%s names no Windows tool, folder or path', (code) => {
    expect(offending(code, WINDOWS_ONLY)).toEqual([]);
  });

  it('keeps European Portuguese free of Brazilian forms', () => {
    expect(offending('pt-PT', BRAZILIAN_ONLY)).toEqual([]);
    // the list does catch them where they belong
    expect(offending('pt-BR', BRAZILIAN_ONLY).length).toBeGreaterThan(20);
  });

  it('writes English in one spelling', () => {
    expect(offending('en', BRITISH_ONLY)).toEqual([]);
  });
});
