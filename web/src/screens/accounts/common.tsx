import type { Jogo } from '../../bridge/types';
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

/** The register page: the feed's own link, else the site root with /cadastro. */
export function registerUrl(links: { register?: string | null; site?: string | null } | null, siteUrl: string | null): string | null {
  if (links?.register) return links.register;
  const root = links?.site || siteUrl;
  if (!root) return null;
  return `${root.endsWith('/') ? root.slice(0, -1) : root}/cadastro`;
}
