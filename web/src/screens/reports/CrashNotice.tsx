import { useCallback, useEffect, useRef, useState } from 'react';
import { Api } from '../../bridge/api';
import { languageOf } from '../../i18n';
import { Icon } from '../../shell/Icon';
import { NOTICE_MS, crashNoticeText } from './reports';
import '../../styles/stage.css';

/**
 * The root's one operation for crash reports: send what is pending and, when
 * something went out, show the notice for 15 s. The text is taken in the
 * language current when the answer arrives.
 */
export function useCrashNotice(language: string): { send: () => void; notice: string | null; hide: () => void } {
  const [notice, setNotice] = useState<string | null>(null);
  const lang = useRef(language);
  lang.current = language;
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);

  const hide = useCallback(() => {
    if (timer.current) clearTimeout(timer.current);
    timer.current = null;
    setNotice(null);
  }, []);

  const send = useCallback(() => {
    Api.enviarCrash().then(
      (sent) => {
        const { code, texts } = languageOf(lang.current);
        const text = crashNoticeText(texts, code, sent);
        if (text === null) return;
        if (timer.current) clearTimeout(timer.current);
        setNotice(text);
        timer.current = setTimeout(() => {
          timer.current = null;
          setNotice(null);
        }, NOTICE_MS);
      },
      () => {},
    );
  }, []);

  useEffect(() => () => {
    if (timer.current) clearTimeout(timer.current);
  }, []);

  return { send, notice, hide };
}

export function CrashNotice({ text, onHide }: { text: string; onHide: () => void }) {
  return (
    <div className="callout callout-ok crash-notice" role="status" title={text} onClick={onHide}>
      <Icon name="check" size={16} />
      <span className="crash-text">{text}</span>
    </div>
  );
}
