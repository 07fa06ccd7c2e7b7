// Back-end error texts are exact but technical; the user sees a plain sentence and can open the
// original under "details".
export interface FriendlyError {
  /** What failed, as the heading of the message. */
  title: string;
  message: string;
  details: string;
}

const RULES: readonly [RegExp, string][] = [
  [/plugin:dialog\|\S* is not available/i, "The file dialog is not available here. Type the path into the field instead."],
  [/ffmpeg binary not found|Failed to get exe/i, "The video encoder (ffmpeg) could not be found. Reinstalling Ravlo should fix this."],
  [/Failed to spawn ffmpeg/i, "The video encoder could not be started."],
  [/Permission denied|Read-only file system|not writable/i, "Ravlo cannot write to the chosen folder. Pick another place to save the video."],
  [/No such file or directory/i, "A file or folder that the export needs does not exist. Check the output folder and the audio files."],
  [/No space left/i, "The disk is full. Free some space or save the video elsewhere."],
  [/Invalid data found/i, "The video encoder could not read one of its inputs: an audio track may not be a sound file."],
  [/not allowed|forbidden|outside the allowed/i, "Ravlo is not allowed to use that location. Save the video in your home, Downloads or Desktop folder."],
  [/Invalid frame data size/i, "A frame had the wrong size. This is a bug in Ravlo; please try again."],
  [/Failed to send frame to worker thread|Failed to write to ffmpeg stdin/i, "The video encoder stopped while receiving frames. The output folder may not be writable, or the settings are not supported."],
  [/ffmpeg exited with status/i, "The video encoder stopped with an error. The output folder may not be writable, or the settings are not supported."],
  [/Encoder not found|Encoder closed/i, "The export was interrupted. Please start it again."],
  [/Failed to read frames dir|No frames found/i, "The rendered frames could not be read back for encoding."],
];

export function friendlyError(details: string, title = "Export failed"): FriendlyError {
  for (const [pattern, message] of RULES) {
    if (pattern.test(details)) return { title, message, details };
  }
  return { title, message: "The export failed.", details };
}
