import { afterEach, describe, expect, it, vi } from 'vitest';
import type { CheckResult, ContaView, Painel, ProgressInfo } from '../types';
import { MockBackend } from './MockBackend';
import { launcherVersion } from '../../version';

const made: MockBackend[] = [];
function mock(query = '', openUrl = vi.fn()) {
  const m = new MockBackend({ params: new URLSearchParams(query), timeScale: 0.01, openUrl });
  made.push(m);
  return m;
}
afterEach(() => made.splice(0).forEach((m) => m.dispose()));

describe('MockBackend', () => {
  it('finds an update, downloads it with moving progress, then is ready', async () => {
    const m = mock();
    const seen: ProgressInfo[] = [];
    await m.onProgress((p) => seen.push(p));
    const first = (await m.call('check', { full: false })) as CheckResult;
    expect(first.state).toBe('update');
    expect(seen[0]?.phase).toBe('manifest');
    expect(seen.some((p) => p.phase === 'scan')).toBe(true);
    seen.length = 0;
    const done = (await m.call('update', {})) as CheckResult;
    expect(done.state).toBe('ready');
    const downloads = seen.filter((p) => p.phase === 'download').map((p) => p.done);
    expect(downloads.length).toBeGreaterThan(10);
    expect(downloads).toEqual([...downloads].sort((a, b) => a - b));
    expect(seen.at(-1)?.phase).toBe('finish');
    expect(((await m.call('check', { full: false })) as CheckResult).state).toBe('ready');
  });

  it.each([
    ['estado=ready', 'ready'],
    ['estado=install', 'install'],
    ['estado=offline', 'offline'],
    ['estado=restarting', 'restarting'],
    ['estado=bogus', 'update'],
  ])('%s makes check answer %s', async (query, state) => {
    const r = (await mock(query).call('check', { full: false })) as CheckResult;
    expect(r.state).toBe(state);
    if (state === 'offline') expect(r.error).toMatchObject({ code: 'network', reason: 'tempo' });
  });

  it('fails check with "signature" for estado=erro, and a running update with "cancelled" on cancel', async () => {
    await expect(mock('estado=erro').call('check', { full: false })).rejects.toMatchObject({ code: 'signature' });
    const m = mock();
    const running = m.call('update', {});
    await expect(m.call('check', { full: false })).rejects.toMatchObject({ code: 'busy' });
    await m.call('cancel', {});
    await expect(running).rejects.toEqual({ code: 'cancelled', detail: '' });
    // the next update starts again
    await expect(m.call('update', {})).resolves.toMatchObject({ state: 'ready' });
  });

  it('keeps what the page saves', async () => {
    const m = mock('lang=es');
    const prefs = (await m.call('get_prefs', {})) as Record<string, unknown>;
    expect(prefs['locale']).toBe('es');
    await m.call('set_prefs', { v: { ...prefs, layout: 'cascata' } });
    expect(await m.call('get_prefs', {})).toMatchObject({ locale: 'es', layout: 'cascata' });
    const settings = (await m.call('get_game_settings', {})) as Record<string, unknown>;
    await m.call('set_game_settings', { v: { ...settings, fullScreen: false, resolution: 1 } });
    expect(await m.call('get_game_settings', {})).toMatchObject({ fullScreen: false, resolution: 1 });
  });

  it('saves accounts without holding their password text', async () => {
    const m = mock('estado=ready');
    const saved = (await m.call('conta_salvar', {
      v: { id: null, apelido: 'Maré', conta: 'mare', senha: 'segredo-123', perfil: 'leve', reabrir: true, principal: false },
    })) as ContaView;
    expect(saved).toMatchObject({ apelido: 'Maré', conta: 'mare', perfil: 'leve', principal: true, temSenha: true });
    expect(JSON.stringify(await m.call('contas_listar', {}))).not.toContain('segredo');
    await expect(
      m.call('conta_salvar', { v: { id: null, apelido: 'x', conta: 'MARE', senha: null, perfil: 'normal', reabrir: false, principal: false } }),
    ).rejects.toEqual({ code: 'conta-repetida', detail: 'MARE' });
    await expect(
      m.call('conta_salvar', { v: { id: 'gone', apelido: 'x', conta: 'y', senha: null, perfil: 'normal', reabrir: false, principal: false } }),
    ).rejects.toEqual({ code: 'conta-sumiu', detail: 'gone' });
    await m.call('jogo_abrir_login', { lang: 'pt-BR', conta: 'outra', senha: 'segredo-456', lembrar: false });
    expect(JSON.stringify(m)).not.toContain('segredo');
  });

  it('opens saved accounts through the game states', async () => {
    const m = mock('contas=demo&estado=ready');
    const accounts = (await m.call('contas_listar', {})) as ContaView[];
    expect(accounts.length).toBeGreaterThan(1);
    const panel = (await m.call('jogos_painel', {})) as Painel;
    expect(panel.jogos.map((j) => j.estado)).toEqual(['jogo']);
    await expect(m.call('jogos_abrir', { ids: ['a4'], lang: 'pt-BR', auto: false })).rejects.toEqual({ code: 'sem-senha', detail: 'Velho Lobo' });
    const states: string[] = [];
    await m.on('jogos', (p) => {
      const j = p.jogos.find((x) => x.contaId === 'a2');
      if (j && states.at(-1) !== j.estado) states.push(j.estado);
    });
    expect(await m.call('jogos_abrir', { ids: ['a2'], lang: 'pt-BR', auto: false })).toBe(1);
    await vi.waitFor(() => expect(states.at(-1)).toBe('jogo'), { timeout: 2000 });
    expect(states).toEqual(['fila', 'abrindo', 'selecao', 'jogo']);
    expect(await m.call('jogos_organizar', { layout: 'grade', monitor: 0 })).toBe(2);
    const ended: unknown[] = [];
    await m.on('jogo-fim', (p) => ended.push(p));
    await m.call('jogos_fechar_todos', {});
    expect(ended).toHaveLength(2);
    expect(((await m.call('jogos_painel', {})) as Painel).jogos).toEqual([]);
  });

  it('answers the remaining commands', async () => {
    const opened = vi.fn();
    const m = mock('contas=demo&modal=janelas', opened);
    expect(m.modal()).toBe('janelas');
    expect(mock('modal=nada').modal()).toBeNull();
    expect(await m.call('info', {})).toMatchObject({ version: launcherVersion });
    expect(await m.call('feed', { lang: 'en' })).toMatchObject({ stale: false, data: { locale: 'en', country: 'BR' } });
    expect(await m.call('monitores', {})).toHaveLength(2);
    expect(await m.call('enviar_crash', {})).toEqual([{ relato: 90211, fechou: true }]);
    expect(await m.call('enviar_crash', {})).toEqual([]);
    expect(await m.call('relatar_lag', { conta: null, comentario: '' })).toMatchObject({ relato: 48213 });
    await expect(m.call('relatar_lag', { conta: null, comentario: '' })).rejects.toMatchObject({ code: 'lag-wait' });
    await m.call('open_url', { url: 'https://site.example/' });
    expect(opened).toHaveBeenCalledWith('https://site.example/');
    await expect(m.call('open_url', { url: 'javascript:alert(1)' })).rejects.toMatchObject({ code: 'unknown' });
    expect(opened).toHaveBeenCalledTimes(1);
    await expect(m.call('contas_marcar', { ids: ['a2'] })).resolves.toBeNull();
    expect(((await m.call('contas_listar', {})) as ContaView[]).filter((c) => c.marcada).map((c) => c.id)).toEqual(['a2']);
    await expect(m.call('conta_remover', { id: 'a2' })).resolves.toBeNull();
    await expect(m.call('jogo_aguardar', { id: 'a1' })).resolves.toBeNull();
    await expect(m.call('jogo_mostrar', { id: 'a1' })).resolves.toBe(true);
    await expect(m.call('jogo_fechar', { id: 'a1' })).resolves.toBeNull();
    await expect(m.call('open_folder', {})).resolves.toBeNull();
    await expect(m.call('probe', {})).rejects.toBe('command probe not found');
  });
});

describe('MockBackend sample data', () => {
  it('reads at the bridge without a single note', async () => {
    const { checkContas, checkPainel, checkPrefs, noteFeed } = await import('../checks');
    const notes: string[] = [];
    const warn = (n: string) => notes.push(n);
    for (const query of ['', 'contas=demo']) {
      const m = mock(query);
      expect(checkContas(await m.call('contas_listar', {}), warn)).not.toBeNull();
      expect(checkPainel(await m.call('jogos_painel', {}), 'jogos_painel', warn)).not.toBeNull();
      expect(checkPrefs(await m.call('get_prefs', {}), warn)).not.toBeNull();
      noteFeed(await m.call('feed', { lang: 'pt-BR' }), warn);
    }
    expect(notes).toEqual([]);
  });
});
