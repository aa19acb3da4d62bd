import { createContext, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { initialLanguage } from './choice';
import { languageOf, type LanguageCode } from './languages';
import type { Texts } from './texts';

export interface LanguageValue {
  code: LanguageCode;
  texts: Texts;
  /** Always the latest dictionary, for handlers that outlive a render. */
  latest: { readonly current: Texts };
}

const LanguageContext = createContext<LanguageValue | null>(null);

/** The current language of the page, initialised from storage or the browser. */
export function useLanguageState(): [LanguageCode, (code: LanguageCode) => void] {
  const [code, setCode] = useState<LanguageCode>(() => initialLanguage());
  useEffect(() => {
    document.documentElement.lang = code;
  }, [code]);
  return [code, setCode];
}

export function LanguageProvider({ code, children }: { code: LanguageCode; children: ReactNode }) {
  const latest = useRef<Texts>(languageOf(code).texts);
  const texts = languageOf(code).texts;
  latest.current = texts;
  const value = useMemo<LanguageValue>(() => ({ code: languageOf(code).code, texts, latest }), [code, texts]);
  return <LanguageContext.Provider value={value}>{children}</LanguageContext.Provider>;
}

export function useLanguage(): LanguageValue {
  const v = useContext(LanguageContext);
  if (!v) throw new Error('useLanguage outside LanguageProvider');
  return v;
}

export function useTexts(): Texts {
  return useLanguage().texts;
}
