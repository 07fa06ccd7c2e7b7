import { afterEach, describe, expect, it } from "vitest";
import { setBridge, type Bridge } from "../bridge/ipc";
import { OutputProblem } from "../core/output-path";
import { exportInPlace, prepareOutput, type OutputChoice, type OutputPlan, type Replacement } from "./output";
import { ExportError, type ExportOutcome } from "./run";

// A small disk behind the shell's file commands, with the shell's scope rule (only paths strictly
// inside the base folders) and its error texts.
type Entry = { dir: true } | { bytes: Uint8Array };
const HOME = "/home/u";
const TEMP = "/tmp";
const text = (t: string) => new TextEncoder().encode(t);
const WAV = Uint8Array.from([0x52, 0x49, 0x46, 0x46, 4, 0, 0, 0, 0x57, 0x41, 0x56, 0x45]);

class FakeDisk {
  entries = new Map<string, Entry>();
  readOnly = new Set<string>();
  asked: Replacement[] = [];
  touched: string[] = [];
  private rids = new Map<number, string>();
  private nextRid = 1;

  constructor(files: Record<string, Entry>) {
    for (const d of [HOME, `${HOME}/Videos`, `${HOME}/Downloads`, `${HOME}/Desktop`, TEMP, "/mnt", "/mnt/usb"]) this.entries.set(d, { dir: true });
    for (const [p, e] of Object.entries(files)) this.entries.set(p, e);
  }
  private admit(path: string): string {
    const inside = [HOME, TEMP].some((root) => path.startsWith(root + "/"));
    if (!inside) throw `forbidden path: ${path}`;
    this.touched.push(path);
    return path;
  }
  private parent(path: string) {
    return path.slice(0, path.lastIndexOf("/")) || "/";
  }
  private missing(action: string, path: string) {
    return `failed to ${action} ${path}: No such file or directory (os error 2)`;
  }
  answer(cmd: string, a: Record<string, unknown>, answerAsk: boolean): unknown {
    const path = typeof a.path === "string" ? a.path : "";
    switch (cmd) {
      case "plugin:path|resolve_directory":
        return { home: HOME, download: `${HOME}/Downloads`, desktop: `${HOME}/Desktop`, temp: TEMP }[a.directory as string];
      case "plugin:fs|stat": {
        const e = this.entries.get(this.admit(path));
        if (!e) throw this.missing("stat", path);
        return "dir" in e ? { isFile: false, isDirectory: true, size: 0 } : { isFile: true, isDirectory: false, size: e.bytes.length };
      }
      case "plugin:fs|exists":
        return this.entries.has(this.admit(path));
      case "plugin:fs|open": {
        this.admit(path);
        const dir = this.parent(path);
        if (a.createNew) {
          if (!this.entries.has(dir)) throw this.missing("open", path);
          if (!("dir" in this.entries.get(dir)!)) throw `failed to open ${path}: Not a directory (os error 20)`;
          if (this.readOnly.has(dir)) throw `failed to open ${path}: Read-only file system (os error 30)`;
          if (this.entries.has(path)) throw `failed to open ${path}: File exists (os error 17)`;
          this.entries.set(path, { bytes: new Uint8Array(0) });
        } else if (!this.entries.has(path)) {
          throw this.missing("open", path);
        }
        this.rids.set(this.nextRid, path);
        return this.nextRid++;
      }
      case "plugin:fs|read": {
        const e = this.entries.get(this.rids.get(a.rid as number)!) as { bytes: Uint8Array };
        return e.bytes.slice(0, a.len as number).buffer;
      }
      case "plugin:resources|close":
        this.rids.delete(a.rid as number);
        return null;
      case "plugin:fs|rename": {
        const from = this.admit(a.fromPath as string);
        const to = this.admit(a.toPath as string);
        const e = this.entries.get(from);
        if (!e) throw this.missing("rename", from);
        if (this.readOnly.has(this.parent(to))) throw `failed to rename ${from}: Read-only file system (os error 30)`;
        this.entries.delete(from);
        this.entries.set(to, e);
        return null;
      }
      case "plugin:fs|remove":
        if (!this.entries.delete(this.admit(path))) throw this.missing("remove", path);
        return null;
      case "plugin:dialog|ask":
        return answerAsk;
    }
    throw `unexpected call ${cmd}`;
  }
  /** Files under `folder`, by name. */
  list(folder: string): string[] {
    return [...this.entries.keys()].filter((p) => this.parent(p) === folder && !("dir" in this.entries.get(p)!)).map((p) => p.slice(folder.length + 1)).sort();
  }
  contents(path: string): string | null {
    const e = this.entries.get(path);
    return e && "bytes" in e ? new TextDecoder().decode(e.bytes) : null;
  }
}

