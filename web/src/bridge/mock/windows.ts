// The game windows: the screens they may go on, and laying out the open ones.
import type { GamesMock } from './games';
import type { Commands, Plumbing } from './plumbing';
import { sampleMonitors } from './sample';

export class WindowsMock {
  constructor(
    private readonly io: Plumbing,
    private readonly games: GamesMock,
  ) {}

  commands(): Commands {
    return {
      monitores: async () => {
        await this.io.delay(40);
        return sampleMonitors.map((m) => ({ ...m }));
      },
      jogos_organizar: async () => {
        await this.io.delay(100);
        return this.games.all.filter((j) => j.estado === 'selecao' || j.estado === 'jogo').length;
      },
    };
  }
}
