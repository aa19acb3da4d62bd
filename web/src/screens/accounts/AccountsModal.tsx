import { useEffect, useRef, useState } from 'react';
import type { AltRules, ContaView, Painel, Prefs } from '../../bridge/types';
import { accountState, isOpen } from '../../flow/accounts';
import { DIALOG_TABS, type DialogTab } from '../../flow/editor';
import { fillText, useTexts } from '../../i18n';
import { Icon } from '../../shell/Icon';
import { ModalFrame } from '../../shell/ModalFrame';
import { Pips } from './common';
import { EditorTab } from './EditorTab';
import { OpenGamesTab } from './OpenGamesTab';
import { RulesTab } from './RulesTab';
import { WindowsTab } from './WindowsTab';
import './accounts.css';

export interface AccountsModalProps {
  accounts: ContaView[];
  panel: Painel | null;
  prefs: Prefs | null;
  rules: AltRules | null;
  aba: DialogTab;
  conta: string | null;
  onClose: () => void;
  reload: () => Promise<ContaView[]>;
  openAccounts: (ids: string[]) => void;
  onPrefs: (p: Prefs) => void;
}

const TAB_ICONS: Record<DialogTab, string> = { contas: 'user', abertas: 'monitor', janelas: 'compass', regras: 'scroll' };

/** "Minhas contas": the account editor, the open games, the window arrangement and the alt rules. */
export function AccountsModal(props: AccountsModalProps) {
  const texts = useTexts();
  const [tab, setTab] = useState<DialogTab>(props.aba);
  const tabButton = useRef<HTMLButtonElement>(null);
  const pane = useRef<HTMLDivElement>(null);
  useEffect(() => {
    // A field that the editor focused for this request (a password to type again) keeps the focus.
    if (!pane.current?.contains(document.activeElement)) tabButton.current?.focus();
  }, []);
  const abertos = props.panel?.abertos ?? 0;
  const limite = props.panel?.limite ?? 5;
  const selected = props.accounts.filter((c) => c.marcada && !isOpen(accountState(c, props.panel))).map((c) => c.id);
  const footer = (
    <>
      <span className="modal-foot-count">
        <Pips n={Math.min(abertos, limite)} max={limite} />
        <strong>{fillText(texts.contas.footCount, { n: abertos, max: limite })}</strong>
        <span>{texts.contas.footText}</span>
      </span>
      <button type="button" className="btn btn-ghost" onClick={props.onClose}>
        {texts.contas.close}
      </button>
      <button type="button" className="btn btn-gold" disabled={selected.length === 0} onClick={() => props.openAccounts(selected)}>
        <Icon name="play" size={16} />
        {fillText(texts.contas.openSelected, { n: selected.length })}
      </button>
    </>
  );
  return (
    <ModalFrame title={texts.contas.modalTitle} icon="users" onClose={props.onClose} footer={footer} wide parchment>
      <div className="contas-modal">
        <div className="contas-tabs" role="tablist" aria-orientation="vertical">
          {DIALOG_TABS.map((t) => (
            <button
              key={t}
              ref={t === props.aba ? tabButton : undefined}
              type="button"
              role="tab"
              aria-selected={tab === t}
              className="contas-tab"
              onClick={() => setTab(t)}
            >
              <Icon name={TAB_ICONS[t]} size={16} />
              {texts.contas.tabs[t]}
            </button>
          ))}
        </div>
        <div ref={pane} className="contas-pane" role="tabpanel">
          {tab === 'contas' && <EditorTab accounts={props.accounts} conta={props.conta} reload={props.reload} />}
          {tab === 'abertas' && <OpenGamesTab accounts={props.accounts} panel={props.panel} prefs={props.prefs} openAccounts={props.openAccounts} />}
          {tab === 'janelas' && <WindowsTab prefs={props.prefs} onPrefs={props.onPrefs} />}
          {tab === 'regras' && <RulesTab rules={props.rules} />}
        </div>
      </div>
    </ModalFrame>
  );
}
