// Time and frame arithmetic shared by the preview and the export, so both sample the
// animation at exactly the same instants.
export const MIN_DURATION_S = 1;
export const MAX_DURATION_S = 30;
export const FPS_CHOICES = [24, 30, 60] as const;
export type Fps = (typeof FPS_CHOICES)[number];

export function clampDuration(seconds: number): number {
  if (!Number.isFinite(seconds)) return MIN_DURATION_S;
  return Math.min(MAX_DURATION_S, Math.max(MIN_DURATION_S, seconds));
}

/** Number of frames an export of `durationS` at `fps` has; a 3 s clip at 30 fps has 90. */
export function totalFrames(durationS: number, fps: number): number {
  // Rounding first keeps 0.1 * 30 style products from losing a frame to float error.
  return Math.max(1, Math.round(clampDuration(durationS) * fps));
}

/** Time in seconds at which frame `index` is sampled. */
export function frameTime(index: number, fps: number): number {
  return index / fps;
}

/** Normalised progress of the animation at time `t`, in [0, 1]. */
export function progressAt(t: number, durationS: number): number {
  const d = clampDuration(durationS);
  if (!(t > 0)) return 0;
  return t >= d ? 1 : t / d;
}

/** Advances a playing preview by `dt` seconds, looping at the end. */
export function advance(t: number, dt: number, durationS: number): number {
  const d = clampDuration(durationS);
  const next = t + Math.max(0, dt);
  if (next < d) return next;
  return next % d;
}

/** "m:ss.t" for the time display next to the scrubber. */
export function formatClock(seconds: number): string {
  const safe = Number.isFinite(seconds) && seconds > 0 ? seconds : 0;
  const tenths = Math.floor(safe * 10 + 1e-6);
  const m = Math.floor(tenths / 600);
  const s = Math.floor((tenths % 600) / 10);
  const t = tenths % 10;
  return `${m}:${String(s).padStart(2, "0")}.${t}`;
}
