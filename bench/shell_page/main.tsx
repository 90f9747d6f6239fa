// The shell page as it ships (App, input guard, bridge module), started the way the shell
// starts it, with three measurements around it; the figures go to the benchmark's server,
// which serves this page:
// - when the page posts its first command (after the bridge's hello);
// - when the companion's panel has loaded in its frame (the server then reads the memory
//   and answers, so nothing else runs meanwhile);
// - 1,000 sequential `companion_url` calls through the page's own bridge module, timed in
//   blocks of ten, and all together: the page's clock ticks in whole milliseconds, so only
//   the whole run gives the mean to the microsecond.
// pywebview's side offers the same message handler (see shell_startup.py).
import { createRoot } from 'react-dom/client';
import { App } from '../../page/src/App';
import { installInputGuard } from '../../page/src/inputGuard';
import { connectNative, type BridgeHost } from '../../page/src/native';
import '../../page/src/app.css';

type Host = BridgeHost & { vantorix: { postMessage(message: string): void } };

const ROUND_TRIPS = 1000;
const BLOCK = 10;
const now = () => performance.timeOrigin + performance.now();
const host = window as unknown as Host;

function report(figures: object): Promise<Response> {
  return fetch('/report', { method: 'POST', body: JSON.stringify(figures) });
}

function panelLoaded(): Promise<void> {
  return new Promise((loaded) => {
    const watch = () => {
      const frame = document.querySelector('iframe');
      if (!frame) return false;
      frame.addEventListener('load', () => loaded(), { once: true });
      return true;
    };
    if (watch()) return;
    const observer = new MutationObserver(() => {
      if (watch()) observer.disconnect();
    });
    observer.observe(document.body, { childList: true, subtree: true });
  });
}

async function main() {
  const shown = panelLoaded();
  const handler = host.vantorix;
  let firstCommand = 0;
  host.vantorix = {
    postMessage: (message) => {
      if (firstCommand === 0 && !message.includes('"cmd":"__hello"')) firstCommand = now();
      handler.postMessage(message);
    },
  };

  installInputGuard(document);
  const native = connectNative(host);
  createRoot(document.getElementById('root')!).render(<App native={native} />);

  await shown;
  await report({ firstCommand, panelShown: now() });

  const times: number[] = [];
  const begin = performance.now();
  for (let block = 0; block < ROUND_TRIPS / BLOCK; block++) {
    const start = performance.now();
    for (let i = 0; i < BLOCK; i++) await native.invoke('companion_url');
    times.push((performance.now() - start) / BLOCK);
  }
  await report({ roundTrips: times, mean: (performance.now() - begin) / ROUND_TRIPS });
}

void main();
