// The game's settings and the launcher's preferences: kept as saved for the
// page's life.
import { defaultPrefs } from '../records';
import type { GameSettings, Prefs } from '../types';
import type { Commands, Plumbing } from './plumbing';
import { sampleGameSettings } from './sample';

export class SettingsMock {
  private prefs: Prefs;
  private settings: GameSettings = { ...sampleGameSettings };

  constructor(
    private readonly io: Plumbing,
    lang: string | null,
  ) {
    this.prefs = defaultPrefs(lang);
  }

  commands(): Commands {
    return {
      get_game_settings: async () => {
        await this.io.delay(40);
        return { ...this.settings };
      },
      set_game_settings: async (args) => {
        await this.io.delay(60);
        this.settings = { ...(args['v'] as GameSettings), exists: true };
        return null;
      },
      get_prefs: async () => {
        await this.io.delay(40);
        return structuredClone(this.prefs);
      },
      set_prefs: async (args) => {
        await this.io.delay(60);
        this.prefs = structuredClone(args['v'] as Prefs);
        return null;
      },
    };
  }
}
