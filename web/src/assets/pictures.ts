import emblem from './generated/emblem-160.webp';
import logo from './generated/logo-640.webp';
import logoNatal from './generated/logo-natal-640.webp';
import newsBanner from './generated/news-banner-800.webp';

// The hero pictures are stage backgrounds in the style sheet.
export const pictures = { emblem, logo, logoNatal, newsBanner } as const;
