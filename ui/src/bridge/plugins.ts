// Thin adapter over the shell's plug-in commands: every argument and answer shape the composer
// relies on is written here, so a change of a plug-in's shape touches this file only.
import { ByteListJsonWriter } from "../core/frame-json";
import { invoke, invokeJsonBytes } from "./ipc";

export interface FileFilter {
  name: string;
  extensions: string[];
}

function firstPath(answer: unknown): string | null {
  if (typeof answer === "string") return answer.length > 0 ? answer : null;
  if (Array.isArray(answer)) return answer.length > 0 ? firstPath(answer[0]) : null;
  if (answer && typeof answer === "object" && "path" in answer) return firstPath((answer as { path: unknown }).path);
  return null;
}

/** Asks for one file to open; null when the user cancels. */
export async function openFileDialog(title: string, filters: FileFilter[]): Promise<string | null> {
  return firstPath(await invoke("plugin:dialog|open", { title, filters, multiple: false, directory: false }));
}

/** Asks where to save; null when the user cancels. */
export async function saveFileDialog(title: string, defaultPath: string, filters: FileFilter[]): Promise<string | null> {
  return firstPath(await invoke("plugin:dialog|save", { title, defaultPath, filters }));
}

export async function platform(): Promise<string> {
  const answer = await invoke("plugin:os|platform");
  return typeof answer === "string" ? answer : "";
}

export type BaseDirectory = "download" | "temp" | "home" | "desktop";

export async function resolveDirectory(directory: BaseDirectory): Promise<string> {
  const answer = await invoke("plugin:path|resolve_directory", { directory });
  if (typeof answer !== "string" || answer.length === 0) throw new Error(`No ${directory} directory`);
  return answer;
}

export async function makeDirectory(path: string): Promise<void> {
  await invoke("plugin:fs|mkdir", { path, recursive: true });
}

/** Writes a file; the bytes travel as the JSON byte list, written without an intermediate array. */
export async function writeFile(path: string, data: Uint8Array): Promise<void> {
  const writer = new ByteListJsonWriter({ path }, "data", data.length);
  await invokeJsonBytes("plugin:fs|write_file", writer.write(data));
}

export async function readFile(path: string): Promise<Uint8Array> {
  const answer = await invoke("plugin:fs|read_file", { path });
  if (answer instanceof ArrayBuffer) return new Uint8Array(answer);
  if (ArrayBuffer.isView(answer)) return new Uint8Array(answer.buffer, answer.byteOffset, answer.byteLength);
  if (Array.isArray(answer)) return Uint8Array.from(answer as number[]);
  throw new Error("The file could not be read");
}

/** The size of a file in bytes, or null when it cannot be told. */
export async function fileSize(path: string): Promise<number | null> {
  try {
    const answer = (await invoke("plugin:fs|stat", { path })) as { size?: unknown } | null;
    return answer && typeof answer.size === "number" ? answer.size : null;
  } catch {
    return null;
  }
}

export interface FileInfo {
  isFile: boolean;
  isDirectory: boolean;
  size: number;
}

/** What is at `path`; rejects with the shell's text when nothing is there or it may not look. */
export async function fileInfo(path: string): Promise<FileInfo> {
  const answer = (await invoke("plugin:fs|stat", { path })) as Partial<FileInfo> | null;
  return { isFile: answer?.isFile === true, isDirectory: answer?.isDirectory === true, size: Number(answer?.size ?? 0) };
}

/** True when something (even a dangling link) has that name. */
export async function pathExists(path: string): Promise<boolean> {
  return (await invoke("plugin:fs|exists", { path })) === true;
}

/** Creates an empty file that must not exist yet. */
export async function createNewFile(path: string): Promise<void> {
  const rid = await invoke("plugin:fs|open", { path, write: true, createNew: true });
  await invoke("plugin:resources|close", { rid });
}

/** The first `length` bytes of a file (fewer when it is shorter). */
export async function readHead(path: string, length: number): Promise<Uint8Array> {
  const rid = await invoke("plugin:fs|open", { path, read: true });
  try {
    const answer = await invoke("plugin:fs|read", { rid, len: length });
    if (answer instanceof ArrayBuffer) return new Uint8Array(answer);
    if (ArrayBuffer.isView(answer)) return new Uint8Array(answer.buffer, answer.byteOffset, answer.byteLength);
    if (Array.isArray(answer)) return Uint8Array.from(answer as number[]);
    return new Uint8Array(0);
  } finally {
    await invoke("plugin:resources|close", { rid }).catch(() => {});
  }
}

/** Moves a file to a new name, replacing what had that name. */
export async function renameFile(fromPath: string, toPath: string): Promise<void> {
  await invoke("plugin:fs|rename", { fromPath, toPath });
}

export async function removeFile(path: string): Promise<void> {
  await invoke("plugin:fs|remove", { path });
}

export interface Question {
  title: string;
  message: string;
  yesLabel: string;
  noLabel: string;
}

/** Asks a yes-or-no question in a native dialog; true only for yes. */
export async function askDialog(q: Question): Promise<boolean> {
  return (await invoke("plugin:dialog|ask", { ...q, kind: "warning" })) === true;
}

/** Runs one of the granted programs by its rule name. */
export async function execute(program: string, args: string[]): Promise<unknown> {
  return invoke("plugin:shell|execute", { program, args });
}
