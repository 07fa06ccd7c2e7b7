// The export's file on disk: checked before anything is rendered, written under a partial name
// beside the target, and renamed into place only when the export has succeeded. A file the user
// already has is replaced only after they agreed to it, and only by a finished video.
import { errorText } from "../bridge/ipc";
import {
  createNewFile,
  fileInfo,
  pathExists,
  readHead,
  removeFile,
  renameFile,
  resolveDirectory,
  type BaseDirectory,
} from "../bridge/plugins";
import { defaultFileName, directoryOf, fileNameOf, joinPath, type VideoFormat } from "../core/export-settings";
import {
  AUDIO_TITLE,
  OutputProblem,
  endsWithSeparator,
  folderProblem,
  fsFailure,
  hasFormatExtension,
  hasParentStep,
  isAbsolutePath,
  looksLikeSound,
  looksLikeText,
  parentStep,
  partialPathFor,
  relativeOutput,
  withoutTrailingSeparators,
  wrongExtension,
} from "../core/output-path";
import { ExportError, type ExportOutcome } from "./run";

export interface OutputChoice {
  /** As typed into "Save to", or as the save dialog answered. */
  path: string;
  format: VideoFormat;
  /** A path whose replacement the user already agreed to in the save dialog. */
  confirmed: string | null;
  audioPaths: string[];
  now: Date;
  /** Makes the partial name unique. */
  token: string;
}

export interface OutputPlan {
  target: string;
  partial: string;
}

export interface Replacement {
  target: string;
  name: string;
  folder: string;
}

const BASES: BaseDirectory[] = ["home", "download", "desktop", "temp"];

// The page's file scope reaches only below these folders, never the folders themselves, so they
// are recognised by name rather than looked at.
async function baseDirectories(): Promise<string[]> {
  const found = await Promise.all(BASES.map((b) => resolveDirectory(b).catch(() => "")));
  return found.filter((d) => d.length > 0).map(withoutTrailingSeparators);
}

async function namesFolder(path: string): Promise<boolean> {
  if (endsWithSeparator(path)) return true;
  if ((await baseDirectories()).includes(withoutTrailingSeparators(path))) return true;
  try {
    return (await fileInfo(path)).isDirectory;
  } catch (err) {
    const text = errorText(err);
    if (fsFailure(text) === "outside") throw folderProblem(path, text);
    return false; // nothing there yet: a file name
  }
}

function audioProblem(path: string, why: string, details = ""): OutputProblem {
  return new OutputProblem(AUDIO_TITLE, `The audio file "${path}" ${why}`, details);
}

/** Checks that an audio track names a file that can be read as sound. */
export async function checkAudioFile(track: string): Promise<void> {
  let path = track.trim();
  if (path.startsWith("file://")) {
    try {
      path = decodeURIComponent(path.slice("file://".length));
    } catch {
      path = path.slice("file://".length);
    }
  }
  if (!isAbsolutePath(path)) {
    throw new OutputProblem(AUDIO_TITLE, `The audio track "${track}" is not a full path. Choose the file with Add, or type its whole path starting with "/".`);
  }
  if (hasParentStep(path)) throw parentStep(path, AUDIO_TITLE);
  const unreadable = (text: string) => {
    switch (fsFailure(text)) {
      case "missing":
        return audioProblem(path, "does not exist.", text);
      case "denied":
        return audioProblem(path, "may not be read by Ravlo.", text);
      default:
        return audioProblem(path, "cannot be read.", text);
    }
  };
  let head: Uint8Array;
  try {
    const info = await fileInfo(path);
    if (info.isDirectory) throw audioProblem(path, "is a folder, not a sound file.");
    if (!info.isFile) throw audioProblem(path, "is not a regular file.");
    if (info.size === 0) throw audioProblem(path, "is empty.");
    head = await readHead(path, 512);
  } catch (err) {
    if (err instanceof OutputProblem) throw err;
    const text = errorText(err);
    // Outside the page's reach the encoder still reads the file, and says why if it cannot.
    if (fsFailure(text) === "outside") return;
    throw unreadable(text);
  }
  if (!looksLikeSound(head) && looksLikeText(head)) throw audioProblem(path, "is a text file, not sound.");
}

/**
 * Decides where the export goes and reserves its partial file; null when the user chose to keep
 * an existing file. Throws an OutputProblem that names the file or folder when it cannot be used.
 */
export async function prepareOutput(choice: OutputChoice, ask: (r: Replacement) => Promise<boolean>): Promise<OutputPlan | null> {
  let target = choice.path.trim();
  if (!isAbsolutePath(target)) throw relativeOutput(target);
  if (hasParentStep(target)) throw parentStep(target);
  if (await namesFolder(target)) target = joinPath(withoutTrailingSeparators(target), defaultFileName(choice.format, choice.now));
  if (!hasFormatExtension(target, choice.format)) throw wrongExtension(target, choice.format);
  for (const audio of choice.audioPaths) await checkAudioFile(audio);

  const folder = directoryOf(target);
  let exists: boolean;
  try {
    exists = await pathExists(target);
  } catch (err) {
    throw folderProblem(folder, errorText(err));
  }
  if (exists && target !== choice.confirmed) {
    let yes = false;
    try {
      yes = await ask({ target, name: fileNameOf(target), folder });
    } catch (err) {
      throw new OutputProblem(
        "Could not ask before replacing a file",
        `"${fileNameOf(target)}" already exists in "${folder}", and Ravlo could not ask whether to replace it. Choose another name.`,
        errorText(err),
      );
    }
    if (!yes) return null;
  }
  // Creating the partial file is the test that the folder exists and can be written to.
  const partial = partialPathFor(target, choice.token);
  try {
    await createNewFile(partial);
  } catch (err) {
    throw folderProblem(folder, errorText(err));
  }
  return { target, partial };
}

export type PlacedOutcome = { kind: "done" } | { kind: "cancelled"; leftover: string | null };

/** Removes the partial file; gives its path when it could not be removed. */
async function dropPartial(plan: OutputPlan): Promise<string | null> {
  try {
    await removeFile(plan.partial);
    return null;
  } catch (err) {
    return fsFailure(errorText(err)) === "missing" ? null : plan.partial;
  }
}

/**
 * Runs the export into the partial file, then renames it over the target; a cancel or a failure
 * removes the partial file and leaves the target as it was.
 */
export async function exportInPlace(plan: OutputPlan, run: (path: string) => Promise<ExportOutcome>): Promise<PlacedOutcome> {
  let outcome: ExportOutcome;
  try {
    outcome = await run(plan.partial);
  } catch (err) {
    const leftover = await dropPartial(plan);
    if (err instanceof ExportError) throw new ExportError(err.details, leftover);
    throw new ExportError(errorText(err), leftover);
  }
  if (outcome.kind === "cancelled") return { kind: "cancelled", leftover: await dropPartial(plan) };
  try {
    await renameFile(plan.partial, plan.target);
  } catch (err) {
    // The video is whole: it stays under the partial name rather than being thrown away.
    throw new OutputProblem(
      "The video could not be put in place",
      `The video was saved as "${fileNameOf(plan.partial)}" in "${directoryOf(plan.target)}", but it could not be renamed to "${fileNameOf(plan.target)}".`,
      errorText(err),
    );
  }
  return { kind: "done" };
}
