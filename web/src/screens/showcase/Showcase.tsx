import type { ReactNode } from 'react';
import { pictures } from '../../assets/pictures';
import { Api } from '../../bridge/api';
import type { FeedData, FeedResult, FeedStatus } from '../../bridge/types';
import { fillText, formatNumber, useLanguage } from '../../i18n';
import { inSeason } from '../../season';
import { Icon } from '../../shell/Icon';
import { PanelBoundary } from '../../shell/PanelBoundary';
import { useAtRest } from '../../shell/useAtRest';
import { DEFAULT_TIME_ZONE, voteAddress } from '../news/feedDocument';
import { liveStatus, serverCardView, serverClock, shownEvents, todaysEvents } from './clock';
import { useInstant } from './instant';
import '../../styles/stage.css';

// Decided once at load: a launcher left open across the boundary keeps its theme.
const seasonal = inSeason(new Date());

/** The site button's fixed caption (a deployment value). */
export const SITE_CAPTION = 'zev-valdren.example';

const noop = () => {};
const open = (url: string | null | undefined) => {
  if (url) Api.openUrl(url).catch(noop);
};

export interface ShowcaseProps {
  feed: FeedResult | null;
  /** The launcher's own site address, from `info`. */
  siteUrl?: string | null;
  accounts?: ReactNode;
}

/** The stage right of the news: logo, vote and community buttons, the account slot and the two cards. */
export function Showcase({ feed, siteUrl, accounts }: ShowcaseProps) {
  const doc = feed?.data ?? null;
  const now = useInstant(MINUTE_MS);
  return (
    <section className="showcase" data-slot="showcase">
      <div className="showcase-head">
        <div className="showcase-brand">
          <div className="showcase-top">
            <img
              className="showcase-logo"
              src={seasonal ? pictures.logoNatal : pictures.logo}
              alt="ZEV Valdren Online"
              width={262}
              draggable={false}
            />
            <VoteButton url={voteAddress(doc, siteUrl)} />
          </div>
          <PanelBoundary resetKey={doc} fallback={null}>
            <HeroLinks doc={doc} />
          </PanelBoundary>
        </div>
        <div className="account-slot">{accounts}</div>
      </div>
      <div className="showcase-cards">
        <PanelBoundary resetKey={doc} fallback={<ServerCard doc={null} status={null} />}>
          <ServerCard doc={doc} status={liveStatus(feed)} />
        </PanelBoundary>
        <PanelBoundary resetKey={doc} fallback={<EventsCard doc={null} now={now} />}>
          <EventsCard doc={doc} now={now} />
        </PanelBoundary>
      </div>
    </section>
  );
}

const SECOND_MS = 1000;
const MINUTE_MS = 60_000;

/**
 * The server's clock: a tick of its own redraws its digits and nothing else
 * of the page. While the window has no focus it reads hh:mm, a frame a
 * minute instead of one a second (each costs the engine a whole frame).
 */
function ServerTime({ timeZone }: { timeZone: string }) {
  const rest = useAtRest();
  const now = useInstant(rest ? MINUTE_MS : SECOND_MS);
  const label = serverClock(timeZone, now).label;
  return <span className="server-time">{rest ? label.slice(0, 5) : label}</span>;
}

function VoteButton({ url }: { url: string }) {
  const { texts } = useLanguage();
  return (
    <button type="button" className="vote-btn" onClick={() => open(url)}>
      <span className="vote-shine" aria-hidden="true" />
      <Icon name="crown" size={26} />
      <span className="vote-text">
        <span className="vote-main">{texts.hero.vote}</span>
        <span className="vote-sub">{texts.hero.voteSub}</span>
      </span>
    </button>
  );
}

function HeroLinks({ doc }: { doc: FeedData | null }) {
  const { texts } = useLanguage();
  const discord = doc?.links.discord ?? null;
  const site = doc?.links.site ?? null;
  return (
    <>
      <p className="tagline">{texts.hero.tagline}</p>
      {(discord || site) && (
        <div className="hero-links">
          {discord && (
            <button type="button" className="hero-btn hero-discord" onClick={() => open(discord)}>
              <DiscordLogo />
              <span className="hero-btn-text">
                <span className="hero-btn-main">Discord</span>
                <span className="hero-btn-sub">{texts.hero.discordSub}</span>
              </span>
            </button>
          )}
          {site && (
            <button type="button" className="hero-btn hero-site" onClick={() => open(site)}>
              <Icon name="globe" size={22} />
              <span className="hero-btn-text">
                <span className="hero-btn-main">{texts.hero.site}</span>
                <span className="hero-btn-sub">{SITE_CAPTION}</span>
              </span>
            </button>
          )}
        </div>
      )}
    </>
  );
}

