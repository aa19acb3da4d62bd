import { useEffect, useRef } from 'react';
import type { CheckResult } from '../../bridge/types';
import { shortOfSpace } from '../../flow/rules';
import { formatBytes, useLanguage } from '../../i18n';
import { Icon } from '../../shell/Icon';
import { ModalFrame } from '../../shell/ModalFrame';

export interface InstallModalProps {
  result: CheckResult;
  onConfirm: () => void;
  onClose: () => void;
}

/** Where the game goes, how much it takes, and whether it fits. */
export function InstallModal({ result, onConfirm, onClose }: InstallModalProps) {
  const { texts, code } = useLanguage();
  const confirm = useRef<HTMLButtonElement>(null);
  const short = shortOfSpace(result);
  useEffect(() => {
    confirm.current?.focus();
  }, []);
  const footer = (
    <>
      <button type="button" className="btn btn-ghost" onClick={onClose}>
        {texts.install.cancel}
      </button>
      <button ref={confirm} type="button" className="btn btn-gold install-confirm" disabled={short} onClick={onConfirm}>
        <Icon name="download" size={16} />
        {texts.install.confirm}
      </button>
    </>
  );
  return (
    <ModalFrame title={texts.install.title} icon="download" onClose={onClose} footer={footer}>
      <div className="install">
        <p>{texts.install.text}</p>
        <div className="install-root">
          <Icon name="folder" size={18} />
          <span>{result.root}</span>
        </div>
        <div className="install-facts">
          <div className="install-fact">
            <span className="field-label">{texts.install.download}</span>
            <strong>{formatBytes(result.downloadBytes, code)}</strong>
          </div>
          <div className="install-fact">
            <span className="field-label">{texts.install.disk}</span>
            <strong>{formatBytes(result.writeBytes, code)}</strong>
          </div>
          {result.freeBytes !== null && result.freeBytes !== undefined && (
            <div className={`install-fact${short ? ' install-short' : ''}`}>
              <span className="field-label">{texts.install.free}</span>
              <strong>{formatBytes(result.freeBytes, code)}</strong>
            </div>
          )}
        </div>
        {short && (
          <div className="callout callout-err">
            <Icon name="alert" size={18} />
            <span>{texts.install.noSpace}</span>
          </div>
        )}
        {result.folderNotEmpty && (
          <div className="callout callout-warn">
            <Icon name="alert" size={18} />
            <span>{texts.install.notEmpty}</span>
          </div>
        )}
      </div>
    </ModalFrame>
  );
}
