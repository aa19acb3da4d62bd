import { useEffect, useRef, useState } from 'react';
import { Api } from '../bridge/api';
import { closeWindow, minimizeWindow } from '../bridge/bridge';
import { DRAG_ATTRIBUTE } from '../bridge/launcher';
import type { FeedLinks } from '../bridge/types';
import { languageOf, languages, useLanguage, type LanguageCode } from '../i18n';
import { pictures } from '../assets/pictures';
import { PanelBoundary } from './PanelBoundary';
import { Icon } from './Icon';

const drag = { [DRAG_ATTRIBUTE]: '' };

const LINK_KEYS = ['site', 'news', 'ranking', 'shop', 'guides', 'discord'] as const;

export interface TitleBarProps {
  links: FeedLinks | null;
  locale: string;
  onLocale: (code: LanguageCode) => void;
  onSettings: () => void;
}

export function TitleBar({ links, locale, onLocale, onSettings }: TitleBarProps) {
  const { texts } = useLanguage();
  return (
    <header className="titlebar" {...drag}>
      <div className="brand" {...drag}>
        <img className="brand-emblem" src={pictures.emblem} alt="" width={40} draggable={false} {...drag} />
        <div className="brand-text" {...drag}>
          <span className="brand-name gold-text" {...drag}>
            ZEV
          </span>
          <span className="brand-sub" {...drag}>
            Valdren Online
          </span>
        </div>
      </div>
      <div className="titlebar-middle" {...drag}>
        {/* the links come from the feed; the window controls never depend on them */}
        <PanelBoundary resetKey={links} fallback={null}>
          <SiteLinks links={links} />
          <LanguageMenu locale={locale} onLocale={onLocale} />
        </PanelBoundary>
      </div>
      <div className="titlebar-tools">
        <button type="button" className="tool-btn" title={texts.win.settings} aria-label={texts.win.settings} onClick={onSettings}>
          <Icon name="gear" size={18} />
        </button>
        <span className="tool-sep" aria-hidden="true" />
        <button type="button" className="tool-btn" title={texts.win.minimize} aria-label={texts.win.minimize} onClick={minimizeWindow}>
          <Icon name="minimize" size={18} />
        </button>
        <button type="button" className="tool-btn tool-close" title={texts.win.close} aria-label={texts.win.close} onClick={closeWindow}>
          <Icon name="close" size={18} />
        </button>
      </div>
    </header>
  );
}

export function SiteLinks({ links }: { links: FeedLinks | null }) {
  const { texts } = useLanguage();
  return (
    <nav className="site-links" aria-label="Links">
      {LINK_KEYS.map((key) => {
        const url = links?.[key] ?? null;
        if (key === 'discord' && !url) return null;
        return (
          <button
            key={key}
            type="button"
            className="site-link"
            disabled={!url}
            onClick={() => {
              if (url) Api.openUrl(url).catch(() => {});
            }}
          >
            {texts.nav[key]}
          </button>
        );
      })}
    </nav>
  );
}

export function LanguageMenu({ locale, onLocale }: { locale: string; onLocale: (code: LanguageCode) => void }) {
  const { texts } = useLanguage();
  const [open, setOpen] = useState(false);
  const box = useRef<HTMLDivElement>(null);

  useEffect(() => {
    if (!open) return;
    const onDown = (e: MouseEvent) => {
      if (box.current && e.target instanceof Node && !box.current.contains(e.target)) setOpen(false);
    };
    document.addEventListener('mousedown', onDown);
    return () => document.removeEventListener('mousedown', onDown);
  }, [open]);

  const current = languageOf(locale);
  return (
    <div className="lang" ref={box}>
      <button
        type="button"
        className="lang-btn"
        title={texts.win.language}
        aria-haspopup="menu"
        aria-expanded={open}
        onClick={() => setOpen((o) => !o)}
      >
        <Icon name="globe" size={16} />
        <span>{current.short}</span>
      </button>
      {open && (
        <div className="lang-menu" role="menu" aria-label={texts.win.language}>
          {languages.map((l) => {
            const checked = l.code === current.code;
            return (
              <button
                key={l.code}
                type="button"
                role="menuitemradio"
                aria-checked={checked}
                className={checked ? 'lang-item current' : 'lang-item'}
                onClick={() => {
                  setOpen(false);
                  onLocale(l.code);
                }}
              >
                <span className="lang-short">{l.short}</span>
                <span className="lang-name">{l.name}</span>
              </button>
            );
          })}
        </div>
      )}
    </div>
  );
}
