import { describe, expect, it } from 'vitest';
import type { CheckResult, PageError, ProgressInfo } from '../bridge/types';
import { fillText, LANGUAGE_CODES, textsFor } from '../i18n';
import { barView, errorHeading, type BarInput } from './bar';
import { launcherVersion } from '../version';

const MiB = 1024 * 1024;
const pt = textsFor('pt-BR');
const en = textsFor('en');

const status = (over: Partial<CheckResult> = {}): CheckResult => ({
  state: 'ready',
  localVersion: '2026.12.02',
  remoteVersion: '2026.12.18',
  files: 0,
  downloadBytes: 0,
  writeBytes: 0,
  clientBytes: 0,
  installed: true,
  freeBytes: null,
  folderNotEmpty: false,
  root: '/jogo',
  error: null,
  tweaks: [],
  ...over,
});

const prog = (over: Partial<ProgressInfo>): ProgressInfo => ({
  phase: 'download',
  done: 0,
  total: 0,
  filesDone: 0,
  filesTotal: 0,
  speed: null,
  eta: null,
  ...over,
});

const input = (over: Partial<BarInput>): BarInput => ({
  phase: 'ready',
  progress: null,
  result: status(),
  error: null,
  launched: false,
  info: null,
  installing: false,
  playSub: null,
  ...over,
});

describe('progress to bottom-bar texts', () => {
  it.each<[string, Partial<BarInput>, string, string, string]>([
    ['scan in pt-BR', { phase: 'checking', progress: prog({ phase: 'scan', filesDone: 12_345, filesTotal: 30_883 }) }, 'Conferindo os arquivos do jogo', '12.345 de 30.883 arquivos', 'Verificando'],
    ['first manifest attempt', { phase: 'checking', progress: prog({ phase: 'manifest', filesDone: 1, filesTotal: 3 }) }, 'Procurando atualizações…', '', 'Verificando'],
    ['third manifest attempt', { phase: 'checking', progress: prog({ phase: 'manifest', done: 1.5 * MiB, filesDone: 3, filesTotal: 3 }) }, 'Procurando atualizações…', 'Lista de arquivos: 1,5 MB  ·  tentativa 3 de 3', 'Verificando'],
    ['no progress yet', { phase: 'checking' }, 'Procurando atualizações…', '', 'Verificando'],
    ['self-update', { phase: 'checking', progress: prog({ phase: 'self-update', done: 5, total: 10 }) }, 'Atualizando o launcher…', '', 'Verificando'],
    ['slow download', { phase: 'updating', progress: prog({ done: 10 * MiB, total: 40 * MiB, speed: 1000, eta: 0 }) }, 'Baixando atualização', '10,0 MB de 40,0 MB', '25%'],
    ['download with speed and time', { phase: 'updating', progress: prog({ done: 999, total: 1000, speed: 2048, eta: 90 }) }, 'Baixando atualização', '999 B de 1.000 B  ·  2 KB/s  ·  faltam 2 min', '99%'],
    ['download total unknown', { phase: 'updating', progress: prog({ done: 500, total: 0, speed: 4096 }) }, 'Baixando atualização', '', 'Baixando'],
    ['installing', { phase: 'updating', installing: true, progress: prog({ done: 1, total: 4 }) }, 'Instalando o jogo', '1 B de 4 B', '25%'],
    ['finishing', { phase: 'updating', progress: prog({ phase: 'finish', done: 1, total: 1 }) }, 'Finalizando…', '', 'Baixando'],
    ['ready', {}, 'Tudo pronto. Bons ventos, pirata!', 'Cliente 2026.12.02', 'Jogar'],
    ['just launched', { launched: true }, 'Jogo aberto. Bom jogo!', 'Cliente 2026.12.02', 'Jogar'],
    ['launching', { phase: 'launching' }, 'Abrindo o jogo…', '', 'Abrindo'],
    ['update', { phase: 'update', result: status({ downloadBytes: 150 * MiB }) }, 'Atualização disponível (150 MB)', '', 'Atualizar'],
    ['install', { phase: 'install', result: status({ installed: false, downloadBytes: 2 * 1024 * MiB }) }, 'O jogo ainda não está instalado.', 'Download de 2,00 GB', 'Instalar'],
    ['paused', { phase: 'paused' }, 'Download pausado.', '', 'Continuar'],
    ['restarting', { phase: 'restarting' }, 'Reiniciando o launcher…', '', 'Verificando'],
    ['error of a known code', { phase: 'error', error: { code: 'space', detail: '/jogo' } }, 'Espaço insuficiente no disco.', '/jogo', 'Tentar de novo'],
    ['error of an unknown code', { phase: 'error', error: { code: 'novo-codigo', detail: 'x' } }, 'Algo deu errado.', 'x', 'Tentar de novo'],
  ])('%s', (_name, over, title, detail, label) => {
    const v = barView(input(over), pt, 'pt-BR');
    expect([v.title, v.detail, v.button.label]).toEqual([title, detail, label]);
  });

  it('writes counts and sizes the English way', () => {
    const v = barView(input({ phase: 'checking', progress: prog({ phase: 'scan', filesDone: 12_345, filesTotal: 30_883 }) }), en, 'en');
    expect(v.detail).toBe('12,345 of 30,883 files');
    const d = barView(input({ phase: 'updating', progress: prog({ done: 5.5 * MiB, total: 11 * MiB }) }), en, 'en');
    expect(d.detail).toBe('5.5 MB of 11.0 MB');
  });
});

