import { describe, expect, it } from "vitest";
import { clampRadius, containRect, coverRect, deviceSize, evenSize, fitSize, screenInDrawnFrame, DEVICE_FILL } from "./layout";

describe("content inside a frame", () => {
  const screen = { x: 100, y: 50, width: 400, height: 300 };
  it.each([
    // content size, expected drawn rectangle
    [{ width: 800, height: 600 }, { x: 100, y: 50, width: 400, height: 300 }], // same aspect: exact fit
    [{ width: 1000, height: 500 }, { x: 0, y: 50, width: 600, height: 300 }], // wider: cropped left and right
    [{ width: 300, height: 600 }, { x: 100, y: -200, width: 400, height: 800 }], // taller: cropped top and bottom
    [{ width: 0, height: 600 }, screen], // no size yet: fills the screen
  ])("cover %o", (content, want) => {
    const r = coverRect(content, screen);
    expect(r.x).toBeCloseTo(want.x, 9);
    expect(r.y).toBeCloseTo(want.y, 9);
    expect(r.width).toBeCloseTo(want.width, 9);
    expect(r.height).toBeCloseTo(want.height, 9);
  });

  it("covered content always contains the screen", () => {
    for (const content of [
      { width: 1, height: 1000 },
      { width: 1000, height: 1 },
      { width: 1920, height: 1080 },
    ]) {
      const r = coverRect(content, screen);
      expect(r.x).toBeLessThanOrEqual(screen.x + 1e-9);
      expect(r.y).toBeLessThanOrEqual(screen.y + 1e-9);
      expect(r.x + r.width).toBeGreaterThanOrEqual(screen.x + screen.width - 1e-9);
      expect(r.y + r.height).toBeGreaterThanOrEqual(screen.y + screen.height - 1e-9);
    }
  });

  it("maps the picture's screen rectangle and radius to the drawn device", () => {
    const frame = { width: 1300, height: 2642 };
    const drawn = { x: 10, y: 20, width: 650, height: 1321 };
    const got = screenInDrawnFrame({ x: 70, y: 60, width: 1160, height: 2522 }, 180, frame, drawn);
    expect(got.rect).toEqual({ x: 45, y: 50, width: 580, height: 1261 });
    expect(got.radius).toBe(90);
  });

  it("contains a device in the canvas with a margin and keeps its aspect", () => {
    const canvas = { width: 1920, height: 1080 };
    const phone = deviceSize({ width: 1300, height: 2642 }, canvas);
    expect(phone.height).toBeCloseTo(1080 * DEVICE_FILL, 9);
    expect(phone.width / phone.height).toBeCloseTo(1300 / 2642, 9);
    const laptop = deviceSize({ width: 2170, height: 1430 }, { width: 1080, height: 1920 });
    expect(laptop.width).toBeCloseTo(1080 * DEVICE_FILL, 9);
    const r = containRect({ width: 2, height: 1 }, { x: 0, y: 0, width: 100, height: 100 });
    expect(r).toEqual({ x: 0, y: 25, width: 100, height: 50 });
  });

  it.each([
    [40, { width: 100, height: 50 }, 25],
    [10, { width: 100, height: 50 }, 10],
    [-3, { width: 100, height: 50 }, 0],
  ])("radius %s in %o is %s", (radius, size, want) => {
    expect(clampRadius(radius, size)).toBe(want);
  });

  it.each([
    [{ width: 1081, height: 1079 }, { width: 1082, height: 1080 }],
    [{ width: 1, height: 3 }, { width: 2, height: 4 }],
    [{ width: 1920, height: 1080 }, { width: 1920, height: 1080 }],
  ])("even size of %o", (size, want) => {
    expect(evenSize(size)).toEqual(want);
  });

  it("fits the preview into its box", () => {
    expect(fitSize({ width: 1080, height: 1920 }, { width: 800, height: 600 })).toEqual({ width: 337, height: 600 });
    expect(fitSize({ width: 1920, height: 1080 }, { width: 800, height: 600 })).toEqual({ width: 800, height: 450 });
  });
});
