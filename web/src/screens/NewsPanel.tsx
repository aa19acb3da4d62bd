import type { FeedResult } from '../bridge/types';

// The news panel lands here; until then the stage keeps its column.
export function NewsPanel(_props: { feed: FeedResult | null; failed: boolean }) {
  return <section className="panel stage-placeholder" data-slot="news" />;
}
