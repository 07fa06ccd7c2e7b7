import { afterEach, describe, expect, it } from "vitest";
import { setBridge, type Bridge } from "../bridge/ipc";
import {
  CancelToken,
  ExportError,
  exportStreamed,
  exportViaDisk,
  callsInFlight,
  textInFlightBytes,
  type ExportJob,
  type ExportPhase,
} from "./run";

interface Call {
  cmd: string;
  args: Record<string, unknown>;
}

/** A bridge that records calls and answers them from `answers`; a thrown value rejects the call. */
function mockBridge(answers: Record<string, (args: Record<string, unknown>) => unknown>, log: string[]) {
  const calls: Call[] = [];
  const listeners = new Map<string, (m: unknown) => void>();
  const answer = async (cmd: string, args: Record<string, unknown>) => {
    calls.push({ cmd, args });
    const f = answers[cmd];
    if (!f) return null;
    return f(args);
  };
  const bridge: Bridge = {
    invoke: (cmd, args = {}) => answer(cmd, args),
    invokeJsonBytes: (cmd, bytes) => {
      const args = JSON.parse(new TextDecoder().decode(bytes)) as Record<string, unknown>;
      log.push(`send ${cmd}`);
      // Answer on a later task, as a real round trip does, so rendering can overlap it.
      return new Promise((resolve, reject) =>
        setTimeout(() => {
          log.push(`answered ${cmd}`);
          answer(cmd, args).then(resolve, reject);
        }, 0),
      );
    },
    invokeJsonChunks: (cmd, chunks, after) => {
      const joined = new Uint8Array(chunks.reduce((n, c) => n + c.length, 0));
      chunks.reduce((at, c) => (joined.set(c, at), at + c.length), 0);
      log.push(`upload ${cmd}`);
      return after ? after.then(() => bridge.invokeJsonBytes(cmd, joined)) : bridge.invokeJsonBytes(cmd, joined);
    },
    invokeBytes: (cmd) => answer(cmd, {}),
    listen: async (event, handler) => {
      listeners.set(event, handler);
      return () => listeners.delete(event);
    },
  };
  setBridge(bridge);
  return { calls, listeners };
}

afterEach(() => setBridge(null));

const job = (over: Partial<ExportJob> = {}): ExportJob => ({
  outputPath: "/home/u/Downloads/clip.mp4",
  width: 2,
  height: 1,
  fps: 30,
  totalFrames: 3,
  format: "mp4",
  useHw: false,
  audioTracks: [{ path: "/home/u/a.mp3", delayMs: 1500 }],
  ...over,
});

function reporter() {
  const phases: ExportPhase[] = [];
  const frames: number[] = [];
  return { phases, frames, r: { phase: (p: ExportPhase) => phases.push(p), frames: (n: number) => frames.push(n) } };
}

const pixelsOf = (i: number) => Uint8Array.from([i, 1, 2, 255, i, 3, 4, 255]);