describe('offline texts', () => {
  const http503: PageError = { code: 'network', detail: 'HTTP 503', reason: 'http', http: 503 };
  const rollback: PageError = { code: 'rollback', detail: 'versão 10 < 12' };
  it.each<[string, boolean, PageError | null, string, string | null, string]>([
    ['missing game, http 503', false, http503, 'O servidor de atualizações respondeu com erro (503). Tente daqui a pouco.', 'HTTP 503', 'Tentar de novo'],
    ['installed game, http 503', true, http503, 'Dá para jogar, mas não conferimos se há atualização.', 'O servidor de atualizações respondeu com erro (503). Tente daqui a pouco.\n\nHTTP 503', 'Jogar'],
    ['unknown reason', false, { code: 'network', detail: '', reason: 'marte' }, 'Falha de conexão. Confira sua internet e tente de novo.', null, 'Tentar de novo'],
    ['rollback, missing game', false, rollback, 'Falha de conexão. Confira sua internet e tente de novo.', 'versão 10 < 12', 'Tentar de novo'],
    ['rollback, installed', true, rollback, 'Dá para jogar, mas não conferimos se há atualização.', 'Falha de conexão. Confira sua internet e tente de novo.\n\nversão 10 < 12', 'Jogar'],
  ])('%s', (_n, installed, error, detail, tip, label) => {
    const v = barView(input({ phase: 'offline', result: status({ state: 'offline', installed }), error }), pt, 'pt-BR');
    expect(v.title).toBe('Sem conexão com o servidor de atualizações.');
    expect([v.detail, v.detailTitle, v.button.label, v.tone]).toEqual([detail, tip, label, 'warn']);
  });
});

