import { firstAnswers, native } from './connection';
import { createRoot } from 'react-dom/client';
import { App } from './App';
import { installInputGuard } from './inputGuard';
import './app.css';

// Before anything is mounted, so no key press can slip through.
installInputGuard(document);
createRoot(document.getElementById('root')!).render(<App native={native} first={firstAnswers} />);
