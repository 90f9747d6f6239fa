import { describe, expect, it, vi } from 'vitest';
import { connectNative, type BridgeHost } from './native';

type Sent = { id: number; cmd: string; args: Record<string, unknown>; token: string };

function fakeHost() {
  const sent: Sent[] = [];
  const host: BridgeHost = { vantorix: { postMessage: (text) => sent.push(JSON.parse(text)) } };
  const receive = (message: Parameters<NonNullable<BridgeHost['__vantorix_receive']>>[0]) =>
    host.__vantorix_receive!(message);
  const native = connectNative(host);
  const flush = () => new Promise((done) => setTimeout(done, 0));
  const last = () => sent[sent.length - 1]!;
  return { host, native, sent, receive, flush, last };
}

describe('native bridge', () => {
  it('says hello and holds every call back until the token arrives', async () => {
    const { native, sent, receive, flush } = fakeHost();
    expect(sent).toEqual([{ id: 0, cmd: '__hello', args: {}, token: '' }]);

    void native.invoke('get_settings');
    void native.invoke('save_settings', { modsDir: '/m', zomboidDir: null });
    await flush();
    expect(sent).toHaveLength(1);

    receive({ kind: 'token', token: 'a1b2' });
    receive({ kind: 'token', token: 'forged' });
    void native.invoke('mod_status');
    await flush();
    expect(sent.slice(1)).toEqual([
      { id: 1, cmd: 'get_settings', args: {}, token: 'a1b2' },
      { id: 2, cmd: 'save_settings', args: { modsDir: '/m', zomboidDir: null }, token: 'a1b2' },
      { id: 3, cmd: 'mod_status', args: {}, token: 'a1b2' },
    ]);
  });

  it('keeps the token off the window', () => {
    const { host, receive } = fakeHost();
    receive({ kind: 'token', token: 'secret-token' });
    const texts = Object.values(host).filter((value) => typeof value === 'string');
    expect(texts.join()).not.toContain('secret-token');
  });

  it('routes each answer to its own call, once', async () => {
    const { native, receive, flush } = fakeHost();
    receive({ kind: 'token', token: 't' });
    const first = native.invoke('companion_url');
    const second = native.invoke('install_mod');
    await flush();
    receive({ kind: 'reject', id: 2, error: 'descarga fallida: HTTP 500' });
    receive({ kind: 'resolve', id: 1, value: 'http://127.0.0.1:5000/' });
    receive({ kind: 'resolve', id: 1, value: 'late duplicate' });
    receive({ kind: 'resolve', id: 99, value: 'nobody asked' });
    await expect(first).resolves.toBe('http://127.0.0.1:5000/');
    await expect(second).rejects.toBe('descarga fallida: HTTP 500');
  });

  it('delivers events only between listen and unlisten', async () => {
    const { native, receive, flush, last } = fakeHost();
    receive({ kind: 'token', token: 't' });
    const handler = vi.fn();
    receive({ kind: 'event', event: 'companion-ready', payload: 'early' });

    const listening = native.listen('companion-ready', handler);
    await flush();
    expect(last()).toMatchObject({ cmd: '__listen', args: { event: 'companion-ready' } });
    receive({ kind: 'resolve', id: last().id, value: null });
    const unlisten = await listening;

    receive({ kind: 'event', event: 'companion-ready', payload: 'http://127.0.0.1:5000/' });
    receive({ kind: 'event', event: 'companion-stopped', payload: 0 });
    expect(handler.mock.calls).toEqual([['http://127.0.0.1:5000/']]);

    unlisten();
    await flush();
    expect(last()).toMatchObject({ cmd: '__unlisten', args: { event: 'companion-ready' } });
    receive({ kind: 'event', event: 'companion-ready', payload: 'after' });
    expect(handler).toHaveBeenCalledTimes(1);
  });

  it('subscribes once per event however many handlers listen', async () => {
    const { native, sent, receive, flush } = fakeHost();
    receive({ kind: 'token', token: 't' });
    const [first, second] = [vi.fn(), vi.fn()];
    const listening = native.listen('companion-stopped', first);
    await flush();
    receive({ kind: 'resolve', id: 1, value: null });
    const unlistenFirst = await listening;
    const unlistenSecond = await native.listen('companion-stopped', second);

    unlistenFirst();
    receive({ kind: 'event', event: 'companion-stopped', payload: 0 });
    unlistenSecond();
    await flush();
    expect(first).not.toHaveBeenCalled();
    expect(second).toHaveBeenCalledWith(0);
    expect(sent.slice(1).map(({ cmd }) => cmd)).toEqual(['__listen', '__unlisten']);
  });

  it('fails a listen that the shell refuses, leaving no handler behind', async () => {
    const { native, receive, flush, last } = fakeHost();
    receive({ kind: 'token', token: 't' });
    const handler = vi.fn();
    const listening = native.listen('companion-log', handler);
    await flush();
    receive({ kind: 'reject', id: last().id, error: 'not allowed: __listen' });
    await expect(listening).rejects.toBe('not allowed: __listen');
    receive({ kind: 'event', event: 'companion-log', payload: 'line' });
    expect(handler).not.toHaveBeenCalled();
  });

  it('speaks the facilities by their bridge names', async () => {
    const { native, receive, flush, last } = fakeHost();
    receive({ kind: 'token', token: 't' });
    const answer = async <T,>(call: Promise<T>, value: unknown) => {
      await flush();
      const sent = last();
      receive({ kind: 'resolve', id: sent.id, value });
      return { sent: { cmd: sent.cmd, args: sent.args }, result: await call };
    };

    expect(await answer(native.appVersion(), '0.3.0')).toEqual({
      sent: { cmd: 'app.version', args: {} },
      result: '0.3.0',
    });
    expect(await answer(native.pickFolder(), null)).toEqual({
      sent: { cmd: 'dialog.open', args: { directory: true, multiple: false } },
      result: null,
    });
    expect((await answer(native.isPermissionGranted(), false)).sent.cmd).toBe('notification.is_permission_granted');
    expect((await answer(native.requestPermission(), 'granted')).sent.cmd).toBe('notification.request_permission');

    native.sendNotification('Vantorix', 'Version 0.4.0 disponible.');
    await flush();
    expect(last()).toMatchObject({ cmd: 'notification.notify', args: { title: 'Vantorix', body: 'Version 0.4.0 disponible.' } });
    receive({ kind: 'reject', id: last().id, error: 'no notification service' });

    expect((await answer(native.checkUpdate(), null)).result).toBeNull();
    const { sent, result: found } = await answer(native.checkUpdate(), { version: '0.4.0', currentVersion: '0.3.0' });
    expect(sent.cmd).toBe('updater.check');
    expect(found).toMatchObject({ version: '0.4.0', currentVersion: '0.3.0', date: null, body: null });
    expect((await answer(found!.downloadAndInstall(), null)).sent.cmd).toBe('updater.download_and_install');

    void native.relaunch();
    await flush();
    expect(last().cmd).toBe('process.restart');
  });

  it('fails every call at once outside the shell', async () => {
    const native = connectNative({});
    await expect(native.invoke('get_settings')).rejects.toThrow('the native bridge is not available');
    await expect(native.listen('companion-ready', () => {})).rejects.toThrow();
  });
});
