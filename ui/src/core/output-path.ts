// Where an export goes, decided before anything is rendered: the path's form, the name's
// extension, the partial file beside the target, and plain words for what the file system says.
import { FORMAT_LABELS, directoryOf, fileNameOf, joinPath, type VideoFormat } from "./export-settings";

export function isAbsolutePath(path: string): boolean {
  return path.startsWith("/") || /^[A-Za-z]:[\\/]/.test(path) || path.startsWith("\\\\");
}

/** A ".." step leads elsewhere after a symbolic link than it reads, so such paths are refused. */
export function hasParentStep(path: string): boolean {
  return path.split(/[\\/]/).includes("..");
}

/** A text that ends in a separator names a folder whatever is on disk. */
export function endsWithSeparator(path: string): boolean {
  return path.length > 1 && (path.endsWith("/") || path.endsWith("\\"));
}

export function withoutTrailingSeparators(path: string): string {
  let end = path.length;
  while (end > 1 && (path[end - 1] === "/" || path[end - 1] === "\\")) end--;
  return path.slice(0, end);
}

/** The extension of a file name in lower case, without the dot; "" when there is none. */
export function extensionOf(path: string): string {
  const name = fileNameOf(path);
  const dot = name.lastIndexOf(".");
  return dot > 0 ? name.slice(dot + 1).toLowerCase() : "";
}

/**
 * The name the export is written under until it has succeeded: beside the target, so the final
 * rename stays on one file system, and with the same extension, which tells ffmpeg the container.
 */
export function partialPathFor(target: string, token: string): string {
  const name = fileNameOf(target);
  const dot = name.lastIndexOf(".");
  const stem = dot > 0 ? name.slice(0, dot) : name;
  const ext = dot > 0 ? name.slice(dot) : "";
  return joinPath(directoryOf(target), `${stem}.partial-${token}${ext}`);
}

/** Why a path cannot be used, in words for the user, with a title that says what failed. */
export class OutputProblem extends Error {
  constructor(
    readonly title: string,
    message: string,
    readonly details = "",
  ) {
    super(message);
  }
}

export const SAVE_TITLE = "Cannot save the video there";
export const NAME_TITLE = "The file name does not fit the format";
export const AUDIO_TITLE = "An audio track cannot be used";

export function relativeOutput(path: string): OutputProblem {
  return new OutputProblem(
    SAVE_TITLE,
    `"${path}" is not a full path. Type the whole path of the video, starting with "/" (for example /home/you/Videos/clip.mp4), or choose the place with Browse.`,
  );
}

export function parentStep(path: string, title = SAVE_TITLE): OutputProblem {
  return new OutputProblem(title, `The path "${path}" contains "..". Type it without "..", naming each folder on the way.`);
}

export function wrongExtension(path: string, format: VideoFormat): OutputProblem {
  const ext = extensionOf(path);
  const has = ext ? `ends in ".${ext}"` : "has no extension";
  return new OutputProblem(
    NAME_TITLE,
    `The file name "${fileNameOf(path)}" ${has}, but the chosen format ${FORMAT_LABELS[format]} is saved as ".${format}". Change the name or the format.`,
  );
}

export function hasFormatExtension(path: string, format: VideoFormat): boolean {
  return extensionOf(path) === format;
}

export type FsFailure = "missing" | "denied" | "read-only" | "not-folder" | "outside" | "full" | "exists" | "other";

/** Sorts a file-system error text of the shell by its cause. */
export function fsFailure(text: string): FsFailure {
  if (/^forbidden path/i.test(text)) return "outside";
  const code = /\(os error (\d+)\)/.exec(text)?.[1];
  switch (code) {
    case "2":
      return "missing";
    case "1":
    case "13":
      return "denied";
    case "30":
      return "read-only";
    case "20":
      return "not-folder";
    case "28":
      return "full";
    case "17":
      return "exists";
    default:
      return "other";
  }
}

const AREAS = "your home, Downloads, Desktop or temporary folder";

/** A folder that the export cannot write into, named in the message. */
export function folderProblem(folder: string, errorText: string): OutputProblem {
  const say = (message: string) => new OutputProblem(SAVE_TITLE, message, errorText);
  switch (fsFailure(errorText)) {
    case "missing":
      return say(`The folder "${folder}" does not exist. Create it, or choose another folder.`);
    case "denied":
      return say(`Ravlo may not write into the folder "${folder}". Choose a folder you can write to.`);
    case "read-only":
      return say(`The folder "${folder}" is on a read-only disk. Choose another folder.`);
    case "not-folder":
      return say(`"${folder}" is not a folder. Check the path of the video.`);
    case "outside":
      return say(`Ravlo can save videos only inside ${AREAS}, and "${folder}" is outside them. Choose a folder inside one of them.`);
    case "full":
      return say(`The disk that holds "${folder}" is full. Free some space or choose another folder.`);
    case "exists":
    case "other":
      return say(`Ravlo cannot write into the folder "${folder}".`);
  }
}

/** The start of a sound file in one of the containers ffmpeg reads, by its first bytes. */
export function looksLikeSound(head: Uint8Array): boolean {
  const ascii = (at: number, text: string) => [...text].every((c, i) => head[at + i] === c.charCodeAt(0));
  if (["RIFF", "ID3", "OggS", "fLaC", "FORM", "caff", "#!AMR", "wvpk", "MAC ", ".snd", "DSD "].some((m) => ascii(0, m))) return true;
  if (ascii(4, "ftyp")) return true; // MP4 family: m4a, aac in mp4, alac
  const b0 = head[0] ?? 0;
  const b1 = head[1] ?? 0;
  if (b0 === 0xff && (b1 & 0xe0) === 0xe0) return true; // MPEG audio or ADTS frame sync
  if (b0 === 0x0b && b1 === 0x77) return true; // AC-3
  if (b0 === 0x1a && b1 === 0x45 && head[2] === 0xdf && head[3] === 0xa3) return true; // Matroska, WebM
  if (b0 === 0x30 && b1 === 0x26 && head[2] === 0xb2 && head[3] === 0x75) return true; // ASF, WMA
  return false;
}

/** Text, not sound: valid UTF-8 with no control bytes but tabs, line and page breaks. */
export function looksLikeText(head: Uint8Array): boolean {
  if (head.length === 0) return false;
  for (const b of head) {
    if (b < 0x20 && b !== 0x09 && b !== 0x0a && b !== 0x0c && b !== 0x0d) return false;
    if (b === 0x7f) return false;
  }
  try {
    // A character cut at the end of the sample is no reason to call it binary.
    new TextDecoder("utf-8", { fatal: true }).decode(head.subarray(0, Math.max(0, head.length - 3)));
    return true;
  } catch {
    return false;
  }
}
