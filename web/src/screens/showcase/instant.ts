import { useEffect, useState } from 'react';

/**
 * The current instant, refreshed at each boundary of `step` ms while the
 * page is shown. A hidden page (a minimised window) is not woken for it and
 * reads the instant anew once shown.
 */
export function useInstant(step: number, doc: Document = document): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    let timer: ReturnType<typeof setTimeout> | undefined;
    const arm = () => {
      clearTimeout(timer);
      timer = undefined;
      if (doc.hidden) return;
      const t = Date.now();
      setNow(t);
      timer = setTimeout(arm, step - (t % step));
    };
    arm();
    doc.addEventListener('visibilitychange', arm);
    return () => {
      clearTimeout(timer);
      doc.removeEventListener('visibilitychange', arm);
    };
  }, [step, doc]);
  return now;
}