describe("streamed export", () => {
  it("starts, sends every frame as JSON bytes, finishes; renders the next frame while one is in flight", async () => {
    const log: string[] = [];
    let sent = 0;
    const { calls } = mockBridge(
      { start_streaming_encode: () => "encoder_42", send_frame: () => ++sent / 3 },
      log,
    );
    const rep = reporter();
    const outcome = await exportStreamed(
      job(),
      { pixels: async (i) => (log.push(`render ${i}`), pixelsOf(i)) },
      rep.r,
      new CancelToken(),
    );
    expect(outcome).toEqual({ kind: "done" });
    expect(calls.map((c) => c.cmd)).toEqual([
      "start_streaming_encode",
      "send_frame",
      "send_frame",
      "send_frame",
      "finish_streaming_encode",
    ]);
    expect(calls[0]!.args).toEqual({
      outputPath: "/home/u/Downloads/clip.mp4",
      width: 2,
      height: 1,
      fps: 30,
      totalFrames: 3,
      format: "mp4",
      useHw: false,
      audioTracks: [{ path: "/home/u/a.mp3", delay_ms: 1500 }],
    });
    expect(calls.slice(1, 4).map((c) => c.args)).toEqual([0, 1, 2].map((i) => ({ encoderId: "encoder_42", frameData: [...pixelsOf(i)] })));
    expect(calls[4]!.args).toEqual({ encoderId: "encoder_42" });
    // Frame 1 is drawn and its call made before frame 0's answer arrives.
    const firstAnswer = log.indexOf("answered send_frame");
    expect(log.indexOf("render 1")).toBeLessThan(firstAnswer);
    expect(log.indexOf("send send_frame", log.indexOf("send send_frame") + 1)).toBeLessThan(firstAnswer);
    expect(log.filter((l) => l.startsWith("send")).length).toBe(3);
    expect(rep.frames).toEqual([1, 2, 3]);
    expect(rep.phases).toEqual(["starting", "rendering", "finishing"]);
  });

  it("puts the finishing state on the screen before the finish call, which holds the window", async () => {
    const order: string[] = [];
    mockBridge({ start_streaming_encode: () => "e1", send_frame: () => 1, finish_streaming_encode: () => (order.push("finish call"), null) }, []);
    let painted = () => {};
    const rep = {
      phase: (p: ExportPhase) => order.push(p),
      frames: () => {},
      shown: () => new Promise<void>((resolve) => (painted = () => (order.push("painted"), resolve()))),
    };
    const outcome = exportStreamed(job({ totalFrames: 1 }), { pixels: async (i) => pixelsOf(i) }, rep, new CancelToken());
    await new Promise((r) => setTimeout(r, 10));
    expect(order).toEqual(["starting", "rendering", "finishing"]); // waits for the paint
    painted();
    expect(await outcome).toEqual({ kind: "done" });
    expect(order.slice(-2)).toEqual(["painted", "finish call"]);
  });

  type Answers = Record<string, (args: Record<string, unknown>) => unknown>;
  const failures: [string, Answers, string, string[]][] = [
    ["start fails", { start_streaming_encode: () => Promise.reject("Failed to spawn ffmpeg: No such file") }, "Failed to spawn ffmpeg: No such file", ["start_streaming_encode"]],
    [
      "a frame fails",
      { start_streaming_encode: () => "e1", send_frame: () => Promise.reject("Failed to send frame to worker thread (log: /tmp/l)") },
      "Failed to send frame to worker thread (log: /tmp/l)",
      // The frames in flight behind the failed one are answered before the encoder is cancelled.
      ["start_streaming_encode", "send_frame", "send_frame", "send_frame", "cancel_streaming_encode"],
    ],
    [
      "finish fails",
      { start_streaming_encode: () => "e1", send_frame: () => 0.5, finish_streaming_encode: () => Promise.reject("ffmpeg exited with status: exit status: 1 (log: /tmp/l)") },
      "ffmpeg exited with status: exit status: 1 (log: /tmp/l)",
      ["start_streaming_encode", "send_frame", "send_frame", "send_frame", "finish_streaming_encode"],
    ],
  ];
  it.each(failures)("%s: the back end's text reaches the caller", async (_name, answers, text, cmds) => {
    const { calls } = mockBridge(answers, []);
    const err = await exportStreamed(job(), { pixels: async (i) => pixelsOf(i) }, reporter().r, new CancelToken()).catch((e) => e);
    expect(err).toBeInstanceOf(ExportError);
    expect((err as ExportError).details).toBe(text);
    expect(calls.map((c) => c.cmd)).toEqual(cmds);
  });

  it("a cancel stops sending and cancels the encoder instead of finishing it", async () => {
    const cancel = new CancelToken();
    const log: string[] = [];
    const { calls } = mockBridge({ start_streaming_encode: () => "e7", send_frame: () => 0.1 }, log);
    const outcome = await exportStreamed(
      job({ totalFrames: 100 }),
      {
        pixels: async (i) => {
          // Frames 0 and 1 have had a turn to leave when the user cancels.
          if (i === 2) await new Promise((r) => setTimeout(r, 0));
          if (i === 2) cancel.cancel();
          return pixelsOf(i);
        },
      },
      reporter().r,
      cancel,
    );
    expect(outcome).toEqual({ kind: "cancelled" });
    const cmds = calls.map((c) => c.cmd);
    expect(cmds.filter((c) => c === "send_frame").length).toBe(2);
    expect(log.filter((l) => l === "upload send_frame").length).toBe(2);
    expect(cmds.at(-1)).toBe("cancel_streaming_encode");
    expect(cmds).not.toContain("finish_streaming_encode");
    expect(calls.at(-1)!.args).toEqual({ encoderId: "e7" });
  });
});

/**
 * A bridge that holds every send_frame answer until the test gives it, and records which frame
 * (the first byte of its pixels) each call carried, in the order the calls were made.
 */
function holdingBridge() {
  const made: number[] = [];
  const held: { resolve: (v: unknown) => void; reject: (e: unknown) => void }[] = [];
  const cmds: string[] = [];
  setBridge({
    invoke: async (cmd) => (cmds.push(cmd), cmd === "start_streaming_encode" ? "e1" : null),
    invokeJsonBytes: async () => null,
    invokeJsonChunks: (cmd, chunks, after) => {
      const text = new TextDecoder().decode(Uint8Array.from(chunks.flatMap((c) => [...c])));
      const args = JSON.parse(text) as { frameData: number[] };
      cmds.push(after === undefined ? cmd : `${cmd} after`);
      made.push(args.frameData[0]!);
      return new Promise((resolve, reject) => held.push({ resolve, reject }));
    },
    invokeBytes: async () => null,
    listen: async () => () => {},
  });
  return { made, held, cmds };
}

