// Writes one stretch of a frame's JSON text off the page's thread; the buffers travel both ways
// without copies.
import { writeListStretch } from "../core/frame-json";

export interface StretchJob {
  pixels: ArrayBuffer;
  head: Uint8Array | null;
  last: boolean;
  out: ArrayBuffer | null;
}

export interface StretchDone {
  out: ArrayBuffer;
  length: number;
}

const scope = self as unknown as {
  onmessage: ((event: MessageEvent<StretchJob>) => void) | null;
  postMessage(message: StretchDone, transfer: Transferable[]): void;
};

scope.onmessage = (event) => {
  const { pixels, head, last, out } = event.data;
  const written = writeListStretch(new Uint8Array(pixels), head, last, out ? new Uint8Array(out) : null);
  const buffer = written.out.buffer as ArrayBuffer;
  scope.postMessage({ out: buffer, length: written.length }, [buffer]);
};
