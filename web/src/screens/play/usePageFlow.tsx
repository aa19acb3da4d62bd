// Joins the update and play flow to the page: the bottom bar, the account
// slot of the stage and the dialogs these screens open.
import { useEffect, useRef, type ReactNode } from 'react';
import { Api } from '../../bridge/api';
import { insideLauncher, listenEvent, listenProgress, toPageError } from '../../bridge/bridge';
import { mockBackend } from '../../bridge/mock/MockBackend';
import type { EventName, EventPayloads, FeedResult, LauncherInfo, Prefs } from '../../bridge/types';
import { loginCardMessage, playSub, playTarget } from '../../flow/accounts';
import type { Listen, PlayFlow, FlowState } from '../../flow/controller';
import { usePlayFlow } from '../../flow/useFlow';
import { textsFor } from '../../i18n';
import { DialogRegion, Region } from '../../shell/RegionError';
import { AccountsCard } from '../accounts/AccountsCard';
import { AccountsModal } from '../accounts/AccountsModal';
import { LoginCard } from '../accounts/LoginCard';
import { registerUrl } from '../accounts/common';
import { siteRoot } from '../news/feedDocument';
import '../accounts/accounts.css';
import { BottomBar } from './BottomBar';
import { InstallModal } from './InstallModal';

export interface PageFlowOptions {
  language: string;
  info: LauncherInfo | null;
  feed: FeedResult | null;
  prefs: Prefs | null;
  keepPrefs: (p: Prefs) => void;
  /** Closes the settings dialog before a repair. */
  closeSettings: () => void;
  onLag: () => void;
  /** Sends pending crash reports and shows the crash notice. */
  crashCheck?: () => void;
}

export interface PageFlow {
  flow: PlayFlow;
  state: FlowState;
  bottomBar: ReactNode;
  accountSlot: ReactNode;
  dialogs: ReactNode;
}

const listen: Listen = <K extends EventName>(name: K, handler: (p: EventPayloads[K]) => void) =>
  name === 'progress' ? listenProgress(handler as (p: EventPayloads['progress']) => void) : listenEvent(name, handler);

const noop = () => {};

export function usePageFlow(o: PageFlowOptions): PageFlow {
  const latest = useRef(o);
  latest.current = o;
  const [flow, state] = usePlayFlow(() => ({
    api: Api,
    toPageError,
    language: () => latest.current.language,
    screen: () => ({ width: window.screen.availWidth, height: window.screen.availHeight }),
    keepPrefs: (p) => latest.current.keepPrefs(p),
    crashCheck: () => (latest.current.crashCheck ? latest.current.crashCheck() : void Api.enviarCrash().catch(noop)),
  }));

  useEffect(() => {
    let off: (() => void) | null = null;
    let live = true;
    void flow.listen(listen).then((f) => {
      if (live) off = f;
      else f();
    });
    const modal = insideLauncher ? null : mockBackend().modal();
    if (modal) flow.openDialog(modal, null);
    return () => {
      live = false;
      off?.();
    };
  }, [flow]);

  const texts = textsFor(o.language);
  const target = playTarget(state.accounts, state.panel);
  const bottomBar = (
    <Region className="bottombar" resetKey={state}>
      <BottomBar
        phase={state.phase}
        progress={state.progress}
        result={state.status}
        error={state.error}
        launched={state.launched}
        info={o.info}
        installing={state.phase === 'updating' && state.status?.state === 'install'}
        playSub={playSub(target, texts)}
        onPrimary={flow.onPrimary}
        onPause={flow.onPause}
        onRepair={() => {
          latest.current.closeSettings();
          void flow.runCheck(true);
        }}
        onLag={o.onLag}
      />
    </Region>
  );

  const accountSlot = (
    <Region className="panel account-card" resetKey={state}>
      {state.accounts.length === 0 ? (
        <LoginCard
          form={state.login}
          disabled={state.phase === 'launching'}
          focus={state.focus}
          registerUrl={registerUrl(o.feed?.data.links.register, siteRoot(o.feed?.data, o.info?.siteUrl))}
          onLogin={flow.setLoginText}
          onPassword={flow.setPassword}
          onRemember={flow.setRemember}
          onSubmit={flow.onPrimary}
          onOpenUrl={(url) => void Api.openUrl(url).catch(noop)}
          message={loginCardMessage(state.message, o.info, texts)}
        />
      ) : (
        <AccountsCard
          accounts={state.accounts}
          panel={state.panel}
          message={state.message}
          onTick={flow.toggleTick}
          onShow={flow.showGame}
          onDialog={flow.openDialog}
        />
      )}
    </Region>
  );

  const dialogs = (
    <>
      {state.installDialogOpen && state.status && (
        <DialogRegion onClose={flow.closeInstall} resetKey={state.status}>
          <InstallModal result={state.status} onConfirm={() => void flow.runUpdate(true)} onClose={flow.closeInstall} />
        </DialogRegion>
      )}
      {state.dialog && (
        <DialogRegion onClose={flow.closeDialog} resetKey={state.dialog}>
          <AccountsModal
            key={`${state.dialog.aba}:${state.dialog.conta ?? ''}`}
            accounts={state.accounts}
            panel={state.panel}
            prefs={o.prefs}
            rules={o.feed?.data.alts ?? null}
            aba={state.dialog.aba}
            conta={state.dialog.conta}
            onClose={flow.closeDialog}
            reload={() => flow.reloadAccounts()}
            openAccounts={(ids) => void flow.openAccounts(ids, false)}
            onPrefs={(p) => latest.current.keepPrefs(p)}
          />
        </DialogRegion>
      )}
    </>
  );

  return { flow, state, bottomBar, accountSlot, dialogs };
}
