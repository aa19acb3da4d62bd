import type { ReactNode } from 'react';
import { pictures } from '../assets/pictures';
import type { FeedResult } from '../bridge/types';
import { inSeason } from '../season';

const seasonal = inSeason(new Date());

// The showcase, its cards and the account slot land here; for now the logo.
export function Showcase({ accounts }: { feed: FeedResult | null; accounts?: ReactNode }) {
  return (
    <section className="showcase" data-slot="showcase">
      <img
        className="showcase-logo"
        src={seasonal ? pictures.logoNatal : pictures.logo}
        alt="ZEV Valdren Online"
        width={262}
        draggable={false}
      />
      <div className="account-slot">{accounts}</div>
    </section>
  );
}
