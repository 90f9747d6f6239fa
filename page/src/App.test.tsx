import { act, fireEvent, render, screen } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { App } from './App';
import { askFirst } from './firstAnswers';
import { deferred, fakeNative, modStatus, settingsView, settle, update, type FakeNative } from './test/fakeNative';
import type { UpdateRecord } from './native';
import type { ModStatus } from './types';

const THIRTY_MINUTES = 30 * 60 * 1000;
const PANEL = 'http://127.0.0.1:41234/';
const MOD_UPDATE = { installed: '1.0.0', available: '1.1.0', update_available: true };

let fake: FakeNative;

beforeEach(() => {
  fake = fakeNative();
});

async function start() {
  const view = render(<App native={fake.native} first={askFirst(fake.native)} />);
  await settle();
  return view;
}

async function click(name: string | RegExp, index = 0) {
  fireEvent.click(screen.getAllByRole('button', { name })[index]!);
  await settle();
}

const tick = async () => {
  await act(() => vi.advanceTimersByTimeAsync(THIRTY_MINUTES));
  await settle();
};

const useIntervalTimer = () => vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
const notice = () => document.querySelector('.notice')?.textContent ?? null;
const dotLive = () => document.querySelector('.dot')?.getAttribute('data-live');
const rowValue = (label: string) => screen.getByText(label).closest('.row')?.querySelector('.path')?.textContent;
const bodies = () => fake.notifications().map(({ title, body }) => `${title}: ${body}`);

