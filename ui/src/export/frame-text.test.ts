import { describe, expect, it } from "vitest";
import { writeListStretch } from "../core/frame-json";
import { FrameTextWriter } from "./frame-text";
import type { StretchJob } from "./frame-text.worker";

const text = (chunks: Uint8Array[]) => chunks.map((c) => new TextDecoder().decode(c)).join("");

/** Stands in for a worker thread: answers each job on a later task, as the real one does. */
class FakeWorker {
  onmessage: ((e: MessageEvent) => void) | null = null;
  onerror: ((e: ErrorEvent) => void) | null = null;
  jobs = 0;
  reused = 0;
  terminated = false;
  constructor(
    private readonly fail = false,
    private readonly pinned: Set<ArrayBuffer> | null = null,
  ) {}
  postMessage(job: StretchJob, transfer: ArrayBuffer[] = []) {
    // As the engine refuses to move memory that native code has read.
    if (this.pinned && transfer.some((b) => this.pinned!.has(b))) throw new DOMException("cannot transfer", "DataCloneError");
    this.jobs++;
    if (job.out) this.reused++;
    setTimeout(() => {
      if (this.fail) {
        this.onerror?.({ message: "out of memory", preventDefault() {} } as ErrorEvent);
        return;
      }
      const w = writeListStretch(new Uint8Array(job.pixels), job.head, job.last, job.out ? new Uint8Array(job.out) : null);
      this.onmessage?.({ data: { out: w.out.buffer, length: w.length } } as MessageEvent);
    }, 0);
  }
  terminate() {
    this.terminated = true;
  }
}

function pixels(n: number, seed: number) {
  return Uint8ClampedArray.from({ length: n }, (_, i) => (i * 31 + seed * 7) % 256);
}

describe("frame text on worker threads", () => {
  it.each([
    ["four workers", 4, 64],
    ["more workers than bytes", 4, 3],
    ["one worker", 1, 10],
    ["no workers", 0, 10],
    ["an empty frame", 4, 0],
  ])("chunks joined give the call's text: %s", async (_name, workers, bytes) => {
    const made: FakeWorker[] = [];
    const writer = new FrameTextWriter("encoder_5", () => (made.push(new FakeWorker()), made.at(-1) as unknown as Worker), workers);
    for (let frame = 0; frame < 3; frame++) {
      const data = pixels(bytes, frame);
      const t = await writer.write(data);
      expect(text(t.chunks)).toBe(JSON.stringify({ encoderId: "encoder_5", frameData: [...data] }));
      t.release();
    }
    writer.close();
    expect(made.length).toBe(workers);
    expect(made.every((w) => w.terminated)).toBe(true);
    // Released buffers come back to their worker for the next frames.
    if (bytes >= workers && workers > 0) expect(made[0]!.reused).toBe(2);
  });

  it("frames written back to back keep their own text", async () => {
    const writer = new FrameTextWriter("e", () => new FakeWorker() as unknown as Worker, 3);
    const frames = [pixels(30, 1), pixels(30, 2), pixels(30, 3)];
    const texts = await Promise.all(frames.map((f) => writer.write(f)));
    texts.forEach((t, i) => expect(text(t.chunks)).toBe(JSON.stringify({ encoderId: "e", frameData: [...frames[i]!] })));
  });

  it("takes a frame given in stretches, skipping empty ones, in order", async () => {
    const writer = new FrameTextWriter("e", () => new FakeWorker() as unknown as Worker, 2);
    expect(writer.stretches).toBe(2);
    const bands = [pixels(0, 0), pixels(8, 1), pixels(0, 2), pixels(4, 3), pixels(12, 4), pixels(0, 5)];
    const t = await writer.write(bands);
    expect(t.chunks.length).toBe(3);
    expect(text(t.chunks)).toBe(JSON.stringify({ encoderId: "e", frameData: bands.flatMap((b) => [...b]) }));
    expect(text((await writer.write([pixels(0, 0)])).chunks)).toBe('{"encoderId":"e","frameData":[]}');
  });

  it("a failing worker fails the frame with a clear text, and later frames too", async () => {
    const writer = new FrameTextWriter("e", () => new FakeWorker(true) as unknown as Worker, 2);
    await expect(writer.write(pixels(8, 0))).rejects.toBe("A frame could not be prepared for the encoder: out of memory");
    await expect(writer.write(pixels(8, 0))).rejects.toMatch(/could not be prepared/);
  });

  it("gives each stretch a new buffer once a released one cannot travel back to its worker", async () => {
    // The shell's socket read every buffer handed to the call: none can be moved again.
    const pinned = new Set<ArrayBuffer>();
    const worker = new FakeWorker(false, pinned);
    const writer = new FrameTextWriter("e", () => worker as unknown as Worker, 1);
    for (let frame = 0; frame < 4; frame++) {
      const data = pixels(16, frame);
      const t = await writer.write(data);
      expect(text(t.chunks)).toBe(JSON.stringify({ encoderId: "e", frameData: [...data] }));
      t.chunks.forEach((c) => pinned.add(c.buffer as ArrayBuffer));
      t.release();
    }
    // One refused try with the released buffer, then fresh buffers only.
    expect(worker.jobs).toBe(4);
    expect(worker.reused).toBe(0);
  });

  it("falls back to this thread when no worker can be made", async () => {
    const writer = new FrameTextWriter("e", () => {
      throw new Error("workers are off");
    }, 4);
    const t = await writer.write(pixels(5, 0));
    expect(t.chunks.length).toBe(1);
    expect(text(t.chunks)).toBe(JSON.stringify({ encoderId: "e", frameData: [...pixels(5, 0)] }));
  });
});