function DiscordLogo() {
  return (
    <svg className="icon" width={24} height={24} viewBox="0 0 24 24" aria-hidden="true">
      <path
        fill="currentColor"
        d="M19.3 5.3A16.6 16.6 0 0 0 15.2 4l-.5 1a15.4 15.4 0 0 0-5.4 0l-.5-1a16.6 16.6 0 0 0-4.1 1.3C2.1 9.2 1.4 13 1.8 16.8a16.8 16.8 0 0 0 5 2.5l1.1-1.7a10.8 10.8 0 0 1-1.7-.8l.4-.3a11.9 11.9 0 0 0 10.8 0l.4.3c-.5.3-1.1.6-1.7.8l1.1 1.7a16.7 16.7 0 0 0 5-2.5c.5-4.4-.8-8.2-2.9-11.5zM8.7 14.5c-1 0-1.8-.9-1.8-2s.8-2 1.8-2 1.8.9 1.8 2-.8 2-1.8 2zm6.6 0c-1 0-1.8-.9-1.8-2s.8-2 1.8-2 1.8.9 1.8 2-.8 2-1.8 2z"
      />
    </svg>
  );
}

/** The status is the live one only (none from a kept copy of the feed, which shows as unavailable). */
function ServerCard({ doc, status }: { doc: FeedData | null; status: FeedStatus | null }) {
  const { code, texts } = useLanguage();
  const view = serverCardView(status);
  const countText = view.count
    ? view.count.kind === 'online'
      ? view.count.n === 1
        ? texts.server.player
        : texts.server.players
      : view.count.n === 1
        ? texts.server.played24hOne
        : texts.server.played24h
    : null;
  const pill = { on: texts.server.online, off: texts.server.offline, unknown: texts.server.unknown }[view.pill];
  return (
    <div className="card server-card">
      <div className="server-top">
        <span className="server-icon">
          <Icon name="users" size={22} />
        </span>
        <div className="server-count">
          {view.count ? (
            <p className="server-line">
              <span className="server-number">{formatNumber(view.count.n, code)}</span> {countText}
            </p>
          ) : (
            <p className="server-title">{texts.server.title}</p>
          )}
          {view.peak !== null && <p className="server-peak">{fillText(texts.server.peak, { n: formatNumber(view.peak, code) })}</p>}
          <span className={`pill pill-${view.pill}`} data-pill={view.pill}>
            <span className="pill-dot" />
            {pill}
          </span>
        </div>
      </div>
      <div className="server-clock" title={texts.server.time}>
        <Icon name="clock" size={15} />
        <ServerTime timeZone={doc?.server.timeZone ?? DEFAULT_TIME_ZONE} />
        <span className="server-zone" title={doc?.server.timeZoneLabel ?? undefined}>
          {doc?.server.timeZoneLabel ?? ''}
        </span>
      </div>
    </div>
  );
}

function EventsCard({ doc, now }: { doc: FeedData | null; now: number }) {
  const { texts } = useLanguage();
  const rows = doc ? shownEvents(todaysEvents(doc.events, doc.server.timeZone, now)) : [];
  const site = doc?.links.site ?? null;
  const chip = { now: texts.events.now, soon: texts.events.soon, done: texts.events.done };
  return (
    <div className="card events-card">
      <div className="events-head">
        <Icon name="calendar" size={16} />
        <h3>{texts.events.title}</h3>
        {doc && (
          <button type="button" className="panel-action" disabled={!site} onClick={() => open(site)}>
            {texts.events.schedule}
            <Icon name="chevron" size={14} />
          </button>
        )}
      </div>
      {rows.length === 0 ? (
        <p className="events-none">{doc ? texts.events.none : '…'}</p>
      ) : (
        <ul className="events-list">
          {rows.map((r, i) => (
            <li key={i} className={`event-row event-${r.state}`} data-state={r.state}>
              <span className="event-time">
                <span className="event-start">{r.event.start}</span>
                <span className="event-until">{fillText(texts.events.until, { end: r.event.end })}</span>
              </span>
              <span className="event-info">
                <span className="event-name-row">
                  <span className="event-name" title={r.event.name}>
                    {r.event.name}
                  </span>
                  <span className={`event-chip chip-${r.state}`}>{chip[r.state]}</span>
                </span>
                {r.event.description && (
                  <span className="event-desc" title={r.event.description}>
                    {r.event.description}
                  </span>
                )}
              </span>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}
