// Writes send_frame's JSON text in stretches, one per worker thread, so the page's own thread is
// free to draw the next frame meanwhile. Without workers, one stretch is written on this thread.
import { byteListHead, writeListStretch } from "../core/frame-json";
import type { StretchDone, StretchJob } from "./frame-text.worker";

export interface FrameText {
  /** The call's JSON text, in order. Valid until `release`. */
  chunks: Uint8Array[];
  /** Gives the buffers back for later frames. */
  release(): void;
}

type Pixels = Uint8Array | Uint8ClampedArray;

/** Where stretches get written: a worker thread, or this thread. */
interface Lane {
  write(stretch: Pixels, head: Uint8Array | null, last: boolean): Promise<Uint8Array>;
  giveBack(buffer: Uint8Array): void;
  close(): void;
}

class LocalLane implements Lane {
  private readonly spare: Uint8Array[] = [];

  async write(stretch: Pixels, head: Uint8Array | null, last: boolean): Promise<Uint8Array> {
    const { out, length } = writeListStretch(stretch, head, last, this.spare.pop() ?? null);
    return out.subarray(0, length);
  }

  giveBack(buffer: Uint8Array): void {
    this.spare.push(new Uint8Array(buffer.buffer));
  }

  close(): void {}
}

class WorkerLane implements Lane {
  private readonly waiting: { resolve: (b: Uint8Array) => void; reject: (e: unknown) => void }[] = [];
  private readonly spare: ArrayBuffer[] = [];
  private failure: string | null = null;
  // A buffer whose bytes the shell's socket has read stays with this thread for good (the engine
  // refuses to transfer it): once one is refused, every stretch gets a new buffer from its worker.
  private reuse = true;

  constructor(private readonly worker: Worker) {
    worker.onmessage = (event: MessageEvent<StretchDone>) => {
      this.waiting.shift()?.resolve(new Uint8Array(event.data.out, 0, event.data.length));
    };
    worker.onerror = (event) => {
      event.preventDefault();
      this.failure = `A frame could not be prepared for the encoder: ${event.message || "the worker failed"}`;
      for (const w of this.waiting.splice(0)) w.reject(this.failure);
    };
  }

  write(stretch: Pixels, head: Uint8Array | null, last: boolean): Promise<Uint8Array> {
    if (this.failure !== null) return Promise.reject(this.failure);
    // A stretch that is a view into a larger buffer travels as a copy of its own.
    const owned = stretch.byteOffset === 0 && stretch.byteLength === stretch.buffer.byteLength;
    const pixels = (owned ? stretch.buffer : stretch.slice().buffer) as ArrayBuffer;
    const out = this.spare.pop() ?? null;
    const job: StretchJob = { pixels, head, last, out };
    return new Promise((resolve, reject) => {
      this.waiting.push({ resolve, reject });
      try {
        this.worker.postMessage(job, out ? [pixels, out] : [pixels]);
      } catch (error) {
        // Nothing was moved: send the stretch again without the buffer that cannot go.
        if (out === null) {
          this.waiting.pop();
          reject(`A frame could not be prepared for the encoder: ${String(error)}`);
          return;
        }
        this.reuse = false;
        this.spare.length = 0;
        this.worker.postMessage({ ...job, out: null }, [pixels]);
      }
    });
  }

  giveBack(buffer: Uint8Array): void {
    if (this.reuse) this.spare.push(buffer.buffer as ArrayBuffer);
  }

  close(): void {
    this.worker.terminate();
    for (const w of this.waiting.splice(0)) w.reject("the export was closed");
  }
}

export class FrameTextWriter {
  private readonly head: Uint8Array;
  private readonly lanes: Lane[];

  /** `spawn` makes one worker; without it (or when it fails) the text is written on this thread. */
  constructor(encoderId: string, spawn: (() => Worker) | null, workers: number) {
    this.head = byteListHead({ encoderId }, "frameData");
    const lanes: Lane[] = [];
    try {
      for (let i = 0; spawn && i < workers; i++) lanes.push(new WorkerLane(spawn()));
    } catch {
      for (const lane of lanes.splice(0)) lane.close();
    }
    this.lanes = lanes.length > 0 ? lanes : [new LocalLane()];
  }

  /** How many stretches a frame is best given in: one per lane. */
  get stretches(): number {
    return this.lanes.length;
  }

  /**
   * Writes the text of a frame given whole or as stretches (joined in order they are the frame).
   * Stretches that own their whole buffer are handed to the workers, not copied: the caller must
   * not use them afterwards.
   */
  async write(frame: Pixels | Pixels[]): Promise<FrameText> {
    const given = Array.isArray(frame) ? frame.filter((s) => s.length > 0) : [frame];
    // Each stretch but the first holds at least one number, so none ends on a dangling comma.
    const stretches = given.length === 1 ? split(given[0]!, this.lanes.length) : given;
    if (stretches.length === 0) stretches.push(new Uint8Array(0));
    const count = stretches.length;
    const pending = stretches.map((stretch, j) =>
      this.lanes[j % this.lanes.length]!.write(stretch, j === 0 ? this.head : null, j === count - 1),
    );
    const chunks = await Promise.all(pending);
    return {
      chunks,
      release: () => chunks.forEach((chunk, j) => this.lanes[j % this.lanes.length]!.giveBack(chunk)),
    };
  }

  close(): void {
    for (const lane of this.lanes) lane.close();
  }
}

/** `pixels` cut into up to `parts` stretches of near equal length, none of them empty. */
function split(pixels: Pixels, parts: number): Pixels[] {
  const count = Math.max(1, Math.min(parts, pixels.length));
  const out: Pixels[] = [];
  for (let j = 0; j < count; j++) {
    out.push(pixels.subarray(Math.floor((pixels.length * j) / count), Math.floor((pixels.length * (j + 1)) / count)));
  }
  return out;
}

/** Worker threads for the text: a few, leaving a core for the page and one for the encoder. */
export function textWorkerCount(): number {
  const cores = typeof navigator !== "undefined" && navigator.hardwareConcurrency ? navigator.hardwareConcurrency : 2;
  return Math.max(1, Math.min(4, cores - 2));
}
