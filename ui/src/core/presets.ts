import { ease, type EasingName } from "./easing";
import { progressAt } from "./timeline";

/**
 * Placement of the device on the canvas. `x` and `y` are offsets from the centre as fractions of
 * the canvas size, `scale` multiplies the fitted size, `rotate` turns in the picture plane and
 * `tilt` turns about the vertical axis with perspective (both in degrees).
 */
export interface Transform {
  x: number;
  y: number;
  scale: number;
  rotate: number;
  tilt: number;
}

export interface Keyframe {
  x: number;
  y: number;
  scale: number;
  rotate: number;
}

export type PresetName = "none" | "float" | "zoom-in" | "slide-up" | "tilt" | "spin" | "move";

export const PRESET_NAMES: readonly PresetName[] = ["none", "float", "zoom-in", "slide-up", "tilt", "spin", "move"];

export const PRESET_LABELS: Record<PresetName, string> = {
  none: "None",
  float: "Float",
  "zoom-in": "Zoom in",
  "slide-up": "Slide up",
  tilt: "Tilt",
  spin: "Spin",
  move: "Move",
};

export interface Animation {
  preset: PresetName;
  durationS: number;
  easing: EasingName;
  /** Start and end of the "move" preset; ignored by the others. */
  from: Keyframe;
  to: Keyframe;
}

export const IDENTITY: Transform = { x: 0, y: 0, scale: 1, rotate: 0, tilt: 0 };

export const DEFAULT_MOVE_FROM: Keyframe = { x: -0.15, y: 0.1, scale: 0.8, rotate: -8 };
export const DEFAULT_MOVE_TO: Keyframe = { x: 0.1, y: -0.05, scale: 1, rotate: 4 };

function lerp(a: number, b: number, p: number): number {
  return a + (b - a) * p;
}

/** The device's placement at time `t`; a pure function of its inputs. */
export function transformAt(anim: Animation, t: number): Transform {
  const raw = progressAt(t, anim.durationS);
  const p = ease(anim.easing, raw);
  switch (anim.preset) {
    case "none":
      return { ...IDENTITY };
    case "float": {
      // One full bob over the clip, so a looping preview or a looping video has no seam.
      const phase = 2 * Math.PI * p;
      return { x: 0, y: -0.03 * Math.sin(phase), scale: 1, rotate: 1.5 * Math.sin(phase + Math.PI / 2), tilt: 0 };
    }
    case "zoom-in":
      return { x: 0, y: 0, scale: lerp(0.7, 1, p), rotate: 0, tilt: 0 };
    case "slide-up":
      return { x: 0, y: lerp(0.75, 0, p), scale: 1, rotate: 0, tilt: 0 };
    case "tilt":
      return { x: 0, y: 0, scale: 1, rotate: lerp(-3, 3, p), tilt: lerp(-28, 28, p) };
    case "spin":
      return { x: 0, y: 0, scale: 1, rotate: 360 * p, tilt: 0 };
    case "move":
      return {
        x: lerp(anim.from.x, anim.to.x, p),
        y: lerp(anim.from.y, anim.to.y, p),
        scale: lerp(anim.from.scale, anim.to.scale, p),
        rotate: lerp(anim.from.rotate, anim.to.rotate, p),
        tilt: 0,
      };
  }
}

/** The largest scale the device reaches during the clip. */
export function maxScale(anim: Animation): number {
  const top = anim.preset === "move" ? Math.max(anim.from.scale, anim.to.scale) : 1;
  return Number.isFinite(top) && top > 0 ? Math.min(top, 4) : 1;
}
