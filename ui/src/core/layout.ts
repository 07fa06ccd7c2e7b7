// Geometry of the scene: where the device sits on the canvas and how content fills its screen.
export interface Rect {
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface Size {
  width: number;
  height: number;
}

/** Share of the canvas' shorter fit that the device takes at scale 1, leaving a margin. */
export const DEVICE_FILL = 0.78;

/** The largest rectangle with the aspect of `inner` that fits in `outer`, centred. */
export function containRect(inner: Size, outer: Rect): Rect {
  if (inner.width <= 0 || inner.height <= 0 || outer.width <= 0 || outer.height <= 0) {
    return { x: outer.x + outer.width / 2, y: outer.y + outer.height / 2, width: 0, height: 0 };
  }
  const k = Math.min(outer.width / inner.width, outer.height / inner.height);
  const width = inner.width * k;
  const height = inner.height * k;
  return { x: outer.x + (outer.width - width) / 2, y: outer.y + (outer.height - height) / 2, width, height };
}

/**
 * The rectangle of `inner` scaled to cover `outer` completely, centred; the parts outside are
 * cropped by the caller's clip. This is how content fills a device screen.
 */
export function coverRect(inner: Size, outer: Rect): Rect {
  if (inner.width <= 0 || inner.height <= 0 || outer.width <= 0 || outer.height <= 0) {
    return { ...outer };
  }
  const k = Math.max(outer.width / inner.width, outer.height / inner.height);
  const width = inner.width * k;
  const height = inner.height * k;
  return { x: outer.x + (outer.width - width) / 2, y: outer.y + (outer.height - height) / 2, width, height };
}

/** The device picture's size on a canvas at scale 1. */
export function deviceSize(frame: Size, canvas: Size): Size {
  const box = { x: 0, y: 0, width: canvas.width * DEVICE_FILL, height: canvas.height * DEVICE_FILL };
  const r = containRect(frame, box);
  return { width: r.width, height: r.height };
}

/**
 * Maps the frame picture's screen rectangle (in the picture's pixels) to a device drawn at
 * `drawn` (its top-left corner and size); the corner radius scales with it.
 */
export function screenInDrawnFrame(
  screen: Rect,
  radius: number,
  frame: Size,
  drawn: Rect,
): { rect: Rect; radius: number } {
  const kx = frame.width > 0 ? drawn.width / frame.width : 0;
  const ky = frame.height > 0 ? drawn.height / frame.height : 0;
  return {
    rect: { x: drawn.x + screen.x * kx, y: drawn.y + screen.y * ky, width: screen.width * kx, height: screen.height * ky },
    radius: radius * Math.min(kx, ky),
  };
}

/** A corner radius that a rectangle can actually hold. */
export function clampRadius(radius: number, rect: Size): number {
  return Math.max(0, Math.min(radius, rect.width / 2, rect.height / 2));
}

/** Even dimensions: H.264 in 4:2:0 needs them, and the other formats don't mind. */
export function evenSize(size: Size): Size {
  const fix = (v: number) => Math.max(2, Math.round(v / 2) * 2);
  return { width: fix(size.width), height: fix(size.height) };
}

/** Largest size with the aspect of `size` that fits in `box`, for the preview canvas. */
export function fitSize(size: Size, box: Size): Size {
  const r = containRect(size, { x: 0, y: 0, ...box });
  return { width: Math.max(1, Math.floor(r.width)), height: Math.max(1, Math.floor(r.height)) };
}
