import { useEffect, useRef } from 'react';
import { loginErrorText, stripBlanks } from '../../flow/accounts';
import type { LoginForm } from '../../flow/controller';
import { useTexts } from '../../i18n';
import { Icon } from '../../shell/Icon';

export interface LoginCardProps {
  form: LoginForm;
  disabled: boolean;
  focus: { field: 'login' | 'password'; seq: number } | null;
  registerUrl: string;
  onLogin: (text: string) => void;
  onPassword: (text: string) => void;
  onRemember: (on: boolean) => void;
  onSubmit: () => void;
  onOpenUrl: (url: string) => void;
  /** A launch failure of a login made here (the accounts message), shown while no login error is. */
  message: { msg: string; detail?: string } | null;
}

/** One-off login while no account is saved. */
export function LoginCard({ form, disabled, focus, registerUrl, onLogin, onPassword, onRemember, onSubmit, onOpenUrl, message }: LoginCardProps) {
  const texts = useTexts();
  const login = useRef<HTMLInputElement>(null);
  const password = useRef<HTMLInputElement>(null);
  useEffect(() => {
    if (!focus) return;
    (focus.field === 'password' ? password : login).current?.focus();
  }, [focus]);
  const err = form.error ? loginErrorText(form.error, texts) : message;
  return (
    <section className="panel account-card" aria-label={texts.account.title}>
      <div className="panel-head slim">
        <Icon name="user" size={16} />
        <h3>{texts.account.title}</h3>
      </div>
      <form
        className="panel-body login-form"
        onSubmit={(e) => {
          e.preventDefault();
          onSubmit();
        }}
      >
        <label className="login-field">
          <span className="field-label">{texts.account.user}</span>
          <input
            ref={login}
            className="field-input"
            name="conta"
            type="text"
            maxLength={32}
            autoComplete="username"
            spellCheck={false}
            disabled={disabled}
            value={form.text}
            onChange={(e) => onLogin(stripBlanks(e.target.value))}
          />
        </label>
        <label className="login-field">
          <span className="field-label">{texts.account.password}</span>
          <input
            ref={password}
            className="field-input"
            name="senha"
            type="password"
            maxLength={64}
            autoComplete="current-password"
            disabled={disabled}
            value={form.password}
            onChange={(e) => onPassword(e.target.value)}
          />
        </label>
        <div className="login-row">
          <label className="check">
            <input type="checkbox" checked={form.remember} disabled={disabled} onChange={(e) => onRemember(e.target.checked)} />
            {texts.account.remember}
          </label>
          <button type="button" className="link-btn" onClick={() => onOpenUrl(registerUrl)}>
            {texts.account.create}
          </button>
        </div>
        {/* Enter in a field submits the form; the bar's big button is the visible action. */}
        <button type="submit" hidden tabIndex={-1} />
        {err && (
          <div className="account-msg login-error" role="alert">
            <Icon name="alert" size={15} />
            <span>
              {err.msg}
              {err.detail && <small>{err.detail}</small>}
            </span>
          </div>
        )}
      </form>
    </section>
  );
}
