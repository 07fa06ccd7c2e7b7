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
    const out = this.buffer;
    const digits = DIGITS;
    const lengths = DIGIT_LENGTHS;
    let p = this.prefix.length;
    const n = pixels.length;
    for (let i = 0; i < n; i++) {
      const v = pixels[i]!;
      const at = v << 2;
      const len = lengths[v]!;
      out[p] = digits[at]!;
      if (len > 2) {
        out[p + 1] = digits[at + 1]!;
        if (len > 3) out[p + 2] = digits[at + 2]!;
      }
      out[p + len - 1] = 44; // ","
      p += len;
    }
    // The last comma becomes the closing bracket; an empty frame has no comma to replace.
    if (n > 0) p -= 1;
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
