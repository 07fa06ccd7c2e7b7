// What an export is asked for, and the small decisions derived from it.
import { evenSize, type Size } from "./layout";

export type VideoFormat = "mp4" | "mov" | "webm" | "gif";
export const FORMATS: readonly VideoFormat[] = ["mp4", "mov", "webm", "gif"];
export const FORMAT_LABELS: Record<VideoFormat, string> = {
  mp4: "MP4 (H.264)",
  mov: "MOV",
  webm: "WebM (VP9)",
  gif: "GIF",
};

export interface SizePreset {
  id: string;
  label: string;
  size: Size;
}

export const SIZE_PRESETS: readonly SizePreset[] = [
  { id: "square", label: "1080 × 1080", size: { width: 1080, height: 1080 } },
  { id: "landscape", label: "1920 × 1080", size: { width: 1920, height: 1080 } },
  { id: "portrait", label: "1080 × 1920", size: { width: 1080, height: 1920 } },
  { id: "4k", label: "3840 × 2160", size: { width: 3840, height: 2160 } },
];

export const MAX_DIMENSION = 7680;

/** From this many pixels per frame on, the disk path is suggested: a streamed frame's JSON is ~4x its bytes. */
export const LOW_MEMORY_PIXELS = 3840 * 2160;

export interface AudioTrackInput {
  path: string;
  delayMs: number;
}

/** A custom size typed by the user, made even and kept within bounds; null when it is no size. */
export function parseCustomSize(width: string, height: string): Size | null {
  const w = Number(width);
  const h = Number(height);
  if (!Number.isFinite(w) || !Number.isFinite(h) || w < 16 || h < 16) return null;
  if (w > MAX_DIMENSION || h > MAX_DIMENSION) return null;
  return evenSize({ width: w, height: h });
}

/** Only macOS has a hardware encoder that the back end can use. */
export function useHardware(platformName: string): boolean {
  return platformName === "macos";
}

/** Transparency survives only in WebM (VP9 with alpha). */
export function supportsTransparency(format: VideoFormat): boolean {
  return format === "webm";
}

/** Only the streamed path mixes audio. */
export function supportsAudio(format: VideoFormat): boolean {
  return format !== "gif";
}

export function defaultFileName(format: VideoFormat, now: Date): string {
  const p = (n: number) => String(n).padStart(2, "0");
  const stamp = `${now.getFullYear()}-${p(now.getMonth() + 1)}-${p(now.getDate())}-${p(now.getHours())}${p(now.getMinutes())}${p(now.getSeconds())}`;
  return `ravlo-${stamp}.${format}`;
}

export function joinPath(dir: string, name: string): string {
  if (dir.length === 0) return name;
  const sep = dir.includes("\\") && !dir.includes("/") ? "\\" : "/";
  return dir.endsWith(sep) ? dir + name : dir + sep + name;
}

export function fileNameOf(path: string): string {
  const i = Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\"));
  return i >= 0 ? path.slice(i + 1) : path;
}

export function directoryOf(path: string): string {
  const i = Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\"));
  if (i < 0) return ".";
  return i === 0 ? path.slice(0, 1) : path.slice(0, i);
}

/**
 * Makes the output path end in the format's extension, which ffmpeg uses to pick the container:
 * another format's extension is replaced, anything else is kept and the extension added.
 */
export function withExtension(path: string, format: VideoFormat): string {
  const name = fileNameOf(path);
  const dot = name.lastIndexOf(".");
  const ext = dot > 0 ? name.slice(dot + 1).toLowerCase() : "";
  if (ext === format) return path;
  if ((FORMATS as readonly string[]).includes(ext)) return `${path.slice(0, path.length - ext.length)}${format}`;
  return `${path}.${format}`;
}

/** The granted program and arguments that show a file in its folder on each platform. */
export function revealCommand(platformName: string, path: string): { program: string; args: string[] } {
  if (platformName === "macos") return { program: "open", args: ["-R", path] };
  if (platformName === "windows") return { program: "explorer", args: [`/select,${path}`] };
  return { program: "xdg-open", args: [directoryOf(path)] };
}

/** Frame file name of the disk path, matching the back end's "frame_%05d.png" pattern. */
export function frameFileName(index: number): string {
  return `frame_${String(index).padStart(5, "0")}.png`;
}