describe('companion display', () => {
  it('starts waiting, then follows companion-ready and companion-stopped', async () => {
    await start();
    await click('Ajustes');
    expect(dotLive()).toBe('no');
    expect(screen.getByText('Arrancando el companion...')).toBeInTheDocument();
    expect(rowValue('Companion')).toBe('arrancando...');

    fake.emit('companion-ready', PANEL);
    expect(dotLive()).toBe('yes');
    expect(screen.getByTitle('Panel')).toHaveAttribute('src', PANEL);
    // The panel may not navigate the shell's page away.
    expect(screen.getByTitle('Panel')).toHaveAttribute('sandbox', 'allow-scripts allow-forms allow-same-origin allow-popups');
    expect(screen.queryByText('Arrancando el companion...')).toBeNull();
    expect(rowValue('Companion')).toBe(PANEL);

    fake.emit('companion-stopped', 1);
    expect(dotLive()).toBe('no');
    expect(screen.queryByTitle('Panel')).toBeNull();
    expect(screen.getByText('El companion se detuvo. Reinicialo desde Ajustes.')).toBeInTheDocument();
    expect(rowValue('Companion')).toBe('detenido');

    fake.emit('companion-ready', 'http://127.0.0.1:41235/');
    expect(screen.getByTitle('Panel')).toHaveAttribute('src', 'http://127.0.0.1:41235/');
    expect(rowValue('Companion')).toBe('http://127.0.0.1:41235/');
  });

  it('subscribes to both companion events before it asks about the companion', async () => {
    await start();
    const subscribed = fake.native.listen.mock.calls.map(([event]) => event);
    expect(subscribed).toEqual(['companion-ready', 'companion-stopped']);
    const lastSubscribed = Math.max(...fake.native.listen.mock.invocationCallOrder);
    for (const command of ['companion_url', 'companion_running']) {
      const asked = fake.native.invoke.mock.calls.findIndex(([cmd]) => cmd === command);
      expect(fake.native.invoke.mock.invocationCallOrder[asked]).toBeGreaterThan(lastSubscribed);
    }
  });

  it('shows a companion that no longer runs as the page starts as stopped, with its restart', async () => {
    // It ended, or failed to start, before the page listened: no event will come.
    fake.answers.companion_running = () => false;
    await start();
    await click('Ajustes');
    expect(dotLive()).toBe('no');
    expect(document.querySelector('.waiting')).toHaveTextContent('El companion se detuvo. Reinicialo desde Ajustes.');
    expect(rowValue('Companion')).toBe('detenido');
    await click('Reiniciar');
    expect(fake.calls('restart_companion')).toEqual([{}]);
    fake.emit('companion-ready', PANEL);
    expect(screen.getByTitle('Panel')).toHaveAttribute('src', PANEL);
  });

  it.each<[string, string[], string | null, string]>([
    ['a stop', ['companion-stopped'], null, 'El companion se detuvo. Reinicialo desde Ajustes.'],
    ['a stop and a ready', ['companion-stopped', 'companion-ready'], null, 'Arrancando el companion...'],
    ['no event', [], PANEL, 'frame'],
  ])('applies a late companion_url answer after %s without touching the stopped flag', async (_, events, url, shown) => {
    const answer = deferred<string | null>();
    fake.answers.companion_url = () => answer.promise;
    await start();
    for (const event of events) fake.emit(event, event === 'companion-ready' ? PANEL : 1);
    answer.resolve(url);
    await settle();
    if (shown === 'frame') expect(screen.getByTitle('Panel')).toHaveAttribute('src', PANEL);
    else expect(document.querySelector('.waiting')).toHaveTextContent(shown);
  });

  it('shows just "v" until the version arrives', async () => {
    const version = deferred<string>();
    fake.spies.appVersion.mockReturnValue(version.promise);
    await start();
    expect(screen.getByText('v')).toHaveClass('muted');
    version.resolve('0.3.0');
    await settle();
    expect(screen.getByText('v0.3.0')).toBeInTheDocument();
  });

  it('restarts the companion without waiting or changing anything itself', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    fake.answers.restart_companion = () => {
      throw 'no se pudo arrancar';
    };
    await start();
    fake.emit('companion-stopped', 1);
    await click('Ajustes');
    await click('Reiniciar');
    expect(fake.calls('restart_companion')).toEqual([{}]);
    expect(rowValue('Companion')).toBe('detenido');
    expect(notice()).toBeNull();
    expect(error).toHaveBeenCalled();
  });

  it('survives failing start requests, showing nothing and no settings', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    fake.spies.appVersion.mockRejectedValue('no');
    fake.answers.get_settings = () => {
      throw 'no';
    };
    await start();
    await click('Ajustes');
    expect(screen.getByText('v')).toBeInTheDocument();
    expect(screen.queryByText('Carpeta de mods')).toBeNull();
    expect(notice()).toBeNull();
    expect(error).toHaveBeenCalled();
  });

  it('stops its timer and releases its subscriptions when unmounted', async () => {
    useIntervalTimer();
    const { unmount } = await start();
    expect(fake.listenerCount()).toBe(2);
    unmount();
    await settle();
    expect(fake.listenerCount()).toBe(0);
    await tick();
    expect(fake.calls('mod_status')).toHaveLength(1);
  });
});

