// The shell page as it ships (App, input guard, bridge module), started the way the shell
// starts it, with measurements around it; the figures go to the benchmark's server, which
// serves this page:
// - when the page's first script ran (index.html) and when it posts its first command
//   (after the bridge's hello);
// - when the companion's panel has loaded in its frame (the server then reads the memory
//   and answers, so nothing else runs meanwhile);
// - 1,000 sequential `companion_url` calls through the page's own bridge module, timed in
//   blocks of ten, and all together: the page's clock ticks in whole milliseconds, so only
//   the whole run gives the mean to the microsecond;
// - single calls held against a bound, 1,000 for each: a call started `1 - bound` ms after
//   a tick of the clock that answers before the next tick took less than `bound` ms. The
//   share of calls under 0.3 ms tells whether the median is under 0.3 ms, the share under
//   1 ms whether the 99th percentile is under 1 ms.
// pywebview's side offers the same message handler (see shell_startup.py). The floor, a
// bare web view, offers none: there the page is shown without its native side, and once it
// has been drawn the memory is read; no panel, no round trips.
import { firstCommandAt } from './firstCommand';
import { firstAnswers, native } from '../../page/src/connection';
import { createRoot } from 'react-dom/client';
import { App } from '../../page/src/App';
import { installInputGuard } from '../../page/src/inputGuard';
import type { Native } from '../../page/src/native';
import '../../page/src/app.css';

type Host = { vantorix?: unknown; __firstScript: number };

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

// The next tick of the page's clock, waited for.
function nextTick(): number {
  const tick = performance.now();
  let next;
  while ((next = performance.now()) === tick);
  return next;
}

// Turns a loop while the clock still reads `tick`, `most` turns at the most; answers how
// many it made. Calibration and waits share this loop, so they run the same compiled code.
function turnsWithin(tick: number, most: number): number {
  let turns = 0;
  while (turns < most && performance.now() === tick) turns++;
  return turns;
}

// Loop turns per millisecond, so that a wait within a tick can be measured in turns: the
// most turns in one tick out of a hundred, since a thread preempted meanwhile makes fewer.
function turnsPerMillisecond(): number {
  let most = 0;
  for (let round = 0; round < 100; round++) most = Math.max(most, turnsWithin(nextTick(), Infinity));
  return most;
}

// The share of calls that answer in less than `bound` ms (at most 1). A start that slipped
// past its tick (the thread was preempted) is tried again.
async function shareUnder(native: Native, bound: number): Promise<number> {
  const wait = Math.round((1 - bound) * turnsPerMillisecond());
  let under = 0;
  for (let calls = 0; calls < ROUND_TRIPS; ) {
    const tick = nextTick();
    turnsWithin(tick, wait);
    if (performance.now() !== tick) continue;
    await native.invoke('companion_url');
    calls++;
    if (performance.now() === tick) under++;
  }
  return under / ROUND_TRIPS;
}

function drawn(): Promise<void> {
  return new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(() => done())));
}

async function main() {
  const firstScript = host.__firstScript;
  installInputGuard(document);
  createRoot(document.getElementById('root')!).render(<App native={native} first={firstAnswers} />);
  if (!('vantorix' in host)) {
    await drawn();
    await report({ firstScript, panelShown: now() });
    return;
  }
  await panelLoaded();
  await report({ firstScript, firstCommand: firstCommandAt(), panelShown: now() });

  const times: number[] = [];
  const begin = performance.now();
  for (let block = 0; block < ROUND_TRIPS / BLOCK; block++) {
    const start = performance.now();
    for (let i = 0; i < BLOCK; i++) await native.invoke('companion_url');
    times.push((performance.now() - start) / BLOCK);
  }
  const mean = (performance.now() - begin) / ROUND_TRIPS;
  const under03 = await shareUnder(native, 0.3);
  const under1 = await shareUnder(native, 1);
  await report({ roundTrips: times, mean, under03, under1 });
}

void main();
