// The two export paths. Both take a frame source and report progress; neither knows the UI.
import { FrameJsonWriter } from "../core/frame-json";
import type { AudioTrackInput, VideoFormat } from "../core/export-settings";
import { frameFileName, joinPath } from "../core/export-settings";
import { framesFromFraction } from "../core/progress";
import { errorText, invoke, invokeJsonBytes, listen } from "../bridge/ipc";
import { makeDirectory, resolveDirectory, writeFile } from "../bridge/plugins";

export interface ExportJob {
  outputPath: string;
  width: number;
  height: number;
  fps: number;
  totalFrames: number;
  format: VideoFormat;
  useHw: boolean;
  audioTracks: AudioTrackInput[];
}

export type ExportPhase = "starting" | "rendering" | "encoding" | "finishing" | "cleaning";

export interface ExportReporter {
  phase(phase: ExportPhase): void;
  /** Frames completed in the current phase. */
  frames(done: number): void;
}

/** Set by the user's Cancel; the running export checks it between frames. */
export class CancelToken {
  cancelled = false;
  cancel(): void {
    this.cancelled = true;
  }
}

export type ExportOutcome = { kind: "done" } | { kind: "cancelled" };

export class ExportError extends Error {
  constructor(readonly details: string) {
    super(details);
  }
}

export interface StreamFrameSource {
  /** RGBA pixels of frame `index`, exactly width x height x 4 bytes. */
  pixels(index: number): Promise<Uint8Array | Uint8ClampedArray>;
}

export interface PngFrameSource {
  png(index: number): Promise<Uint8Array>;
}

/**
 * The streamed path: frames go to the encoder one call each. While frame N is in flight the next
 * one is rendered and written into the other of two buffers, so drawing and transfer overlap.
 */
export async function exportStreamed(
  job: ExportJob,
  source: StreamFrameSource,
  report: ExportReporter,
  cancel: CancelToken,
): Promise<ExportOutcome> {
  report.phase("starting");
  let encoderId: string;
  try {
    encoderId = (await invoke<string>("start_streaming_encode", {
      outputPath: job.outputPath,
      width: job.width,
      height: job.height,
      fps: job.fps,
      totalFrames: job.totalFrames,
      format: job.format,
      useHw: job.useHw,
      audioTracks: job.audioTracks.map((t) => ({ path: t.path, delay_ms: Math.max(0, Math.round(t.delayMs)) })),
    }))!;
  } catch (err) {
    throw new ExportError(errorText(err));
  }

  const pixelBytes = job.width * job.height * 4;
  const writers = [new FrameJsonWriter(encoderId, pixelBytes), new FrameJsonWriter(encoderId, pixelBytes)];
  let inFlight: Promise<unknown> | null = null;
  let sent = 0;
  const settle = async () => {
    if (!inFlight) return;
    const p = inFlight;
    inFlight = null;
    await p;
    sent++;
    report.frames(sent);
  };

  report.phase("rendering");
  try {
    for (let i = 0; i < job.totalFrames; i++) {
      if (cancel.cancelled) break;
      const pixels = await source.pixels(i);
      // Frame i-2 used this buffer; its call was settled before frame i-1 was posted.
      const body = writers[i % 2]!.write(pixels);
      await settle();
      if (cancel.cancelled) break;
      inFlight = invokeJsonBytes("send_frame", body);
      // Keep an early failure from surfacing as an unhandled rejection while we render.
      inFlight.catch(() => {});
    }
    await settle();
  } catch (err) {
    await invoke("cancel_streaming_encode", { encoderId }).catch(() => {});
    throw new ExportError(errorText(err));
  }

  if (cancel.cancelled) {
    await invoke("cancel_streaming_encode", { encoderId }).catch(() => {});
    return { kind: "cancelled" };
  }
  report.phase("finishing");
  try {
    await invoke("finish_streaming_encode", { encoderId });
  } catch (err) {
    throw new ExportError(errorText(err));
  }
  return { kind: "done" };
}

interface ProgressPayload {
  progress: number | null;
  message: string;
}

/**
 * The low-memory path: PNG frames into a fresh directory under the temporary directory, one
 * encode_video call, then the directory is removed whatever happened. A cancel stops the writing;
 * an encode that has begun runs to its end, since it cannot be stopped, and is then cleaned up.
 */
export async function exportViaDisk(
  job: ExportJob,
  source: PngFrameSource,
  report: ExportReporter,
  cancel: CancelToken,
  uniqueSuffix: string,
): Promise<ExportOutcome> {
  report.phase("starting");
  let framesDir: string;
  try {
    const temp = await resolveDirectory("temp");
    framesDir = joinPath(temp, `ravlo-frames-${uniqueSuffix}`);
    await makeDirectory(framesDir);
  } catch (err) {
    throw new ExportError(errorText(err));
  }

  let failure: string | null = null;
  try {
    report.phase("rendering");
    for (let i = 0; i < job.totalFrames && !cancel.cancelled; i++) {
      const png = await source.png(i);
      await writeFile(joinPath(framesDir, frameFileName(i)), png);
      report.frames(i + 1);
    }
    if (!cancel.cancelled) {
      report.phase("encoding");
      const unlisten = await listen<ProgressPayload>("encode-video-progress", (p) =>
        report.frames(framesFromFraction(p.progress, job.totalFrames)),
      ).catch(() => null);
      try {
        await invoke("encode_video", {
          framesDir,
          outputPath: job.outputPath,
          fps: job.fps,
          format: job.format,
          width: job.width,
          height: job.height,
          useHw: job.useHw,
        });
      } finally {
        unlisten?.();
      }
    }
  } catch (err) {
    failure = errorText(err);
  }

  report.phase("cleaning");
  await invoke("cleanup_temp_dir", { dirPath: framesDir }).catch(() => {});
  if (failure !== null) throw new ExportError(failure);
  return cancel.cancelled ? { kind: "cancelled" } : { kind: "done" };
}
