// Runs one export from the composer's state: renders every frame at the output size with the same
// scene as the preview (an empty screen without the editor's placeholder), and drives the chosen
// path into the partial file that the output plan reserved.
import { platform, resolveDirectory, saveFileDialog, fileSize } from "../bridge/plugins";
import {
  defaultFileName,
  joinPath,
  useHardware,
  withExtension,
  type AudioTrackInput,
  type VideoFormat,
} from "../core/export-settings";
import type { Size } from "../core/layout";
import { ProgressTracker, type ProgressView } from "../core/progress";
import { frameTime, totalFrames } from "../core/timeline";
import { renderScene, RenderCache, type Scene } from "../render/scene";
import { contentTime, seekVideo, type LoadedContent } from "./media";
import { CancelToken, exportStreamed, exportViaDisk, stage, type ExportJob, type ExportOutcome, type ExportPhase } from "../export/run";
import { exportInPlace, type OutputPlan } from "../export/output";

export interface ExportRequest {
  scene: Scene;
  content: LoadedContent | null;
  format: VideoFormat;
  size: Size;
  fps: number;
  durationS: number;
  audioTracks: AudioTrackInput[];
  lowMemory: boolean;
}

export interface ExportProgress {
  phase: ExportPhase;
  view: ProgressView;
  cancelling: boolean;
}

export interface ExportResult {
  kind: "done" | "cancelled";
  path: string;
  bytes: number | null;
  /** A partial file that could not be removed after a cancel. */
  leftover: string | null;
}

const PROGRESS_INTERVAL_MS = 200;

let platformName: Promise<string> | null = null;
export function currentPlatform(): Promise<string> {
  platformName ??= platform().catch(() => "");
  return platformName;
}

export interface ChosenPath {
  path: string;
  /** The dialog asked before choosing an existing file under exactly this name. */
  confirmed: boolean;
}

export async function chooseOutputPath(format: VideoFormat): Promise<ChosenPath | null> {
  let dir = "";
  try {
    dir = await resolveDirectory("download");
  } catch {
    dir = "";
  }
  const suggested = joinPath(dir, defaultFileName(format, new Date()));
  const chosen = await saveFileDialog("Export video", suggested, [{ name: format.toUpperCase(), extensions: [format] }]);
  if (chosen === null) return null;
  const path = withExtension(chosen, format);
  return { path, confirmed: path === chosen };
}

/** Resolves once the page has painted what was set before the call. */
function nextPaint(): Promise<void> {
  return new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => resolve())));
}

function exportCanvas(size: Size): { canvas: HTMLCanvasElement; ctx: CanvasRenderingContext2D } {
  const canvas = document.createElement("canvas");
  canvas.width = size.width;
  canvas.height = size.height;
  const ctx = canvas.getContext("2d", { willReadFrequently: true, alpha: true });
  if (!ctx) throw new Error("2D drawing is not available");
  return { canvas, ctx };
}

export async function runExport(
  request: ExportRequest,
  plan: OutputPlan,
  cancel: CancelToken,
  onProgress: (p: ExportProgress) => void,
): Promise<ExportResult> {
  const placed = await exportInPlace(plan, (outputPath) => renderAndEncode(request, outputPath, cancel, onProgress));
  if (placed.kind === "cancelled") return { kind: "cancelled", path: plan.target, bytes: null, leftover: placed.leftover };
  return { kind: "done", path: plan.target, bytes: await fileSize(plan.target), leftover: null };
}

async function renderAndEncode(
  request: ExportRequest,
  outputPath: string,
  cancel: CancelToken,
  onProgress: (p: ExportProgress) => void,
): Promise<ExportOutcome> {
  const total = totalFrames(request.durationS, request.fps);
  performance.clearMeasures();
  const useHw = useHardware(await currentPlatform());
  const job: ExportJob = {
    outputPath,
    width: request.size.width,
    height: request.size.height,
    fps: request.fps,
    totalFrames: total,
    format: request.format,
    useHw,
    audioTracks: request.format === "gif" ? [] : request.audioTracks,
  };
  const { canvas, ctx } = exportCanvas(request.size);
  const cache = new RenderCache();
  const video = request.content?.element instanceof HTMLVideoElement ? request.content.element : null;
  video?.pause();

  // The placeholder text belongs to the editor, never to the video.
  const scene: Scene = { ...request.scene, placeholder: false };
  const draw = async (index: number) => {
    const t = frameTime(index, request.fps);
    if (video && request.content) await seekVideo(video, contentTime(request.content, t));
    renderScene(ctx, request.size, scene, t, cache);
  };

  let phase: ExportPhase = "starting";
  let tracker = new ProgressTracker(total, performance.now());
  let shown = -Infinity;
  const emit = () => onProgress({ phase, view: tracker.view(), cancelling: cancel.cancelled });
  const reporter = {
    shown: nextPaint,
    phase(p: ExportPhase) {
      phase = p;
      tracker = new ProgressTracker(total, performance.now());
      emit();
    },
    frames(done: number) {
      const now = performance.now();
      tracker.update(done, now);
      // Each update repaints the window; a few a second read as smooth and leave the time to the
      // export.
      if (now - shown < PROGRESS_INTERVAL_MS && done < total) return;
      shown = now;
      emit();
    },
  };

  return request.lowMemory
    ? await exportViaDisk(
        job,
        {
          async png(index) {
            await draw(index);
            const blob = await new Promise<Blob | null>((resolve) => canvas.toBlob(resolve, "image/png"));
            if (!blob) throw new Error("A frame could not be turned into a PNG picture");
            return new Uint8Array(await blob.arrayBuffer());
          },
        },
        reporter,
        cancel,
        `${Date.now()}-${Math.random().toString(36).slice(2, 8)}`,
      )
    : await exportStreamed(
        job,
        {
          async pixels(index, stretches) {
            let t = performance.now();
            await draw(index);
            t = stage("export:draw", t);
            // Bands of rows, each read into a buffer of its own that can go to a worker as it is.
            const { width, height } = request.size;
            const rows = Math.ceil(height / Math.max(1, stretches));
            const bands: Uint8ClampedArray[] = [];
            for (let y = 0; y < height; y += rows) bands.push(ctx.getImageData(0, y, width, Math.min(rows, height - y)).data);
            stage("export:read-pixels", t);
            return bands;
          },
        },
        reporter,
        cancel,
      );
}
