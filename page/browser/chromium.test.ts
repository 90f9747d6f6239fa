// The built page in a real browser engine (Chromium, the engine of the Windows web view),
// with a stand-in for the native side injected before the page's own script runs.
import { readFile, mkdir, mkdtemp, rm } from 'node:fs/promises';
import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium, type BrowserContext } from 'playwright-core';
import { afterAll, beforeAll, expect, it } from 'vitest';

const repo = fileURLToPath(new URL('../..', import.meta.url));
const dist = process.env.VANTORIX_PAGE_DIST ?? path.join(repo, 'dist');
const screenshot = path.join(repo, 'build', 'page-screenshot.png');

// The shell's content policy, with this server standing in for the page's own origin.
const POLICY = [
  "default-src 'self'",
  "img-src 'self' data:",
  "style-src 'self' 'unsafe-inline'",
  "connect-src 'self' http://127.0.0.1:*",
  'frame-src http://127.0.0.1:* http://localhost:*',
].join('; ');

const PANEL = `<!doctype html><html lang="es"><meta charset="utf-8"><title>Panel del companion</title>
<body style="margin:0;padding:24px;background:#0f1115;color:#d6d6dc;font:15px system-ui,sans-serif">
<h2 style="margin:0 0 8px">Panel del companion</h2><p>Servidor local en marcha.</p></body></html>`;

const TYPES: Record<string, string> = { '.js': 'text/javascript', '.css': 'text/css', '.html': 'text/html' };

async function serve(request: { url?: string }): Promise<[number, Record<string, string>, string | Buffer]> {
  const url = request.url ?? '/';
  if (url === '/' || url === '/index.html') {
    const html = await readFile(path.join(dist, 'index.html'));
    return [200, { 'content-type': 'text/html; charset=utf-8', 'content-security-policy': POLICY }, html];
  }
  // The browser asks for an icon on its own; the page has none.
  if (url === '/favicon.ico') return [204, {}, ''];
  if (url === '/panel/') return [200, { 'content-type': 'text/html; charset=utf-8' }, PANEL];
  const asset = /^\/assets\/[\w.-]+$/.exec(url);
  if (!asset) return [404, {}, ''];
  try {
    const body = await readFile(path.join(dist, url));
    return [200, { 'content-type': TYPES[path.extname(url)] ?? 'application/octet-stream' }, body];
  } catch {
    return [404, {}, ''];
  }
}

// Runs inside the browser, in every frame, before any page script.
function installFakeNativeSide() {
  if (window !== window.top) return;
  type Receive = (message: unknown) => void;
  const page = window as unknown as Record<string, unknown> & { __vantorix_receive: Receive };
  const listening = new Set<string>();
  const answers: Record<string, unknown> = {
    'app.version': '0.3.0',
    companion_url: null,
    companion_running: true,
    get_settings: {
      modsDir: null,
      port: null,
      resolvedModsDir: '/home/ana/Zomboid/mods',
      resolvedZomboidDir: '/home/ana/Zomboid',
      zomboidDir: null,
    },
    mod_status: {
      installed: '1.0.0',
      available: '1.1.0',
      notes: '',
      update_available: true,
      mods_dir: '/home/ana/Zomboid/mods',
      error: null,
    },
    'updater.check': null,
    'notification.is_permission_granted': false,
    'notification.request_permission': 'denied',
    __listen: null,
    __unlisten: null,
  };
  const send = (message: unknown) => setTimeout(() => page.__vantorix_receive(message), 0);
  page.vantorix = {
    postMessage(text: string) {
      const { id, cmd, args, token } = JSON.parse(text);
      if (cmd === '__hello') return send({ kind: 'token', token: 'test-token' });
      if (token !== 'test-token') return;
      if (cmd === '__listen') listening.add(args.event);
      if (cmd === '__unlisten') listening.delete(args.event);
      if (!(cmd in answers)) return send({ kind: 'reject', id, error: `unknown command: ${cmd}` });
      send({ kind: 'resolve', id, value: answers[cmd] });
    },
  };
  page.__emit = (event: string, payload: unknown) => {
    if (listening.has(event)) page.__vantorix_receive({ kind: 'event', event, payload });
  };
}

let server: Server;
let base: string;
let profile: string;
let context: BrowserContext;

beforeAll(async () => {
  server = createServer((request, response) => {
    serve(request).then(([status, headers, body]) => response.writeHead(status, headers).end(body));
  });
  await new Promise<void>((ready) => server.listen(0, '127.0.0.1', ready));
  base = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
  profile = await mkdtemp(path.join(tmpdir(), 'vantorix-chromium-'));
  context = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    viewport: { width: 1240, height: 860 },
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
});

afterAll(async () => {
  await context?.close();
  await new Promise((closed) => server?.close(closed));
  if (profile) await rm(profile, { recursive: true, force: true });
});

it('renders the bar, frames the ready companion and blocks the reload keys', async () => {
  const page = context.pages()[0] ?? (await context.newPage());
  const problems: string[] = [];
  page.on('console', (message) => message.type() === 'error' && problems.push(message.text()));
  page.on('pageerror', (error) => problems.push(error.message));
  await page.addInitScript(installFakeNativeSide);
  await page.goto(`${base}/`);

  await page.getByText('v0.3.0').waitFor();
  await page.getByRole('button', { name: 'Actualizar mod (1.1.0)' }).waitFor();
  expect(await page.locator('.bar .identity strong').textContent()).toBe('Vantorix');
  expect(await page.locator('.bar .actions button').allTextContents()).toEqual([
    'Actualizar mod (1.1.0)',
    'Comprobar',
    'Ajustes',
  ]);
  expect(await page.locator('.waiting').textContent()).toBe('Arrancando el companion...');
  expect(await page.locator('.dot').evaluate((dot) => getComputedStyle(dot).backgroundColor)).toBe('rgb(217, 58, 58)');

  await page.evaluate((url) => (window as unknown as { __emit: Function }).__emit('companion-ready', url), `${base}/panel/`);
  await page.frameLocator('iframe[title="Panel"]').getByText('Panel del companion').waitFor();
  expect(await page.locator('.dot').getAttribute('data-live')).toBe('yes');
  expect(await page.locator('.waiting').count()).toBe(0);

  await page.evaluate(() => {
    const seen: unknown[] = [];
    Object.assign(window, { __seen: seen, __marker: 'still here' });
    window.addEventListener('keydown', (e) => e.key !== 'Control' && seen.push([e.key, e.ctrlKey, e.defaultPrevented]));
    window.addEventListener('contextmenu', (e) => seen.push(['menu', e.defaultPrevented]));
  });
  await page.getByRole('button', { name: 'Comprobar' }).focus();
  await page.keyboard.press('Control+r');
  await page.keyboard.press('F5');
  await page.keyboard.press('Control+=');
  await page.locator('.bar').click({ button: 'right', position: { x: 400, y: 10 } });
  expect(await page.evaluate(() => (window as unknown as { __seen: unknown[] }).__seen)).toEqual([
    ['r', true, true],
    ['F5', false, true],
    ['=', true, false],
    ['menu', true],
  ]);
  expect(await page.evaluate(() => (window as unknown as { __marker: string }).__marker)).toBe('still here');

  await mkdir(path.dirname(screenshot), { recursive: true });
  await page.screenshot({ path: screenshot });
  expect(problems).toEqual([]);
});
