import type { ReactNode } from 'react';
import { closeWindow, minimizeWindow } from '../bridge/bridge';
import { DRAG_ATTRIBUTE } from '../bridge/launcher';
import { textsFor, useLanguage, type Texts } from '../i18n';
import { PanelBoundary } from './PanelBoundary';
import { Icon } from './Icon';
import { ModalFrame } from './ModalFrame';

/** What a region of the page shows in place of itself when it cannot draw. */
export function RegionError({ className }: { className: string }) {
  const { texts } = useLanguage();
  return (
    <section className={`${className} region-error`} role="alert" data-region-error="">
      <Icon name="alert" size={18} />
      <span>{texts.errors.unknown}</span>
    </section>
  );
}

/** One region kept to itself: a fault inside shows its error state and leaves the rest of the page working. */
export function Region({ className, resetKey, children }: { className: string; resetKey?: unknown; children: ReactNode }) {
  return (
    <PanelBoundary resetKey={resetKey} fallback={<RegionError className={className} />}>
      {children}
    </PanelBoundary>
  );
}

/** A dialog kept to itself: a fault inside leaves a dialog that says so and still closes. */
export function DialogRegion({ onClose, resetKey, children }: { onClose: () => void; resetKey?: unknown; children: ReactNode }) {
  return (
    <PanelBoundary resetKey={resetKey} fallback={<DialogError onClose={onClose} />}>
      {children}
    </PanelBoundary>
  );
}

function DialogError({ onClose }: { onClose: () => void }) {
  const { texts } = useLanguage();
  return (
    <ModalFrame title={texts.errors.unknown} icon="alert" onClose={onClose}>
      <div data-region-error="" />
    </ModalFrame>
  );
}

const drag = { [DRAG_ATTRIBUTE]: '' };

/** The title bar's own controls without anything read from outside: moves, minimises and closes the window. */
export function BareTitleBar({ texts }: { texts: Texts }) {
  return (
    <header className="titlebar" {...drag}>
      <div className="titlebar-middle" {...drag} />
      <div className="titlebar-tools">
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

/** The title bar kept to itself: the window has no frame of its own, so close and minimise must survive. */
export function TitleRegion({ resetKey, children }: { resetKey?: unknown; children: ReactNode }) {
  return (
    <PanelBoundary resetKey={resetKey} fallback={<BareTitleBar texts={textsFor(document.documentElement.lang)} />}>
      {children}
    </PanelBoundary>
  );
}

/** The last stand when the page as a whole cannot draw. */
export function PageFallback() {
  const texts = textsFor(document.documentElement.lang);
  return (
    <div className="app">
      <BareTitleBar texts={texts} />
      <main className="stage region-error" role="alert" data-region-error="">
        <Icon name="alert" size={18} />
        <span>{texts.errors.unknown}</span>
      </main>
    </div>
  );
}
