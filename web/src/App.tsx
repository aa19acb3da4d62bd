import { useCallback, useEffect, useRef, useState } from 'react';
import { Api } from './bridge/api';
import { launcherBridge } from './bridge/bridge';
import type { LauncherInfo, NewsItem, Prefs } from './bridge/types';
import { useFeed } from './feed';
import { autoLanguage, chooseLanguage, LanguageProvider, prefsLanguage, savedSettingsLanguage, useLanguageState, type LanguageCode } from './i18n';
import { NewsPanel } from './screens/news/NewsPanel';
import { NewsReader } from './screens/news/NewsReader';
import { PanelBoundary } from './shell/PanelBoundary';
import { siteRoot } from './screens/news/feedDocument';
import { CrashNotice, useCrashNotice } from './screens/reports/CrashNotice';
import { LagModal } from './screens/reports/LagModal';
import { lagAccount } from './screens/reports/reports';
import { SettingsDialog } from './screens/settings/SettingsDialog';
import { Showcase } from './screens/showcase/Showcase';
import { usePageFlow } from './screens/play/usePageFlow';
import { DialogRegion, Region, TitleRegion } from './shell/RegionError';
import { TitleBar } from './shell/TitleBar';
import { installContextMenuRule, installDragRegions } from './shell/windowRules';

/** The page's root: the title bar, the stage (news and showcase) and the bottom bar. */
export function App() {
  const [language, setLanguage] = useLanguageState();
  const [info, setInfo] = useState<LauncherInfo | null>(null);
  const [prefs, setPrefs] = useState<Prefs | null>(null);
  const [settingsOpen, setSettingsOpen] = useState(false);
  const [article, setArticle] = useState<NewsItem | null>(null);
  const [lagFor, setLagFor] = useState<{ account: string | null } | null>(null);
  const crash = useCrashNotice(language);
  const prefsRef = useRef<Prefs | null>(null);
  prefsRef.current = prefs;
  const { feed, failed } = useFeed(language);
  const keepPrefs = useCallback((p: Prefs) => {
    prefsRef.current = p;
    setPrefs(p);
  }, []);
  const page = usePageFlow({
    language,
    info,
    feed,
    prefs,
    keepPrefs,
    closeSettings: () => setSettingsOpen(false),
    onLag: () => setLagFor({ account: lagAccount(page.state.accounts, page.state.login.text) }),
    crashCheck: crash.send,
  });

  useEffect(() => {
    const bridge = launcherBridge();
    const removeMenu = installContextMenuRule(bridge);
    const removeDrag = installDragRegions(bridge);
    let live = true;
    Api.info()
      .then((i) => {
        if (!live) return;
        setInfo(i);
        return Api.getPrefs().then((p) => {
          if (!live) return;
          // A choice made from the menu meanwhile already holds fresher preferences.
          if (prefsRef.current) return;
          setPrefs(p);
          const code = prefsLanguage(p);
          if (code) setLanguage(code);
        });
      })
      .catch(() => {})
      // accounts, panel and the first check come after the launcher's info and preferences
      .finally(() => {
        if (live) void page.flow.boot();
      });
    return () => {
      live = false;
      removeMenu();
      removeDrag();
    };
  }, [setLanguage]);

  useEffect(() => {
    const code = autoLanguage(feed, prefs, language);
    if (code) setLanguage(code);
  }, [feed, prefs, language, setLanguage]);

  const onLocale = useCallback(
    (code: LanguageCode) => {
      void chooseLanguage(code, {
        loaded: prefsRef.current,
        getPrefs: Api.getPrefs,
        setPrefs: Api.setPrefs,
        setLanguage,
        keepPrefs,
      });
    },
    [setLanguage, keepPrefs],
  );

  return (
    <LanguageProvider code={language}>
      <div className="app">
        <TitleRegion resetKey={feed}>
          <TitleBar links={feed?.data.links ?? null} locale={language} onLocale={onLocale} onSettings={() => setSettingsOpen(true)} />
        </TitleRegion>
        <main className="stage">
          <Region className="panel news-panel" resetKey={feed}>
            <NewsPanel feed={feed} failed={failed} onOpen={setArticle} />
          </Region>
          <Region className="showcase" resetKey={feed}>
            <Showcase feed={feed} siteUrl={info?.siteUrl ?? null} accounts={page.accountSlot} />
          </Region>
        </main>
        {page.bottomBar}
        {settingsOpen && (
          <DialogRegion onClose={() => setSettingsOpen(false)}>
            <SettingsDialog
              info={info}
              prefs={prefs}
              currentPrefs={() => prefsRef.current}
              busy={page.state.phase === 'checking' || page.state.phase === 'updating'}
              tweaks={page.state.status?.tweaks ?? []}
              onClose={() => setSettingsOpen(false)}
              onSaved={(p) => {
                keepPrefs(p);
                setLanguage(savedSettingsLanguage(p, feed));
              }}
              onRepair={() => {
                setSettingsOpen(false);
                void page.flow.runCheck(true);
              }}
              onFilesChanged={() => void page.flow.runCheck(false)}
            />
          </DialogRegion>
        )}
        {article && (
          <DialogRegion onClose={() => setArticle(null)} resetKey={article}>
            <NewsReader item={article} root={siteRoot(feed?.data, info?.siteUrl)} onClose={() => setArticle(null)} />
          </DialogRegion>
        )}
        {lagFor && (
          <DialogRegion onClose={() => setLagFor(null)}>
            <LagModal account={lagFor.account} onClose={() => setLagFor(null)} />
          </DialogRegion>
        )}
        {crash.notice && (
          <PanelBoundary resetKey={crash.notice} fallback={null}>
            <CrashNotice text={crash.notice} onHide={crash.hide} />
          </PanelBoundary>
        )}
        {page.dialogs}
      </div>
    </LanguageProvider>
  );
}
