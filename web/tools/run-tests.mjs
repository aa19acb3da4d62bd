// Runs Vitest (unit tables, or the browser tests) and ends with one plain
// "N passed, N failed" line for CI.
import { spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const web = join(dirname(fileURLToPath(import.meta.url)), '..');
const which = process.argv[2] === 'browser' ? 'browser' : 'unit';
const config = which === 'browser' ? 'vitest.browser.config.ts' : 'vitest.config.ts';
const dir = mkdtempSync(join(tmpdir(), 'zev-vitest-'));
const report = join(dir, 'report.json');
const run = spawnSync(
  process.execPath,
  [join(web, 'node_modules', 'vitest', 'vitest.mjs'), 'run', '--config', config, '--reporter=default', '--reporter=json', `--outputFile.json=${report}`, ...process.argv.slice(3)],
  { cwd: web, stdio: 'inherit' },
);
let passed = 0;
let failed = 0;
try {
  const r = JSON.parse(readFileSync(report, 'utf8'));
  passed = r.numPassedTests ?? 0;
  failed = r.numFailedTests ?? 0;
} catch {
  failed = Math.max(1, failed);
}
rmSync(dir, { recursive: true, force: true });
if (run.status !== 0 && failed === 0) failed = 1;
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed === 0 && run.status === 0 ? 0 : 1);
