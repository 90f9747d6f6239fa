// A stand-in for the shell's native side: commands answer from a table that each test may
// change, events are emitted by hand, and every facility is a spy.
import { act } from '@testing-library/react';
import { vi } from 'vitest';
import type { Args, Native, UpdateRecord } from '../native';
import type { ModStatus, SettingsView } from '../types';

export const settingsView = (fields: Partial<SettingsView> = {}): SettingsView => ({
  modsDir: null,
  port: null,
  resolvedModsDir: '/home/ana/Zomboid/mods',
  resolvedZomboidDir: '/home/ana/Zomboid',
  zomboidDir: null,
  ...fields,
});

export const modStatus = (fields: Partial<ModStatus> = {}): ModStatus => ({
  installed: '1.0.0',
  available: '1.0.0',
  notes: '',
  update_available: false,
  mods_dir: '/home/ana/Zomboid/mods',
  error: null,
  ...fields,
});

export const update = (version: string, downloadAndInstall = vi.fn(async () => {})): UpdateRecord => ({
  version,
  currentVersion: '0.3.0',
  date: null,
  body: null,
  downloadAndInstall,
});

export type Answer = (args: Args) => unknown;

export function fakeNative() {
  const listeners = new Map<string, Set<(payload: unknown) => void>>();
  const answers: Record<string, Answer> = {
    companion_url: () => null,
    companion_running: () => true,
    get_settings: () => settingsView(),
    save_settings: () => null,
    restart_companion: () => null,
    mod_status: () => modStatus(),
    install_mod: () => '1.0.0',
    cancel_install: () => null,
  };
  const native = {
    // Answers are typed by each caller, as with the real invoke.
    invoke: vi.fn(async (cmd: string, args: Args = {}): Promise<any> => {
      const answer = answers[cmd];
      if (!answer) throw `unknown command: ${cmd}`;
      return answer(args);
    }),
    listen: vi.fn(async (event: string, handler: (payload: unknown) => void) => {
      const set = listeners.get(event) ?? new Set();
      listeners.set(event, set.add(handler));
      return () => void set.delete(handler);
    }),
    appVersion: vi.fn(async () => '0.3.0'),
    pickFolder: vi.fn(async (): Promise<string | null> => null),
    isPermissionGranted: vi.fn(async () => true),
    requestPermission: vi.fn(async () => 'granted'),
    sendNotification: vi.fn(),
    checkUpdate: vi.fn(async (): Promise<UpdateRecord | null> => null),
    cancelUpdate: vi.fn(async () => {}),
    relaunch: vi.fn(() => new Promise<void>(() => {})),
  };

  return {
    native: native satisfies Native,
    spies: native,
    answers,
    /** Commands invoked so far, with their arguments. */
    calls: (cmd: string) => native.invoke.mock.calls.filter(([name]) => name === cmd).map(([, args]) => args ?? {}),
    notifications: () => native.sendNotification.mock.calls.map(([title, body]) => ({ title, body })),
    listenerCount: () => [...listeners.values()].reduce((sum, set) => sum + set.size, 0),
    emit: (event: string, payload?: unknown) =>
      act(() => listeners.get(event)?.forEach((handler) => handler(payload))),
  };
}

export type FakeNative = ReturnType<typeof fakeNative>;

/** A promise whose outcome the test decides. */
export function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((ok, fail) => {
    resolve = ok;
    reject = fail;
  });
  return { promise, resolve, reject };
}

// Captured before any test fakes the timers.
const realSetTimeout = globalThis.setTimeout;

/** Lets every pending promise chain run to its end and React render the outcome. */
export const settle = () => act(() => new Promise<void>((done) => realSetTimeout(done, 0)));
