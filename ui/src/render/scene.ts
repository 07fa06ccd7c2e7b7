// Draws one picture of the composition. Everything depends on the time argument only, so the
// preview and the export draw the same picture, at different sizes.
import type { DeviceFrame } from "../core/catalog";
import { clampRadius, coverRect, deviceSize, screenInDrawnFrame, type Rect, type Size } from "../core/layout";
import { maxScale, transformAt, type Animation } from "../core/presets";

export type BackgroundChoice =
  | { kind: "image"; image: CanvasImageSource; size: Size; key: string }
  | { kind: "color"; color: string }
  | { kind: "transparent" };

export interface ContentSource {
  source: CanvasImageSource;
  size: Size;
  /** A video changes from frame to frame; a picture lets the drawn device be reused. */
  animated: boolean;
}

export interface Scene {
  frame: DeviceFrame;
  frameImage: CanvasImageSource | null;
  background: BackgroundChoice;
  content: ContentSource | null;
  animation: Animation;
  /** An empty screen shows the editor's hint; the exported video shows a dark screen instead. */
  placeholder: boolean;
}

type Ctx = CanvasRenderingContext2D | OffscreenCanvasRenderingContext2D;
type AnyCanvas = HTMLCanvasElement | OffscreenCanvas;

function makeCanvas(width: number, height: number): AnyCanvas {
  if (typeof OffscreenCanvas !== "undefined") return new OffscreenCanvas(width, height);
  const c = document.createElement("canvas");
  c.width = width;
  c.height = height;
  return c;
}

function context2d(canvas: AnyCanvas): Ctx {
  const ctx = canvas.getContext("2d") as Ctx | null;
  if (!ctx) throw new Error("2D drawing is not available");
  return ctx;
}

export function roundedRectPath(ctx: Ctx, r: Rect, radius: number): void {
  const k = clampRadius(radius, r);
  ctx.beginPath();
  ctx.moveTo(r.x + k, r.y);
  ctx.arcTo(r.x + r.width, r.y, r.x + r.width, r.y + r.height, k);
  ctx.arcTo(r.x + r.width, r.y + r.height, r.x, r.y + r.height, k);
  ctx.arcTo(r.x, r.y + r.height, r.x, r.y, k);
  ctx.arcTo(r.x, r.y, r.x + r.width, r.y, k);
  ctx.closePath();
}

/** Scratch canvases and pre-scaled backgrounds, reused between frames of the same size. */
export class RenderCache {
  private backgrounds = new Map<string, AnyCanvas>();
  private layer: AnyCanvas | null = null;
  private layerKey = "";

  background(key: string, image: CanvasImageSource, imageSize: Size, size: Size): AnyCanvas {
    const id = `${key}@${size.width}x${size.height}`;
    const hit = this.backgrounds.get(id);
    if (hit) return hit;
    // Backgrounds are up to 8000x6000: scale once per output size, not once per frame.
    const canvas = makeCanvas(size.width, size.height);
    const ctx = context2d(canvas);
    ctx.imageSmoothingQuality = "high";
    const r = coverRect(imageSize, { x: 0, y: 0, ...size });
    ctx.drawImage(image, r.x, r.y, r.width, r.height);
    if (this.backgrounds.size >= 4) this.backgrounds.delete(this.backgrounds.keys().next().value!);
    this.backgrounds.set(id, canvas);
    return canvas;
  }

  /**
   * The device (screen content under the frame picture) drawn at `width` x `height`. Scaling the
   * large frame pictures costs several milliseconds, so a device whose content does not change
   * is drawn once and reused for every frame of the clip.
   */
  device(scene: Scene, width: number, height: number): AnyCanvas {
    const key = [scene.frame.url, identity(scene.frameImage), identity(scene.content?.source ?? null), scene.placeholder, width, height].join("|");
    if (this.layer && this.layerKey === key && !scene.content?.animated) return this.layer;
    if (!this.layer || this.layer.width !== width || this.layer.height !== height) this.layer = makeCanvas(width, height);
    const ctx = context2d(this.layer);
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.clearRect(0, 0, width, height);
    ctx.imageSmoothingEnabled = true;
    ctx.imageSmoothingQuality = "high";
    drawDevice(ctx, scene, { x: 0, y: 0, width, height });
    this.layerKey = key;
    return this.layer;
  }
}

const ids = new WeakMap<object, number>();
let nextId = 1;
function identity(o: object | null): number {
  if (!o) return 0;
  let id = ids.get(o);
  if (id === undefined) {
    id = nextId++;
    ids.set(o, id);
  }
  return id;
}

