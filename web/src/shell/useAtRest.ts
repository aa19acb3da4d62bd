import { useEffect, useState } from 'react';
import { atRest, watchRest } from './rest';

/** Whether the page is at rest (its window has no focus or is not shown), kept current. */
export function useAtRest(doc: Document = document, win: Window = window): boolean {
  const [rest, setRest] = useState(() => atRest(doc));
  useEffect(() => watchRest(setRest, doc, win), [doc, win]);
  return rest;
}
