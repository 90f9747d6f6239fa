// The shell page as it ships (App, input guard, bridge module), with the soak benchmark's
// driver beside it: cycles of the player's actions through the page's own bridge module,
// each cycle reported to the benchmark's server, which serves this page. The server names
// the kind of cycle:
// - `checks`: a mod status check and a check for a new version of the shell;
// - `installs`: a mod installation from the local update server;
// - `restarts`: a companion restart, waited for until its panel is announced; every fourth
//   time the companion is first stopped from its panel's own button (the server makes the
//   panel's request), waited for until the shell reports it stopped;
// - `pause`: 1.5 s without a call, as a player leaves between actions;
// - `cycle`: checks, installs and restarts, in that order, as do kinds that join parts with
//   "+" (`checks+restarts`), each part timed;
// - `idle`: none.
// With each cycle goes the length of the page's session history, which the web view keeps in
// the shell's own process.
import { firstAnswers, native } from '../../page/src/connection';
import { createRoot } from 'react-dom/client';
import { App } from '../../page/src/App';
import { installInputGuard } from '../../page/src/inputGuard';
import '../../page/src/app.css';

installInputGuard(document);
createRoot(document.getElementById('root')!).render(<App native={native} first={firstAnswers} />);

const PAUSE_MS = 1500;

type Waiter = ((value: string | null) => void) | null;
let onReady: Waiter = null;
let onStopped: Waiter = null;
let panelUrl: string | null = null;

// The next event of a kind, asked for before the action that causes it.
function next(kind: 'ready' | 'stopped'): Promise<string | null> {
  return new Promise((resolve) => {
    if (kind === 'ready') onReady = resolve;
    else onStopped = resolve;
  });
}

async function restart(round: number) {
  if (round % 4 === 3 && panelUrl !== null) {
    const stopped = next('stopped');
    await fetch('/stop-companion', { method: 'POST', body: panelUrl });
    await stopped;
  }
  const ready = next('ready');
  await native.invoke('restart_companion');
  panelUrl = await ready;
}

// Runs a part of a cycle and notes its time in milliseconds.
async function timed(times: Record<string, number>, name: string, part: () => Promise<unknown>) {
  const start = performance.now();
  await part();
  times[name] = performance.now() - start;
}

async function main() {
  const kind = await (await fetch('/kind')).text();
  await native.listen('companion-ready', (url) => {
    panelUrl = url;
    onReady?.(url);
    onReady = null;
  });
  await native.listen('companion-stopped', () => {
    panelUrl = null;
    onStopped?.(null);
    onStopped = null;
  });
  if (panelUrl === null) {
    const ready = next('ready');
    panelUrl = (await native.invoke('companion_url')) ?? (await ready);
  }
  if (kind === 'idle') return;
  const parts = new Set(kind === 'cycle' ? ['checks', 'installs', 'restarts'] : kind.split('+'));
  for (let round = 0; ; round++) {
    const times: Record<string, number> = {};
    if (parts.has('checks'))
      await timed(times, 'check', async () => {
        await native.invoke('mod_status');
        await native.checkUpdate();
      });
    if (parts.has('installs')) await timed(times, 'install', () => native.invoke('install_mod'));
    if (parts.has('restarts')) await timed(times, 'restart', () => restart(round));
    if (parts.has('pause')) await new Promise((resume) => setTimeout(resume, PAUSE_MS));
    await fetch('/cycle', { method: 'POST', body: JSON.stringify({ times, history: history.length }) });
  }
}

main().catch((error: unknown) =>
  fetch('/failed', { method: 'POST', body: String(error instanceof Error ? error.message : error) }),
);
