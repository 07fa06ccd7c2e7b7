// The embedded pictures: nine backgrounds and the device frames, with the screen rectangle of
// each frame. The file names are fixed by the asset table; the screen data comes from the
// picture generator and is looked up by the frame's base name.
import type { Rect, Size } from "./layout";

export type DeviceGroup = "phones" | "tablets" | "laptops" | "desktops" | "watches";
export type Orientation = "portrait" | "landscape";

export const GROUP_LABELS: Record<DeviceGroup, string> = {
  phones: "Phones",
  tablets: "Tablets",
  laptops: "Laptops",
  desktops: "Desktops",
  watches: "Watches",
};

export interface DeviceFrame {
  /** Base name without tag and extension, e.g. "ipad-air-portrait". */
  id: string;
  url: string;
  group: DeviceGroup;
  /** The model this frame belongs to, shared by its orientations and colour variants. */
  model: string;
  label: string;
  orientation: Orientation | null;
  variant: number;
  size: Size;
  screen: Rect;
  radius: number;
}

export interface Background {
  id: string;
  url: string;
  label: string;
  size: Size;
}

// File name, width, height.
const FRAME_FILES: readonly [string, number, number][] = [
  ["apple-watch-s8-midnight-1-ACfNvlnV.webp", 270, 430],
  ["apple-watch-s8-midnight-CjJZa5Wz.webp", 270, 430],
  ["apple-watch-ultra-D6nn0_9w.webp", 300, 470],
  ["imac-24-BjagqMMc.webp", 2380, 2020],
  ["imac-27-BP7bdMUR.webp", 2820, 2270],
  ["ipad-air-landscape-DhLs_STS.webp", 1320, 960],
  ["ipad-air-portrait-jtSRsZBu.webp", 960, 1320],
  ["ipad-base-landscape-49UHzDND.webp", 1330, 920],
  ["ipad-base-portrait-CB5sBEZY.webp", 920, 1330],
  ["ipad-mini-landscape-CiwiceyY.webp", 1275, 890],
  ["ipad-mini-portrait-D3hJ0WpB.webp", 890, 1275],
  ["ipad-pro-11-landscape-4Vtogdv7.webp", 1305, 945],
  ["ipad-pro-11-portrait-FB1d7smr.webp", 945, 1305],
  ["ipad-pro-12-landscape-CZuiJERw.webp", 1480, 1145],
  ["ipad-pro-12-portrait-7ev_lBeU.webp", 1145, 1480],
  ["iphone-13-mini-landscape-CbIYCynz.webp", 866, 449],
  ["iphone-13-mini-portrait-BM39kIVx.webp", 449, 866],
  ["iphone-13-pro-landscape-DXVsXoL4.webp", 900, 467],
  ["iphone-13-pro-portrait-nVIeZQey.webp", 467, 900],
  ["iphone-14-midnight-1-C4qKQsxN.webp", 457, 911],
  ["iphone-14-midnight-2-SZRxuUDw.webp", 457, 911],
  ["iphone-14-midnight-C048O1Ij.webp", 457, 911],
  ["iphone-16-pro-1-Da_hLa8n.webp", 1300, 2642],
  ["iphone-16-pro-2-P3aIgC8c.webp", 1300, 2642],
  ["iphone-16-pro-DIeDrYJJ.webp", 1300, 2642],
  ["iphone-17-pro-1-BwVIyZVF.webp", 1300, 2642],
  ["iphone-17-pro-2-CUjXbgZQ.webp", 1300, 2642],
  ["iphone-17-pro-DbzGvmZs.webp", 1300, 2642],
  ["macbook-air-13-x-kW0WOo.webp", 1940, 1150],
  ["macbook-pro-14-BNulCDJ5.webp", 1972, 1282],
  ["macbook-pro-16-BY0OnQpP.webp", 2170, 1430],
];

const BACKGROUND_FILES: readonly [string, number, number][] = [
  ["1-DCrfQwhx.webp", 2400, 1823],
  ["2-BtdiC-7x.webp", 6000, 4000],
  ["3-Dku9vscA.webp", 4671, 3114],
  ["4-xhXvUBQ2.webp", 6720, 4480],
  ["5-rEYsaW6i.webp", 7680, 4320],
  ["6-C6NNZ31r.webp", 6000, 4000],
  ["7-CVflUYjr.webp", 8000, 6000],
  ["8-FF-0jIGQ.webp", 4500, 3000],
  ["9-Bg7_vQLa.webp", 4096, 3112],
];

export const LOGO_URL = "/assets/logo-DFkLPi7e.png";

/** Strips the eight-character tag and the extension: "ipad-air-portrait-jtSRsZBu.webp" -> "ipad-air-portrait". */
export function baseName(file: string): string {
  const dot = file.lastIndexOf(".");
  const stem = dot >= 0 ? file.slice(0, dot) : file;
  return stem.length > 9 && stem[stem.length - 9] === "-" ? stem.slice(0, -9) : stem;
}

