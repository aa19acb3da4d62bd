// The launcher's version, read from the one place it is written: the
// project() line of the top CMakeLists.txt.
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';

export function launcherVersion() {
  const cmake = readFileSync(fileURLToPath(new URL('../../CMakeLists.txt', import.meta.url)), 'utf8');
  const m = /^project\(\s*\S+\s+VERSION\s+([0-9][0-9.]*)/m.exec(cmake);
  if (!m) throw new Error('CMakeLists.txt: no project version');
  return m[1];
}
