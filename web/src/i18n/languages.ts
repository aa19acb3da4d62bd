import { dictionaries, type Texts } from './texts';

export const LANGUAGE_CODES = ['pt-BR', 'pt-PT', 'en', 'es'] as const;
export type LanguageCode = (typeof LANGUAGE_CODES)[number];

export interface Language {
  code: LanguageCode;
  name: string;
  short: string;
  texts: Texts;
}

export const languages: readonly Language[] = [
  { code: 'pt-BR', name: 'Português (Brasil)', short: 'BR', texts: dictionaries['pt-BR'] },
  { code: 'pt-PT', name: 'Português (Portugal)', short: 'PT', texts: dictionaries['pt-PT'] },
  { code: 'en', name: 'English', short: 'EN', texts: dictionaries.en },
  { code: 'es', name: 'Español', short: 'ES', texts: dictionaries.es },
];

export const DEFAULT_LANGUAGE: LanguageCode = 'pt-BR';

export function isLanguage(code: unknown): code is LanguageCode {
  return typeof code === 'string' && (LANGUAGE_CODES as readonly string[]).includes(code);
}

export function languageOf(code: string): Language {
  return languages.find((l) => l.code === code) ?? languages[0]!;
}

/** The dictionary of a code; the Brazilian one for anything else. */
export function textsFor(code: string): Texts {
  return languageOf(code).texts;
}
