// What the launcher embeds: the page, its small entry script and the page's
// script that the entry loads, one style sheet, six pictures and the font
// files. Shared by the build listing and the tests.
import { createHash } from 'node:crypto';
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';

export const SCRIPTS = ['index', 'boot'];
const ENTRY_MAX = 8 << 10;
export const PICTURES = ['emblem-160', 'logo-640', 'logo-natal-640', 'news-banner-800', 'hero', 'hero-natal'];
const INTER_SUBSETS = ['latin', 'latin-ext', 'cyrillic', 'cyrillic-ext', 'greek', 'greek-ext', 'vietnamese'];
export const FONT_FACES = [
  ...[400, 600, 700, 800].flatMap((w) => INTER_SUBSETS.map((s) => `inter-${s}-${w}-normal`)),
  ...[500, 700, 900].flatMap((w) => ['latin', 'latin-ext'].map((s) => `cinzel-${s}-${w}-normal`)),
];
export const TAG = /^[A-Za-z0-9_-]{8}$/;

export function kindOf(name) {
  if (name === 'index.html') return 'page';
  const ext = name.slice(name.lastIndexOf('.') + 1);
  return { js: 'script', css: 'style', webp: 'image', woff2: 'woff2', woff: 'woff' }[ext] ?? 'other';
}

/** Every file under dist as { path: "/index.html" | "/assets/x", size, kind }. */
export function listDist(dist) {
  const out = [];
  const walk = (dir, prefix) => {
    for (const e of readdirSync(dir, { withFileTypes: true })) {
      const full = join(dir, e.name);
      if (e.isDirectory()) walk(full, `${prefix}${e.name}/`);
      else out.push({ path: `/${prefix}${e.name}`, size: statSync(full).size, kind: kindOf(e.name), full });
    }
  };
  walk(dist, '');
  return out.sort((a, b) => a.path.localeCompare(b.path));
}

/** Base name and content tag of an asset name "base-TAG.ext". */
export function splitAsset(name) {
  const m = /^(.+)-([A-Za-z0-9_-]{8})\.([a-z0-9]+)$/.exec(name);
  return m ? { base: m[1], tag: m[2], ext: m[3] } : null;
}

/** Problems of a dist listing against the expected set; empty when it matches. */
export function checkDist(files) {
  const problems = [];
  if (files.length !== 78) problems.push(`expected 78 files, found ${files.length}`);
  const count = (k) => files.filter((f) => f.kind === k).length;
  const expect = { page: 1, script: 2, style: 1, image: 6, woff2: 34, woff: 34 };
  for (const [k, n] of Object.entries(expect)) if (count(k) !== n) problems.push(`expected ${n} ${k} file(s), found ${count(k)}`);
  if (count('other')) problems.push(`unexpected files: ${files.filter((f) => f.kind === 'other').map((f) => f.path).join(', ')}`);
  if (!files.some((f) => f.path === '/index.html')) problems.push('no /index.html');
  const bases = new Map();
  for (const f of files) {
    if (f.path === '/index.html') continue;
    if (!f.path.startsWith('/assets/') || f.path.slice(8).includes('/')) {
      problems.push(`not directly under /assets/: ${f.path}`);
      continue;
    }
    const parts = splitAsset(f.path.slice(8));
    if (!parts) problems.push(`name without an eight-character content tag: ${f.path}`);
    else bases.set(`${parts.base}.${parts.ext}`, f.path);
  }
  for (const s of SCRIPTS) if (!bases.has(`${s}.js`)) problems.push(`missing script ${s}.js`);
  // The entry script runs before the window is shown: React or the page's
  // screens pulled into it would keep the window hidden while they are read.
  const entry = files.find((f) => f.path === bases.get('index.js'));
  if (entry && entry.size > ENTRY_MAX) problems.push(`entry script of ${entry.size} bytes, over ${ENTRY_MAX}`);
  for (const p of PICTURES) if (!bases.has(`${p}.webp`)) problems.push(`missing picture ${p}.webp`);
  for (const face of FONT_FACES)
    for (const ext of ['woff2', 'woff']) if (!bases.has(`${face}.${ext}`)) problems.push(`missing font ${face}.${ext}`);
  return problems;
}

/** The hash source for the entry script, as the content policy names it. */
export function scriptHashSource(files) {
  const script = files.find((f) => f.kind === 'script' && splitAsset(f.path.slice(8))?.base === 'index');
  return `'sha256-${createHash('sha256').update(readFileSync(script.full)).digest('base64')}'`;
}
