// The two export paths. Both take a frame source and report progress; neither knows the UI.
import { FrameTextWriter, textWorkerCount } from "./frame-text";
import FrameTextWorker from "./frame-text.worker?worker&inline";
import type { AudioTrackInput, VideoFormat } from "../core/export-settings";
import { frameFileName, joinPath } from "../core/export-settings";
import { framesFromFraction } from "../core/progress";
import { errorText, invoke, invokeJsonChunks, listen } from "../bridge/ipc";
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
  /** Resolves once what was reported is on the screen. */
  shown?(): Promise<void>;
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
  constructor(
    readonly details: string,
    /** A partial file that could not be removed after the failure. */
    readonly leftover: string | null = null,
  ) {
    super(details);
  }
}

/** Records where an export's time goes, for the benchmarks; returns the stage's end. */
export function stage(name: string, start: number): number {
  const end = performance.now();
  performance.measure(name, { start, end });
  return end;
}

// Worker threads where the page has them (not in unit tests, which write on their own thread).
const textWorkers = typeof Worker === "undefined" ? null : () => new FrameTextWorker();

type Pixels = Uint8Array | Uint8ClampedArray;

export interface StreamFrameSource {
  /**
   * RGBA pixels of frame `index`, exactly width x height x 4 bytes: whole, or in up to `stretches`
   * parts that joined in order are the frame (rows read apart need no copy to be shared out).
   */
  pixels(index: number, stretches: number): Promise<Pixels | Pixels[]>;
}

export interface PngFrameSource {
  png(index: number): Promise<Uint8Array>;
}

/** The text that unanswered calls may hold in the shell together: half its limit for one call. */
export const textInFlightBytes = 512 * 1048576;

/**
 * Calls unanswered at once for frames of this size: the shell takes no more than four bodies in
 * parts at once, all within its limit, and a frame's text is at most four bytes ("255,") a byte.
 */
export function callsInFlight(width: number, height: number): number {
  return Math.max(1, Math.min(4, Math.floor(textInFlightBytes / (width * height * 16))));
}
// What a frame's call gives when it was never made: an earlier frame failed, or Cancel came.
const notMade = Symbol("not made");

/**
 * The streamed path: frames go to the encoder one call each, in order. Drawing, writing the JSON
 * text, carrying the body and the encoder's answer overlap across neighbouring frames.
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

  // Frame i's text is written on workers while frame i+1 is drawn. Its call is made as soon as
  // frame i-1's call has been made (the shell delivers a page's calls in the order they are made),
  // so frames reach the encoder in order while several are answered meanwhile. A frame's text may
  // be ready while the calls in flight are at their bound: it waits for the oldest answer.
  const text = new FrameTextWriter(encoderId, textWorkers, textWorkerCount());
  const calls: Promise<unknown>[] = []; // unanswered, oldest first
  let made: Promise<void> = Promise.resolve(); // the latest frame's call has been made (or given up)
  // Once a frame has failed, no later frame's call is made (a gap would reach the file); nor once
  // Cancel is seen.
  let stopped = false;
  let sent = 0;
  // One frame more than the calls in flight holds its text, ready for the next free place.
  const callLimit = callsInFlight(job.width, job.height);
  const settleOldest = async () => {
    if ((await calls.shift()) === notMade) return;
    sent++;
    report.frames(sent);
  };

  report.phase("rendering");
  try {
    for (let i = 0; i < job.totalFrames; i++) {
      if (cancel.cancelled) break;
      const pixels = await source.pixels(i, text.stretches);
      if (cancel.cancelled) break;
      const started = performance.now();
      const frame = text.write(pixels).then((f) => (stage("export:json", started), f));
      // The call waits for room among the calls in flight as well as for the call before it.
      const answered = calls.length >= callLimit ? calls[calls.length - callLimit] : undefined;
      const room = answered?.then(
        () => {},
        () => {},
      );
      const making = Promise.all([frame, made, room]).then(([f]) => {
        if (stopped || cancel.cancelled) {
          f.release();
          return { answer: Promise.resolve<unknown>(notMade) };
        }
        const posting = performance.now();
        const answer = invokeJsonChunks("send_frame", f.chunks);
        stage("export:post", posting);
        // The bytes may still be on their way to the shell until the call is answered.
        answer.then(f.release, f.release);
        answer.then(
          () => stage("export:answer", posting),
          () => (stopped = true),
        );
        return { answer };
      });
      made = making.then(
        () => {},
        () => {
          stopped = true;
        },
      );
      const call = making.then((m) => m.answer);
      // Keep an early failure from surfacing as an unhandled rejection while we render.
      call.catch(() => {});
      calls.push(call);
      // A few frames travel at most, each holding its text until answered.
      const waiting = performance.now();
      while (calls.length > callLimit) await settleOldest();
      stage("export:wait", waiting);
    }
    while (calls.length > 0) await settleOldest();
  } catch (err) {
    stopped = true;
    await Promise.allSettled(calls);
    await invoke("cancel_streaming_encode", { encoderId }).catch(() => {});
    throw new ExportError(errorText(err));
  } finally {
    text.close();
  }

  if (cancel.cancelled) {
    await invoke("cancel_streaming_encode", { encoderId }).catch(() => {});
    return { kind: "cancelled" };
  }
  report.phase("finishing");
  // The finish call holds the shell's main loop until ffmpeg is done, so the window cannot repaint
  // meanwhile: the finishing state must be on the screen before the call leaves.
  await report.shown?.();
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
