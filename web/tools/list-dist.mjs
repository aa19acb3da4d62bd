// Prints the built files with their sizes and fails when the set is not the expected one.
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { checkDist, listDist, scriptHashSource } from './dist-files.mjs';

const dist = join(dirname(fileURLToPath(import.meta.url)), '..', 'dist');
const files = listDist(dist);
let total = 0;
for (const f of files) {
  total += f.size;
  console.log(`${String(f.size).padStart(9)}  ${f.kind.padEnd(6)}  ${f.path}`);
}
console.log(`${String(total).padStart(9)}  total   ${files.length} files`);
console.log(`script hash: ${scriptHashSource(files)}`);
const problems = checkDist(files);
if (problems.length) {
  for (const p of problems) console.error(`dist: ${p}`);
  process.exit(1);
}