const turn = () => new Promise((r) => setTimeout(r, 0));
const turns = async (n = 5) => {
  for (let i = 0; i < n; i++) await turn();
};

describe("streamed export with frames in flight", () => {
  const callLimit = callsInFlight(2, 1);
  const framesHeld = callLimit + 1; // the one more waits with its text written

  it.each([
    [2, 1],
    [1080, 1080],
    [3840, 2160],
    [5000, 3000],
    [7680, 4320],
    [7680, 7680],
  ])("%ix%i: the calls in flight stay within the shell's four bodies and its limit", (width, height) => {
    const calls = callsInFlight(width, height);
    expect(calls).toBeGreaterThanOrEqual(1);
    expect(calls).toBeLessThanOrEqual(4);
    // Each frame's text is at most four bytes a pixel byte; a lone call may be larger.
    if (calls > 1) expect(calls * width * height * 16).toBeLessThanOrEqual(textInFlightBytes);
    expect(textInFlightBytes).toBeLessThanOrEqual(2 ** 30 / 2);
    // The usual sizes keep several calls under way.
    if (width * height <= 3840 * 2160) expect(calls).toBe(4);
  });

  it.each([
    [2, 1, 4],
    [7680, 7680, 1],
  ])("%ix%i: makes each frame's call in frame order without waiting for answers, %i at most; progress counts answers", async (width, height, callLimit) => {
    const framesHeld = callLimit + 1;
    const { made, held, cmds } = holdingBridge();
    const drawn: number[] = [];
    const rep = reporter();
    const total = 7;
    const outcome = exportStreamed(
      job({ totalFrames: total, width, height }),
      { pixels: async (i) => (drawn.push(i), pixelsOf(i)) },
      rep.r,
      new CancelToken(),
    );
    for (let answered = 0; answered < total; answered++) {
      await turns();
      // Every frame up to the bound has its call made before the oldest is answered.
      expect(made).toEqual([...Array(Math.min(total, answered + callLimit)).keys()]);
      expect(drawn.length).toBe(Math.min(total, answered + framesHeld));
      expect(rep.frames).toEqual([...Array(answered).keys()].map((i) => i + 1));
      held[answered]!.resolve((answered + 1) / total);
    }
    expect(await outcome).toEqual({ kind: "done" });
    expect(cmds).toEqual(["start_streaming_encode", ...Array(total).fill("send_frame"), "finish_streaming_encode"]);
    expect(rep.frames).toEqual([1, 2, 3, 4, 5, 6, 7]);
  });

  it("surfaces the first failure only, makes no call after it, and cancels the encoder once the frames in flight are answered", async () => {
    const { made, held, cmds } = holdingBridge();
    const drawn: number[] = [];
    const rep = reporter();
    const outcome = exportStreamed(job({ totalFrames: 20 }), { pixels: async (i) => (drawn.push(i), pixelsOf(i)) }, rep.r, new CancelToken()).catch(
      (e) => e,
    );
    await turns();
    held[0]!.resolve(0.05);
    await turns();
    const inFlight = made.length;
    expect(inFlight).toBe(1 + callLimit);
    held[1]!.reject("Failed to send frame to worker thread (log: /tmp/l)");
    await turns();
    // A frame drawn and written but not yet sent when the failure came is never sent.
    expect(drawn.length).toBe(1 + framesHeld);
    expect(made.length).toBe(inFlight);
    // The frames behind the failed one are still unanswered: the encoder is not cancelled yet.
    expect(cmds).not.toContain("cancel_streaming_encode");
    for (let i = 2; i < inFlight; i++) held[i]!.reject("the encoder has stopped");
    const err = await outcome;
    expect(err).toBeInstanceOf(ExportError);
    expect((err as ExportError).details).toBe("Failed to send frame to worker thread (log: /tmp/l)");
    expect(made.length).toBe(inFlight);
    expect(drawn.length).toBe(1 + framesHeld);
    expect(cmds.at(-1)).toBe("cancel_streaming_encode");
    expect(cmds).not.toContain("finish_streaming_encode");
    expect(rep.frames).toEqual([1]);
  });

  it("after a cancel sends nothing more and cancels the encoder once the frames in flight are answered", async () => {
    const { made, held, cmds } = holdingBridge();
    const cancel = new CancelToken();
    const outcome = exportStreamed(job({ totalFrames: 20 }), { pixels: async (i) => pixelsOf(i) }, reporter().r, cancel);
    await turns();
    const before = made.length;
    // One frame is drawn and written, waiting for room among the calls: it is not sent either.
    expect(before).toBe(callLimit);
    cancel.cancel();
    held[0]!.resolve(0.05);
    await turns();
    expect(made.length).toBe(before);
    expect(cmds).not.toContain("cancel_streaming_encode");
    for (let i = 1; i < before; i++) held[i]!.resolve((i + 1) / 20);
    expect(await outcome).toEqual({ kind: "cancelled" });
    expect(made.length).toBe(before);
    expect(cmds.at(-1)).toBe("cancel_streaming_encode");
    expect(cmds).not.toContain("finish_streaming_encode");
  });
});

