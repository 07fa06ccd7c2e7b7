import { describe, expect, it } from "vitest";
import { ProgressTracker, RATE_WINDOW_MS, formatBytes, formatDuration, framesFromFraction } from "./progress";

describe("progress and time left", () => {
  it("knows neither rate nor time left before the first frame", () => {
    const p = new ProgressTracker(90, 1000);
    expect(p.view()).toEqual({ done: 0, total: 90, fraction: 0, fps: null, secondsLeft: null });
  });

  it("measures frames per second and the time left from it", () => {
    const p = new ProgressTracker(90, 0);
    p.update(30, 1000);
    const v = p.view();
    expect(v.fps).toBeCloseTo(30, 9);
    expect(v.secondsLeft).toBeCloseTo(2, 9);
    expect(v.fraction).toBeCloseTo(1 / 3, 9);
  });

  it("looks at the recent window, so a slow start stops weighing on the estimate", () => {
    const p = new ProgressTracker(1000, 0);
    p.update(10, 5000); // 2 fps at first
    for (let t = 5000 + 100, n = 10; t <= 5000 + 2 * RATE_WINDOW_MS; t += 100) p.update((n += 10), t);
    const v = p.view();
    expect(v.fps).toBeGreaterThan(90);
    expect(v.fps).toBeLessThanOrEqual(100 + 1e-9);
  });

  it("clamps frames to the total and never goes backwards; finished means no time left", () => {
    const p = new ProgressTracker(10, 0);
    p.update(7, 100);
    p.update(5, 200);
    expect(p.view().done).toBe(7);
    p.update(12, 300);
    expect(p.view()).toMatchObject({ done: 10, fraction: 1, secondsLeft: 0 });
  });

  it.each([
    [null, 90, 0],
    [0.5, 90, 45],
    [1.5, 90, 90],
    [Number.NaN, 90, 0],
    [-0.2, 90, 0],
    [1 / 3, 90, 30],
  ])("fraction %s of %s frames is %s done", (f, total, done) => {
    expect(framesFromFraction(f, total)).toBe(done);
  });

  it.each([
    [null, "estimating..."],
    [Number.POSITIVE_INFINITY, "estimating..."],
    [0, "0 s"],
    [12.4, "12 s"],
    [185, "3 min 05 s"],
    [3720, "1 h 02 min"],
  ])("time left %s reads %s", (s, text) => {
    expect(formatDuration(s)).toBe(text);
  });

  it.each([
    [512, "512 B"],
    [2048, "2.0 KB"],
    [4.2 * 1024 * 1024, "4.2 MB"],
    [300 * 1024 * 1024, "300 MB"],
    [-1, "unknown size"],
  ])("%s bytes read %s", (n, text) => {
    expect(formatBytes(n)).toBe(text);
  });
});