describe('mod row and mod button', () => {
  it.each<[string, Partial<ModStatus>, string | null]>([
    ['no update', { update_available: false }, null],
    ['nothing installed', { installed: null, available: '1.1.0', update_available: true }, 'Instalar el mod'],
    ['an empty installed version', { installed: '', available: '1.1.0', update_available: true }, 'Instalar el mod'],
    ['an installed mod', MOD_UPDATE, 'Actualizar mod (1.1.0)'],
  ])('labels the button for %s', async (_, status, label) => {
    fake.answers.mod_status = () => modStatus(status);
    await start();
    const accent = document.querySelector('button.accent');
    expect(accent?.textContent ?? null).toBe(label);
  });

  it.each<[Partial<ModStatus> | 'none', string]>([
    ['none', 'ninguno'],
    [{ installed: null, available: '1.1.0' }, 'ninguno \u00b7 ultima 1.1.0'],
    [{ installed: '1.0.0', available: '1.1.0' }, '1.0.0 \u00b7 ultima 1.1.0'],
    [{ installed: null, available: null, error: 'HTTP 503' }, 'ninguno \u00b7 HTTP 503'],
    [{ installed: '', available: null }, ''],
  ])('writes the installed-mod row for %j', async (status, text) => {
    fake.answers.mod_status = status === 'none' ? () => new Promise(() => {}) : () => modStatus(status);
    await start();
    await click('Ajustes');
    expect(rowValue('Mod instalado')).toBe(text);
  });

  it('installs the mod, disabling both long actions meanwhile', async () => {
    const install = deferred<string>();
    fake.answers.install_mod = () => install.promise;
    fake.answers.mod_status = () => modStatus(MOD_UPDATE);
    fake.spies.checkUpdate.mockResolvedValue(update('0.4.0'));
    await start();

    await click('Actualizar mod (1.1.0)');
    expect(notice()).toBe('Instalando el mod...');
    expect(screen.getByRole('button', { name: 'Instalando...' })).toBeDisabled();
    expect(screen.getByRole('button', { name: 'Actualizar app (0.4.0)' })).toBeDisabled();
    expect(screen.getByRole('button', { name: 'Comprobar' })).toBeEnabled();

    fake.answers.mod_status = () => modStatus({ installed: '1.1.0', available: '1.1.0' });
    install.resolve('1.1.0');
    await settle();
    expect(notice()).toBe('Mod 1.1.0 instalado. Reinicia el juego si lo tienes abierto.');
    expect(fake.calls('mod_status')).toHaveLength(2);
    expect(screen.queryByRole('button', { name: /mod/ })).toBeNull();
    expect(screen.getByRole('button', { name: 'Actualizar app (0.4.0)' })).toBeEnabled();
  });

  it.each([
    ['the installation', 'install_mod', 'descarga fallida: HTTP 404'],
    ['the refresh after it', 'mod_status', 'mods folder gone'],
    ['an empty error (no notice line)', 'install_mod', ''],
  ])('shows the error of %s and frees the buttons', async (_, failing, text) => {
    fake.answers.mod_status = () => modStatus(MOD_UPDATE);
    await start();
    fake.answers[failing] = () => Promise.reject(text);
    await click('Actualizar mod (1.1.0)');
    expect(notice()).toBe(text || null);
    expect(screen.getByRole('button', { name: 'Actualizar mod (1.1.0)' })).toBeEnabled();
  });
});

describe('progress and Cancelar', () => {
  const progressBar = () => screen.queryByRole('progressbar');
  const line = () => document.querySelector('.progress .line')?.textContent ?? null;

  it('follows the installation with a bar and a line, and stops it until the swap begins', async () => {
    const install = deferred<string>();
    fake.answers.install_mod = () => install.promise;
    fake.answers.mod_status = () => modStatus(MOD_UPDATE);
    await start();
    expect(progressBar()).toBeNull();

    await click('Actualizar mod (1.1.0)');
    expect(progressBar()).not.toHaveAttribute('value'); // indeterminate until a report
    fake.emit('mod-install-progress', { phase: 'download', received: 12.3e6, total: 79.5e6, retry: null });
    expect(progressBar()).toHaveAttribute('value', String(12.3e6));
    expect(progressBar()).toHaveAttribute('max', String(79.5e6));
    expect(line()).toBe('Descargando: 12.3 de 79.5 MB');
    fake.emit('mod-install-progress', { phase: 'unpack', received: 812, total: 2000, retry: null });
    expect(line()).toBe('Descomprimiendo: 812 de 2000 archivos');
    expect(notice()).toBe('Instalando el mod...');

    await click('Cancelar');
    expect(fake.calls('cancel_install')).toHaveLength(1);
    fake.emit('mod-install-progress', { phase: 'install', received: 0, total: null, retry: null });
    expect(line()).toBe('Instalando...');
    expect(screen.getByRole('button', { name: 'Cancelar' })).toBeDisabled();

    install.reject('instalacion cancelada');
    await settle();
    expect(notice()).toBe('instalacion cancelada');
    expect(progressBar()).toBeNull();
    expect(screen.queryByRole('button', { name: 'Cancelar' })).toBeNull();
    expect(fake.listenerCount()).toBe(2); // the companion's two events only
  });

  it('stops the app update during its download only', async () => {
    const download = deferred<void>();
    fake.spies.checkUpdate.mockResolvedValue(update('0.4.0', vi.fn(() => download.promise)));
    await start();
    await click('Actualizar app (0.4.0)');
    fake.emit('app-update-progress', { phase: 'download', received: 0, total: null, retry: { attempt: 2, of: 5 } });
    expect(line()).toBe('conexion perdida, reintentando (2 de 5)...');
    await click('Cancelar');
    expect(fake.spies.cancelUpdate).toHaveBeenCalledTimes(1);
    expect(fake.calls('cancel_install')).toHaveLength(0);
    fake.emit('app-update-progress', { phase: 'verify', received: 9, total: 9, retry: null });
    expect(screen.getByRole('button', { name: 'Cancelar' })).toBeDisabled();
    download.reject('actualizacion cancelada');
    await settle();
    expect(notice()).toBe('No se pudo actualizar: actualizacion cancelada');
    expect(screen.getByRole('button', { name: 'Actualizar app (0.4.0)' })).toBeEnabled();
  });
});

