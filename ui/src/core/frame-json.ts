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
 * Writes "v," for bytes `from`..`to` of `src` from `at` on and gives the end. All four table bytes
 * are stored whatever the entry's length and the position moves by the length, so the next number
 * overwrites the spare ones: no branch per byte. The caller leaves room for the spare bytes.
 */
function writeDigitBlock(src: Uint8Array, from: number, to: number, out: Uint8Array, at: number): number {
  const digits = DIGITS;
  const lengths = DIGIT_LENGTHS;
  let p = at;
  for (let i = from; i < to; i++) {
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

// The work goes in blocks: a function called often is compiled by call count and recompiled after
// a bad guess, where one loop over millions of bytes can stay stuck in a slow tier.
const BLOCK = 16384;

function writeDigits(src: Uint8Array, out: Uint8Array, at: number): number {
  let p = at;
  for (let from = 0; from < src.length; from += BLOCK) p = writeDigitBlock(src, from, Math.min(src.length, from + BLOCK), out, p);
  return p;
}

/**
 * Writes one stretch of a byte list's JSON text into `out` (a new buffer when it is too small):
 * `head` first, then "v," for every byte. The `last` stretch closes the list and the object, its
 * final comma becoming "]". Joined in order, the stretches of a list make the whole text, so
 * several threads can each write one. Only the first stretch may be empty.
 */
export function writeListStretch(
  src: Uint8Array | Uint8ClampedArray,
  head: Uint8Array | null,
  last: boolean,
  out: Uint8Array | null,
): { out: Uint8Array; length: number } {
  const headBytes = head ? head.length : 0;
  // Every number stores four bytes, so the spare ones of the last need room too.
  const needed = headBytes + src.length * 4 + 2;
  const buffer = out && out.length >= needed ? out : new Uint8Array(needed);
  if (head) buffer.set(head, 0);
  let p = writeDigits(asBytes(src), buffer, headBytes);
  if (last) {
    // An empty list has no comma to replace.
    if (src.length > 0) p -= 1;
    buffer[p++] = 93; // "]"
    buffer[p++] = 125; // "}"
  }
  return { out: buffer, length: p };
}

/** The bytes that open an object whose last key holds a byte list: `{…fields,"key":[`. */
export function byteListHead(fields: Record<string, unknown>, listKey: string): Uint8Array {
  const head = JSON.stringify(fields);
  const open = head === "{}" ? "{" : `${head.slice(0, -1)},`;
  return encoder.encode(`${open}${JSON.stringify(listKey)}:[`);
}

/**
 * Writes a JSON object whose last key holds a byte list: `fields` (written with JSON.stringify,
 * they are small) come first, then `listKey` with one number per byte.
 */
export class ByteListJsonWriter {
  private readonly head: Uint8Array;
  private buffer: Uint8Array;

  constructor(fields: Record<string, unknown>, listKey: string, expectedBytes = 0) {
    this.head = byteListHead(fields, listKey);
    this.buffer = new Uint8Array(this.head.length + expectedBytes * 4 + 2);
  }

  /**
   * Writes the call's JSON text for `pixels` and returns a view of the written bytes. The view
   * shares the writer's buffer: it is valid until the next call of `write`.
   */
  write(pixels: Uint8Array | Uint8ClampedArray): Uint8Array {
    const { out, length } = writeListStretch(pixels, this.head, true, this.buffer);
    this.buffer = out;
    return out.subarray(0, length);
  }
}
