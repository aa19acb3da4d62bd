import { useEffect, useState } from 'react';
import { Api } from './bridge/api';
import type { FeedResult } from './bridge/types';
import { normaliseFeedResult } from './screens/news/feedDocument';

export const FEED_INTERVAL_MS = 120_000;

/** The feed in the current language: at once, then every 120 s; restarts when the language changes. */
export function useFeed(language: string): { feed: FeedResult | null; failed: boolean } {
  const [feed, setFeed] = useState<FeedResult | null>(null);
  const [failed, setFailed] = useState(false);
  useEffect(() => {
    let live = true;
    const load = () => {
      Api.feed(language).then(
        (answer) => {
          if (!live) return;
          // the document comes from outside: read it field by field; no document at all counts as a failure
          const result = normaliseFeedResult(answer);
          if (result) setFeed(result);
          setFailed(result === null);
        },
        () => {
          if (live) setFailed(true);
        },
      );
    };
    load();
    const timer = setInterval(load, FEED_INTERVAL_MS);
    return () => {
      live = false;
      clearInterval(timer);
    };
  }, [language]);
  return { feed, failed };
}
