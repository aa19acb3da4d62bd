// The launcher's own commands: what it is, stopping the running task, and
// opening addresses and its folder.
import { launcherVersion } from '../../version';
import type { PatcherMock } from './patcher';
import { fail, type Commands, type Plumbing } from './plumbing';
import { SAMPLE_ROOT, SAMPLE_SITE } from './sample';

export class LauncherMock {
  constructor(
    private readonly io: Plumbing,
    private readonly patcher: PatcherMock,
    private readonly opener: (url: string) => void,
  ) {}

  commands(): Commands {
    return {
      info: async () => {
        await this.io.delay(60);
        return { version: launcherVersion, name: 'ZEV Valdren Online', root: SAMPLE_ROOT, siteUrl: SAMPLE_SITE, dev: true };
      },
      cancel: async () => {
        await this.io.delay(20);
        this.patcher.cancel();
        return null;
      },
      open_url: async (args) => {
        await this.io.delay(10);
        const url = String(args['url'] ?? '');
        if (!/^https:\/\//i.test(url)) throw fail('unknown', 'only https addresses open');
        this.opener(url);
        return null;
      },
      open_folder: async () => {
        await this.io.delay(30);
        return null;
      },
    };
  }
}