describe('changeFolder', () => {
  it('sends nothing when the picker is cancelled', async () => {
    await start();
    await click('Ajustes');
    await click('Cambiar');
    expect(fake.spies.pickFolder).toHaveBeenCalledWith();
    expect(fake.calls('save_settings')).toEqual([]);
    expect(notice()).toBeNull();
  });

  it.each([
    [
      'mods, with no stored game folder',
      0,
      { modsDir: null, zomboidDir: null },
      { modsDir: '/games/mods', zomboidDir: null },
    ],
    [
      'zomboid, keeping the stored (not resolved) mods folder',
      1,
      { modsDir: '/custom/mods', zomboidDir: null },
      { modsDir: '/custom/mods', zomboidDir: '/games/mods' },
    ],
  ])('saves %s, then reloads and refreshes', async (_, button, stored, sent) => {
    fake.answers.get_settings = () => settingsView(stored);
    fake.spies.pickFolder.mockResolvedValue('/games/mods');
    await start();
    await click('Ajustes');
    expect(rowValue('Carpeta de mods')).toBe('/home/ana/Zomboid/mods');

    fake.answers.get_settings = () => settingsView({ ...sent, resolvedModsDir: '/games/mods' });
    await click('Cambiar', button);
    expect(fake.calls('save_settings')).toEqual([sent]);
    expect(rowValue('Carpeta de mods')).toBe('/games/mods');
    expect(notice()).toBe('Ajustes guardados. Reiniciando el companion...');
    expect(fake.calls('mod_status')).toHaveLength(2);
  });

  it.each([
    ['save_settings', 1, 1, null],
    ['get_settings', 2, 1, null],
    ['mod_status', 2, 2, 'Ajustes guardados. Reiniciando el companion...'],
  ])('stops quietly where %s fails', async (failing, settingsReads, statusReads, text) => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    fake.spies.pickFolder.mockResolvedValue('/games/Zomboid');
    await start();
    await click('Ajustes');
    fake.answers[failing] = () => Promise.reject('error de disco');
    await click('Cambiar', 1);
    expect(notice()).toBe(text);
    expect(fake.calls('get_settings')).toHaveLength(settingsReads);
    expect(fake.calls('mod_status')).toHaveLength(statusReads);
  });
});