function drawPlaceholder(ctx: Ctx, r: Rect, radius: number): void {
  const g = ctx.createLinearGradient(r.x, r.y, r.x + r.width, r.y + r.height);
  g.addColorStop(0, "#1c2529");
  g.addColorStop(1, "#2c393f");
  roundedRectPath(ctx, r, radius);
  ctx.fillStyle = g;
  ctx.fill();
  const size = Math.max(8, Math.min(r.width, r.height) * 0.07);
  ctx.fillStyle = "#9fb2bc";
  ctx.textAlign = "center";
  ctx.textBaseline = "middle";
  ctx.font = `600 ${size}px "Space Grotesk", system-ui, sans-serif`;
  const cx = r.x + r.width / 2;
  const cy = r.y + r.height / 2;
  ctx.fillText("Drop an image or video", cx, cy - size * 0.7, r.width * 0.9);
  ctx.font = `400 ${size * 0.75}px "Space Grotesk", system-ui, sans-serif`;
  ctx.fillStyle = "#5f6f79";
  ctx.fillText("or choose one in the panel", cx, cy + size * 0.7, r.width * 0.9);
}

/** Draws the device (screen content under the frame picture) with its top-left corner at `at`. */
function drawDevice(ctx: Ctx, scene: Scene, at: Rect): void {
  const { rect, radius } = screenInDrawnFrame(scene.frame.screen, scene.frame.radius, scene.frame.size, at);
  if (scene.content) {
    ctx.save();
    roundedRectPath(ctx, rect, radius);
    ctx.clip();
    ctx.fillStyle = "#000";
    ctx.fillRect(rect.x, rect.y, rect.width, rect.height);
    const c = coverRect(scene.content.size, rect);
    ctx.drawImage(scene.content.source, c.x, c.y, c.width, c.height);
    ctx.restore();
  } else if (scene.placeholder) {
    drawPlaceholder(ctx, rect, radius);
  } else {
    roundedRectPath(ctx, rect, radius);
    ctx.fillStyle = "#000";
    ctx.fill();
  }
  if (scene.frameImage) ctx.drawImage(scene.frameImage, at.x, at.y, at.width, at.height);
}

/** Columns of the device layer drawn with perspective: a turn of `tilt` degrees about the vertical axis. */
function drawTilted(ctx: Ctx, layer: AnyCanvas, w: number, h: number, tiltDeg: number): void {
  const theta = (tiltDeg * Math.PI) / 180;
  const focal = 2.5 * Math.max(w, h);
  const cos = Math.cos(theta);
  const sin = Math.sin(theta);
  const project = (x: number) => {
    const k = focal / (focal + x * sin);
    return { x: x * cos * k, k };
  };
  const strips = Math.max(8, Math.min(160, Math.ceil(w / 4)));
  const sw = w / strips;
  for (let i = 0; i < strips; i++) {
    const x0 = -w / 2 + i * sw;
    const a = project(x0);
    const b = project(x0 + sw);
    const k = (a.k + b.k) / 2;
    const dh = h * k;
    // Half a pixel of overlap hides the seams between columns.
    ctx.drawImage(layer, i * sw, 0, sw, h, a.x, -dh / 2, b.x - a.x + 0.5, dh);
  }
}

export function renderScene(ctx: Ctx, size: Size, scene: Scene, t: number, cache: RenderCache): void {
  ctx.setTransform(1, 0, 0, 1, 0, 0);
  ctx.globalAlpha = 1;
  ctx.clearRect(0, 0, size.width, size.height);
  const bg = scene.background;
  if (bg.kind === "color") {
    ctx.fillStyle = bg.color;
    ctx.fillRect(0, 0, size.width, size.height);
  } else if (bg.kind === "image") {
    ctx.drawImage(cache.background(bg.key, bg.image, bg.size, size), 0, 0);
  }

  const tr = transformAt(scene.animation, t);
  const base = deviceSize(scene.frame.size, size);
  // Drawn once at the largest scale the clip reaches, so zooming never enlarges a small raster.
  const k = maxScale(scene.animation);
  const lw = Math.ceil(base.width * k);
  const lh = Math.ceil(base.height * k);
  const s = tr.scale / k;
  if (!(lw >= 1 && lh >= 1 && s > 0)) return;
  const layer = cache.device(scene, lw, lh);
  ctx.imageSmoothingEnabled = true;
  ctx.imageSmoothingQuality = "high";
  ctx.translate(size.width / 2 + tr.x * size.width, size.height / 2 + tr.y * size.height);
  ctx.rotate((tr.rotate * Math.PI) / 180);
  ctx.scale(s, s);
  if (Math.abs(tr.tilt) < 0.01) ctx.drawImage(layer, -lw / 2, -lh / 2, lw, lh);
  else drawTilted(ctx, layer, lw, lh, tr.tilt);
  ctx.setTransform(1, 0, 0, 1, 0, 0);
}
