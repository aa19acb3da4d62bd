import { createRoot } from 'react-dom/client';
import { App } from './App';
import { launcherBridge } from './bridge/bridge';
import { PanelBoundary } from './shell/PanelBoundary';
import { inSeason } from './season';
import { PageFallback } from './shell/RegionError';
import { installRestRule } from './shell/rest';
import { fitWindow } from './shell/windowRules';
import './styles/fonts.css';
import './styles/base.css';

// No StrictMode: it would run the start-up commands twice.
if (inSeason(new Date())) document.documentElement.classList.add('natal');
installRestRule();
// Fitted and shown before the first render: the window's background is the
// page's, so it shows nothing but that colour until the page draws, and the
// launcher window appears as soon as the page can run.
void fitWindow(launcherBridge());
const root = document.getElementById('root');
// Each region keeps its own faults; this one catches what none of them did.
if (root)
  createRoot(root).render(
    <PanelBoundary fallback={<PageFallback />}>
      <App />
    </PanelBoundary>,
  );
