// What goes out to the house and comes back: the news feed, lag reports
// (one a minute) and the crash reports of the demo accounts.
import type { GamesMock } from './games';
import { fail, type Commands, type Plumbing } from './plumbing';
import { sampleFeed } from './sample';

export class ReportsMock {
  private lastLag = 0;
  private crashesSent = false;

  constructor(
    private readonly io: Plumbing,
    private readonly games: GamesMock,
    private readonly demo: () => boolean,
  ) {}

  commands(): Commands {
    return {
      feed: async (args) => {
        await this.io.delay(350);
        return { data: sampleFeed(String(args['lang'] ?? 'pt-BR')), stale: false };
      },
      relatar_lag: () => this.reportLag(),
      enviar_crash: async () => {
        await this.io.delay(400);
        if (this.crashesSent || !this.demo()) return [];
        this.crashesSent = true;
        return [{ relato: 90_211, fechou: true }];
      },
    };
  }

  private async reportLag() {
    await this.io.delay(900);
    const now = Date.now();
    const left = Math.ceil((this.lastLag + 60_000 * this.io.scale - now) / 1000);
    if (this.lastLag && left > 0) throw fail('lag-wait', String(left));
    this.lastLag = now;
    const running = this.games.all.some((j) => j.estado === 'jogo' || j.estado === 'selecao');
    return { relato: 48_213, temLog: running, jogoAberto: running };
  }
}
