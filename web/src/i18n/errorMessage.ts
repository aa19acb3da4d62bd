import type { PageError } from '../bridge/types';
import { fillText } from './fillText';
import type { Texts } from './texts';

export const MAX_ACCOUNTS = 10;

/** The account and launch message of an error, chosen by its code only. */
export function errorMessage(texts: Texts, error: Pick<PageError, 'code' | 'detail'>, names?: string): string {
  const table: Record<string, unknown> = { ...texts.errors, ...texts.account.errors, ...texts.contas.errors };
  const own = Object.prototype.hasOwnProperty.call(table, error.code) ? table[error.code] : undefined;
  const template = typeof own === 'string' ? own : texts.errors.unknown;
  return fillText(template, { max: MAX_ACCOUNTS, nomes: names ?? error.detail });
}