export function groupOf(id: string): DeviceGroup {
  if (id.startsWith("apple-watch")) return "watches";
  if (id.startsWith("imac")) return "desktops";
  if (id.startsWith("macbook")) return "laptops";
  if (id.startsWith("ipad")) return "tablets";
  return "phones";
}

const WORDS: Record<string, string> = {
  apple: "Apple",
  watch: "Watch",
  imac: "iMac",
  ipad: "iPad",
  iphone: "iPhone",
  macbook: "MacBook",
  air: "Air",
  pro: "Pro",
  mini: "mini",
  base: "",
  ultra: "Ultra",
  midnight: "Midnight",
  s8: "Series 8",
  x: "",
};

/** Splits a base name into model, orientation and variant number (0 for the plain one). */
export function parseFrameId(id: string): { model: string; orientation: Orientation | null; variant: number } {
  let parts = id.split("-");
  let orientation: Orientation | null = null;
  let variant = 0;
  const last = parts[parts.length - 1]!;
  if (last === "portrait" || last === "landscape") {
    orientation = last;
    parts = parts.slice(0, -1);
  } else if (/^[12]$/.test(last) && !(parts[0] === "ipad" || parts[0] === "imac" || parts[0] === "macbook")) {
    variant = Number(last);
    parts = parts.slice(0, -1);
  }
  return { model: parts.join("-"), orientation, variant };
}

export function modelLabel(model: string): string {
  return model
    .split("-")
    .map((w) => (w in WORDS ? WORDS[w]! : /^\d+$/.test(w) ? w : w[0]!.toUpperCase() + w.slice(1)))
    .filter((w) => w.length > 0)
    .join(" ");
}

export interface ScreenData {
  screen: Rect;
  radius: number;
}

/**
 * Reads the generator's frame data. It is keyed by frame (base name or file name) and gives a
 * screen rectangle and a corner radius; entries may be a list or a map, and the rectangle may be
 * nested or flat, so small changes of the generator's output don't break the composer.
 */
export function parseScreenData(data: unknown): Map<string, ScreenData> {
  const out = new Map<string, ScreenData>();
  const list: [string | undefined, unknown][] = [];
  const root = data && typeof data === "object" && "frames" in data ? (data as { frames: unknown }).frames : data;
  if (Array.isArray(root)) {
    for (const e of root) list.push([undefined, e]);
  } else if (root && typeof root === "object") {
    for (const [k, v] of Object.entries(root)) list.push([k, v]);
  }
  const num = (v: unknown): number | null => (typeof v === "number" && Number.isFinite(v) ? v : null);
  for (const [key, entry] of list) {
    if (!entry || typeof entry !== "object") continue;
    const e = entry as Record<string, unknown>;
    const name = key ?? [e.id, e.name, e.file, e.key].find((v): v is string => typeof v === "string");
    if (!name) continue;
    const s = (e.screen && typeof e.screen === "object" ? e.screen : e) as Record<string, unknown>;
    const x = num(s.x);
    const y = num(s.y);
    const width = num(s.width ?? s.w);
    const height = num(s.height ?? s.h);
    if (x === null || y === null || width === null || height === null || width <= 0 || height <= 0) continue;
    const radius = num(e.radius ?? e.cornerRadius ?? e.corner_radius ?? s.radius ?? s.cornerRadius) ?? 0;
    const id = baseName(name.slice(name.lastIndexOf("/") + 1));
    out.set(id, { screen: { x, y, width, height }, radius: Math.max(0, radius) });
  }
  return out;
}

/** A rough screen inside the picture for a frame the data does not cover. */
export function fallbackScreen(group: DeviceGroup, size: Size): ScreenData {
  const inset = group === "laptops" ? 0.1 : group === "desktops" ? 0.06 : group === "watches" ? 0.16 : 0.05;
  const x = size.width * inset;
  const height = group === "desktops" ? size.height * 0.62 : group === "laptops" ? size.height * 0.78 : size.height - 2 * x;
  const y = group === "watches" ? size.height * 0.22 : x;
  const width = size.width - 2 * x;
  return { screen: { x, y, width, height: group === "watches" ? size.height * 0.56 : height }, radius: width * 0.08 };
}

export function buildFrames(screens: Map<string, ScreenData>): DeviceFrame[] {
  return FRAME_FILES.map(([file, width, height]) => {
    const id = baseName(file);
    const group = groupOf(id);
    const { model, orientation, variant } = parseFrameId(id);
    const size = { width, height };
    const data = screens.get(id) ?? fallbackScreen(group, size);
    return {
      id,
      url: `/assets/${file}`,
      group,
      model,
      label: modelLabel(model) + (variant > 0 ? ` (${variant + 1})` : ""),
      orientation,
      variant,
      size,
      screen: data.screen,
      radius: data.radius,
    };
  });
}

export const BACKGROUNDS: readonly Background[] = BACKGROUND_FILES.map(([file, width, height]) => ({
  id: baseName(file),
  url: `/assets/${file}`,
  label: `Wallpaper ${baseName(file)}`,
  size: { width, height },
}));

export const FRAME_COUNT = FRAME_FILES.length;
