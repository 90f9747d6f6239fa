import { createRoot } from 'react-dom/client';
import { App } from './App';
import { installInputGuard } from './inputGuard';
import { connectNative, type BridgeHost } from './native';
import './app.css';

// Before anything is mounted, so no key press can slip through.
installInputGuard(document);
const native = connectNative(window as unknown as BridgeHost);
createRoot(document.getElementById('root')!).render(<App native={native} />);
