// Records for the flow's tables.
import { newJogo, plainConta } from '../bridge/records';
import type { ContaView, Jogo } from '../bridge/types';

export const conta = (id: string, over: Partial<ContaView> = {}): ContaView => plainConta(id, id.toUpperCase(), `login-${id}`, over);

export const jogo = (contaId: string, estado: Jogo['estado'], over: Partial<Jogo> = {}): Jogo =>
  newJogo(contaId, `login-${contaId}`, contaId.toUpperCase(), estado, over);

