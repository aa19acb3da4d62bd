import type { Texts } from './index';
import ptBR from './pt-BR';

// European Portuguese: the Brazilian dictionary with the texts that Portugal says differently (vocabulary,
// "tu" instead of "você", "a + infinitive" instead of the gerund). Every leaf not named here is the Brazilian one.

type Replacements<T> = {
  readonly [K in keyof T]?: T[K] extends string
    ? string
    : T[K] extends readonly string[]
      ? readonly string[]
      : Replacements<T[K]>;
};

type Tree = string | readonly string[] | { readonly [key: string]: Tree };

function isGroup(node: Tree | undefined): node is { readonly [key: string]: Tree } {
  return typeof node === 'object' && node !== null && !Array.isArray(node);
}

function withReplaced(base: { readonly [key: string]: Tree }, replaced: { readonly [key: string]: Tree }) {
  const out: { [key: string]: Tree } = {};
  for (const [key, value] of Object.entries(base)) {
    const own = replaced[key];
    if (own === undefined) out[key] = value;
    else if (isGroup(value) && isGroup(own)) out[key] = withReplaced(value, own);
    else out[key] = own;
  }
  return out;
}

const replaced: Replacements<Texts> = {
  win: {
    settings: 'Definições',
  },
  hero: {
    tagline: 'Zarpa direto para a batalha',
    discordSub: 'Entra na comunidade',
    voteSub: 'Ganha cristais',
  },
  account: {
    title: 'A tua conta',
    password: 'Palavra-passe',
    remember: 'Lembrar os meus dados',
    switch: 'Mudar de conta',
    errors: {
      'login-empty': 'Escreve a tua conta e a palavra-passe.',
      'login-account': 'Conta inválida: usa só letras, números e símbolos, sem espaços.',
      'login-char': 'A palavra-passe tem um carácter que o jogo não aceita.',
      '2': 'Não foi possível ligar ao servidor. Pode estar em manutenção: tenta daqui a pouco.',
      '3': 'Palavra-passe incorreta.',
      '4': 'Essa conta não existe. Verifica o nome ou cria uma conta no site.',
      '6': 'Esta conta já tem sessão iniciada. Se acabaste de sair, espera alguns segundos.',
      '7': 'O jogo está desatualizado. Clica em Reparar.',
      '8': 'A ligação ao servidor caiu.',
    },
  },
  news: {
    empty: 'Nenhuma notícia neste separador.',
    unavailable: 'Não foi possível carregar as notícias agora.',
    stale: 'Sem ligação ao site: a mostrar as últimas notícias guardadas.',
  },
  status: {
    connecting: 'A procurar atualizações…',
    scanning: 'A verificar os ficheiros do jogo',
    selfUpdate: 'A atualizar o launcher…',
    restarting: 'A reiniciar o launcher…',
    downloading: 'A transferir a atualização',
    installing: 'A instalar o jogo',
    finishing: 'A finalizar…',
    offline: 'Sem ligação ao servidor de atualizações.',
    installSize: 'Transferência de {size}',
    offlinePlay: 'Podes jogar, mas não verificámos se há atualizações.',
    list: 'Lista de ficheiros: {done}',
    paused: 'Transferência em pausa.',
    launching: 'A abrir o jogo…',
  },
  progress: {
    files: '{done} de {total} ficheiros',
  },
  button: {
    updating: 'A transferir',
    checking: 'A verificar',
    opening: 'A abrir',
  },
  footer: {
    repairTitle: 'Verificar todos os ficheiros e transferir de novo os danificados',
    lagTitle: 'Enviar à equipa um relatório do desempenho do jogo, do ping e do teu PC',
  },
  lag: {
    intro:
      'Envia à equipa do ZEV um relatório para descobrir a causa do lag: o registo de desempenho do jogo ' +
      '(FPS minuto a minuto), o ping até ao servidor medido agora e o estado do teu PC.',
    tip:
      'Clica com o jogo ainda aberto, logo a seguir ao lag. Se já o fechaste, não faz mal: o registo da última ' +
      'partida também vai.',
    what: 'O que estava a acontecer? (opcional)',
    placeholder: 'Ex.: o jogo bloqueou várias vezes no porto da capital, cheio de gente, por volta das 21h.',
    privacy:
      'Vai junto: o nome da tua conta, o processador, a placa gráfica, a memória, a versão do sistema operativo ' +
      'e o nome dos programas que mais pesam no PC agora. A palavra-passe e os ficheiros pessoais não são enviados.',
    sending: 'A medir o PC e o ping…',
    sent: 'Relatório n.º {n} enviado. Obrigado! Se falares com a equipa no Discord, indica esse número.',
    noLog:
      'Não havia registo de desempenho do jogo. Da próxima vez, abre o jogo, joga até o lag aparecer e clica ' +
      'aqui com o jogo aberto.',
    after:
      'Um programa pesado aberto ao mesmo tempo (outro jogo, gravação de ecrã, navegador com muitos separadores) ' +
      'é a causa mais comum de FPS baixo.',
    wait: 'Acabaste de enviar um relatório. Espera {s} s para enviares outro.',
    crashSent: 'O jogo fechou com um erro. Enviámos o relatório n.º {n} para a equipa corrigir.',
    crashSentNoNumber: 'O jogo fechou com um erro. Enviámos o relatório para a equipa corrigir.',
  },
  install: {
    text: 'O jogo vai ser transferido para esta pasta:',
    download: 'Transferência',
    notEmpty:
      'Esta pasta já tem outros ficheiros. O jogo tem mais de 30 mil ficheiros, por isso o ideal é uma pasta só ' +
      'para ele (por exemplo ~/Jogos/ZEV Valdren Online, na tua pasta pessoal): fecha o launcher, move o ' +
      '"zev-launcher" para a pasta nova e volta a abri-lo.',
  },
  settings: {
    title: 'Definições',
    tweaksIntro:
      'Mudanças visuais opcionais, feitas pela comunidade e verificadas pela equipa. Só mudam o que vês; ' +
      'qualquer jogador pode ativá-las, e nenhuma muda o combate.',
    tweaksOffline: 'Liga-te à internet para veres os tweaks.',
    tweaksApply: 'Ao guardar, o launcher transfere ou desfaz os ficheiros dos tweaks que mudaste.',
    display: 'Modo de ecrã',
    fullscreen: 'Ecrã inteiro',
    windowed: 'Em janela',
    resolutionHint: 'Em ecrã inteiro o jogo usa a resolução do monitor.',
    fpsHint: 'Automático usa a taxa do teu monitor (recomendado). 60 é o mais leve para o PC.',
    uiScaleHint: 'Automático ajusta-se ao teu monitor: 150% em 2K, 225% em 4K.',
    uiHdHint:
      'Imagens da interface em alta resolução, mais nítidas em qualquer monitor (cerca de 180 MB a mais). ' +
      'Desliga só se a tua internet for limitada.',
    repairHint:
      'Verifica todos os ficheiros (demora alguns minutos) e transfere de novo os que estiverem diferentes ou ' +
      'danificados.',
    crashAutoHint:
      'Se o jogo fechar com erro, o launcher envia à equipa os ficheiros do erro (com um retrato da memória do ' +
      'jogo naquele momento), o registo de FPS e os dados do teu PC. A palavra-passe não vai junto.',
    save: 'Guardar',
    saved: 'Definições guardadas',
    notInstalled: 'Instala o jogo para mudares as opções de vídeo e áudio.',
    gameOpen: 'Se o jogo estiver aberto, as mudanças aplicam-se da próxima vez que o abrires.',
  },
  errors: {
    network: 'Falha de ligação. Verifica a tua internet e tenta de novo.',
    format: 'Este launcher está desatualizado. Transfere o launcher novo a partir do site.',
    rollback: 'O servidor de atualizações enviou uma versão antiga. Tenta de novo daqui a pouco.',
    disk: 'Sem permissão para gravar na pasta do jogo. Instala-o numa pasta tua, por exemplo dentro da tua pasta pessoal.',
    'in-use': 'O jogo ainda está aberto ou bloqueou. Fecha o jogo e tenta de novo.',
    io: 'Erro ao gravar os ficheiros do jogo.',
    cancelled: 'Transferência em pausa.',
    busy: 'Espera que a atualização termine.',
    launch: 'Não foi possível abrir o jogo.',
    'bad-path': 'Um ficheiro foi recusado pela verificação de segurança.',
    unknown: 'Algo correu mal.',
  },
  net: {
    tempo: 'Internet lenta ou instável: a lista de ficheiros não chegou a tempo.',
    dns: 'O teu fornecedor de internet não encontrou o servidor (DNS). Experimenta o DNS 1.1.1.1 ou 8.8.8.8.',
    certificado: 'Ligação segura recusada: verifica a data/hora do PC e o antivírus.',
    bloqueado: 'Ligação bloqueada: permite o ZEV Valdren na firewall ou no antivírus.',
    conexao: 'Não foi possível ligar ao servidor. Verifica a tua internet e tenta de novo.',
    http: 'O servidor de atualizações respondeu com erro ({http}). Tenta daqui a pouco.',
    interrompido: 'A ligação caiu a meio da transferência. Tenta de novo.',
    outro: 'Falha de ligação. Verifica a tua internet e tenta de novo.',
  },
  contas: {
    title: 'As tuas contas',
    manage: 'Gerir contas',
    markTitle: 'Marcar para abrir em conjunto',
    modalTitle: 'As minhas contas',
    savedHint: 'Até {max} contas guardadas. A palavra-passe fica cifrada para este utilizador neste computador.',
    empty: 'Ainda não há contas guardadas. Adiciona a primeira.',
    unreadable:
      'Não consegui ler as contas guardadas neste computador. Ao guardar uma conta, o ficheiro antigo fica guardado ao lado, como contas.dat.ilegivel.',
    nickname: 'Alcunha',
    password: 'Palavra-passe',
    savedPassword: 'palavra-passe guardada',
    changePassword: 'Mudar palavra-passe',
    wrongPassword: 'O servidor recusou a palavra-passe desta conta. Escreve-a de novo.',
    profileHint:
      'O perfil leve não substitui as definições da conta principal. Normal usa o que está em Definições.',
    reopenHint:
      'Se o jogo fechar ou a ligação cair, o launcher volta a abri-lo na seleção de personagem. Tenta 3 vezes em ' +
      '10 minutos. Não reabre com palavra-passe errada, conta bloqueada ou servidor em manutenção (espera que ' +
      'volte).',
    save: 'Guardar',
    saved: 'Guardado',
    choosing: 'a escolher personagem',
    bg: 'Em segundo plano',
    bgOn: 'poupança ligada',
    bgOff: 'poupança desligada',
    openHint:
      'As contas marcadas abrem uma a cada 4 segundos. O nome da personagem aparece no título da janela, na barra ' +
      'de tarefas ("ZEV Valdren · Nome").',
    arrangeNone: 'Abre pelo menos um jogo para organizar.',
    arrangeAuto: 'Organizar automaticamente ao abrir várias contas de uma vez',
    switchOn: 'Ativar o atalho Ctrl + Tab',
    switchHint: 'Funciona dentro do jogo. Só muda a janela da frente: nenhuma tecla é enviada para os outros jogos.',
    bgSave: 'Poupar recursos quando o jogo não está à frente',
    bgSaveHint:
      'O jogo que não está em foco desce para 20 FPS e volta ao normal quando clicas nele. Vale para todas as ' +
      'contas, incluindo a principal. Com 5 jogos abertos, o PC aquece muito menos.',
    nextOpen: 'Aplica-se aos jogos que abrires depois.',
    rulesIntro:
      'Jogar com mais de uma conta é permitido no ZEV. O limite é de 5 contas abertas ao mesmo tempo por computador.',
    rulesSite: 'Quando uma regra muda no site, o launcher mostra a nova sem ter de ser atualizado.',
    onePcList: [
      '**Eventos e arenas:** 1 personagem por computador em cada mapa',
      '**Chefes:** a recompensa conta 1 vez por computador ou ligação à internet',
      '**Reputação das ilhas:** limite diário de 400 mil e 30 pergaminhos por abertura',
      '**Ranking PvP:** abate em personagem do mesmo computador não conta',
      '**Votar e kit de boas-vindas:** um prémio por computador',
    ],
    states: {
      abrindo: 'A abrir…',
      reabrindo: 'A reabrir…',
      aguardando: 'À espera do servidor',
      senha: 'Palavra-passe errada',
    },
    layouts: {
      grade: ['Grelha', 'Espalhadas pelo ecrã, lado a lado'],
    },
    errors: {
      'conta-repetida': 'Essa conta já está guardada.',
      'contas-cheias': 'Já há {max} contas guardadas. Remove uma para adicionares outra.',
      'conta-sumiu': 'Essa conta já não está guardada.',
      limite: 'Já há 5 contas abertas neste computador. Fecha uma para abrires outra.',
      'sem-senha': 'Escreve a palavra-passe de novo em Gerir contas: {nomes}.',
    },
  },
};

const ptPT = withReplaced(ptBR, replaced as { readonly [key: string]: Tree }) as unknown as Texts;

export default ptPT;
