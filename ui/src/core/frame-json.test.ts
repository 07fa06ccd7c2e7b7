import { describe, expect, it } from "vitest";
import { ByteListJsonWriter, byteListHead, writeListStretch } from "./frame-json";

// send_frame's arguments: {"encoderId":"…","frameData":[…]}.
const frameWriter = (encoderId: string, pixelBytes: number) =>
  new ByteListJsonWriter({ encoderId }, "frameData", pixelBytes);

const text = (bytes: Uint8Array) => new TextDecoder().decode(bytes);

describe("frame JSON writer", () => {
  it.each([
    ["empty frame", []],
    ["one pixel", [255, 0, 10, 99]],
    ["every byte value", Array.from({ length: 256 }, (_, i) => i)],
    ["digit-length edges", [0, 9, 10, 99, 100, 255, 1, 200]],
  ])("writes exactly what JSON.stringify writes: %s", (_name, values) => {
    const pixels = Uint8Array.from(values);
    const w = frameWriter("encoder_1766210400123", pixels.length);
    const got = text(w.write(pixels));
    expect(got).toBe(JSON.stringify({ encoderId: "encoder_1766210400123", frameData: values }));
  });

  it("accepts the clamped array that getImageData gives", () => {
    const pixels = new Uint8ClampedArray([1, 2, 3, 255, 128, 64, 32, 0]);
    const got = text(frameWriter("e", 8).write(pixels));
    expect(JSON.parse(got)).toEqual({ encoderId: "e", frameData: [...pixels] });
  });

  it("escapes the id and reuses its buffer without leftovers from a longer frame", () => {
    const id = 'a"b\\c';
    const w = frameWriter(id, 8);
    text(w.write(Uint8Array.from([255, 255, 255, 255, 255, 255, 255, 255])));
    const second = text(w.write(Uint8Array.from([1, 2])));
    expect(second).toBe(JSON.stringify({ encoderId: id, frameData: [1, 2] }));
  });

  it("grows when a frame is larger than announced", () => {
    const w = frameWriter("e", 1);
    const values = Array.from({ length: 1000 }, (_, i) => (i * 37) % 256);
    expect(text(w.write(Uint8Array.from(values)))).toBe(JSON.stringify({ encoderId: "e", frameData: values }));
  });

  it("matches JSON.stringify on a random frame of 64 by 64 pixels", () => {
    let seed = 12345;
    const pixels = new Uint8Array(64 * 64 * 4).map(() => {
      seed = (seed * 1103515245 + 12345) >>> 0;
      return seed >>> 24;
    });
    const got = text(frameWriter("encoder_1", pixels.length).write(pixels));
    expect(got).toBe(JSON.stringify({ encoderId: "encoder_1", frameData: Array.from(pixels) }));
  });

  it("writes other byte-carrying arguments, with the list as the last key", () => {
    const w = new ByteListJsonWriter({ path: "/tmp/x/frame_00000.png", n: 1 }, "data");
    expect(text(w.write(Uint8Array.from([137, 80])))).toBe('{"path":"/tmp/x/frame_00000.png","n":1,"data":[137,80]}');
    expect(text(new ByteListJsonWriter({}, "data").write(Uint8Array.from([7])))).toBe('{"data":[7]}');
  });

  it.each([
    ["one stretch", [9, 10, 255], [3]],
    ["even split", [1, 2, 3, 4, 5, 6, 7, 8], [2, 4, 6, 8]],
    ["stretches of one number", [0, 100, 255], [1, 2, 3]],
    ["uneven split with a three-digit edge", [200, 7, 99, 100, 0], [1, 4, 5]],
  ])("stretches joined in order give the whole text: %s", (_name, values, ends) => {
    const head = byteListHead({ encoderId: "e9" }, "frameData");
    const src = Uint8Array.from(values);
    let from = 0;
    const parts = ends.map((to, j) => {
      // A too-small buffer handed in is replaced, never overrun.
      const { out, length } = writeListStretch(src.subarray(from, to), j === 0 ? head : null, j === ends.length - 1, new Uint8Array(1));
      from = to;
      return text(out.subarray(0, length));
    });
    expect(parts.join("")).toBe(JSON.stringify({ encoderId: "e9", frameData: values }));
  });
});
