// Writes the arguments of calls that carry bytes, such as send_frame's
// {"encoderId":"…","frameData":[r,g,b,a,…]}, as JSON text straight into a reusable byte buffer.
// A 1080x1080 frame is 4.7 million numbers: building an array of them or stringifying one would
// cost far more than the transfer itself.

// "0," .. "255," as bytes, four slots per value, with each entry's length beside it.
const DIGITS = new Uint8Array(256 * 4);
const DIGIT_LENGTHS = new Uint8Array(256);
for (let v = 0; v < 256; v++) {
  const text = `${v},`;
  DIGIT_LENGTHS[v] = text.length;
  for (let i = 0; i < text.length; i++) DIGITS[v * 4 + i] = text.charCodeAt(i);
}

const encoder = new TextEncoder();

// One element type only, so the hot loop below stays monomorphic; the view copies nothing.
function asBytes(data: Uint8Array | Uint8ClampedArray): Uint8Array {
  return data instanceof Uint8Array ? data : new Uint8Array(data.buffer, data.byteOffset, data.length);
}

/**
 * Writes "v," for every byte from `at` on and gives the end. All four table bytes are stored
 * whatever the entry's length and the position moves by the length, so the next number
 * overwrites the spare ones: no branch per byte. The caller leaves room for the spare bytes.
 */
function writeDigits(src: Uint8Array, out: Uint8Array, at: number): number {
  const digits = DIGITS;
  const lengths = DIGIT_LENGTHS;
  const n = src.length;
  let p = at;
  for (let i = 0; i < n; i++) {
    const v = src[i]!;
    const a = v << 2;
    out[p] = digits[a]!;
    out[p + 1] = digits[a + 1]!;
    out[p + 2] = digits[a + 2]!;
    out[p + 3] = digits[a + 3]!;
    p += lengths[v]!;
  }
  return p;
}

/**
 * Writes a JSON object whose last key holds a byte list: `fields` (written with JSON.stringify,
 * they are small) come first, then `listKey` with one number per byte.
 */
export class ByteListJsonWriter {
  private readonly prefix: Uint8Array;
  private buffer: Uint8Array;

  constructor(fields: Record<string, unknown>, listKey: string, expectedBytes = 0) {
    const head = JSON.stringify(fields);
    const open = head === "{}" ? "{" : `${head.slice(0, -1)},`;
    this.prefix = encoder.encode(`${open}${JSON.stringify(listKey)}:[`);
    this.buffer = new Uint8Array(this.prefix.length + expectedBytes * 4 + 2);
    this.buffer.set(this.prefix, 0);
  }

  /**
   * Writes the call's JSON text for `pixels` and returns a view of the written bytes. The view
   * shares the writer's buffer: it is valid until the next call of `write`.
   */
  write(pixels: Uint8Array | Uint8ClampedArray): Uint8Array {
    const needed = this.prefix.length + pixels.length * 4 + 2;
    if (needed > this.buffer.length) {
      this.buffer = new Uint8Array(needed);
      this.buffer.set(this.prefix, 0);
    }
    let p = writeDigits(asBytes(pixels), this.buffer, this.prefix.length);
    // The last comma becomes the closing bracket; an empty frame has no comma to replace.
    if (pixels.length > 0) p -= 1;
    const out = this.buffer;
    out[p++] = 93; // "]"
    out[p++] = 125; // "}"
    return out.subarray(0, p);
  }
}

/** The arguments of send_frame: {"encoderId":"…","frameData":[…]}. */
export class FrameJsonWriter extends ByteListJsonWriter {
  constructor(encoderId: string, pixelBytes: number) {
    super({ encoderId }, "frameData", pixelBytes);
  }
}
