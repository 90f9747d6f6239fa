// The page's only door to the native side. Every call is one JSON message posted to the
// `vantorix` script message handler; the shell answers by calling window.__vantorix_receive.
// Nothing else in the page knows this transport: the rest sees the `Native` interface.

import type { Progress } from './progress';
import type { ModStatus, SettingsView } from './types';

export type Args = Record<string, unknown>;

type NoArgs = Record<string, never>;

/** What the shell answers to each command and facility, and what it takes. */
export interface Commands {
  get_settings: { args: NoArgs; answer: SettingsView };
  save_settings: { args: { modsDir: string | null; zomboidDir: string | null }; answer: null };
  companion_url: { args: NoArgs; answer: string | null };
  /** Whether a companion runs: launched, and neither stopped nor ended. */
  companion_running: { args: NoArgs; answer: boolean };
  restart_companion: { args: NoArgs; answer: null };
  mod_status: { args: NoArgs; answer: ModStatus };
  /** The installed version. */
  install_mod: { args: NoArgs; answer: string };
  /** Stops the installation under way; nothing happens when none runs. */
  cancel_install: { args: NoArgs; answer: null };
  'app.version': { args: NoArgs; answer: string };
  'dialog.open': { args: { directory: boolean; multiple: boolean }; answer: string | null };
  'notification.is_permission_granted': { args: NoArgs; answer: boolean };
  'notification.request_permission': { args: NoArgs; answer: string };
  'notification.notify': { args: { title: string; body: string }; answer: null };
  'updater.check': { args: NoArgs; answer: RawUpdate | null };
  'updater.download_and_install': { args: NoArgs; answer: null };
  'updater.cancel': { args: NoArgs; answer: null };
  'process.restart': { args: NoArgs; answer: null };
  __listen: { args: { event: string }; answer: null };
  __unlisten: { args: { event: string }; answer: null };
}

export type Command = keyof Commands;
export type Answer<C extends Command> = Commands[C]['answer'];
/** Arguments may be left out where a command takes none. */
export type ArgsOf<C extends Command> = NoArgs extends Commands[C]['args']
  ? [args?: Commands[C]['args']]
  : [args: Commands[C]['args']];

/** The events that the shell sends, with their payloads. */
export interface Events {
  /** One output line of the companion, end-of-line characters included. */
  'companion-log': string;
  /** The panel's address. */
  'companion-ready': string;
  /** The companion's exit code; null when the system gave none. */
  'companion-stopped': number | null;
  'mod-install-progress': Progress;
  'app-update-progress': Progress;
}

/** A newer version of the shell, as the self-updater reports it. */
export interface UpdateRecord {
  version: string;
  currentVersion: string | null;
  date: string | null;
  body: string | null;
  downloadAndInstall(): Promise<void>;
}

export interface Native {
  invoke<C extends Command>(cmd: C, ...args: ArgsOf<C>): Promise<Answer<C>>;
  /** Resolves, once the shell has subscribed the page, to the unsubscribe operation. */
  listen<E extends keyof Events>(event: E, handler: (payload: Events[E]) => void): Promise<() => void>;
  appVersion(): Promise<string>;
  /** One folder; null when the user cancels. */
  pickFolder(): Promise<string | null>;
  isPermissionGranted(): Promise<boolean>;
  /** "granted" or "denied". */
  requestPermission(): Promise<string>;
  sendNotification(title: string, body: string): void;
  checkUpdate(): Promise<UpdateRecord | null>;
  /** Stops the update's download under way; the update stays on offer. */
  cancelUpdate(): Promise<void>;
  /** The shell exits and starts again; the promise settles only if that fails. */
  relaunch(): Promise<void>;
}

type Incoming =
  | { kind: 'resolve'; id: number; value: unknown }
  | { kind: 'reject'; id: number; error: unknown }
  | { kind: 'event'; event: string; payload: unknown }
  | { kind: 'token'; token: string };

/** The parts of `window` that the transport uses, so tests can hand in their own. */
export interface BridgeHost {
  vantorix?: { postMessage(message: string): void };
  __vantorix_receive?: (message: Incoming) => void;
}