describe('announcements', () => {
  it('announces each version once across the periodic checks', async () => {
    useIntervalTimer();
    fake.answers.mod_status = () => modStatus(MOD_UPDATE);
    fake.spies.checkUpdate.mockResolvedValue(update('0.4.0'));
    await start();
    expect(bodies().sort()).toEqual([
      'Vantorix: Actualizacion del mod 1.1.0. Abre la app para instalarlo.',
      'Vantorix: Version 0.4.0 disponible.',
    ]);

    await tick();
    expect(fake.calls('mod_status')).toHaveLength(2);
    expect(fake.spies.checkUpdate).toHaveBeenCalledTimes(2);
    expect(bodies()).toHaveLength(2);

    fake.answers.mod_status = () => modStatus({ ...MOD_UPDATE, available: '1.2.0' });
    fake.spies.checkUpdate.mockResolvedValue(update('0.5.0'));
    await tick();
    expect(bodies().slice(2).sort()).toEqual([
      'Vantorix: Actualizacion del mod 1.2.0. Abre la app para instalarlo.',
      'Vantorix: Version 0.5.0 disponible.',
    ]);
  });

  it('announces again after the page is mounted anew', async () => {
    fake.answers.mod_status = () => modStatus(MOD_UPDATE);
    fake.spies.checkUpdate.mockResolvedValue(update('0.4.0'));
    (await start()).unmount();
    await start();
    expect(bodies()).toHaveLength(4);
  });

  it.each<[string, Partial<ModStatus>, string | null]>([
    ['no mod installed', { installed: null, available: '1.1.0', update_available: true }, 'El mod no esta instalado'],
    ['an older mod installed', MOD_UPDATE, 'Actualizacion del mod 1.1.0'],
    ['no published version', { installed: null, available: null, update_available: true }, null],
    ['an empty published version', { installed: null, available: '', update_available: true }, null],
    ['no update', { installed: '1.1.0', available: '1.1.0', update_available: false }, null],
  ])('with %s', async (_, status, first) => {
    fake.answers.mod_status = () => modStatus(status);
    await start();
    expect(bodies()).toEqual(first ? [`Vantorix: ${first}. Abre la app para instalarlo.`] : []);
  });

  it.each([
    [true, 'denied', true],
    [false, 'granted', true],
    [false, 'denied', false],
    [false, 'default', false],
  ])('asks for permission (granted: %s, request: %s) once per version', async (granted, answer, shown) => {
    useIntervalTimer();
    fake.spies.isPermissionGranted.mockResolvedValue(granted);
    fake.spies.requestPermission.mockResolvedValue(answer);
    fake.answers.mod_status = () => modStatus(MOD_UPDATE);
    await start();
    await tick();
    expect(fake.spies.isPermissionGranted).toHaveBeenCalledTimes(1);
    expect(fake.spies.requestPermission).toHaveBeenCalledTimes(granted ? 0 : 1);
    expect(bodies()).toHaveLength(shown ? 1 : 0);

    fake.answers.mod_status = () => modStatus({ ...MOD_UPDATE, available: '1.2.0' });
    await tick();
    expect(fake.spies.isPermissionGranted).toHaveBeenCalledTimes(2);
  });
});

