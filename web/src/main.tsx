import { findBridge } from './bridge/launcher';
import { inSeason } from './season';
import { installRestRule } from './shell/rest';
import { loadPage } from './shell/pageLoad';
import { fitWindow } from './shell/windowRules';
import './styles/fonts.css';
import './styles/base.css';

if (inSeason(new Date())) document.documentElement.classList.add('natal');
installRestRule();
// Fitted and shown before the rest of the page is even read: the window's
// background is the page's, so it shows nothing but that colour until the
// page draws, and the window appears as soon as a script can run. Reading
// and running the whole page first kept the window hidden for about a
// tenth of a second more.
const bridge = findBridge(window);
void fitWindow(bridge);
void loadPage(() => import('./boot'), bridge);
