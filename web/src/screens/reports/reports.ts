// Texts and choices of the lag dialog and the crash notice.
import type { ContaView, CrashSent, PageError } from '../../bridge/types';
import { fillText, formatNumber, type Texts } from '../../i18n';

export const COMMENT_MAX = 500;
export const NOTICE_MS = 15_000;

/** The `errors` text of a code, if the dictionary has one. */
export function errorsText(texts: Texts, code: string): string | null {
  const table = texts.errors as Record<string, string>;
  return code !== 'details' && Object.prototype.hasOwnProperty.call(table, code) ? table[code]! : null;
}

/** The lag dialog's failure line: the wait with its seconds, else the code's text, else "something went wrong". */
export function lagErrorText(texts: Texts, error: PageError): string {
  if (error.code === 'lag-wait') return fillText(texts.lag.wait, { s: error.detail });
  return errorsText(texts, error.code) ?? texts.errors.unknown;
}

/** The account a lag report names: the principal saved one, else the typed login, else none. */
export function lagAccount(accounts: readonly ContaView[], typedLogin: string): string | null {
  if (accounts.length > 0) {
    const principal = accounts.find((c) => c.principal);
    return principal ? principal.conta : null;
  }
  const t = typedLogin.trim();
  return t === '' ? null : t;
}

/** The crash notice for an `enviar_crash` answer, or null when nothing was sent. */
export function crashNoticeText(texts: Texts, code: string, sent: readonly CrashSent[]): string | null {
  if (!Array.isArray(sent) || sent.length === 0) return null;
  const numbered = sent.find((c) => typeof c?.relato === 'number' && c.relato !== 0);
  return numbered
    ? fillText(texts.lag.crashSent, { n: formatNumber(numbered.relato!, code) })
    : texts.lag.crashSentNoNumber;
}
