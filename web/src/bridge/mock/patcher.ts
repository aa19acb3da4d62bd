// The patcher's stand-in: check and update run on timers with moving
// progress; the page address's estado picks what the check finds.
import type { CheckResult, CheckState } from '../types';
import { fail, type Commands, type Plumbing } from './plumbing';
import { sampleStatus } from './sample';

const TICK_MS = 120;

interface Sim {
  cancelled: boolean;
}

export type MockState = CheckState | 'erro';

export class PatcherMock {
  private sim: Sim | null = null;

  constructor(
    private readonly io: Plumbing,
    private current: MockState,
  ) {}

  get state(): MockState {
    return this.current;
  }

  /** Whether games may open: the game is up to date or the server unreachable. */
  playable(): boolean {
    return this.current === 'ready' || this.current === 'offline';
  }

  /** Stops the running check or update at its next step. */
  cancel(): void {
    if (this.sim) this.sim.cancelled = true;
  }

  commands(): Commands {
    return {
      check: (args) => this.check(args['full'] === true),
      update: () => this.update(),
    };
  }

  private async check(full: boolean): Promise<CheckResult> {
    const sim = this.begin();
    try {
      this.io.emit('progress', { phase: 'manifest', done: 0, total: 0, filesDone: 1, filesTotal: 3, speed: 0, eta: null });
      await this.step(sim, 3);
      if (this.current === 'erro') throw fail('signature', 'manifest.zev');
      if (this.current === 'offline') return sampleStatus('offline');
      const files = full ? 31_207 : 420;
      const total = full ? 4_831_838_208 : 96_468_992;
      const steps = full ? 25 : 8;
      for (let i = 1; i <= steps; i++) {
        await this.step(sim, 1);
        this.io.emit('progress', {
          phase: 'scan',
          done: Math.round((total * i) / steps),
          total,
          filesDone: Math.round((files * i) / steps),
          filesTotal: files,
          speed: 480 * 1024 * 1024,
          eta: Math.ceil(((steps - i) * TICK_MS) / 1000),
        });
      }
      return sampleStatus(this.current);
    } finally {
      this.end(sim);
    }
  }

  private async update(): Promise<CheckResult> {
    if (this.current !== 'update' && this.current !== 'install') throw fail('busy', '');
    const plan = sampleStatus(this.current);
    const sim = this.begin();
    try {
      const total = plan.downloadBytes;
      const files = plan.files;
      const steps = this.current === 'install' ? 80 : 45;
      for (let i = 1; i <= steps; i++) {
        await this.step(sim, 1);
        const done = Math.min(total, Math.round((total * i) / steps));
        const speed = total / ((steps * TICK_MS) / 1000);
        this.io.emit('progress', {
          phase: 'download',
          done,
          total,
          filesDone: Math.round((files * i) / steps),
          filesTotal: files,
          speed,
          eta: Math.ceil((total - done) / speed),
        });
      }
      this.io.emit('progress', { phase: 'finish', done: 1, total: 1, filesDone: 0, filesTotal: 0, speed: 0, eta: null });
      await this.step(sim, 2);
      this.current = 'ready';
      return sampleStatus('ready');
    } finally {
      this.end(sim);
    }
  }

  private begin(): Sim {
    if (this.sim) throw fail('busy', '');
    this.sim = { cancelled: false };
    return this.sim;
  }

  private end(sim: Sim): void {
    if (this.sim === sim) this.sim = null;
  }

  private async step(sim: Sim, ticks: number): Promise<void> {
    await this.io.delay(TICK_MS * ticks);
    if (sim.cancelled) throw fail('cancelled', '');
  }
}
