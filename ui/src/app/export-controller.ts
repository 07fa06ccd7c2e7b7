// Runs one export from the composer's state: asks for the output path, renders every frame at the
// output size with the same scene as the preview, and drives the chosen path.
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
import { CancelToken, exportStreamed, exportViaDisk, stage, type ExportJob, type ExportPhase } from "../export/run";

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
}

const PROGRESS_INTERVAL_MS = 200;

let platformName: Promise<string> | null = null;
export function currentPlatform(): Promise<string> {
  platformName ??= platform().catch(() => "");
  return platformName;
}

export async function chooseOutputPath(format: VideoFormat): Promise<string | null> {
  let dir = "";
  try {
    dir = await resolveDirectory("download");
  } catch {
    dir = "";
  }
  const suggested = joinPath(dir, defaultFileName(format, new Date()));
  const chosen = await saveFileDialog("Export video", suggested, [{ name: format.toUpperCase(), extensions: [format] }]);
  return chosen === null ? null : withExtension(chosen, format);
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
  outputPath: string,
  cancel: CancelToken,
  onProgress: (p: ExportProgress) => void,
): Promise<ExportResult> {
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

  const draw = async (index: number) => {
    const t = frameTime(index, request.fps);
    if (video && request.content) await seekVideo(video, contentTime(request.content, t));
    renderScene(ctx, request.size, request.scene, t, cache);
  };

  let phase: ExportPhase = "starting";
  let tracker = new ProgressTracker(total, performance.now());
  let shown = -Infinity;
  const emit = () => onProgress({ phase, view: tracker.view(), cancelling: cancel.cancelled });
  const reporter = {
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

  const outcome = request.lowMemory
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
  const bytes = outcome.kind === "done" ? await fileSize(outputPath) : null;
  return { kind: outcome.kind, path: outputPath, bytes };
}
