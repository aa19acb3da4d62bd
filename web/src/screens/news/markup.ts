// The light line markup of an article body, read into plain records that the
// reader turns into elements: nothing of it is ever handed over as markup.
import { resolveLink } from './feedDocument';

export type Inline =
  | { kind: 'text'; text: string }
  | { kind: 'bold'; text: string }
  | { kind: 'code'; text: string }
  | { kind: 'link'; text: string; url: string };

export type Block =
  | { kind: 'heading'; text: string }
  | { kind: 'paragraph'; parts: Inline[] }
  | { kind: 'list'; items: Inline[][] };

// At each position: bold, then a link, then code (the order decides a tie).
const FORMS: readonly { kind: 'bold' | 'link' | 'code'; re: RegExp }[] = [
  { kind: 'bold', re: /\*\*([\s\S]*?)\*\*/y },
  { kind: 'link', re: /\[([^\]]*)\]\(([^)\s]*)\)/y },
  { kind: 'code', re: /`([^`]*)`/y },
];

/** One line's inline markup, scanned left to right; markup does not nest. */
export function inlineMarkup(line: string, root: string): Inline[] {
  const out: Inline[] = [];
  let plain = '';
  let i = 0;
  const flush = () => {
    if (plain) out.push({ kind: 'text', text: plain });
    plain = '';
  };
  scan: while (i < line.length) {
    for (const form of FORMS) {
      form.re.lastIndex = i;
      const m = form.re.exec(line);
      if (!m) continue;
      flush();
      const inner = m[1] ?? '';
      if (form.kind === 'link') {
        const url = resolveLink(root, m[2] ?? '');
        out.push(url === null ? { kind: 'text', text: inner } : { kind: 'link', text: inner, url });
      } else {
        out.push({ kind: form.kind, text: inner });
      }
      i = form.re.lastIndex;
      continue scan;
    }
    plain += line[i];
    i++;
  }
  flush();
  // Neighbouring plain runs (a refused link beside text) read as one.
  return out.reduce<Inline[]>((acc, part) => {
    const last = acc[acc.length - 1];
    if (part.kind === 'text' && last?.kind === 'text') acc[acc.length - 1] = { kind: 'text', text: last.text + part.text };
    else acc.push(part);
    return acc;
  }, []);
}

/** The body's lines as headings, paragraphs and bulleted lists. */
export function parseBody(lines: readonly string[], root: string): Block[] {
  const blocks: Block[] = [];
  let open: Inline[][] | null = null;
  for (const line of lines) {
    if (line.startsWith('- ')) {
      if (!open) blocks.push({ kind: 'list', items: (open = []) });
      open.push(inlineMarkup(line.slice(2), root));
      continue;
    }
    open = null;
    if (line.startsWith('## ')) blocks.push({ kind: 'heading', text: line.slice(3) });
    else if (line.trim() !== '') blocks.push({ kind: 'paragraph', parts: inlineMarkup(line, root) });
  }
  return blocks;
}
