// Records as the launcher sends them, with every field that is not given at
// its plain value: what the page adds itself, the stand-in backend and the
// tests build them from here.
import type { ContaView, Jogo, JogoEstado, Prefs } from './types';

/** A saved account with no marks. */
export const plainConta = (id: string, apelido: string, conta: string, over: Partial<ContaView> = {}): ContaView => ({
  id,
  apelido,
  conta,
  principal: false,
  perfil: 'normal',
  reabrir: false,
  marcada: false,
  senhaErrada: false,
  temSenha: true,
  ...over,
});

/** A game of an account before its client reported anything. */
export const newJogo = (contaId: string, conta: string, apelido: string, estado: JogoEstado, over: Partial<Jogo> = {}): Jogo => ({
  contaId,
  conta,
  apelido,
  estado,
  personagem: null,
  nivel: null,
  mapa: null,
  codigo: null,
  texto: '',
  reabrirEm: null,
  tentativa: 0,
  memoria: 0,
  cpu: 0,
  ...over,
});

/** The preferences of a launcher that has stored none. */
export function defaultPrefs(locale: string | null): Prefs {
  return {
    locale,
    afterLaunch: 'minimize',
    videoInit: false,
    tweaks: [],
    crashAuto: true,
    fpsFundo: true,
    atalho: true,
    layout: 'grade',
    monitor: 0,
    organizarAuto: true,
    fpsAutoMigrado: false,
  };
}
