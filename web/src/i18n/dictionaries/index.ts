import en from './en';
import es from './es';
import ptBR from './pt-BR';
import ptPT from './pt-PT';

// The Brazilian dictionary is the reference shape; the others are checked against it, so a key missing or
// misspelt in any language fails the type check.
type Widen<T> = T extends string
  ? string
  : T extends readonly string[]
    ? readonly string[]
    : { readonly [K in keyof T]: Widen<T[K]> };

export type Texts = Widen<typeof ptBR>;

export type LanguageCode = 'pt-BR' | 'pt-PT' | 'en' | 'es';

export const dictionaries: Record<LanguageCode, Texts> = {
  'pt-BR': ptBR,
  'pt-PT': ptPT,
  en,
  es,
};