describe("export through frames on disk", () => {
  const png = (i: number) => Uint8Array.from([137, 80, 78, 71, i]);

  it("writes numbered PNG frames into a fresh temp directory, encodes them with progress, then removes it", async () => {
    let listeners: Map<string, (m: unknown) => void> | null = null;
    const { calls, listeners: l } = mockBridge(
      {
        "plugin:path|resolve_directory": () => "/tmp",
        encode_video: () => {
          listeners!.get("encode-video-progress")!({ event: "encode-video-progress", payload: { progress: 0.5, message: "frame=2" } });
          listeners!.get("encode-video-progress")!({ event: "encode-video-progress", payload: { progress: 1, message: "done" } });
          return null;
        },
      },
      [],
    );
    listeners = l;
    const rep = reporter();
    const outcome = await exportViaDisk(job({ totalFrames: 4, format: "webm" }), { png: async (i) => png(i) }, rep.r, new CancelToken(), "t1");
    expect(outcome).toEqual({ kind: "done" });
    const dir = "/tmp/ravlo-frames-t1";
    expect(calls.map((c) => c.cmd)).toEqual([
      "plugin:path|resolve_directory",
      "plugin:fs|mkdir",
      "plugin:fs|write_file",
      "plugin:fs|write_file",
      "plugin:fs|write_file",
      "plugin:fs|write_file",
      "encode_video",
      "cleanup_temp_dir",
    ]);
    expect(calls[0]!.args).toEqual({ directory: "temp" });
    expect(calls[1]!.args).toMatchObject({ path: dir });
    expect(calls.slice(2, 6).map((c) => c.args)).toEqual(
      [0, 1, 2, 3].map((i) => ({ path: `${dir}/frame_0000${i}.png`, data: [...png(i)] })),
    );
    expect(calls[6]!.args).toEqual({ framesDir: dir, outputPath: "/home/u/Downloads/clip.mp4", fps: 30, format: "webm", width: 2, height: 1, useHw: false });
    expect(calls[7]!.args).toEqual({ dirPath: dir });
    expect(rep.phases).toEqual(["starting", "rendering", "encoding", "cleaning"]);
    expect(rep.frames).toEqual([1, 2, 3, 4, 2, 4]);
    expect(l.size).toBe(0); // the progress listener is removed again
  });

  it.each([
    ["a frame cannot be written", { "plugin:fs|write_file": () => Promise.reject("Permission denied (os error 13)") }, "Permission denied (os error 13)", false],
    ["ffmpeg fails", { encode_video: () => Promise.reject("ffmpeg exited with code 1") }, "ffmpeg exited with code 1", true],
  ] as const)("%s: the directory is removed and the error reported", async (_n, answers, text, encoded) => {
    const { calls } = mockBridge({ "plugin:path|resolve_directory": () => "/tmp", ...answers } as never, []);
    const err = await exportViaDisk(job(), { png: async (i) => png(i) }, reporter().r, new CancelToken(), "t2").catch((e) => e);
    expect((err as ExportError).details).toBe(text);
    expect(calls.some((c) => c.cmd === "encode_video")).toBe(encoded);
    expect(calls.at(-1)).toEqual({ cmd: "cleanup_temp_dir", args: { dirPath: "/tmp/ravlo-frames-t2" } });
  });

  it("a cancel while writing stops before encoding and removes the directory", async () => {
    const cancel = new CancelToken();
    const { calls } = mockBridge({ "plugin:path|resolve_directory": () => "/tmp" }, []);
    const outcome = await exportViaDisk(
      job({ totalFrames: 50 }),
      {
        png: async (i) => {
          if (i === 1) cancel.cancel();
          return png(i);
        },
      },
      reporter().r,
      cancel,
      "t3",
    );
    expect(outcome).toEqual({ kind: "cancelled" });
    const cmds = calls.map((c) => c.cmd);
    expect(cmds).not.toContain("encode_video");
    expect(cmds.filter((c) => c === "plugin:fs|write_file").length).toBe(2);
    expect(cmds.at(-1)).toBe("cleanup_temp_dir");
  });
});
