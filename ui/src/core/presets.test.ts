import { describe, expect, it } from "vitest";
import { PRESET_NAMES, maxScale, transformAt, type Animation, type PresetName } from "./presets";

const base = (preset: PresetName, over: Partial<Animation> = {}): Animation => ({
  preset,
  durationS: 4,
  easing: "linear",
  from: { x: -0.2, y: 0.1, scale: 0.5, rotate: -10 },
  to: { x: 0.2, y: -0.1, scale: 1.5, rotate: 30 },
  ...over,
});

describe("presets", () => {
  it.each([
    // preset, time, expected fields
    ["none", 2, { x: 0, y: 0, scale: 1, rotate: 0, tilt: 0 }],
    ["zoom-in", 0, { scale: 0.7 }],
    ["zoom-in", 4, { scale: 1 }],
    ["slide-up", 0, { y: 0.75 }],
    ["slide-up", 2, { y: 0.375 }],
    ["slide-up", 4, { y: 0 }],
    ["tilt", 0, { tilt: -28, rotate: -3 }],
    ["tilt", 2, { tilt: 0, rotate: 0 }],
    ["spin", 1, { rotate: 90 }],
    ["spin", 4, { rotate: 360 }],
    ["move", 0, { x: -0.2, y: 0.1, scale: 0.5, rotate: -10 }],
    ["move", 2, { x: 0, y: 0, scale: 1, rotate: 10 }],
    ["move", 4, { x: 0.2, y: -0.1, scale: 1.5, rotate: 30 }],
    ["move", 9, { x: 0.2, y: -0.1, scale: 1.5, rotate: 30 }], // held after the end
  ] as const)("%s at %s s", (preset, t, want) => {
    const got = transformAt(base(preset), t);
    for (const [k, v] of Object.entries(want)) expect(got[k as keyof typeof got]).toBeCloseTo(v, 9);
  });

  it("float returns to where it started, so the clip loops without a jump", () => {
    const a = base("float");
    const start = transformAt(a, 0);
    const end = transformAt(a, 4);
    expect(end.y).toBeCloseTo(start.y, 9);
    expect(end.rotate).toBeCloseTo(start.rotate, 9);
    expect(Math.abs(transformAt(a, 1).y)).toBeGreaterThan(0.02);
  });

  it("applies the easing to the preset's progress", () => {
    const linear = transformAt(base("zoom-in"), 1);
    const eased = transformAt(base("zoom-in", { easing: "ease-in" }), 1);
    expect(linear.scale).toBeCloseTo(0.7 + 0.3 * 0.25, 9);
    expect(eased.scale).toBeCloseTo(0.7 + 0.3 * 0.25 ** 3, 9);
  });

  it("is a pure function of time: the same instant gives the same placement", () => {
    for (const preset of PRESET_NAMES) {
      const a = base(preset, { easing: "ease-in-out" });
      const times = [0, 0.4, 1.3, 2, 3.99];
      const first = times.map((t) => transformAt(a, t));
      const again = [...times].reverse().map((t) => transformAt(a, t)).reverse();
      expect(again).toEqual(first);
    }
  });
});

describe("largest scale of a clip", () => {
  it.each([
    ["spin", {}, 1],
    ["zoom-in", {}, 1],
    ["move", {}, 1.5],
    ["move", { from: { x: 0, y: 0, scale: 9, rotate: 0 } }, 4],
    ["move", { to: { x: 0, y: 0, scale: Number.NaN, rotate: 0 } }, 1],
  ] as const)("%s %o reaches %s", (preset, over, want) => {
    expect(maxScale(base(preset, over as Partial<Animation>))).toBe(want);
  });
});
