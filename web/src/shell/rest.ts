// The page at rest: while its window has no focus or is not shown, the
// page's root carries the class "at-rest" and the looping decorations of the
// style sheet stop (a paused loop draws nothing). WebKitGTK reports the
// window's focus to the page as the window's focus and blur events.
import { useEffect, useState } from 'react';

export function installRestRule(doc: Document = document, win: Window = window): () => void {
  const update = () => doc.documentElement.classList.toggle('at-rest', doc.hidden || !doc.hasFocus());
  win.addEventListener('focus', update);
  win.addEventListener('blur', update);
  doc.addEventListener('visibilitychange', update);
  update();
  return () => {
    win.removeEventListener('focus', update);
    win.removeEventListener('blur', update);
    doc.removeEventListener('visibilitychange', update);
  };
}

/** Whether the page is at rest (its window has no focus or is not shown), kept current. */
export function useAtRest(doc: Document = document, win: Window = window): boolean {
  const read = () => doc.hidden || !doc.hasFocus();
  const [rest, setRest] = useState(read);
  useEffect(() => {
    const update = () => setRest(doc.hidden || !doc.hasFocus());
    win.addEventListener('focus', update);
    win.addEventListener('blur', update);
    doc.addEventListener('visibilitychange', update);
    update();
    return () => {
      win.removeEventListener('focus', update);
      win.removeEventListener('blur', update);
      doc.removeEventListener('visibilitychange', update);
    };
  }, [doc, win]);
  return rest;
}
