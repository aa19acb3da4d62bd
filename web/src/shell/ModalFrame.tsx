import { useEffect, useId, useRef, type ReactNode } from 'react';
import { useLanguage } from '../i18n';
import { Icon, type IconName } from './Icon';

export interface ModalFrameProps {
  title: string;
  icon?: IconName;
  onClose: () => void;
  children: ReactNode;
  footer?: ReactNode;
  wide?: boolean;
  parchment?: boolean;
}

const FOCUSABLE_BODY = 'button, input, select';

/** The frame of every dialog: backdrop, panel, head with close button, body, footer. */
export function ModalFrame({ title, icon, onClose, children, footer, wide, parchment }: ModalFrameProps) {
  const { texts } = useLanguage();
  const titleId = useId();
  const panel = useRef<HTMLDivElement>(null);
  const body = useRef<HTMLDivElement>(null);
  const foot = useRef<HTMLDivElement>(null);
  const close = useRef(onClose);
  close.current = onClose;

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') close.current();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);

  useEffect(() => {
    const p = panel.current;
    if (!p || p.contains(document.activeElement)) return;
    const target =
      body.current?.querySelector<HTMLElement>(FOCUSABLE_BODY) ?? foot.current?.querySelector<HTMLElement>('button') ?? null;
    target?.focus();
  }, [onClose]);

  const classes = ['modal-panel', wide ? 'modal-wide' : '', parchment ? 'parchment' : ''].filter(Boolean).join(' ');
  return (
    <div
      className="modal-backdrop"
      onMouseDown={(e) => {
        // Only a press on the backdrop itself: one that starts in the panel never closes.
        if (e.target === e.currentTarget) onClose();
      }}
    >
      <div ref={panel} className={classes} role="dialog" aria-modal="true" aria-labelledby={titleId}>
        <div className="modal-head">
          {icon && <Icon name={icon} size={18} />}
          <h2 id={titleId}>{title}</h2>
          <button type="button" className="modal-close" aria-label={texts.news.close} title={texts.news.close} onClick={onClose}>
            <Icon name="x" size={18} />
          </button>
        </div>
        <div ref={body} className="modal-body selectable">
          {children}
        </div>
        {footer && (
          <div ref={foot} className="modal-foot">
            {footer}
          </div>
        )}
      </div>
    </div>
  );
}
