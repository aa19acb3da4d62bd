// Records for the flow's tables.
import type { ContaView, Jogo } from '../bridge/types';

export const conta = (id: string, over: Partial<ContaView> = {}): ContaView => ({
  id,
  apelido: id.toUpperCase(),
  conta: `login-${id}`,
  principal: false,
  perfil: 'normal',
  reabrir: false,
  marcada: false,
  senhaErrada: false,
  temSenha: true,
  ...over,
});

export const jogo = (contaId: string, estado: Jogo['estado'], over: Partial<Jogo> = {}): Jogo => ({
  contaId,
  conta: `login-${contaId}`,
  apelido: contaId.toUpperCase(),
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

