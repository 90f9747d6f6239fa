import { useCallback, useLayoutEffect, useRef, useState } from 'react';
import type { FirstAnswers } from './firstAnswers';
import type { Events, Native, UpdateRecord } from './native';
import { barValue, progressLine, SpeedMeter, type Progress } from './progress';
import type { ModStatus, SettingsView } from './types';

const CHECK_INTERVAL_MS = 1800 * 1000;
const NOTIFICATION_TITLE = 'Vantorix';
const SEPARATOR = ' \u00b7 ';

type Busy = null | 'app' | 'mod';

// Where each long action's progress comes from, and the phases in which it can still be
// stopped: the mod until its folders are swapped, the shell's update until its package is
// checked.
const FOLLOWED = {
  mod: { event: 'mod-install-progress', stoppable: ['download', 'verify', 'unpack'] },
  app: { event: 'app-update-progress', stoppable: ['download'] },
} as const satisfies Record<'mod' | 'app', { event: keyof Events; stoppable: readonly string[] }>;
type Folder = 'mods' | 'zomboid';

const hasText = (value: unknown): value is string => typeof value === 'string' && value !== '';

function errorText(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  return JSON.stringify(error) ?? String(error);
}

// A failed action that has no failure text of its own shows nothing on the page; it only
// reaches the developer console, as an uncaught rejection would.
function detach(action: Promise<unknown>): void {
  action.catch((error: unknown) => console.error('vantorix:', error));
}

function modRowText(status: ModStatus | null): string {
  let text = status?.installed ?? 'ninguno';
  if (status?.available != null) text += `${SEPARATOR}ultima ${status.available}`;
  if (status?.error != null) text += `${SEPARATOR}${status.error}`;
  return text;
}

function checkNowMessage(update: UpdateRecord | null, status: ModStatus): string {
  if (update) return `Version ${update.version} de la app disponible.`;
  if (status.update_available === true) return `Version ${status.available ?? ''} del mod disponible.`;
  if (hasText(status.error)) return `No se pudo consultar el servidor: ${status.error}`;
  return 'Todo al dia.';
}

