import { useEffect, useRef, useState } from 'react';
import { Api } from '../../bridge/api';
import { toPageError } from '../../bridge/bridge';
import type { LagResult, PageError } from '../../bridge/types';
import { fillText, formatNumber, useLanguage } from '../../i18n';
import { Icon } from '../../shell/Icon';
import { ModalFrame } from '../../shell/ModalFrame';
import { COMMENT_MAX, lagErrorText } from './reports';
import '../../styles/stage.css';

type Step = 'pronto' | 'enviando' | 'feito';

/** The lag report: a comment, then the report number the service gives back. */
export function LagModal({ account, onClose }: { account: string | null; onClose: () => void }) {
  const { code, texts } = useLanguage();
  const [comment, setComment] = useState('');
  const [step, setStep] = useState<Step>('pronto');
  const [result, setResult] = useState<LagResult | null>(null);
  const [error, setError] = useState<PageError | null>(null);
  const live = useRef(true);
  const main = useRef<HTMLButtonElement>(null);
  // the account is fixed when the dialog opens
  const [conta] = useState(account);

  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, []);

  useEffect(() => {
    main.current?.focus();
  }, [step === 'feito']);

  const send = () => {
    setStep('enviando');
    setError(null);
    Api.relatarLag(conta, comment).then(
      (r) => {
        // closing while sending abandons the answer
        if (!live.current) return;
        setResult(r);
        setStep('feito');
      },
      (e) => {
        if (!live.current) return;
        setError(toPageError(e));
        setStep('pronto');
      },
    );
  };

  if (step === 'feito') {
    const n = result?.relato;
    return (
      <ModalFrame
        title={texts.lag.title}
        icon="chart"
        onClose={onClose}
        footer={
          <button ref={main} type="button" className="btn btn-gold" onClick={onClose}>
            {texts.lag.close}
          </button>
        }
      >
        <div className="lag">
          <p className="callout callout-ok" role="status">
            <Icon name="check" size={16} />
            {typeof n === 'number' ? fillText(texts.lag.sent, { n: formatNumber(n, code) }) : texts.lag.sentNoNumber}
          </p>
          {result?.temLog === false && (
            <p className="callout callout-warn">
              <Icon name="alert" size={16} />
              {texts.lag.noLog}
            </p>
          )}
          <p className="field-hint">{texts.lag.after}</p>
        </div>
      </ModalFrame>
    );
  }

  const sending = step === 'enviando';
  return (
    <ModalFrame
      title={texts.lag.title}
      icon="chart"
      onClose={onClose}
      footer={
        <>
          <button type="button" className="btn btn-ghost" disabled={sending} onClick={onClose}>
            {texts.lag.cancel}
          </button>
          <button ref={main} type="button" className="btn btn-gold" disabled={sending} onClick={send}>
            {sending ? (
              <span className="spin spin-inline">
                <Icon name="refresh" size={15} />
              </span>
            ) : (
              <Icon name="chart" size={15} />
            )}
            {sending ? texts.lag.sending : texts.lag.send}
          </button>
        </>
      }
    >
      <div className="lag">
        <p>{texts.lag.intro}</p>
        <p className="callout callout-warn">
          <Icon name="info" size={16} />
          {texts.lag.tip}
        </p>
        <label className="settings-field">
          <span className="field-label">{texts.lag.what}</span>
          <textarea
            className="field-input lag-comment"
            rows={3}
            maxLength={COMMENT_MAX}
            placeholder={texts.lag.placeholder}
            value={comment}
            disabled={sending}
            onChange={(e) => setComment(e.target.value.slice(0, COMMENT_MAX))}
          />
        </label>
        <p className="field-hint">{texts.lag.privacy}</p>
        {error && (
          <p className="callout callout-err" role="alert">
            <Icon name="alert" size={16} />
            {lagErrorText(texts, error)}
          </p>
        )}
      </div>
    </ModalFrame>
  );
}
