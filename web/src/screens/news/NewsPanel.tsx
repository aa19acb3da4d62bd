import { useState } from 'react';
import { Api } from '../../bridge/api';
import type { FeedResult, NewsItem } from '../../bridge/types';
import { formatDate, useLanguage } from '../../i18n';
import { Icon } from '../../shell/Icon';
import { PanelBoundary } from '../../shell/PanelBoundary';
import { categoryTabs, featuredItem, listedItems } from './feedDocument';
import '../../styles/stage.css';

export interface NewsPanelProps {
  feed: FeedResult | null;
  failed: boolean;
  onOpen: (item: NewsItem) => void;
}

const noop = () => {};

/** The news column: head, featured article, stale note, tabs and the list. */
export function NewsPanel(props: NewsPanelProps) {
  return (
    <section className="panel parchment news-panel" data-slot="news">
      <PanelBoundary resetKey={props.feed} fallback={<NewsShell feed={null} failed onOpen={props.onOpen} />}>
        <NewsShell {...props} />
      </PanelBoundary>
    </section>
  );
}

function NewsShell({ feed, failed, onOpen }: NewsPanelProps) {
  const { code, texts } = useLanguage();
  // null is "todas"; a category tab keeps its key across refreshes
  const [tab, setTab] = useState<string | null>(null);
  const doc = feed?.data ?? null;
  const featured = doc ? featuredItem(doc.news) : null;
  const rows = doc ? listedItems(doc.news, tab) : [];
  const newsLink = doc?.links.news ?? null;
  return (
    <>
      <div className="panel-head">
        <Icon name="scroll" size={18} />
        <h3>{texts.news.title}</h3>
        {doc && (
          <button type="button" className="panel-action" disabled={!newsLink} onClick={() => newsLink && Api.openUrl(newsLink).catch(noop)}>
            {texts.news.seeAll}
            <Icon name="chevron" size={14} />
          </button>
        )}
      </div>
      {featured && (
        <button type="button" className="news-featured bg-news-banner" onClick={() => onOpen(featured)}>
          <span className="news-flag">
            <Icon name="flame" size={13} />
            {texts.news.featured}
          </span>
          <span className="news-featured-title" title={featured.title}>
            {featured.title}
          </span>
          <span className="news-date">{formatDate(featured.date, code)}</span>
        </button>
      )}
      {feed?.stale && (
        <p className="news-stale">
          <Icon name="info" size={14} />
          {texts.news.stale}
        </p>
      )}
      <div className="tabs news-tabs" role="tablist">
        <button type="button" role="tab" className="tab" aria-selected={tab === null} onClick={() => setTab(null)}>
          {texts.news.all}
        </button>
        {categoryTabs(doc?.categories).map((c, i) => (
          <button
            key={`${i}:${c.key}`}
            type="button"
            role="tab"
            className="tab"
            title={c.label}
            aria-selected={tab === c.key}
            onClick={() => setTab(c.key)}
          >
            {c.label}
          </button>
        ))}
      </div>
      <div className="news-list" role="tabpanel">
        {!doc && !failed && <Skeleton />}
        {!doc && failed && <p className="news-state">{texts.news.unavailable}</p>}
        {doc && rows.length === 0 && <p className="news-state">{texts.news.empty}</p>}
        {rows.map((item, i) => (
          <button key={`${i}:${item.slug}`} type="button" className="news-row" onClick={() => onOpen(item)}>
            <span className="news-row-top">
              <Tag item={item} />
              <span className="news-row-title" title={item.title}>
                {item.title}
              </span>
              <span className="news-date">{formatDate(item.date, code)}</span>
            </span>
            <span className="news-summary">{item.summary}</span>
          </button>
        ))}
      </div>
    </>
  );
}

export function Tag({ item }: { item: NewsItem }) {
  // the colour was accepted only as a hex or named colour when the document was read
  return (
    <span className="news-tag" style={{ backgroundColor: item.categoryColor }} title={item.categoryLabel}>
      {item.categoryLabel}
    </span>
  );
}

function Skeleton() {
  return (
    <div className="news-skeleton" aria-hidden="true">
      {[0, 1, 2].map((i) => (
        <div key={i} className="news-skeleton-row">
          <span className="sk sk-tag" />
          <span className="sk sk-line" />
          <span className="sk sk-line short" />
        </div>
      ))}
    </div>
  );
}
