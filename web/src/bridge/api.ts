import { invokeCommand } from './bridge';
import { checkContas, checkPainel, checkPrefs, noteFeed } from './checks';
import { normaliseFeedResult } from '../screens/news/feedDocument';
import type {
  CheckResult,
  ContaEdit,
  ContaView,
  CrashSent,
  FeedResult,
  GameSettings,
  LagResult,
  LauncherInfo,
  MonitorInfo,
  Painel,
  Prefs,
} from './types';

/**
 * Runs a command whose answer the screens read field by field: an answer that
 * is not the record at all fails as the command would (each caller keeps what
 * it held); a damaged record comes back repaired.
 */
function checked<T>(name: string, args: Record<string, unknown>, read: (v: unknown) => T | null): Promise<T> {
  return invokeCommand<unknown>(name, args).then((v) => {
    const r = read(v);
    if (r === null) throw { code: 'unknown', detail: `${name}: unreadable answer` };
    return r;
  });
}

// Every command the page sends goes through here; the argument keys are the
// ones the launcher's dispatcher decodes.
export const Api = {
  info: () => invokeCommand<LauncherInfo>('info'),
  check: (full = false) => invokeCommand<CheckResult>('check', { full }),
  update: () => invokeCommand<CheckResult>('update'),
  cancel: () => invokeCommand<null>('cancel'),
  feed: (lang: string) =>
    checked<FeedResult>('feed', { lang }, (v) => {
      noteFeed(v);
      return normaliseFeedResult(v);
    }),
  getGameSettings: () => invokeCommand<GameSettings>('get_game_settings'),
  setGameSettings: (v: GameSettings) => invokeCommand<null>('set_game_settings', { v }),
  getPrefs: () => checked<Prefs>('get_prefs', {}, (v) => checkPrefs(v)),
  setPrefs: (v: Prefs) => invokeCommand<null>('set_prefs', { v }),
  contasListar: () => checked<ContaView[]>('contas_listar', {}, (v) => checkContas(v)),
  contaSalvar: (v: ContaEdit) => invokeCommand<ContaView>('conta_salvar', { v }),
  contaRemover: (id: string) => invokeCommand<null>('conta_remover', { id }),
  contasMarcar: (ids: string[]) => invokeCommand<null>('contas_marcar', { ids }),
  jogosPainel: () => checked<Painel>('jogos_painel', {}, (v) => checkPainel(v, 'jogos_painel')),
  monitores: () => invokeCommand<MonitorInfo[]>('monitores'),
  jogosAbrir: (ids: string[], lang: string, auto = false) =>
    invokeCommand<number>('jogos_abrir', { ids, lang, auto }),
  jogoAbrirLogin: (lang: string, conta: string, senha: string, lembrar: boolean) =>
    invokeCommand<null>('jogo_abrir_login', { lang, conta, senha, lembrar }),
  jogoAguardar: (id: string) => invokeCommand<null>('jogo_aguardar', { id }),
  jogoMostrar: (id: string) => invokeCommand<boolean>('jogo_mostrar', { id }),
  jogoFechar: (id: string) => invokeCommand<null>('jogo_fechar', { id }),
  jogosFecharTodos: () => invokeCommand<null>('jogos_fechar_todos'),
  jogosOrganizar: (layout: string, monitor: number) =>
    invokeCommand<number>('jogos_organizar', { layout, monitor }),
  relatarLag: (conta: string | null, comentario: string) =>
    invokeCommand<LagResult>('relatar_lag', { conta, comentario }),
  enviarCrash: () => invokeCommand<CrashSent[]>('enviar_crash'),
  openUrl: (url: string) => invokeCommand<null>('open_url', { url }),
  openFolder: () => invokeCommand<null>('open_folder'),
} as const;
