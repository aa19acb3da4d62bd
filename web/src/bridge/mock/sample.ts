// Sample data of the browser stand-in for the launcher; none of it ships as a fact.
import { plainConta as conta } from '../records';
import type { CheckResult, ContaView, FeedData, GameSettings, MonitorInfo, TweakInfo } from '../types';

export const SAMPLE_ROOT = '/home/pirata/Jogos/ZEV Valdren Online';
export const SAMPLE_SITE = 'https://www.zevvaldren.example';

export const sampleTweaks: TweakInfo[] = [
  {
    id: 'sem-neblina',
    // the manifest keys its texts by "pt", "en", "es"
    nome: { pt: 'Sem neblina', en: 'No fog', es: 'Sin niebla' },
    desc: {
      pt: 'Remove a neblina dos mapas abertos.',
      en: 'Removes the fog from open maps.',
      es: 'Quita la niebla de los mapas abiertos.',
    },
    bytes: 3_481_600,
  },
  {
    id: 'interface-classica',
    nome: { pt: 'Interface clássica', en: 'Classic interface', es: 'Interfaz clásica' },
    desc: {
      pt: 'Os botões e janelas da primeira temporada.',
      en: 'The buttons and windows of the first season.',
      es: 'Los botones y ventanas de la primera temporada.',
    },
    bytes: 12_845_056,
  },
];

export function sampleStatus(state: CheckResult['state']): CheckResult {
  const base: CheckResult = {
    state,
    localVersion: '2026.12.02',
    remoteVersion: '2026.12.18',
    files: 0,
    downloadBytes: 0,
    writeBytes: 0,
    clientBytes: 4_831_838_208,
    installed: true,
    freeBytes: 96_636_764_160,
    folderNotEmpty: false,
    root: SAMPLE_ROOT,
    error: null,
    tweaks: sampleTweaks,
  };
  switch (state) {
    case 'update':
      return { ...base, files: 214, downloadBytes: 187_695_104, writeBytes: 402_653_184 };
    case 'install':
      return {
        ...base,
        localVersion: null,
        installed: false,
        files: 31_207,
        downloadBytes: 2_147_483_648,
        writeBytes: 4_831_838_208,
        folderNotEmpty: true,
      };
    case 'offline':
      return {
        ...base,
        remoteVersion: null,
        clientBytes: 0,
        tweaks: [],
        error: { code: 'network', detail: 'o servidor não respondeu a tempo', reason: 'tempo' },
      };
    case 'restarting':
      return {
        ...base,
        localVersion: null,
        remoteVersion: null,
        clientBytes: 0,
        installed: false,
        freeBytes: null,
        root: '',
        tweaks: [],
      };
    default:
      return { ...base, localVersion: base.remoteVersion };
  }
}

export const sampleGameSettings: GameSettings = {
  exists: true,
  fullScreen: true,
  resolution: 5,
  fps: 60,
  uiScale: 0,
  texture: 1,
  showFps: false,
  music: 60,
  effects: 80,
  uiHd: 1,
};

export const sampleMonitors: MonitorInfo[] = [
  { largura: 1920, altura: 1080, principal: true },
  { largura: 1280, altura: 1024, principal: false },
];

export function sampleAccounts(): ContaView[] {
  return [
    conta('a1', 'Capitã Maré', 'mare_alta', { principal: true, reabrir: true }),
    conta('a2', 'Barba Ruiva', 'barbaruiva'),
    conta('a3', 'Grumete', 'grumete01', { perfil: 'leve', marcada: true }),
    conta('a4', 'Velho Lobo', 'velholobo', { senhaErrada: true, temSenha: false }),
  ];
}

const today = new Date();
const isoDay = (offset: number) => new Date(today.getTime() - offset * 86_400_000).toISOString().slice(0, 10);

export function sampleFeed(lang: string): FeedData {
  return {
    format: 1,
    locale: lang,
    generatedAt: new Date().toISOString(),
    country: 'BR',
    categories: [
      { key: 'atualizacao', label: 'Atualização', color: '#19b5d8', tab: true },
      { key: 'evento', label: 'Evento', color: '#e8b13a', tab: true },
      { key: 'aviso', label: 'Aviso', color: '#e5484d', tab: false },
    ],
    news: [
      {
        slug: 'temporada-das-mares',
        title: 'Temporada das Marés começou',
        date: isoDay(1),
        category: 'atualizacao',
        categoryLabel: 'Atualização',
        categoryColor: '#19b5d8',
        pinned: true,
        author: 'Equipe ZEV',
        summary: 'Novas ilhas, um chefe marinho e a frota dos Corsários Rubros chegaram ao arquipélago.',
        body: [
          '# Novas águas',
          'Três ilhas novas surgiram a leste de Porto Valdren.',
          '- Chefe marinho: o Leviatã de Sal',
          '- Frota dos Corsários Rubros',
          'Boa viagem, pirata!',
        ],
        url: `${SAMPLE_SITE}/noticias/temporada-das-mares`,
      },
      {
        slug: 'caca-ao-tesouro',
        title: 'Caça ao tesouro de fim de semana',
        date: isoDay(3),
        category: 'evento',
        categoryLabel: 'Evento',
        categoryColor: '#e8b13a',
        pinned: false,
        summary: 'Mapas rasgados caem dos monstros de todo o arquipélago até domingo.',
        body: ['Junte as quatro partes do mapa e troque no porto.'],
        url: `${SAMPLE_SITE}/noticias/caca-ao-tesouro`,
      },
      {
        slug: 'manutencao',
        title: 'Manutenção programada',
        date: isoDay(6),
        category: 'aviso',
        categoryLabel: 'Aviso',
        categoryColor: '#e5484d',
        pinned: false,
        summary: 'Os servidores ficam fora do ar por duas horas na quarta-feira.',
        body: ['A manutenção começa às 06:00 e termina às 08:00.'],
        url: `${SAMPLE_SITE}/noticias/manutencao`,
      },
    ],
    events: [
      { start: '12:00', end: '12:30', name: 'Abordagem ao Galeão', description: 'Defenda o galeão real.', days: null },
      { start: '20:40', end: '21:10', name: 'Guerra dos Portos', days: [0, 3, 5] },
      { start: '22:00', end: '23:00', name: 'Maré de Ouro', description: 'Ouro em dobro nos mares do sul.', days: [6] },
    ],
    server: { name: 'Valdren', timeZone: 'America/Sao_Paulo', timeZoneLabel: 'BRT' } as FeedData['server'],
    status: { online: true, playersOnline: 1843, playersLast24h: 12580, peakToday: 2311, checkedAt: new Date().toISOString() } as FeedData['status'],
    links: {
      site: SAMPLE_SITE,
      news: `${SAMPLE_SITE}/noticias`,
      register: `${SAMPLE_SITE}/cadastro`,
      ranking: `${SAMPLE_SITE}/ranking`,
      shop: `${SAMPLE_SITE}/loja`,
      guides: `${SAMPLE_SITE}/guias`,
      discord: 'https://discord.example/zevvaldren',
      vote: `${SAMPLE_SITE}/votar`,
      account: `${SAMPLE_SITE}/conta`,
      download: `${SAMPLE_SITE}/download`,
    } as FeedData['links'],
    alts: { intro: '', pode: [], umPorPc: [] },
    rates: [
      { label: 'EXP', value: '5x' },
      { label: 'Drop', value: '3x' },
    ],
    ping: { targets: [], intervalHours: 6 },
  };
}