describe('bar looks', () => {
  it.each<[string, Partial<BarInput>, number, string, boolean, boolean]>([
    ['scan is determinate', { phase: 'checking', progress: prog({ phase: 'scan', done: 1, total: 4 }) }, 25, 'active', false, false],
    ['manifest sweeps', { phase: 'checking', progress: prog({ phase: 'manifest' }) }, 0, 'indeterminate', false, false],
    ['download without total sweeps', { phase: 'updating', progress: prog({ total: 0 }) }, 0, 'indeterminate', false, false],
    ['download fills', { phase: 'updating', progress: prog({ done: 3, total: 4 }) }, 75, 'active', false, false],
    ['overshoot is capped', { phase: 'updating', progress: prog({ done: 5, total: 4 }) }, 100, 'active', false, false],
    ['paused: active, empty', { phase: 'paused' }, 0, 'active', true, true],
    ['ready: full and still', {}, 100, 'idle', true, true],
    ['launching: full', { phase: 'launching' }, 100, 'idle', false, true],
    ['install: empty', { phase: 'install' }, 0, 'idle', true, true],
  ])('%s', (_n, over, width, mode, enabled, repair) => {
    const v = barView(input(over), pt, 'pt-BR');
    expect([v.fill.width, v.fill.mode, v.button.enabled, v.repairEnabled]).toEqual([width, mode, enabled, repair]);
  });

  it.each<[string, Partial<BarInput>, boolean]>([
    ['scan', { phase: 'checking', progress: prog({ phase: 'scan', done: 1, total: 4 }) }, true],
    ['download', { phase: 'updating', progress: prog({ done: 3, total: 4 }) }, true],
    ['paused', { phase: 'paused' }, false],
    ['error', { phase: 'error' }, false],
    ['ready', {}, false],
  ])('the stripes move only while the work does: %s', (_n, over, moving) => {
    expect(barView(input(over), pt, 'pt-BR').fill.moving).toBe(moving);
  });

  it('shows the pause link only while downloading', () => {
    expect(barView(input({ phase: 'updating', progress: prog({ total: 4 }) }), pt, 'pt-BR').pause).toBe(true);
    expect(barView(input({ phase: 'updating', progress: prog({ phase: 'finish' }) }), pt, 'pt-BR').pause).toBe(false);
    expect(barView(input({ phase: 'checking', progress: prog({ phase: 'scan' }) }), pt, 'pt-BR').pause).toBe(false);
  });

  it('spins in checking and restarting; tones by phase', () => {
    expect(barView(input({ phase: 'restarting' }), pt, 'pt-BR').button).toMatchObject({ icon: 'refresh', spinning: true });
    expect(barView(input({ phase: 'error', error: { code: 'io', detail: '' } }), pt, 'pt-BR').tone).toBe('err');
    expect(barView(input({ phase: 'update' }), pt, 'pt-BR').tone).toBeNull();
  });

  it('shows the play line in ready and in offline with the game installed only', () => {
    const sub = 'abre Farm';
    expect(barView(input({ playSub: sub }), pt, 'pt-BR').sub).toBe(sub);
    expect(barView(input({ phase: 'offline', result: status({ state: 'offline' }), playSub: sub }), pt, 'pt-BR').sub).toBe(sub);
    expect(barView(input({ phase: 'offline', result: status({ state: 'offline', installed: false }), playSub: sub }), pt, 'pt-BR').sub).toBeNull();
    expect(barView(input({ phase: 'launching', playSub: sub }), pt, 'pt-BR').sub).toBeNull();
  });

  it('names the launcher version once info answered', () => {
    expect(barView(input({}), pt, 'pt-BR').launcher).toBeNull();
    expect(barView(input({ info: { version: launcherVersion, name: '', root: '', siteUrl: '', dev: false } }), pt, 'pt-BR').launcher).toBe(`Launcher ${launcherVersion}`);
  });
});

describe('error headings', () => {
  const url404 = 'HTTP status client error (404 Not Found) for url (http://127.0.0.1:8080/objects/fd/fd0c3b0a8e7c4f5a)';
  it.each<[string, PageError, string]>([
    ['a missing object: the server, not the internet', { code: 'network', detail: url404, reason: 'http', http: 404 }, 'O servidor de atualizações respondeu com erro (404). Tente daqui a pouco.'],
    ['a status without a reason word', { code: 'network', detail: 'x', http: 502 }, 'O servidor de atualizações respondeu com erro (502). Tente daqui a pouco.'],
    ['a time-out', { code: 'network', detail: 'Operation timed out', reason: 'tempo' }, 'Internet lenta ou instável: a lista de arquivos não chegou a tempo.'],
    ['a name lookup', { code: 'network', detail: 'Could not resolve host', reason: 'dns' }, 'Seu provedor não achou o servidor (DNS). Tente o DNS 1.1.1.1 ou 8.8.8.8.'],
    ['a reason without a text', { code: 'network', detail: 'x', reason: 'marte' }, 'Falha de conexão. Confira sua internet e tente de novo.'],
    ['a wrong length: network without a reason', { code: 'network', detail: 'tamanho errado' }, 'Falha de conexão. Confira sua internet e tente de novo.'],
    ['a reason key of the prototype is no text', { code: 'network', detail: 'x', reason: 'toString' }, 'Falha de conexão. Confira sua internet e tente de novo.'],
    ['a file error keeps its code text', { code: 'space', detail: '/jogo' }, 'Espaço insuficiente no disco.'],
    ['an unknown code', { code: 'novo', detail: '' }, 'Algo deu errado.'],
  ])('%s', (_n, error, heading) => {
    expect(errorHeading(error, pt)).toBe(heading);
    const v = barView(input({ phase: 'error', error }), pt, 'pt-BR');
    // the raw detail stays under the heading, whole in its tooltip
    expect([v.title, v.detail, v.detailTitle, v.tone]).toEqual([heading, error.detail, error.detail === '' ? null : error.detail, 'err']);
  });

  it.each(LANGUAGE_CODES)('heads an HTTP status with the status text in %s', (code) => {
    const texts = textsFor(code);
    const v = barView(input({ phase: 'error', error: { code: 'network', detail: 'HTTP 404', reason: 'http', http: 404 } }), texts, code);
    expect(v.title).toBe(fillText(texts.net.http, { http: 404 }));
    expect(v.title).toContain('404');
    expect(v.title).not.toBe(texts.errors.network);
  });
});
