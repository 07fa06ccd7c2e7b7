import { describe, expect, it } from "vitest";
import { EASING_NAMES, ease } from "./easing";
import { advance, clampDuration, formatClock, frameTime, progressAt, totalFrames } from "./timeline";

describe("frame counts and times", () => {
  it.each([
    [3, 30, 90],
    [1, 24, 24],
    [30, 60, 1800],
    [0.1, 30, 30], // clamped up to the 1 s minimum
    [45, 30, 900], // clamped down to 30 s
    [Number.NaN, 30, 30],
    [2.5, 24, 60],
  ])("%s s at %s fps has %s frames", (d, fps, n) => {
    expect(totalFrames(d, fps)).toBe(n);
  });

  it("samples the last frame strictly before the end, so a loop does not repeat a picture", () => {
    const n = totalFrames(3, 30);
    expect(frameTime(0, 30)).toBe(0);
    expect(frameTime(n - 1, 30)).toBeLessThan(3);
    expect(progressAt(frameTime(n - 1, 30), 3)).toBeCloseTo(89 / 90, 12);
  });

  it.each([
    [-1, 5, 0],
    [0, 5, 0],
    [2.5, 5, 0.5],
    [5, 5, 1],
    [7, 5, 1],
    [0.5, 0, 0.5], // a duration below the minimum counts as 1 s
  ])("progress at %s s of %s s is %s", (t, d, p) => {
    expect(progressAt(t, d)).toBeCloseTo(p, 12);
  });

  it("wraps a playing clock at the end and ignores negative steps", () => {
    expect(advance(4.9, 0.2, 5)).toBeCloseTo(0.1, 9);
    expect(advance(1, -3, 5)).toBe(1);
    expect(advance(0, 11, 5)).toBeCloseTo(1, 9);
    expect(clampDuration(0)).toBe(1);
  });

  it.each([
    [0, "0:00.0"],
    [1.25, "0:01.2"],
    [59.96, "0:59.9"],
    [61, "1:01.0"],
    [-2, "0:00.0"],
    [Number.POSITIVE_INFINITY, "0:00.0"],
  ])("clock for %s is %s", (s, text) => {
    expect(formatClock(s)).toBe(text);
  });
});

describe("easing", () => {
  it.each(EASING_NAMES.map((n) => [n]))("%s starts at 0, ends at 1 and clamps outside", (name) => {
    expect(ease(name, 0)).toBeCloseTo(0, 12);
    expect(ease(name, 1)).toBeCloseTo(1, 12);
    expect(ease(name, -0.5)).toBeCloseTo(0, 12);
    expect(ease(name, 1.5)).toBeCloseTo(1, 12);
    expect(ease(name, Number.NaN)).toBeCloseTo(0, 12);
  });

  it.each([
    ["linear", 0.25, 0.25],
    ["ease-in", 0.5, 0.125],
    ["ease-out", 0.5, 0.875],
    ["ease-in-out", 0.5, 0.5],
    ["ease-in-out", 0.25, 0.0625],
  ] as const)("%s at %s is %s", (name, t, v) => {
    expect(ease(name, t)).toBeCloseTo(v, 12);
  });

  it("smooth curves never go backwards; the back curve overshoots before settling", () => {
    for (const name of ["linear", "ease-in", "ease-out", "ease-in-out"] as const) {
      let prev = -1;
      for (let i = 0; i <= 100; i++) {
        const v = ease(name, i / 100);
        expect(v).toBeGreaterThanOrEqual(prev);
        prev = v;
      }
    }
    expect(Math.max(...Array.from({ length: 101 }, (_, i) => ease("back-out", i / 100)))).toBeGreaterThan(1);
  });
});
