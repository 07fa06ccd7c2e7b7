// Export progress as the user sees it: frames done, frames per second and time left. Time is
// passed in by the caller, so the numbers can be checked without a clock.
export interface ProgressView {
  done: number;
  total: number;
  fraction: number;
  /** Frames per second over the recent window, or null before there is enough to tell. */
  fps: number | null;
  /** Seconds left at the recent rate, or null while unknown. */
  secondsLeft: number | null;
}

/** How far back the rate looks, so a slow start does not distort the estimate for long. */
export const RATE_WINDOW_MS = 3000;

export class ProgressTracker {
  private readonly samples: { atMs: number; done: number }[] = [];
  private done = 0;

  constructor(
    readonly total: number,
    startMs: number,
  ) {
    this.samples.push({ atMs: startMs, done: 0 });
  }

  /** Records that `done` frames are complete at time `atMs`. */
  update(done: number, atMs: number): void {
    this.done = Math.max(this.done, Math.min(done, this.total));
    this.samples.push({ atMs, done: this.done });
    // Keep one sample older than the window as the rate's base.
    while (this.samples.length > 2 && atMs - this.samples[1]!.atMs >= RATE_WINDOW_MS) this.samples.shift();
  }

  view(): ProgressView {
    const first = this.samples[0]!;
    const last = this.samples[this.samples.length - 1]!;
    const elapsedMs = last.atMs - first.atMs;
    const frames = last.done - first.done;
    const fps = elapsedMs > 0 && frames > 0 ? (frames * 1000) / elapsedMs : null;
    const left = this.total - this.done;
    const secondsLeft = left === 0 ? 0 : fps === null ? null : left / fps;
    const fraction = this.total > 0 ? this.done / this.total : 0;
    return { done: this.done, total: this.total, fraction, fps, secondsLeft };
  }
}

/** Frames done for a progress fraction reported by the back end, which may exceed 1 or be null. */
export function framesFromFraction(fraction: number | null, total: number): number {
  if (fraction === null || !Number.isFinite(fraction) || fraction <= 0) return 0;
  return Math.min(total, Math.round(fraction * total));
}

/** "12 s", "3 min 05 s", "1 h 02 min" for the time left. */
export function formatDuration(seconds: number | null): string {
  if (seconds === null || !Number.isFinite(seconds)) return "estimating...";
  const s = Math.max(0, Math.round(seconds));
  if (s < 60) return `${s} s`;
  if (s < 3600) return `${Math.floor(s / 60)} min ${String(s % 60).padStart(2, "0")} s`;
  return `${Math.floor(s / 3600)} h ${String(Math.floor((s % 3600) / 60)).padStart(2, "0")} min`;
}

/** "4.2 MB" style file sizes. */
export function formatBytes(bytes: number): string {
  if (!Number.isFinite(bytes) || bytes < 0) return "unknown size";
  if (bytes < 1024) return `${bytes} B`;
  const units = ["KB", "MB", "GB", "TB"];
  let v = bytes / 1024;
  let i = 0;
  while (v >= 1024 && i < units.length - 1) {
    v /= 1024;
    i++;
  }
  return `${v < 10 ? v.toFixed(1) : Math.round(v)} ${units[i]}`;
}
