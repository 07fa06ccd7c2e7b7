// Easing curves map progress in [0, 1] to eased progress; inputs outside are clamped so a
// preset never overshoots its keyframes because of rounding in the timeline.
export type EasingName = "linear" | "ease-in" | "ease-out" | "ease-in-out" | "back-out" | "elastic-out";

export const EASING_NAMES: readonly EasingName[] = [
  "linear",
  "ease-in",
  "ease-out",
  "ease-in-out",
  "back-out",
  "elastic-out",
];

export const EASING_LABELS: Record<EasingName, string> = {
  linear: "Linear",
  "ease-in": "Ease in",
  "ease-out": "Ease out",
  "ease-in-out": "Ease in-out",
  "back-out": "Back out",
  "elastic-out": "Elastic out",
};

function clamp01(t: number): number {
  if (!(t > 0)) return 0;
  return t >= 1 ? 1 : t;
}

const CURVES: Record<EasingName, (t: number) => number> = {
  linear: (t) => t,
  "ease-in": (t) => t * t * t,
  "ease-out": (t) => 1 - (1 - t) ** 3,
  "ease-in-out": (t) => (t < 0.5 ? 4 * t * t * t : 1 - (-2 * t + 2) ** 3 / 2),
  "back-out": (t) => {
    const c1 = 1.70158;
    const c3 = c1 + 1;
    return 1 + c3 * (t - 1) ** 3 + c1 * (t - 1) ** 2;
  },
  "elastic-out": (t) => {
    if (t === 0 || t === 1) return t;
    return 2 ** (-10 * t) * Math.sin((t * 10 - 0.75) * ((2 * Math.PI) / 3)) + 1;
  },
};

export function ease(name: EasingName, t: number): number {
  return CURVES[name](clamp01(t));
}

export function isEasingName(value: string): value is EasingName {
  return (EASING_NAMES as readonly string[]).includes(value);
}
