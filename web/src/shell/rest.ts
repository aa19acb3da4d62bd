// The page at rest: while its window has no focus or is not shown, the
// page's root carries the class "at-rest" and the looping decorations of the
// style sheet stop (a paused loop draws nothing). WebKitGTK reports the
// window's focus to the page as the window's focus and blur events.
// Kept free of React: the entry script that shows the window uses it.

/** Whether the page is at rest now. */
export function atRest(doc: Document = document): boolean {
  return doc.hidden || !doc.hasFocus();
}

/** Tells `seen` whether the page is at rest, now and on every change of focus or visibility. */
export function watchRest(seen: (rest: boolean) => void, doc: Document = document, win: Window = window): () => void {
  const update = () => seen(atRest(doc));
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

export function installRestRule(doc: Document = document, win: Window = window): () => void {
  return watchRest((rest) => doc.documentElement.classList.toggle('at-rest', rest), doc, win);
}
