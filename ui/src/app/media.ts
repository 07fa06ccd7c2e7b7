// Loading pictures and the user's content into elements that the renderer can draw.
import { readFile } from "../bridge/plugins";
import type { Size } from "../core/layout";

export interface LoadedContent {
  kind: "image" | "video";
  name: string;
  element: HTMLImageElement | HTMLVideoElement;
  size: Size;
  /** Seconds; 0 for images. */
  duration: number;
  url: string;
}

const images = new Map<string, Promise<HTMLImageElement>>();

/** Loads (once) and decodes an embedded picture. */
export function loadImage(url: string): Promise<HTMLImageElement> {
  const hit = images.get(url);
  if (hit) return hit;
  const p = new Promise<HTMLImageElement>((resolve, reject) => {
    const img = new Image();
    img.decoding = "async";
    // Decoded off the page's thread before first use, so drawing it does not stall a frame.
    img.onload = () => img.decode().then(() => resolve(img), () => resolve(img));
    img.onerror = () => reject(new Error(`Could not load ${url}`));
    img.src = url;
  });
  images.set(url, p);
  p.catch(() => images.delete(url));
  return p;
}

export const IMAGE_EXTENSIONS = ["png", "jpg", "jpeg", "webp", "gif", "bmp", "avif"];
export const VIDEO_EXTENSIONS = ["mp4", "mov", "webm", "m4v", "mkv", "ogv"];
export const AUDIO_EXTENSIONS = ["mp3", "wav", "m4a", "aac", "ogg", "flac", "opus"];

const MIME: Record<string, string> = {
  png: "image/png",
  jpg: "image/jpeg",
  jpeg: "image/jpeg",
  webp: "image/webp",
  gif: "image/gif",
  bmp: "image/bmp",
  avif: "image/avif",
  mp4: "video/mp4",
  m4v: "video/mp4",
  mov: "video/quicktime",
  webm: "video/webm",
  mkv: "video/x-matroska",
  ogv: "video/ogg",
};

export function extensionOf(name: string): string {
  const dot = name.lastIndexOf(".");
  return dot >= 0 ? name.slice(dot + 1).toLowerCase() : "";
}

export function kindOf(name: string, mime = ""): "image" | "video" | null {
  if (mime.startsWith("image/")) return "image";
  if (mime.startsWith("video/")) return "video";
  const ext = extensionOf(name);
  if (IMAGE_EXTENSIONS.includes(ext)) return "image";
  if (VIDEO_EXTENSIONS.includes(ext)) return "video";
  return null;
}

function elementFor(kind: "image" | "video", url: string, name: string): Promise<LoadedContent> {
  return new Promise((resolve, reject) => {
    if (kind === "image") {
      const img = new Image();
      img.onload = () =>
        resolve({ kind, name, element: img, size: { width: img.naturalWidth, height: img.naturalHeight }, duration: 0, url });
      img.onerror = () => reject(new Error(`${name} is not an image that can be shown`));
      img.src = url;
      return;
    }
    const video = document.createElement("video");
    video.muted = true;
    video.loop = true;
    video.playsInline = true;
    video.preload = "auto";
    video.onloadeddata = () =>
      resolve({
        kind,
        name,
        element: video,
        size: { width: video.videoWidth, height: video.videoHeight },
        duration: Number.isFinite(video.duration) ? video.duration : 0,
        url,
      });
    video.onerror = () => reject(new Error(`${name} is not a video that can be played`));
    video.src = url;
  });
}

export async function contentFromFile(file: File): Promise<LoadedContent> {
  const kind = kindOf(file.name, file.type);
  if (!kind) throw new Error(`${file.name} is neither an image nor a video`);
  return elementFor(kind, URL.createObjectURL(file), file.name);
}

export async function contentFromPath(path: string): Promise<LoadedContent> {
  const name = path.slice(Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\")) + 1);
  const kind = kindOf(name);
  if (!kind) throw new Error(`${name} is neither an image nor a video`);
  const bytes = await readFile(path);
  const blob = new Blob([bytes as BlobPart], { type: MIME[extensionOf(name)] ?? "" });
  return elementFor(kind, URL.createObjectURL(blob), name);
}

export function releaseContent(content: LoadedContent | null): void {
  if (!content) return;
  if (content.element instanceof HTMLVideoElement) content.element.pause();
  URL.revokeObjectURL(content.url);
}

/** Content time for animation time `t`: videos loop over their own length. */
export function contentTime(content: LoadedContent, t: number): number {
  if (content.duration <= 0) return 0;
  return t % content.duration;
}

/** Seeks a video to `time` and waits until that frame can be drawn. */
export function seekVideo(video: HTMLVideoElement, time: number): Promise<void> {
  if (Math.abs(video.currentTime - time) < 1e-4 && video.readyState >= 2) return Promise.resolve();
  return new Promise((resolve) => {
    // A video that fails to seek still ends the wait: its last picture is drawn instead.
    const done = () => {
      video.removeEventListener("seeked", done);
      video.removeEventListener("error", done);
      resolve();
    };
    video.addEventListener("seeked", done);
    video.addEventListener("error", done);
    video.currentTime = time;
  });
}