function useDisk(disk: FakeDisk, answerAsk = true): void {
  const bridge: Bridge = {
    invoke: async (cmd, args = {}) => disk.answer(cmd, args, answerAsk),
    invokeJsonBytes: async () => null,
    invokeJsonChunks: async () => null,
    invokeBytes: async () => null,
    listen: async () => () => {},
  };
  setBridge(bridge);
}

afterEach(() => setBridge(null));

const NOW = new Date(2026, 11, 21, 4, 5, 6);
const choice = (over: Partial<OutputChoice>): OutputChoice => ({
  path: `${HOME}/Videos/clip.mp4`,
  format: "mp4",
  confirmed: null,
  audioPaths: [],
  now: NOW,
  token: "t0k3n",
  ...over,
});
const ask = (disk: FakeDisk, yes: boolean) => async (r: Replacement) => (disk.asked.push(r), yes);

async function problemOf(p: Promise<unknown>): Promise<OutputProblem> {
  try {
    await p;
  } catch (err) {
    if (err instanceof OutputProblem) return err;
    throw err;
  }
  throw new Error("no problem was found");
}

describe("where an export goes", () => {
  it.each([
    ["a file name", `${HOME}/Videos/clip.mp4`, `${HOME}/Videos/clip.mp4`],
    ["a folder by its trailing slash", `${HOME}/Videos/`, `${HOME}/Videos/ravlo-2026-12-21-040506.mp4`],
    ["an existing folder", `${HOME}/Videos`, `${HOME}/Videos/ravlo-2026-12-21-040506.mp4`],
    ["the home folder itself, never looked at", HOME, `${HOME}/ravlo-2026-12-21-040506.mp4`],
    ["the temporary folder with spaces around", `  ${TEMP}/  `, `${TEMP}/ravlo-2026-12-21-040506.mp4`],
  ])("%s", async (_, path, target) => {
    const disk = new FakeDisk({});
    useDisk(disk);
    const plan = await prepareOutput(choice({ path }), ask(disk, true));
    expect(plan).toEqual({ target, partial: target.replace(/\.mp4$/, ".partial-t0k3n.mp4") });
    expect(disk.contents(plan!.partial)).toBe(""); // reserved, empty
    expect(disk.asked).toEqual([]);
    expect(disk.touched).not.toContain(HOME);
    expect(disk.touched).not.toContain(TEMP);
  });

  it.each([
    ["clip.mp4", {}, /"clip\.mp4" is not a full path/],
    ["Videos/clip.mp4", {}, /"Videos\/clip\.mp4" is not a full path/],
    ["~/clip.mp4", {}, /not a full path/],
    [`${HOME}/Videos/../clip.mp4`, {}, /The path "\/home\/u\/Videos\/\.\.\/clip\.mp4" contains "\.\."/],
    [`${HOME}/Videos/clip.mov`, {}, /"clip\.mov" ends in "\.mov", but the chosen format MP4 \(H\.264\) is saved as "\.mp4"/],
    [`${HOME}/Videos/clip`, {}, /"clip" has no extension/],
    [`${HOME}/Films/clip.mp4`, {}, /The folder "\/home\/u\/Films" does not exist/],
    [`${HOME}/Films/`, {}, /The folder "\/home\/u\/Films" does not exist/],
    [`${HOME}/notes.txt/clip.mp4`, { [`${HOME}/notes.txt`]: { bytes: text("x") } }, /"\/home\/u\/notes\.txt" is not a folder/],
    [`${HOME}/ro/clip.mp4`, { [`${HOME}/ro`]: { dir: true } }, /The folder "\/home\/u\/ro" is on a read-only disk/],
    ["/mnt/usb/clip.mp4", {}, /only inside your home, Downloads, Desktop or temporary folder, and "\/mnt\/usb\/clip\.mp4" is outside them/],
    ["/mnt/usb", {}, /and "\/mnt\/usb" is outside them/],
  ] as const)("refuses %s with a message that names it", async (path, files, message) => {
    const disk = new FakeDisk({ ...files });
    disk.readOnly.add(`${HOME}/ro`);
    useDisk(disk);
    const problem = await problemOf(prepareOutput(choice({ path }), ask(disk, true)));
    expect(problem.message).toMatch(message);
    expect(problem.title).not.toBe("Export failed");
    expect(disk.list(`${HOME}/Videos`)).toEqual([]); // nothing reserved
  });

  it.each([
    ["asks, and keeps the file when the user says no", false, null, 1, null],
    ["asks, and reserves the partial file when the user agrees", true, null, 1, "clip.partial-t0k3n.mp4"],
    ["does not ask again for a replacement agreed in the save dialog", false, `${HOME}/Videos/clip.mp4`, 0, "clip.partial-t0k3n.mp4"],
  ])("an existing file: %s", async (_, yes, confirmed, asks, partial) => {
    const disk = new FakeDisk({ [`${HOME}/Videos/clip.mp4`]: { bytes: text("the user's video") } });
    useDisk(disk);
    const plan = await prepareOutput(choice({ confirmed }), ask(disk, yes));
    expect(disk.asked).toHaveLength(asks);
    if (asks) expect(disk.asked[0]).toEqual({ target: `${HOME}/Videos/clip.mp4`, name: "clip.mp4", folder: `${HOME}/Videos` });
    expect(plan?.partial ?? null).toBe(partial ? `${HOME}/Videos/${partial}` : null);
    expect(disk.contents(`${HOME}/Videos/clip.mp4`)).toBe("the user's video");
  });

  it.each([
    ["a WAV file", { bytes: WAV }, null],
    ["binary data of no known kind, left to the encoder", { bytes: Uint8Array.from([0, 1, 2, 250, 251]) }, null],
    ["a file:// address", { bytes: WAV }, null, "file:///home/u/a%20b.wav"],
    ["a file outside the page's reach, left to the encoder", null, null, "/usr/share/sounds/a.wav"],
    ["a missing file", null, /The audio file "\/home\/u\/a b\.wav" does not exist/],
    ["a folder", { dir: true }, /"\/home\/u\/a b\.wav" is a folder, not a sound file/],
    ["an empty file", { bytes: new Uint8Array(0) }, /"\/home\/u\/a b\.wav" is empty/],
    ["a text file", { bytes: text("shopping list\nmilk\n") }, /"\/home\/u\/a b\.wav" is a text file, not sound/],
    ["a relative path", { bytes: WAV }, /The audio track "a b\.wav" is not a full path/, "a b.wav"],
    ["reached through \"..\"", { bytes: WAV }, /The path "\/home\/u\/x\/\.\.\/a b\.wav" contains "\.\."/, `${HOME}/x/../a b.wav`],
  ] as const)("an audio track that is %s", async (_, entry, message, path: string = `${HOME}/a b.wav`) => {
    const disk = new FakeDisk(entry ? { [`${HOME}/a b.wav`]: entry } : {});
    useDisk(disk);
    const run = prepareOutput(choice({ audioPaths: [path] }), ask(disk, true));
    if (message === null) {
      expect((await run)?.target).toBe(`${HOME}/Videos/clip.mp4`);
      return;
    }
    const problem = await problemOf(run);
    expect(problem.message).toMatch(message);
    expect(problem.title).toBe("An audio track cannot be used");
    expect(disk.list(`${HOME}/Videos`)).toEqual([]);
  });
});

