import { createRoot } from 'react-dom/client';
import { App } from './App';
import { PanelBoundary } from './shell/PanelBoundary';
import { PageFallback } from './shell/RegionError';

const root = document.getElementById('root');
// Each region keeps its own faults; this one catches what none of them did.
// No StrictMode: it would run the start-up commands twice.
if (root)
  createRoot(root).render(
    <PanelBoundary fallback={<PageFallback />}>
      <App />
    </PanelBoundary>,
  );