describe('checkNow', () => {
  it.each<[string, UpdateRecord | null | 'fails', Partial<ModStatus>, string]>([
    ['an app update first', update('0.4.0'), MOD_UPDATE, 'Version 0.4.0 de la app disponible.'],
    ['then a mod update', null, MOD_UPDATE, 'Version 1.1.0 del mod disponible.'],
    ['a mod update with no version', null, { available: null, update_available: true }, 'Version  del mod disponible.'],
    ['then a server error', null, { available: null, error: 'HTTP 503' }, 'No se pudo consultar el servidor: HTTP 503'],
    ['an empty error as none', null, { error: '' }, 'Todo al dia.'],
    ['a failing app check as none', 'fails', {}, 'Todo al dia.'],
    ['otherwise', null, {}, 'Todo al dia.'],
  ])('reports %s', async (_, found, status, text) => {
    await start();
    const check = deferred<UpdateRecord | null>();
    fake.spies.checkUpdate.mockReturnValue(check.promise);
    fake.answers.mod_status = () => modStatus(status);
    await click('Comprobar');
    expect(notice()).toBe('Comprobando...');
    if (found === 'fails') check.reject('sin red');
    else check.resolve(found);
    await settle();
    expect(notice()).toBe(text);
  });

  it('judges by a fresh status that it does not keep', async () => {
    await start();
    const answers = [modStatus(), modStatus(MOD_UPDATE)];
    fake.answers.mod_status = () => answers.shift();
    await click('Comprobar');
    expect(notice()).toBe('Version 1.1.0 del mod disponible.');
    expect(document.querySelector('button.accent')).toBeNull();
  });

  it('leaves "Comprobando..." when the mod status fails', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    await start();
    fake.answers.mod_status = () => Promise.reject('fallo');
    await click('Comprobar');
    expect(notice()).toBe('Comprobando...');
  });

  it('hides the app button when its check fails; a failing periodic check keeps the button as it is', async () => {
    useIntervalTimer();
    fake.spies.checkUpdate.mockResolvedValue(update('0.4.0'));
    await start();
    fake.spies.checkUpdate.mockRejectedValue('sin red');
    await tick();
    expect(screen.getByRole('button', { name: 'Actualizar app (0.4.0)' })).toBeInTheDocument();
    await click('Comprobar');
    expect(screen.queryByRole('button', { name: /Actualizar app/ })).toBeNull();
    await tick();
    expect(screen.queryByRole('button', { name: /Actualizar app/ })).toBeNull();
  });

  it('does not announce the app update it finds; the next periodic check does', async () => {
    useIntervalTimer();
    await start();
    fake.spies.checkUpdate.mockResolvedValue(update('0.4.0'));
    await click('Comprobar');
    expect(screen.getByRole('button', { name: 'Actualizar app (0.4.0)' })).toBeInTheDocument();
    expect(bodies()).toEqual([]);
    await tick();
    expect(bodies()).toEqual(['Vantorix: Version 0.4.0 disponible.']);
  });
});

describe('updateApp', () => {
  it('downloads, installs and restarts, with the mod button disabled meanwhile', async () => {
    const download = deferred<void>();
    const pending = update('0.4.0', vi.fn(() => download.promise));
    fake.spies.checkUpdate.mockResolvedValue(pending);
    fake.answers.mod_status = () => modStatus(MOD_UPDATE);
    await start();

    await click('Actualizar app (0.4.0)');
    expect(notice()).toBe('Descargando la actualizacion...');
    expect(screen.getByRole('button', { name: 'Actualizando...' })).toBeDisabled();
    expect(screen.getByRole('button', { name: 'Actualizar mod (1.1.0)' })).toBeDisabled();
    expect(fake.spies.relaunch).not.toHaveBeenCalled();

    download.resolve();
    await settle();
    expect(fake.spies.relaunch).toHaveBeenCalledTimes(1);
    expect(screen.getByRole('button', { name: 'Actualizando...' })).toBeDisabled();
  });

  it.each([
    ['the download', new Error('firma no valida'), null, 'No se pudo actualizar: firma no valida'],
    ['the restart', null, 'not allowed: process.restart', 'No se pudo actualizar: not allowed: process.restart'],
  ])('reports a failure of %s and frees the buttons', async (_, downloadError, restartError, text) => {
    const download = downloadError ? vi.fn(() => Promise.reject(downloadError)) : vi.fn(async () => {});
    fake.spies.checkUpdate.mockResolvedValue(update('0.4.0', download));
    if (restartError) fake.spies.relaunch.mockRejectedValue(restartError);
    await start();
    await click('Actualizar app (0.4.0)');
    expect(notice()).toBe(text);
    expect(screen.getByRole('button', { name: 'Actualizar app (0.4.0)' })).toBeEnabled();
  });
});

it('hides the notice line when it is clicked', async () => {
  await start();
  await click('Comprobar');
  expect(notice()).toBe('Todo al dia.');
  fireEvent.click(screen.getByRole('status'));
  expect(notice()).toBeNull();
});
