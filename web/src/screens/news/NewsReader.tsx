import { Api } from '../../bridge/api';
import type { NewsItem } from '../../bridge/types';
import { fillText, formatDate, useLanguage } from '../../i18n';
import { Icon } from '../../shell/Icon';
import { ModalFrame } from '../../shell/ModalFrame';
import { Tag } from './NewsPanel';
import { PanelBoundary } from '../../shell/PanelBoundary';
import { parseBody, type Inline } from './markup';

const noop = () => {};
const open = (url: string) => void Api.openUrl(url).catch(noop);

/** The article in the wide parchment dialog. */
export function NewsReader({ item, root, onClose }: { item: NewsItem; root: string; onClose: () => void }) {
  const { code, texts } = useLanguage();
  const footer = (
    <>
      <button type="button" className="btn btn-ghost" onClick={onClose}>
        {texts.news.close}
      </button>
      <button type="button" className="btn btn-gold" disabled={!item.url} onClick={() => open(item.url)}>
        <Icon name="external" size={15} />
        {texts.news.readOnSite}
      </button>
    </>
  );
  return (
    <ModalFrame title={texts.news.title} icon="scroll" onClose={onClose} footer={footer} wide parchment>
      <article className="reader">
        <p className="reader-meta">
          <Tag item={item} />
          <span>{formatDate(item.date, code)}</span>
          {item.author && <span>· {fillText(texts.news.by, { author: item.author })}</span>}
        </p>
        <h1 className="reader-title">{item.title}</h1>
        <PanelBoundary resetKey={item} fallback={null}>
          <RichText lines={item.body} root={root} />
        </PanelBoundary>
      </article>
    </ModalFrame>
  );
}

/** An article body: sub-headings, paragraphs and bulleted lists, built as elements. */
export function RichText({ lines, root }: { lines: readonly string[]; root: string }) {
  return (
    <div className="rich-text">
      {parseBody(lines, root).map((b, i) => {
        if (b.kind === 'heading') return <h3 key={i}>{b.text}</h3>;
        if (b.kind === 'paragraph')
          return (
            <p key={i}>
              <InlineParts parts={b.parts} />
            </p>
          );
        return (
          <ul key={i}>
            {b.items.map((parts, j) => (
              <li key={j}>
                <InlineParts parts={parts} />
              </li>
            ))}
          </ul>
        );
      })}
    </div>
  );
}

function InlineParts({ parts }: { parts: Inline[] }) {
  return (
    <>
      {parts.map((p, i) => {
        switch (p.kind) {
          case 'bold':
            return <strong key={i}>{p.text}</strong>;
          case 'code':
            return <code key={i}>{p.text}</code>;
          case 'link':
            return (
              <a
                key={i}
                href={p.url}
                onClick={(e) => {
                  // never navigate the page: the launcher opens the system's browser
                  e.preventDefault();
                  open(p.url);
                }}
              >
                {p.text}
              </a>
            );
          default:
            return <span key={i}>{p.text}</span>;
        }
      })}
    </>
  );
}
