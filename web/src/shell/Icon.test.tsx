import { renderToStaticMarkup } from 'react-dom/server';
import { describe, expect, it } from 'vitest';
import { Icon, ICON_NAMES } from './Icon';

describe('Icon', () => {
  it('has the 49 names the screens use', () => {
    const names =
      'swords anchor clock trophy compass scroll user users chart calendar server download chat shield coins book map home ' +
      'globe crown lock mail eye eyeOff copy external sparkles skull ship info alert key logout gear pause refresh monitor ' +
      'volume rocket menu close chevron check x flame minimize play folder wrench';
    expect([...ICON_NAMES].sort()).toEqual(names.split(' ').sort());
  });

  it('draws a hidden 24-unit line icon, 20 px by default, and the compass for an unknown name', () => {
    const svg = renderToStaticMarkup(<Icon name="gear" />);
    expect(svg).toMatch(/width="20" height="20" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true"/);
    const path = (html: string) => /<path d="([^"]+)"/.exec(html)?.[1];
    expect(path(renderToStaticMarkup(<Icon name="nope" size={18} />))).toBe(path(renderToStaticMarkup(<Icon name="compass" />)));
  });
});
