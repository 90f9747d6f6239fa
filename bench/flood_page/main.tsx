// The shell page as it ships (App, input guard, bridge module), with one measurement beside
// it for the flood benchmark: every 50 ms one `companion_url` call through the page's own
// bridge module, timed, and the time sent to the benchmark's server, which serves this page.
import { firstAnswers, native } from '../../page/src/connection';
import { createRoot } from 'react-dom/client';
import { App } from '../../page/src/App';
import { installInputGuard } from '../../page/src/inputGuard';
import '../../page/src/app.css';

const PAUSE_MS = 50;

installInputGuard(document);
createRoot(document.getElementById('root')!).render(<App native={native} first={firstAnswers} />);

async function probe() {
  for (;;) {
    const start = performance.now();
    await native.invoke('companion_url');
    const ms = performance.now() - start;
    await fetch('/probe', { method: 'POST', body: JSON.stringify({ ms }) });
    await new Promise((resume) => setTimeout(resume, PAUSE_MS));
  }
}

void probe();