interface Pending {
  resolve(value: unknown): void;
  reject(error: unknown): void;
}

interface RawUpdate {
  version: string;
  currentVersion?: string | null;
  date?: string | null;
  body?: string | null;
}

export function connectNative(host: BridgeHost): Native {
  const pending = new Map<number, Pending>();
  const handlers = new Map<string, Set<(payload: unknown) => void>>();
  let nextId = 1;
  // The token lives only in this closure: the framed panel shares the message handler
  // but can never read it, so the shell drops whatever the panel posts.
  let releaseToken: (token: string) => void = () => {};
  let refuseToken: (reason: unknown) => void = () => {};
  const token = new Promise<string>((resolve, reject) => {
    releaseToken = resolve;
    refuseToken = reject;
  });
  token.catch(() => {}); // each call reports the failure itself

  const post = (id: number, cmd: string, args: Args, withToken: string) => {
    const handler = host.vantorix;
    if (!handler) throw new Error('the native bridge is not available');
    handler.postMessage(JSON.stringify({ id, cmd, args, token: withToken }));
  };

  host.__vantorix_receive = (message) => {
    switch (message.kind) {
      case 'token':
        // Only the first token counts: a promise settles once.
        if (typeof message.token === 'string' && message.token !== '') releaseToken(message.token);
        break;
      case 'resolve':
      case 'reject': {
        const call = pending.get(message.id);
        if (!call) return;
        pending.delete(message.id);
        if (message.kind === 'resolve') call.resolve(message.value);
        else call.reject(message.error);
        break;
      }
      case 'event':
        for (const handler of handlers.get(message.event) ?? []) handler(message.payload);
        break;
    }
  };

  const invoke = <C extends Command>(cmd: C, ...[args = {}]: ArgsOf<C> | [Args?]): Promise<Answer<C>> =>
    new Promise<Answer<C>>((resolve, reject) => {
      const id = nextId++;
      pending.set(id, { resolve: resolve as (value: unknown) => void, reject });
      const fail = (error: unknown) => {
        pending.delete(id);
        reject(error);
      };
      // Calls made before the hello is answered wait here for the token.
      token.then((value) => {
        try {
          post(id, cmd, args, value);
        } catch (error) {
          fail(error);
        }
      }, fail);
    });

  try {
    post(0, '__hello', {}, '');
  } catch (error) {
    // Outside the shell nothing will ever answer: every call fails at once instead of
    // waiting for a token.
    refuseToken(error);
  }

  const listen = async <E extends keyof Events>(event: E, handler: (payload: Events[E]) => void) => {
    const listener = handler as (payload: unknown) => void;
    let set = handlers.get(event);
    const first = !set;
    if (!set) handlers.set(event, (set = new Set()));
    set.add(listener);
    if (first) {
      try {
        await invoke('__listen', { event });
      } catch (error) {
        set.delete(listener);
        if (set.size === 0) handlers.delete(event);
        throw error;
      }
    }
    return () => {
      if (!set.delete(listener) || set.size > 0) return;
      handlers.delete(event);
      invoke('__unlisten', { event }).catch(() => {});
    };
  };

  return {
    invoke,
    listen,
    appVersion: () => invoke('app.version'),
    pickFolder: () => invoke('dialog.open', { directory: true, multiple: false }),
    isPermissionGranted: () => invoke('notification.is_permission_granted'),
    requestPermission: () => invoke('notification.request_permission'),
    sendNotification: (title, body) => {
      // Showing a notification has no result the page could act on.
      invoke('notification.notify', { title, body }).catch(() => {});
    },
    checkUpdate: async () => {
      const raw = await invoke('updater.check');
      if (!raw) return null;
      return {
        version: raw.version,
        currentVersion: raw.currentVersion ?? null,
        date: raw.date ?? null,
        body: raw.body ?? null,
        downloadAndInstall: async () => void (await invoke('updater.download_and_install')),
      };
    },
    cancelUpdate: async () => void (await invoke('updater.cancel')),
    relaunch: async () => void (await invoke('process.restart')),
  };
}
