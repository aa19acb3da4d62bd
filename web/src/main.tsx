import { createRoot } from 'react-dom/client';
import { App } from './App';
import { inSeason } from './season';
import './styles/fonts.css';
import './styles/base.css';

// No StrictMode: it would run the start-up commands twice.
if (inSeason(new Date())) document.documentElement.classList.add('natal');
const root = document.getElementById('root');
if (root) createRoot(root).render(<App />);
