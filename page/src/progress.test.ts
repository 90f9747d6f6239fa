import { describe, expect, it } from 'vitest';
import { barValue, progressLine, SpeedMeter, type Progress } from './progress';

const MB = 1e6;
const download = (received: number, total: number | null, retry: Progress['retry'] = null): Progress => ({
  phase: 'download',
  received,
  total,
  retry,
});

describe('progressLine', () => {
  it.each<[string, Progress, number | null, string]>([
    ['a download with its length', download(12.3 * MB, 79.5 * MB), 2.1 * MB, 'Descargando: 12.3 de 79.5 MB, 2.1 MB/s, quedan 32 s'],
    ['a long way to go', download(0, 80 * MB), 0.5 * MB, 'Descargando: 0.0 de 80.0 MB, 0.5 MB/s, quedan 2 min 40 s'],
    ['no speed measured yet', download(1 * MB, 79.5 * MB), null, 'Descargando: 1.0 de 79.5 MB'],
    ['no length from the server', download(12.3 * MB, null), 2.1 * MB, 'Descargando: 12.3 MB, 2.1 MB/s'],
    ['more than the total', download(80 * MB, 1 * MB), 0.5 * MB, 'Descargando: 1.0 de 1.0 MB, 0.5 MB/s, quedan 0 s'],
    ['only what changed', { ...download(0.4 * MB, 0.8 * MB), changes_only: true }, 0.2 * MB, 'Descargando solo lo que cambio: 0.4 de 0.8 MB, 0.2 MB/s, quedan 2 s'],
    ['a lost connection', download(40 * MB, 80 * MB, { attempt: 2, of: 5 }), 2 * MB, 'conexion perdida, reintentando (2 de 5)...'],
    ['the check', { phase: 'verify', received: 80, total: 80 }, null, 'Comprobando el archivo...'],
    ['the unpack', { phase: 'unpack', received: 812, total: 2000 }, null, 'Descomprimiendo: 812 de 2000 archivos'],
    ['the swap', { phase: 'install', received: 0, total: null }, null, 'Instalando...'],
    ['a held folder', { phase: 'install', received: 0, total: null, waiting: true }, null, 'esperando a que se libere la carpeta del mod...'],
  ])('words %s', (_, progress, speed, line) => {
    expect(progressLine(progress, speed)).toBe(line);
  });

  it('fills the bar for downloads and unpacks with a total only', () => {
    expect(barValue(download(5, 10))).toEqual({ value: 5, max: 10 });
    expect(barValue({ phase: 'unpack', received: 3, total: 4 })).toEqual({ value: 3, max: 4 });
    expect(barValue(download(5, null))).toBeNull();
    expect(barValue({ phase: 'install', received: 0, total: null })).toBeNull();
    expect(barValue(null)).toBeNull();
  });
});

describe('SpeedMeter', () => {
  it('smooths over the last seconds and starts over after a retry or a restart', () => {
    const meter = new SpeedMeter();
    meter.add(download(0, 100 * MB), 0);
    meter.add(download(1 * MB, 100 * MB), 500);
    expect(meter.speed()).toBeNull(); // less than a second measured
    // A burst inside the window does not swing the figure: it is the window's average.
    for (let second = 1; second <= 10; second++) meter.add(download(second * 2 * MB, 100 * MB), second * 1000);
    expect(meter.speed()).toBeCloseTo(2 * MB, -3);
    meter.add(download(20 * MB, 100 * MB, { attempt: 1, of: 5 }), 11000);
    meter.add(download(21 * MB, 100 * MB), 13000);
    expect(meter.speed()).toBeNull();
    meter.add(download(23 * MB, 100 * MB), 14000);
    expect(meter.speed()).toBeCloseTo(2 * MB, -3);
    meter.add(download(0, 100 * MB), 15000); // the server sent the whole file again
    meter.add(download(1 * MB, 100 * MB), 16000);
    expect(meter.speed()).toBeCloseTo(1 * MB, -3);
  });
});
