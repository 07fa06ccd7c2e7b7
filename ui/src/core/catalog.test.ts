import { describe, expect, it } from "vitest";
import { BACKGROUNDS, FRAME_COUNT, baseName, buildFrames, parseFrameId, parseScreenData } from "./catalog";

describe("device catalogue", () => {
  it.each([
    ["ipad-air-portrait-jtSRsZBu.webp", "ipad-air-portrait"],
    ["apple-watch-ultra-D6nn0_9w.webp", "apple-watch-ultra"],
    ["8-FF-0jIGQ.webp", "8"],
    ["macbook-air-13-x-kW0WOo.webp", "macbook-air-13"],
  ])("base name of %s is %s", (file, id) => {
    expect(baseName(file)).toBe(id);
  });

  it.each([
    ["iphone-13-mini-landscape", { model: "iphone-13-mini", orientation: "landscape", variant: 0 }],
    ["iphone-16-pro-2", { model: "iphone-16-pro", orientation: null, variant: 2 }],
    ["apple-watch-s8-midnight-1", { model: "apple-watch-s8-midnight", orientation: null, variant: 1 }],
    ["imac-24", { model: "imac-24", orientation: null, variant: 0 }],
  ])("%s splits into model, orientation and variant", (id, want) => {
    expect(parseFrameId(id)).toEqual(want);
  });

  it("has the 31 frames in five groups, both orientations for tablets, and 9 backgrounds", () => {
    const frames = buildFrames(new Map());
    expect(frames).toHaveLength(FRAME_COUNT);
    expect(FRAME_COUNT).toBe(31);
    const count = (g: string) => frames.filter((f) => f.group === g).length;
    expect([count("phones"), count("tablets"), count("laptops"), count("desktops"), count("watches")]).toEqual([13, 10, 3, 2, 3]);
    for (const f of frames.filter((x) => x.group === "tablets")) {
      const other = f.orientation === "portrait" ? "landscape" : "portrait";
      expect(frames.some((g) => g.model === f.model && g.orientation === other)).toBe(true);
    }
    expect(BACKGROUNDS.map((b) => b.id)).toEqual(["1", "2", "3", "4", "5", "6", "7", "8", "9"]);
  });

  it("reads the generator's screen data in its list and map forms and skips bad entries", () => {
    const fromList = parseScreenData({
      frames: [
        { file: "ipad-air-portrait-jtSRsZBu.webp", screen: { x: 40, y: 42, width: 880, height: 1236 }, radius: 36 },
        { name: "broken", screen: { x: 0, y: 0, width: -1, height: 4 } },
        "nonsense",
      ],
    });
    expect(fromList.get("ipad-air-portrait")).toEqual({ screen: { x: 40, y: 42, width: 880, height: 1236 }, radius: 36 });
    expect(fromList.size).toBe(1);
    const fromMap = parseScreenData({ "imac-24": { x: 1, y: 2, w: 3, h: 4, cornerRadius: 5 } });
    expect(fromMap.get("imac-24")).toEqual({ screen: { x: 1, y: 2, width: 3, height: 4 }, radius: 5 });
    expect(parseScreenData(null).size).toBe(0);
  });

  it("uses the data where given and a screen inside the picture elsewhere", () => {
    const frames = buildFrames(new Map([["imac-24", { screen: { x: 1, y: 2, width: 3, height: 4 }, radius: 5 }]]));
    expect(frames.find((f) => f.id === "imac-24")).toMatchObject({ screen: { x: 1, y: 2, width: 3, height: 4 }, radius: 5 });
    for (const f of frames.filter((x) => x.id !== "imac-24")) {
      expect(f.screen.x).toBeGreaterThanOrEqual(0);
      expect(f.screen.y).toBeGreaterThanOrEqual(0);
      expect(f.screen.x + f.screen.width).toBeLessThanOrEqual(f.size.width);
      expect(f.screen.y + f.screen.height).toBeLessThanOrEqual(f.size.height);
    }
  });
});
