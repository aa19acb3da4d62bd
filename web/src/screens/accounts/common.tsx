import type { ReactNode } from 'react';
import type { ContaView, Jogo } from '../../bridge/types';
import { chipView } from '../../flow/accounts';
import { useTexts } from '../../i18n';
import { Icon } from '../../shell/Icon';

/** max small bars, the first n lit. */
export function Pips({ n, max }: { n: number; max: number }) {
  const lit = Math.max(0, Math.min(n, max));
  return (
    <span className="pips" role="img" aria-label={`${lit}/${max}`}>
      {Array.from({ length: Math.max(0, max) }, (_, i) => (
        <span key={i} className={i < lit ? 'pip lit' : 'pip'} />
      ))}
    </span>
  );
}

/** An account's nickname, crowned when it is the principal one, with the marks that follow it. */
export function AccountName({ conta, children }: { conta: ContaView; children?: ReactNode }) {
  return (
    <span className="conta-name">
      {conta.principal && (
        <span className="crown">
          <Icon name="crown" size={13} />
        </span>
      )}
      <span className="conta-nick" title={conta.apelido}>
        {conta.apelido}
      </span>
      {children}
    </span>
  );
}

export function StateChip({ estado, entry }: { estado: string; entry: Jogo | null }) {
  const texts = useTexts();
  const v = chipView(estado, entry, texts);
  return (
    <span className={`chip chip-${v.cls}`} title={v.title ?? undefined} data-estado={estado}>
      {v.icon === 'dot' ? <span className="chip-dot" /> : <Icon name={v.icon} size={12} />}
      {v.text}
    </span>
  );
}

/** The register page: the feed's own link, else the site root without one trailing "/" and with /cadastro. */
export function registerUrl(register: string | null | undefined, root: string): string {
  if (register) return register;
  return `${root.endsWith('/') ? root.slice(0, -1) : root}/cadastro`;
}
