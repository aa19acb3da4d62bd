// Records exchanged with the launcher, as the page reads them.

export interface PageError {
  code: string;
  detail: string;
  reason?: string;
  http?: number;
}

export interface LauncherInfo {
  version: string;
  name: string;
  root: string;
  siteUrl: string;
  dev: boolean;
  /** The saved accounts are there but could not be read (they list as none). */
  contasIlegiveis?: boolean;
}

export type CheckState = 'offline' | 'ready' | 'update' | 'install' | 'restarting';

export interface TweakInfo {
  id: string;
  nome: Record<string, string>;
  desc: Record<string, string>;
  bytes: number;
}

export interface CheckResult {
  state: CheckState;
  localVersion: string | null;
  remoteVersion: string | null;
  files: number;
  downloadBytes: number;
  writeBytes: number;
  clientBytes: number;
  installed: boolean;
  freeBytes: number | null;
  folderNotEmpty: boolean;
  root: string;
  error: PageError | null;
  tweaks: TweakInfo[];
}

export type ProgressPhase = 'manifest' | 'self-update' | 'scan' | 'download' | 'finish';

export interface ProgressInfo {
  phase: ProgressPhase;
  done: number;
  total: number;
  filesDone: number;
  filesTotal: number;
  speed: number | null;
  eta: number | null;
}

export interface GameSettings {
  exists?: boolean;
  fullScreen: boolean;
  resolution: number;
  fps: number;
  uiScale: number;
  texture: number;
  showFps: boolean;
  music: number;
  effects: number;
  uiHd?: number;
}

export type AfterLaunch = 'keep' | 'close' | 'minimize';
export type Layout = 'principal' | 'cascata' | 'grade';

export interface Prefs {
  locale: string | null;
  afterLaunch: AfterLaunch | string;
  videoInit: boolean;
  tweaks: string[];
  crashAuto: boolean;
  fpsFundo: boolean;
  atalho: boolean;
  layout: Layout | string;
  monitor: number;
  organizarAuto: boolean;
  fpsAutoMigrado: boolean;
}

export interface ContaEdit {
  id: string | null;
  apelido: string;
  conta: string;
  senha: string | null;
  perfil: string;
  reabrir: boolean;
  principal: boolean;
}

export interface ContaView {
  id: string;
  apelido: string;
  conta: string;
  principal: boolean;
  perfil: string;
  reabrir: boolean;
  marcada: boolean;
  senhaErrada: boolean;
  temSenha: boolean;
}

export type JogoEstado =
  | 'fila'
  | 'abrindo'
  | 'reabrindo'
  | 'selecao'
  | 'jogo'
  | 'caiu'
  | 'aguardando'
  | 'desistiu';

export interface Jogo {
  contaId: string;
  conta: string;
  apelido: string;
  estado: JogoEstado;
  personagem: string | null;
  nivel: number | null;
  mapa: string | null;
  codigo: number | null;
  texto: string;
  reabrirEm: number | null;
  tentativa: number;
  memoria: number;
  cpu: number;
}

export interface Painel {
  jogos: Jogo[];
  abertos: number;
  limite: number;
  memoriaJogos: number;
  memoriaPc: number;
  cpuJogos: number;
}

export interface MonitorInfo {
  largura: number;
  altura: number;
  principal: boolean;
}

export interface LagResult {
  relato: number | null;
  temLog: boolean;
  jogoAberto: boolean;
}

export interface CrashSent {
  relato: number | null;
  fechou: boolean | null;
}

export interface JogoFimPayload {
  contaId: string;
  apelido: string;
  codigo: number;
  texto: string;
  reabre: boolean;
}

export interface JogoErroPayload {
  contaId: string;
  apelido: string;
  code: string;
  detail: string;
}

export interface ReabrirPayload {
  contaId: string;
}

// The feed document: only what the page reads is typed; anything else is kept.
export interface NewsItem {
  slug: string;
  title: string;
  date: string;
  category: string;
  categoryLabel: string;
  categoryColor: string;
  pinned: boolean;
  author?: string;
  summary: string;
  body: string[];
  url: string;
}

export interface FeedCategory {
  key: string;
  label: string;
  color: string;
  tab: boolean;
}

export interface FeedEvent {
  start: string;
  end: string;
  name: string;
  description?: string;
  days: number[] | null;
}

export interface FeedServer {
  timeZone: string;
  timeZoneLabel: string;
}

export interface FeedStatus {
  online?: boolean;
  playersOnline?: number;
  playersLast24h?: number;
  peakToday?: number;
}

export type LinkKey = 'site' | 'news' | 'register' | 'ranking' | 'shop' | 'guides' | 'discord' | 'vote';
export type FeedLinks = Partial<Record<LinkKey, string | null>>;

export interface AltRules {
  intro?: string;
  pode?: string[];
  umPorPc?: string[];
}

export interface FeedData {
  country?: string | null;
  news: NewsItem[];
  categories?: FeedCategory[];
  events: FeedEvent[];
  server: FeedServer;
  status?: FeedStatus | null;
  links: FeedLinks;
  alts?: AltRules;
  format?: number;
  [key: string]: unknown;
}

export interface FeedResult {
  data: FeedData;
  stale: boolean;
}

export interface EventPayloads {
  progress: ProgressInfo;
  jogos: Painel;
  'jogo-fim': JogoFimPayload;
  'jogo-erro': JogoErroPayload;
  reabrir: ReabrirPayload;
}

export type EventName = keyof EventPayloads;
