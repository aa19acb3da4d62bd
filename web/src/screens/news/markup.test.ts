import { describe, expect, it } from 'vitest';
import { inlineMarkup, parseBody, type Inline } from './markup';

const ROOT = 'https://site.example//';
const t = (text: string): Inline => ({ kind: 'text', text });

describe('inlineMarkup', () => {
  it.each<[string, Inline[]]>([
    ['plain', [t('plain')]],
    ['a **bold** word', [t('a '), { kind: 'bold', text: 'bold' }, t(' word')]],
    ['**a** and **b**', [{ kind: 'bold', text: 'a' }, t(' and '), { kind: 'bold', text: 'b' }]],
    ['see [the site](/cadastro).', [t('see '), { kind: 'link', text: 'the site', url: 'https://site.example/cadastro' }, t('.')]],
    ['[ok](https://a.example/p?q=1)', [{ kind: 'link', text: 'ok', url: 'https://a.example/p?q=1' }]],
    ['[old](http://a.example/) site', [t('old site')]],
    ['[mail](mailto:a@b.example)', [t('mail')]],
    ['[x](javascript:alert(1))', [t('x)')]],
    ['[a b](/with space)', [t('[a b](/with space)')]],
    ['run `/reparar` now', [t('run '), { kind: 'code', text: '/reparar' }, t(' now')]],
    ['**[not](/nested)**', [{ kind: 'bold', text: '[not](/nested)' }]],
    ['`**code**`', [{ kind: 'code', text: '**code**' }]],
    ['unclosed **bold and `tick', [t('unclosed **bold and `tick')]],
    ['<script>alert(1)</script>', [t('<script>alert(1)</script>')]],
  ])('%s', (line, expected) => {
    expect(inlineMarkup(line, ROOT)).toEqual(expected);
  });
});

describe('parseBody', () => {
  it('groups consecutive list items and closes a list at a plain line', () => {
    expect(parseBody(['- one', '- two', 'middle', '- three'], ROOT)).toEqual([
      { kind: 'list', items: [[t('one')], [t('two')]] },
      { kind: 'paragraph', parts: [t('middle')] },
      { kind: 'list', items: [[t('three')]] },
    ]);
  });

  it('shows sub-headings as written and skips blank lines', () => {
    expect(parseBody(['## **Novas** águas', '', '   ', '# not a heading', '-no space'], ROOT)).toEqual([
      { kind: 'heading', text: '**Novas** águas' },
      { kind: 'paragraph', parts: [t('# not a heading')] },
      { kind: 'paragraph', parts: [t('-no space')] },
    ]);
  });

  it('a blank line ends a list too, and a list open at the end is closed', () => {
    expect(parseBody(['- a', '', '- b'], ROOT)).toEqual([
      { kind: 'list', items: [[t('a')]] },
      { kind: 'list', items: [[t('b')]] },
    ]);
    expect(parseBody([], ROOT)).toEqual([]);
  });
});
