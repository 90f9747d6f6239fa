// The line under the buttons while a long action runs: what the shell reports of a
// download, check, unpack or installation, with speed and time left smoothed over a few
// seconds.

export type Phase = 'download' | 'verify' | 'unpack' | 'install';

/** The payload of `mod-install-progress` and `app-update-progress`. */
export interface Progress {
  phase: Phase;
  /** Bytes while downloading, files while unpacking. */
  received: number;
  total: number | null;
  /** While a lost connection waits for its next try. */
  retry?: { attempt: number; of: number } | null;
  /** While the installation waits for a folder that another program holds open. */
  waiting?: boolean;
  /** The download fetches only what changed since the installed copy. */
  changes_only?: boolean;
}

/** Bytes a second, measured over this window. */
const SPEED_WINDOW_MS = 4000;
/** Speed and time left are shown once the window holds this much. */
const SPEED_MIN_SPAN_MS = 1000;

interface Sample {
  at: number;
  received: number;
}

/** The download's speed over the last few seconds; it starts over when the download does. */
export class SpeedMeter {
  private samples: Sample[] = [];

  add(progress: Progress, at: number): void {
    const last = this.samples.at(-1);
    if (progress.phase !== 'download' || progress.retry || (last && progress.received < last.received)) {
      this.samples = [];
      if (progress.phase !== 'download' || progress.retry) return;
    }
    this.samples.push({ at, received: progress.received });
    while (this.samples.length > 2 && at - this.samples[1]!.at >= SPEED_WINDOW_MS) this.samples.shift();
  }

  /** Bytes a second; null until a second or more has been measured. */
  speed(): number | null {
    const first = this.samples[0];
    const last = this.samples.at(-1);
    if (!first || !last || last.at - first.at < SPEED_MIN_SPAN_MS) return null;
    return ((last.received - first.received) * 1000) / (last.at - first.at);
  }
}

const megabytes = (bytes: number) => (bytes / 1e6).toFixed(1);

function duration(seconds: number): string {
  const whole = Math.ceil(seconds);
  if (whole < 60) return `${whole} s`;
  const minutes = Math.floor(whole / 60);
  return whole % 60 === 0 ? `${minutes} min` : `${minutes} min ${whole % 60} s`;
}

export function progressLine(progress: Progress, speed: number | null): string {
  switch (progress.phase) {
    case 'download': {
      if (progress.retry) return `conexion perdida, reintentando (${progress.retry.attempt} de ${progress.retry.of})...`;
      // The shell never reports more than the total; a figure past it is shown as the total,
      // never as a negative time left.
      const { total } = progress;
      const received = total !== null ? Math.min(progress.received, total) : progress.received;
      const what = progress.changes_only ? 'Descargando solo lo que cambio' : 'Descargando';
      let line = `${what}: ${megabytes(received)}${total !== null ? ` de ${megabytes(total)}` : ''} MB`;
      if (speed !== null) {
        line += `, ${megabytes(speed)} MB/s`;
        if (total !== null && speed > 0) line += `, quedan ${duration((total - received) / speed)}`;
      }
      return line;
    }
    case 'verify':
      return 'Comprobando el archivo...';
    case 'unpack':
      return progress.total !== null
        ? `Descomprimiendo: ${progress.received} de ${progress.total} archivos`
        : `Descomprimiendo: ${progress.received} archivos`;
    case 'install':
      return progress.waiting ? 'esperando a que se libere la carpeta del mod...' : 'Instalando...';
  }
}

/** What the bar shows: a value and a maximum, or nothing for an indeterminate bar. */
export function barValue(progress: Progress | null): { value: number; max: number } | null {
  if (!progress || progress.total === null || progress.total <= 0) return null;
  if (progress.phase !== 'download' && progress.phase !== 'unpack') return null;
  return { value: Math.min(progress.received, progress.total), max: progress.total };
}
