// Guards over the page's sources: outside text never becomes markup, the only
// local-storage entry is the automatic language pick, and nothing logs the
// arguments of a command (the login launch carries the password).
import { readdirSync, readFileSync } from 'node:fs';
import { join, relative } from 'node:path';
import { describe, expect, it } from 'vitest';

const src = __dirname;

function sources(dir: string): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((e) => {
    const full = join(dir, e.name);
    if (e.isDirectory()) return sources(full);
    return /\.(ts|tsx)$/.test(e.name) && !/\.test\.tsx?$/.test(e.name) ? [full] : [];
  });
}

const files = sources(src).map((f) => ({ name: relative(src, f), text: readFileSync(f, 'utf8') }));

describe('page sources', () => {
  it('never render text as markup', () => {
    const risky = /dangerouslySetInnerHTML|\.innerHTML|\.outerHTML|insertAdjacentHTML|document\.write|new Function\(|\beval\(/;
    expect(files.filter((f) => risky.test(f.text)).map((f) => f.name)).toEqual([]);
  });

  it('write local storage only for the automatic language pick', () => {
    const writers = files.filter((f) => /localStorage|setItem\(/.test(f.text)).map((f) => f.name);
    expect(writers).toEqual(['i18n/choice.ts']);
    const choice = files.find((f) => f.name === 'i18n/choice.ts')!.text;
    expect(choice.match(/setItem\(([^)]*)\)/g)).toEqual(['setItem(AUTO_LOCALE_KEY, code)']);
  });

  it('log nothing but caught handler errors, a page script that did not load and the notes on damaged launcher records', () => {
    const logs = files.flatMap((f) => (f.text.match(/console\.\w+\([^)]*\)/g) ?? []).map((m) => `${f.name}: ${m}`));
    // the notes name answers and events, never the arguments a command was sent with
    expect(logs).toEqual([
      'bridge/checks.ts: console.warn(`launcher record: ${message}`)',
      'bridge/mock/MockBackend.ts: console.error(e)',
      "shell/pageLoad.ts: console.error('the page could not be loaded', e)",
    ]);
  });
});
