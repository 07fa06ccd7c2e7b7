import { describe, expect, it } from "vitest";
import { friendlyError } from "./errors";
import {
  defaultFileName,
  directoryOf,
  frameFileName,
  joinPath,
  parseCustomSize,
  revealCommand,
  useHardware,
  withExtension,
} from "./export-settings";

describe("export settings", () => {
  it.each([
    ["1280", "720", { width: 1280, height: 720 }],
    ["1281", "721", { width: 1282, height: 722 }], // H.264 needs even sizes
    ["15", "720", null],
    ["8000", "720", null],
    ["abc", "720", null],
    ["", "", null],
  ])("custom size %s x %s", (w, h, want) => {
    expect(parseCustomSize(w, h)).toEqual(want);
  });

  it.each([
    ["macos", true],
    ["linux", false],
    ["windows", false],
    ["", false],
  ])("hardware encoding on %s: %s", (p, hw) => {
    expect(useHardware(p)).toBe(hw);
  });

  it.each([
    ["macos", { program: "open", args: ["-R", "/Users/a/v.mp4"] }],
    ["linux", { program: "xdg-open", args: ["/Users/a"] }],
    ["windows", { program: "explorer", args: ["/select,/Users/a/v.mp4"] }],
  ])("shows the file in its folder on %s", (p, want) => {
    expect(revealCommand(p, "/Users/a/v.mp4")).toEqual(want);
  });

  it("names files and paths", () => {
    expect(defaultFileName("webm", new Date(2026, 11, 21, 4, 5, 6))).toBe("ravlo-2026-12-21-040506.webm");
    expect(joinPath("/home/u/Downloads", "a.mp4")).toBe("/home/u/Downloads/a.mp4");
    expect(joinPath("/home/u/Downloads/", "a.mp4")).toBe("/home/u/Downloads/a.mp4");
    expect(joinPath("C:\\Users\\u", "a.mp4")).toBe("C:\\Users\\u\\a.mp4");
    expect(directoryOf("/a.mp4")).toBe("/");
    expect(frameFileName(7)).toBe("frame_00007.png");
  });

  it.each([
    ["/x/clip", "mp4", "/x/clip.mp4"],
    ["/x/clip.mp4", "mp4", "/x/clip.mp4"],
    ["/x/clip.MP4", "mp4", "/x/clip.MP4"],
    ["/x/clip.mov", "gif", "/x/clip.gif"],
    ["/x/clip.WEBM", "mp4", "/x/clip.mp4"],
    ["/x/clip.final", "mov", "/x/clip.final.mov"],
    ["/x.y/clip", "webm", "/x.y/clip.webm"],
  ] as const)("output path %s as %s is %s", (path, format, want) => {
    expect(withExtension(path, format)).toBe(want);
  });

  it.each([
    ["ffmpeg exited with status: exit status: 1 (/ro/x.mp4: Permission denied) (log: /tmp/ravlo_ffmpeg.log)", /cannot write/],
    ["Failed to send frame to worker thread: broken (log: /tmp/ravlo_ffmpeg.log)", /stopped while receiving/],
    ["ffmpeg binary not found or not runnable", /could not be found/],
    ["plugin:fs|write_file not allowed. Command not found or not granted", /not allowed/],
    ["plugin:dialog|save is not available in this shell", /Type the path/],
    ["something new", /^The export failed\.$/],
  ])("explains %s in plain words and keeps the text", (details, pattern) => {
    const e = friendlyError(details);
    expect(e.message).toMatch(pattern);
    expect(e.details).toBe(details);
  });
});
