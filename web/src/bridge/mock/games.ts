// The game clients: opening walks each through its states on timers, and
// every change goes out as the panel's event.
import { newJogo } from '../records';
import type { ContaView, Jogo, Painel } from '../types';
import type { AccountsMock } from './accounts';
import type { PatcherMock } from './patcher';
import { fail, type Commands, type Plumbing } from './plumbing';

const LIMIT = 5;
const GIB = 1024 ** 3;

export class GamesMock {
  private jogos: Jogo[] = [];

  constructor(
    private readonly io: Plumbing,
    private readonly patcher: PatcherMock,
    private readonly accounts: AccountsMock,
    demo: boolean,
  ) {
    if (demo) this.seed();
  }

  get all(): readonly Jogo[] {
    return this.jogos;
  }

  commands(): Commands {
    return {
      jogos_painel: async () => {
        await this.io.delay(50);
        return this.panel();
      },
      jogos_abrir: async (args) => {
        await this.io.delay(150);
        return this.openGames(args['ids'] as string[], args['auto'] === true);
      },
      jogo_abrir_login: async (args) => {
        await this.io.delay(200);
        return this.openLogin(String(args['conta'] ?? ''), String(args['senha'] ?? ''), args['lembrar'] === true);
      },
      jogo_aguardar: async (args) => {
        await this.io.delay(30);
        this.setGame(String(args['id']), { estado: 'aguardando', reabrirEm: 30 });
        return null;
      },
      jogo_mostrar: async (args) => {
        await this.io.delay(30);
        return this.jogos.some((j) => j.contaId === args['id']);
      },
      jogo_fechar: async (args) => {
        await this.io.delay(80);
        this.closeGame(String(args['id']));
        return null;
      },
      jogos_fechar_todos: async () => {
        await this.io.delay(120);
        for (const j of [...this.jogos]) this.closeGame(j.contaId);
        return null;
      },
    };
  }

  private panel(): Painel {
    const memoriaJogos = this.jogos.reduce((s, j) => s + j.memoria, 0);
    return {
      jogos: this.jogos.map((j) => ({ ...j })),
      abertos: this.jogos.filter((j) => j.estado !== 'fila' && j.estado !== 'desistiu').length,
      limite: LIMIT,
      memoriaJogos,
      memoriaPc: 16 * GIB,
      cpuJogos: this.jogos.reduce((s, j) => s + j.cpu, 0),
    };
  }

  private seed(): void {
    const a = this.accounts.all[0];
    if (!a) return;
    this.jogos.push(newJogo(a.id, a.conta, a.apelido, 'jogo', {
      personagem: 'Maré Serena',
      nivel: 87,
      mapa: 'Porto Valdren',
      memoria: 1_288_490_188,
      cpu: 6.4,
    }));
  }

  private openGames(ids: string[], auto: boolean): number {
    if (!this.patcher.playable()) throw fail('busy', '');
    const wanted = ids
      .map((id) => this.accounts.find(id))
      .filter((c): c is ContaView => c !== undefined && !this.jogos.some((j) => j.contaId === c.id));
    if (!auto) {
      const missing = wanted.filter((c) => !c.temSenha);
      if (missing.length > 0) throw fail('sem-senha', missing.map((c) => c.apelido).join(', '));
    }
    const room = LIMIT - this.jogos.length;
    if (wanted.length > 0 && room <= 0) throw fail('limite', String(LIMIT));
    const queued = wanted.slice(0, room);
    for (const c of queued) this.jogos.push(newJogo(c.id, c.conta, c.apelido, 'fila'));
    this.changed();
    queued.forEach((c, i) => this.runGame(c.id, i * 1500));
    return queued.length;
  }

  private openLogin(conta: string, senha: string, lembrar: boolean): null {
    const login = conta.trim();
    if (!login || !senha) throw fail('login-empty');
    if (/\s/.test(login)) throw fail('login-account');
    if (!this.patcher.playable()) throw fail('busy', '');
    let id = `login-${login}`;
    let apelido = login;
    if (lembrar) {
      const saved = this.accounts.save({ id: null, apelido: login, conta: login, senha, perfil: 'normal', reabrir: false, principal: false });
      id = saved.id;
      apelido = saved.apelido;
    }
    if (this.jogos.length >= LIMIT) throw fail('limite', String(LIMIT));
    this.jogos.push(newJogo(id, login, apelido, 'fila'));
    this.changed();
    this.runGame(id, 0);
    return null;
  }

  private runGame(id: string, wait: number): void {
    const plan: [number, Partial<Jogo>][] = [
      [wait + 600, { estado: 'abrindo', memoria: 210_000_000, cpu: 18 }],
      [wait + 2600, { estado: 'selecao', memoria: 640_000_000, cpu: 9.5 }],
      [wait + 6000, { estado: 'jogo', personagem: 'Corsária', nivel: 42, mapa: 'Baía das Brumas', memoria: 1_100_000_000, cpu: 7.2 }],
    ];
    for (const [at, change] of plan) this.io.later(at, () => this.setGame(id, change));
  }

  private setGame(id: string, change: Partial<Jogo>): void {
    const j = this.jogos.find((x) => x.contaId === id);
    if (!j) return;
    Object.assign(j, change);
    this.changed();
  }

  private closeGame(id: string): void {
    const j = this.jogos.find((x) => x.contaId === id);
    if (!j) return;
    this.jogos = this.jogos.filter((x) => x !== j);
    this.changed();
    this.io.emit('jogo-fim', { contaId: id, apelido: j.apelido, codigo: 0, texto: '', reabre: false });
  }

  private changed(): void {
    this.io.emit('jogos', this.panel());
  }
}
