import { describe, expect, it } from "vitest";
import { friendlyError } from "./errors";
import { fsFailure, isAbsolutePath, looksLikeSound, looksLikeText, partialPathFor } from "./output-path";

const bytes = (...b: (number | string)[]) =>
  Uint8Array.from(b.flatMap((x) => (typeof x === "string" ? [...x].map((c) => c.charCodeAt(0)) : [x])));

describe("output paths", () => {
  it.each([
    ["/home/u/clip.mp4", "/home/u/clip.partial-ab12.mp4"],
    ["/home/u/my.clip.webm", "/home/u/my.clip.partial-ab12.webm"],
    ["/home/u.v/clip", "/home/u.v/clip.partial-ab12"],
    ["/clip.gif", "/clip.partial-ab12.gif"],
  ])("writes %s first as %s", (target, partial) => {
    expect(partialPathFor(target, "ab12")).toBe(partial);
  });

  it.each([
    ["/x", true],
    ["C:\\Users\\u\\clip.mp4", true],
    ["clip.mp4", false],
    ["./clip.mp4", false],
    ["~/clip.mp4", false],
    ["", false],
  ])("%s is absolute: %s", (path, absolute) => {
    expect(isAbsolutePath(path)).toBe(absolute);
  });

  it.each([
    ["failed to open /a/b: No such file or directory (os error 2)", "missing"],
    ["failed to open /a/b: Permission denied (os error 13)", "denied"],
    ["failed to open /a/b: Read-only file system (os error 30)", "read-only"],
    ["failed to open /a/b/c: Not a directory (os error 20)", "not-folder"],
    ["forbidden path: /mnt/b", "outside"],
    ["failed to open /a/b: No space left on device (os error 28)", "full"],
    ["something else", "other"],
  ])("%s is %s", (text, kind) => {
    expect(fsFailure(text)).toBe(kind);
  });
});

describe("telling sound from text", () => {
  it.each([
    ["WAV", bytes("RIFF", 1, 0, 0, 0, "WAVE"), true, false],
    ["MP3 with a tag", bytes("ID3", 4, 0, 0), true, false],
    ["MP3 frame", bytes(0xff, 0xfb, 0x90, 0x64), true, false],
    ["AAC in ADTS", bytes(0xff, 0xf1, 0x50, 0x80), true, false],
    ["M4A", bytes(0, 0, 0, 0x20, "ftypM4A "), true, false],
    ["Ogg", bytes("OggS", 0, 2), true, false],
    ["FLAC", bytes("fLaC", 0, 0, 0, 0x22), true, false],
    ["plain text", bytes("Hello, world.\nSecond line\r\n\ttab"), false, true],
    ["UTF-8 text", new TextEncoder().encode("Grüße — ça va ?\n"), false, true],
    ["binary", bytes(0, 1, 2, 3, 250), false, false],
    ["Latin-1 bytes", bytes("caf", 0xe9, " au lait, des caf", 0xe9, "s"), false, false],
  ])("%s", (_, head, sound, textual) => {
    expect(looksLikeSound(head)).toBe(sound);
    expect(looksLikeText(head)).toBe(textual);
  });
});

describe("encoder failures", () => {
  it("explains ffmpeg's reason when an audio track is no sound", () => {
    const details = "Failed to write to ffmpeg stdin: Broken pipe (os error 32); /tmp/a.txt: Invalid data found when processing input";
    expect(friendlyError(details).message).toMatch(/audio track may not be a sound file/);
  });
});