describe("writing through the partial file", () => {
  const plan: OutputPlan = { target: `${HOME}/Videos/clip.mp4`, partial: `${HOME}/Videos/clip.partial-t0k3n.mp4` };
  const original = () => ({ [plan.target]: { bytes: text("the user's video") }, [plan.partial]: { bytes: new Uint8Array(0) } });

  it.each([
    ["a finished export replaces the file", { kind: "done" } as ExportOutcome, "the new video", ["clip.mp4"]],
    ["a cancelled export leaves the file as it was", { kind: "cancelled" } as ExportOutcome, "the user's video", ["clip.mp4"]],
    ["a failed export leaves the file as it was", new ExportError("ffmpeg exited with status: exit status: 1"), "the user's video", ["clip.mp4"]],
  ])("%s, and no partial file", async (_, ends, kept, files) => {
    const disk = new FakeDisk(original());
    useDisk(disk);
    const run = async (path: string) => {
      expect(path).toBe(plan.partial);
      disk.entries.set(path, { bytes: text("the new video") });
      if (ends instanceof ExportError) throw ends;
      return ends;
    };
    const placed = exportInPlace(plan, run);
    if (ends instanceof ExportError) {
      await expect(placed).rejects.toMatchObject({ details: ends.details, leftover: null });
    } else {
      expect(await placed).toEqual(ends.kind === "done" ? { kind: "done" } : { kind: "cancelled", leftover: null });
    }
    expect(disk.contents(plan.target)).toBe(kept);
    expect(disk.list(`${HOME}/Videos`)).toEqual(files);
  });

  it("keeps a finished video under its partial name when it cannot be renamed, and says where it is", async () => {
    const disk = new FakeDisk(original());
    disk.readOnly.add(`${HOME}/Videos`);
    useDisk(disk);
    const problem = await problemOf(exportInPlace(plan, async () => ({ kind: "done" })));
    expect(problem.message).toMatch(/saved as "clip\.partial-t0k3n\.mp4" in "\/home\/u\/Videos", but it could not be renamed to "clip\.mp4"/);
    expect(disk.list(`${HOME}/Videos`)).toEqual(["clip.mp4", "clip.partial-t0k3n.mp4"]);
    expect(disk.contents(plan.target)).toBe("the user's video");
  });
});
