// The saved accounts, kept for the page's life.
import type { ContaEdit, ContaView } from '../types';
import { fail, type Commands, type Plumbing } from './plumbing';
import { sampleAccounts } from './sample';

const MAX_ACCOUNTS = 10;

export class AccountsMock {
  private accounts: ContaView[];
  private nextId = 1;

  constructor(
    private readonly io: Plumbing,
    demo: boolean,
  ) {
    this.accounts = demo ? sampleAccounts() : [];
  }

  get all(): readonly ContaView[] {
    return this.accounts;
  }

  find(id: string): ContaView | undefined {
    return this.accounts.find((c) => c.id === id);
  }

  commands(): Commands {
    return {
      contas_listar: async () => {
        await this.io.delay(50);
        return this.accounts.map((c) => ({ ...c }));
      },
      conta_salvar: async (args) => {
        await this.io.delay(120);
        return this.save(args['v'] as ContaEdit);
      },
      conta_remover: async (args) => {
        await this.io.delay(80);
        this.accounts = this.accounts.filter((c) => c.id !== args['id']);
        return null;
      },
      contas_marcar: async (args) => {
        await this.io.delay(40);
        const ids = new Set(args['ids'] as string[]);
        this.accounts = this.accounts.map((c) => ({ ...c, marcada: ids.has(c.id) }));
        return null;
      },
    };
  }

  save(v: ContaEdit): ContaView {
    const login = v.conta.trim();
    if (!login) throw fail('login-empty');
    if (/\s/.test(login)) throw fail('login-account');
    const clash = this.accounts.find((c) => c.conta.toLowerCase() === login.toLowerCase() && c.id !== v.id);
    if (clash) throw fail('conta-repetida', login);
    // Only whether a password exists is kept: the stand-in never holds the text.
    const newPassword = typeof v.senha === 'string' && v.senha !== '';
    let saved: ContaView;
    if (v.id === null) {
      if (this.accounts.length >= MAX_ACCOUNTS) throw fail('contas-cheias', String(MAX_ACCOUNTS));
      saved = {
        id: `m${this.nextId++}`,
        apelido: v.apelido.trim() || login,
        conta: login,
        principal: v.principal || this.accounts.length === 0,
        perfil: v.perfil === 'leve' ? 'leve' : 'normal',
        reabrir: v.reabrir,
        marcada: false,
        senhaErrada: false,
        temSenha: newPassword,
      };
      this.accounts.push(saved);
    } else {
      const old = this.accounts.find((c) => c.id === v.id);
      if (!old) throw fail('conta-sumiu', v.id);
      saved = {
        ...old,
        apelido: v.apelido.trim() || login,
        conta: login,
        principal: v.principal,
        perfil: v.perfil === 'leve' ? 'leve' : 'normal',
        reabrir: v.reabrir,
        senhaErrada: newPassword ? false : old.senhaErrada,
        temSenha: newPassword ? true : old.temSenha,
      };
      this.accounts = this.accounts.map((c) => (c.id === saved.id ? saved : c));
    }
    if (saved.principal) this.accounts = this.accounts.map((c) => ({ ...c, principal: c.id === saved.id }));
    return { ...saved };
  }
}