export function App({ native, first }: { native: Native; first: FirstAnswers }) {
  const [appVersion, setAppVersion] = useState('');
  const [companionUrl, setCompanionUrl] = useState<string | null>(null);
  const [companionStopped, setCompanionStopped] = useState(false);
  const [settingsView, setSettingsView] = useState<SettingsView | null>(null);
  const [settingsOpen, setSettingsOpen] = useState(false);
  const [modStatus, setModStatus] = useState<ModStatus | null>(null);
  const [appUpdate, setAppUpdate] = useState<UpdateRecord | null>(null);
  const [busy, setBusy] = useState<Busy>(null);
  const [noticeText, setNoticeText] = useState<string | null>(null);
  const [progress, setProgress] = useState<{ report: Progress; speed: number | null } | null>(null);
  // Versions already announced during this page's life; a new start announces again.
  const announced = useRef<{ app: string | null; mod: string | null }>({ app: null, mod: null });

  const notify = useCallback(
    async (title: string, body: string) => {
      let granted = await native.isPermissionGranted();
      if (!granted) granted = (await native.requestPermission()) === 'granted';
      if (granted) native.sendNotification(title, body);
    },
    [native],
  );

  const refreshModStatus = useCallback(async () => {
    const status = await native.invoke('mod_status');
    setModStatus(status);
    const { available } = status;
    if (status.update_available === true && hasText(available) && available !== announced.current.mod) {
      // Marked before the notification, so an overlapping check cannot announce it twice.
      announced.current.mod = available;
      const first = hasText(status.installed) ? `Actualizacion del mod ${available}` : 'El mod no esta instalado';
      await notify(NOTIFICATION_TITLE, `${first}. Abre la app para instalarlo.`);
    }
  }, [native, notify]);

  const checkAppUpdate = useCallback(async () => {
    try {
      const update = await native.checkUpdate();
      setAppUpdate(update);
      if (update && update.version !== announced.current.app) {
        announced.current.app = update.version;
        await notify(NOTIFICATION_TITLE, `Version ${update.version} disponible.`);
      }
    } catch {
      // An unreachable update server is normal for a desktop app: stay quiet and keep
      // whatever was found before.
    }
  }, [native, notify]);

  // A layout effect: the requests leave as the first render is committed, not after it has
  // been painted.
  useLayoutEffect(() => {
    detach(first.appVersion.then(setAppVersion));
    detach(first.settings.then(setSettingsView));
    const showStopped = () => {
      setCompanionUrl(null);
      setCompanionStopped(true);
    };
    // Subscribed before the companion is asked about: the shell takes messages in order, so a
    // ready or stopped event either shows in the answers or follows them, and none is missed.
    const subscriptions = [
      native.listen('companion-ready', (url) => {
        setCompanionUrl(url);
        setCompanionStopped(false);
      }),
      native.listen('companion-stopped', showStopped),
    ];
    subscriptions.forEach(detach);
    detach(native.invoke('companion_url').then((url) => setCompanionUrl(url ?? null)));
    // A companion that ended, or never started, before the page listened sent no event it
    // could hear.
    detach(native.invoke('companion_running').then((running) => running || showStopped()));
    const runChecks = () => {
      detach(refreshModStatus());
      void checkAppUpdate();
    };
    runChecks();
    const timer = setInterval(runChecks, CHECK_INTERVAL_MS);
    return () => {
      clearInterval(timer);
      for (const subscription of subscriptions) subscription.then((unlisten) => unlisten(), () => {});
    };
  }, [native, first, refreshModStatus, checkAppUpdate]);

  // Shows the action's progress while it runs; gives the operation that stops listening.
  const followProgress = async (action: 'mod' | 'app') => {
    const meter = new SpeedMeter();
    setProgress(null);
    const unlisten = await native
      .listen(FOLLOWED[action].event, (report) => {
        meter.add(report, performance.now());
        setProgress({ report, speed: meter.speed() });
      })
      // Without the events the action still runs, with no line.
      .catch(() => () => {});
    return () => {
      unlisten();
      setProgress(null);
    };
  };

  const installMod = async () => {
    setBusy('mod');
    setNoticeText('Instalando el mod...');
    const stopFollowing = await followProgress('mod');
    try {
      const version = await native.invoke('install_mod');
      stopFollowing();
      setNoticeText(`Mod ${version} instalado. Reinicia el juego si lo tienes abierto.`);
      await refreshModStatus();
    } catch (error) {
      setNoticeText(errorText(error));
    } finally {
      stopFollowing();
      setBusy(null);
    }
  };

  const changeFolder = async (which: Folder) => {
    const picked = await native.pickFolder();
    if (typeof picked !== 'string' || settingsView === null) return;
    // The stored values, not the resolved ones: a folder found automatically stays so.
    const pair =
      which === 'mods'
        ? { modsDir: picked, zomboidDir: settingsView.zomboidDir ?? null }
        : { modsDir: settingsView.modsDir ?? null, zomboidDir: picked };
    await native.invoke('save_settings', pair);
    setSettingsView(await native.invoke('get_settings'));
    setNoticeText('Ajustes guardados. Reiniciando el companion...');
    await refreshModStatus();
  };

  const checkNow = async () => {
    setNoticeText('Comprobando...');
    const [update] = await Promise.all([native.checkUpdate().catch(() => null), refreshModStatus()]);
    setAppUpdate(update);
    const status = await native.invoke('mod_status');
    setNoticeText(checkNowMessage(update, status));
  };

  const updateApp = async () => {
    if (!appUpdate) return;
    setBusy('app');
    setNoticeText('Descargando la actualizacion...');
    const stopFollowing = await followProgress('app');
    try {
      await appUpdate.downloadAndInstall();
      stopFollowing();
      await native.relaunch();
    } catch (error) {
      stopFollowing();
      setNoticeText(`No se pudo actualizar: ${errorText(error)}`);
      setBusy(null);
    }
  };

  const cancelBusy = () => {
    if (busy === 'mod') detach(native.invoke('cancel_install'));
    if (busy === 'app') detach(native.cancelUpdate());
  };

  const settingsRows = settingsView && [
    {
      label: 'Carpeta de mods',
      value: settingsView.resolvedModsDir ?? 'sin encontrar',
      button: 'Cambiar',
      action: () => detach(changeFolder('mods')),
    },
    {
      label: 'Carpeta Zomboid (partidas y enlace con el mod)',
      value: settingsView.resolvedZomboidDir ?? 'sin encontrar',
      button: 'Cambiar',
      action: () => detach(changeFolder('zomboid')),
    },
    {
      label: 'Mod instalado',
      value: modRowText(modStatus),
      button: 'Comprobar',
      action: () => detach(refreshModStatus()),
    },
    {
      label: 'Companion',
      value: companionUrl ?? (companionStopped ? 'detenido' : 'arrancando...'),
      button: 'Reiniciar',
      // The page follows the companion's events; the answer itself changes nothing.
      action: () => detach(native.invoke('restart_companion')),
    },
  ];

  return (
    <div className="shell">
      <header className="bar">
        <div className="identity">
          <span className="dot" data-live={companionUrl !== null ? 'yes' : 'no'} />
          <strong>Vantorix</strong>
          <span className="muted">v{appVersion}</span>
        </div>
        <div className="actions">
          {appUpdate && (
            <button type="button" className="accent" disabled={busy !== null} onClick={() => void updateApp()}>
              {busy === 'app' ? 'Actualizando...' : `Actualizar app (${appUpdate.version})`}
            </button>
          )}
          {modStatus?.update_available === true && (
            <button type="button" className="accent" disabled={busy !== null} onClick={() => void installMod()}>
              {busy === 'mod'
                ? 'Instalando...'
                : hasText(modStatus.installed)
                  ? `Actualizar mod (${modStatus.available ?? ''})`
                  : 'Instalar el mod'}
            </button>
          )}
          <button type="button" onClick={() => detach(checkNow())}>
            Comprobar
          </button>
          <button type="button" aria-expanded={settingsOpen} onClick={() => setSettingsOpen((open) => !open)}>
            Ajustes
          </button>
        </div>
      </header>

      {busy !== null && (
        <div className="progress">
          <progress aria-label="Progreso" {...barValue(progress?.report ?? null)} />
          <span className="line" role="status">{progress ? progressLine(progress.report, progress.speed) : ''}</span>
          <button
            type="button"
            disabled={progress !== null && !(FOLLOWED[busy].stoppable as readonly string[]).includes(progress.report.phase)}
            onClick={cancelBusy}
          >
            Cancelar
          </button>
        </div>
      )}

      {hasText(noticeText) && (
        <div className="notice" role="status" onClick={() => setNoticeText(null)}>
          {noticeText}
        </div>
      )}

      {settingsOpen && settingsRows && (
        <section className="settings">
          {settingsRows.map((row) => (
            <div className="row" key={row.label}>
              <div>
                <div className="label">{row.label}</div>
                <div className="path">{row.value}</div>
              </div>
              <button type="button" onClick={row.action}>
                {row.button}
              </button>
            </div>
          ))}
        </section>
      )}

      <main className="panel">
        {companionUrl !== null ? (
          // The panel is another program's page: it may run scripts, send forms, reach its own
          // server and open popups (which the shell sends to the system browser), but never
          // navigate the shell's own page away. Each address gets a frame of its own: leading a
          // frame to a new address adds an entry to the web view's history, and with WebKitGTK
          // every such step keeps some 16 KB in the shell's own process for good, also once the
          // history is full. A new frame's first load adds no entry.
          <iframe
            key={companionUrl}
            src={companionUrl}
            title="Panel"
            sandbox="allow-scripts allow-forms allow-same-origin allow-popups"
          />
        ) : (
          <div className="waiting">
            {companionStopped ? 'El companion se detuvo. Reinicialo desde Ajustes.' : 'Arrancando el companion...'}
          </div>
        )}
      </main>
    </div>
  );
}
