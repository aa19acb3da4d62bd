import { useEffect, useRef, useState } from 'react';
import { Api } from '../../bridge/api';
import { toPageError } from '../../bridge/bridge';
import type { ContaEdit, ContaView, PageError } from '../../bridge/types';
import { stripBlanks } from '../../flow/accounts';
import {
  MAX_SAVED,
  afterRemoval,
  canSave,
  initialRecord,
  loginChanged,
  newRecord,
  passwordShown,
  pickAccount,
  principalLocked,
  recordOf,
  recordToSend,
} from '../../flow/editor';
import { scrubSecret } from '../../flow/rules';
import { errorMessage, fillText, useTexts } from '../../i18n';
import { Icon } from '../../shell/Icon';
import { AccountName } from './common';

export interface EditorTabProps {
  accounts: ContaView[];
  conta: string | null;
  reload: () => Promise<ContaView[]>;
}

const LIGHT_ICONS = ['monitor', 'chart', 'volume', 'sparkles'] as const;

/** Add, edit and remove saved accounts. The typed password lives only in this form until it is sent. */
export function EditorTab({ accounts, conta, reload }: EditorTabProps) {
  const texts = useTexts();
  const [record, setRecord] = useState<ContaEdit>(() => initialRecord(accounts, conta));
  const [switchOn, setSwitchOn] = useState(() => accounts.find((c) => c.id === record.id)?.senhaErrada ?? false);
  const [message, setMessage] = useState<PageError | null>(null);
  const [saved, setSaved] = useState(false);
  const [confirmRemove, setConfirmRemove] = useState(false);
  const [working, setWorking] = useState(false);
  const [shownSeq, setShownSeq] = useState(0);
  const waitingForList = useRef(accounts.length === 0 && conta !== 'nova');
  const loginInput = useRef<HTMLInputElement>(null);
  const passwordInput = useRef<HTMLInputElement>(null);

  const savedView = accounts.find((c) => c.id === record.id) ?? null;
  const shown = passwordShown(record, switchOn);

  const load = (r: ContaEdit, on: boolean) => {
    setRecord(r);
    setSwitchOn(on);
    setMessage(null);
    setSaved(false);
    setConfirmRemove(false);
    setShownSeq((n) => n + 1);
  };

  useEffect(() => {
    if (!waitingForList.current || accounts.length === 0) return;
    waitingForList.current = false;
    const c = pickAccount(accounts, conta);
    if (c) load(recordOf(c), c.senhaErrada);
  }, [accounts, conta]);

  useEffect(() => {
    if (record.id === null && accounts.length > 0) {
      const t = setTimeout(() => loginInput.current?.focus(), 30);
      return () => clearTimeout(t);
    }
    if (record.id !== null && shown) passwordInput.current?.focus();
    return undefined;
    // only when a record is loaded or its password field appears
  }, [shownSeq, shown]);

  const edit = (patch: Partial<ContaEdit>) => {
    setRecord((r) => ({ ...r, ...patch }));
    setMessage(null);
    setSaved(false);
  };

  const save = async () => {
    if (!canSave(record, shown, working)) return;
    setWorking(true);
    try {
      const view = await Api.contaSalvar(recordToSend(record, shown));
      await reload();
      setRecord(recordOf(view));
      setSwitchOn(false);
      setMessage(null);
      setSaved(true);
    } catch (e) {
      setMessage(scrubSecret(toPageError(e), record.senha ?? ''));
      setSaved(false);
    } finally {
      setWorking(false);
    }
  };

  const remove = async () => {
    if (record.id === null) return;
    setWorking(true);
    try {
      await Api.contaRemover(record.id);
      const remaining = await reload();
      const next = afterRemoval(remaining.filter((c) => c.id !== record.id));
      load(next, remaining.find((c) => c.id === next.id)?.senhaErrada ?? false);
    } catch (e) {
      setMessage(toPageError(e));
      setConfirmRemove(false);
    } finally {
      setWorking(false);
    }
  };

  return (
    <div className="editor">
      <aside className="editor-side">
        {accounts.length === 0 ? (
          <p className="editor-empty">{texts.contas.empty}</p>
        ) : (
          <div className="editor-list">
            {accounts.map((c) => (
              <button
                key={c.id}
                type="button"
                className={`editor-item${c.id === record.id ? ' selected' : ''}`}
                aria-pressed={c.id === record.id}
                onClick={() => load(recordOf(c), c.senhaErrada)}
              >
                <AccountName conta={c}>
                  {c.senhaErrada && (
                    <span className="key-mark">
                      <Icon name="key" size={12} />
                    </span>
                  )}
                </AccountName>
                <span className="conta-sub" title={c.conta}>
                  {c.conta}
                </span>
              </button>
            ))}
          </div>
        )}
        {accounts.length < MAX_SAVED && (
          <button
            type="button"
            className={`btn btn-small btn-ghost editor-add${record.id === null ? ' selected' : ''}`}
            onClick={() => load(newRecord(accounts), false)}
          >
            + {texts.contas.addAccount}
          </button>
        )}
        <p className="field-hint">{fillText(texts.contas.savedHint, { max: MAX_SAVED })}</p>
      </aside>
      <form
        className="editor-form"
        onSubmit={(e) => {
          e.preventDefault();
          void save();
        }}
      >
        {record.id === null && <h3 className="editor-title">{texts.contas.newAccount}</h3>}
        {savedView?.senhaErrada && (
          <div className="callout callout-warn">
            <Icon name="key" size={16} />
            <span>{texts.contas.wrongPassword}</span>
          </div>
        )}
        <div className="editor-pair">
          <label>
            <span className="field-label">{texts.contas.nickname}</span>
            <input
              className="field-input"
              name="apelido"
              maxLength={24}
              placeholder={texts.contas.nicknamePh}
              value={record.apelido}
              onChange={(e) => edit({ apelido: e.target.value })}
            />
          </label>
          <label>
            <span className="field-label">{texts.contas.account}</span>
            <input
              ref={loginInput}
              className="field-input"
              name="conta"
              maxLength={32}
              autoComplete="username"
              spellCheck={false}
              value={record.conta}
              onChange={(e) => {
                const next = { ...record, conta: stripBlanks(e.target.value) };
                edit({ conta: next.conta });
                if (loginChanged(next, savedView)) setSwitchOn(true);
              }}
            />
          </label>
        </div>
        {shown ? (
          <label>
            <span className="field-label">{texts.contas.password}</span>
            <input
              ref={passwordInput}
              className="field-input"
              name="senha"
              type="password"
              maxLength={64}
              autoComplete="current-password"
              value={record.senha ?? ''}
              onChange={(e) => edit({ senha: e.target.value })}
            />
          </label>
        ) : (
          <div className="saved-password">
            <Icon name="lock" size={15} />
            <span>{texts.contas.savedPassword}</span>
            <button type="button" className="link-btn" onClick={() => setSwitchOn(true)}>
              {texts.contas.changePassword}
            </button>
          </div>
        )}
        <div className="editor-profile">
          <span className="field-label">{texts.contas.profile}</span>
          <div className="segmented" role="group" aria-label={texts.contas.profile}>
            <button type="button" aria-pressed={record.perfil !== 'leve'} onClick={() => edit({ perfil: 'normal' })}>
              {texts.contas.profileNormal}
            </button>
            <button type="button" aria-pressed={record.perfil === 'leve'} onClick={() => edit({ perfil: 'leve' })}>
              {texts.contas.profileLight}
            </button>
          </div>
          {record.perfil === 'leve' && (
            <div className="light-chips">
              {texts.contas.lightChips.map((t, i) => (
                <span key={t} className="mini-chip">
                  <Icon name={LIGHT_ICONS[i] ?? 'sparkles'} size={12} />
                  {t}
                </span>
              ))}
            </div>
          )}
          <p className="field-hint">{texts.contas.profileHint}</p>
        </div>
        <label className="check">
          <input type="checkbox" name="reabrir" checked={record.reabrir} onChange={(e) => edit({ reabrir: e.target.checked })} />
          {texts.contas.reopen}
        </label>
        <p className="field-hint">{texts.contas.reopenHint}</p>
        <label className="check">
          <input
            type="checkbox"
            name="principal"
            checked={record.principal}
            disabled={principalLocked(record, accounts)}
            onChange={(e) => edit({ principal: e.target.checked })}
          />
          {texts.contas.main}
        </label>
        <p className="field-hint">{texts.contas.mainHint}</p>
        {message && (
          <div className="account-msg" role="alert">
            <Icon name="alert" size={15} />
            <span>{errorMessage(texts, message)}</span>
          </div>
        )}
        <div className="editor-actions">
          {record.id !== null &&
            (confirmRemove ? (
              <span className="remove-confirm">
                <span>{fillText(texts.contas.removeConfirm, { nome: savedView?.apelido || record.conta })}</span>
                <button type="button" className="btn btn-small btn-danger" disabled={working} onClick={() => void remove()}>
                  {texts.contas.removeYes}
                </button>
                <button type="button" className="btn btn-small btn-ghost" onClick={() => setConfirmRemove(false)}>
                  {texts.contas.cancel}
                </button>
              </span>
            ) : (
              <button type="button" className="link-btn danger" onClick={() => setConfirmRemove(true)}>
                {texts.contas.remove}
              </button>
            ))}
          <span className="editor-save">
            {saved && (
              <span className="saved-mark">
                <Icon name="check" size={15} />
                {texts.contas.saved}
              </span>
            )}
            <button type="submit" className="btn btn-gold" disabled={!canSave(record, shown, working)}>
              {texts.contas.save}
            </button>
          </span>
        </div>
      </form>
    </div>
  );
}
