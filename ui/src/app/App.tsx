import { useCallback, useEffect, useMemo, useRef, useState } from "preact/hooks";
import { errorText, hasBridge, listen, type Unlisten } from "../bridge/ipc";
import { askDialog, execute, openFileDialog } from "../bridge/plugins";
import { BACKGROUNDS, LOGO_URL, type DeviceFrame } from "../core/catalog";
import { friendlyError, type FriendlyError } from "../core/errors";
import { LOW_MEMORY_PIXELS, SIZE_PRESETS, directoryOf, fileNameOf, parseCustomSize, revealCommand, supportsAudio } from "../core/export-settings";
import { fitSize, type Size } from "../core/layout";
import { DEFAULT_MOVE_FROM, DEFAULT_MOVE_TO, type Animation } from "../core/presets";
import { formatBytes, formatDuration } from "../core/progress";
import { advance, clampDuration, formatClock } from "../core/timeline";
import { OutputProblem } from "../core/output-path";
import { prepareOutput, type Replacement } from "../export/output";
import { CancelToken, ExportError } from "../export/run";
import { RenderCache, renderScene, type BackgroundChoice, type Scene } from "../render/scene";
import { chooseOutputPath, currentPlatform, runExport, type ExportProgress, type ExportResult } from "./export-controller";
import {
  AUDIO_EXTENSIONS,
  IMAGE_EXTENSIONS,
  VIDEO_EXTENSIONS,
  contentFromFile,
  contentFromPath,
  contentTime,
  kindOf,
  loadImage,
  releaseContent,
  seekVideo,
  type LoadedContent,
} from "./media";
import {
  AnimationPanel,
  BackgroundPicker,
  ContentPicker,
  DevicePicker,
  ExportButton,
  ExportPanel,
  type BackgroundSetting,
  type ExportSettings,
} from "./panels";

interface ShownError extends FriendlyError {
  /** A partial file that could not be removed. */
  leftover?: string | null;
}

type ExportState =
  | { kind: "idle" }
  | { kind: "running"; progress: ExportProgress | null }
  | { kind: "done"; result: ExportResult }
  | { kind: "cancelled"; leftover: string | null }
  | { kind: "error"; error: ShownError };

const PHASE_LABELS = {
  starting: "Starting the encoder",
  rendering: "Rendering frames",
  encoding: "Encoding",
  finishing: "Finishing…",
  cleaning: "Removing temporary files",
} as const;

function shownError(err: unknown): ShownError {
  if (err instanceof OutputProblem) return { title: err.title, message: err.message, details: err.details };
  if (err instanceof ExportError) return { ...friendlyError(err.details), leftover: err.leftover };
  return friendlyError(errorText(err));
}

function askToReplace(r: Replacement): Promise<boolean> {
  return askDialog({
    title: "Replace the existing file?",
    message: `"${r.name}" already exists in "${r.folder}". Replace it with the new video?`,
    yesLabel: "Replace",
    noLabel: "Cancel",
  });
}

/** Resolves once the page has painted the composer, so picture decoding never delays that paint. */
function afterFirstPaint(): Promise<void> {
  return new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(resolve, 0))));
}

function useThumbnails(ready: boolean): Record<string, string> {
  const [thumbs, setThumbs] = useState<Record<string, string>>({});
  useEffect(() => {
    if (!ready) return;
    let stop = false;
    (async () => {
      // Decoding a wallpaper takes the page's thread for a while: start once the composer is up.
      await new Promise((resolve) => setTimeout(resolve, 1500));
      // One at a time: the wallpapers are huge, and only the small copy is kept.
      for (const b of BACKGROUNDS) {
        if (stop) return;
        try {
          const img = await loadImage(b.url);
          const c = document.createElement("canvas");
          c.width = 120;
          c.height = 80;
          const ctx = c.getContext("2d");
          if (!ctx) return;
          const k = Math.max(120 / img.naturalWidth, 80 / img.naturalHeight);
          ctx.drawImage(img, (120 - img.naturalWidth * k) / 2, (80 - img.naturalHeight * k) / 2, img.naturalWidth * k, img.naturalHeight * k);
          const url = c.toDataURL("image/jpeg", 0.8);
          if (!stop) setThumbs((t) => ({ ...t, [b.id]: url }));
        } catch {
          // A missing wallpaper keeps its numbered tile.
        }
      }
    })();
    return () => {
      stop = true;
    };
  }, [ready]);
  return thumbs;
}

/** The scene with every picture it names loaded, so an export never draws a placeholder for one. */
async function loadedScene(scene: Scene, background: BackgroundSetting): Promise<Scene> {
  const frameImage = scene.frameImage ?? (await loadImage(scene.frame.url));
  let bg = scene.background;
  if (background.kind === "image" && bg.kind !== "image") {
    const b = BACKGROUNDS.find((x) => x.id === background.id);
    if (b) bg = { kind: "image", image: await loadImage(b.url), size: b.size, key: b.id };
  }
  return { ...scene, frameImage, background: bg };
}

export function App(props: { frames: DeviceFrame[] }) {
  const frames = props.frames;
  const [frame, setFrame] = useState<DeviceFrame>(frames.find((f) => f.id === "iphone-16-pro") ?? frames[0]!);
  const [frameImage, setFrameImage] = useState<HTMLImageElement | null>(null);
  const [background, setBackground] = useState<BackgroundSetting>({ kind: "image", id: "1" });
  const [bgImage, setBgImage] = useState<{ id: string; image: HTMLImageElement } | null>(null);
  const [content, setContent] = useState<LoadedContent | null>(null);
  const [contentError, setContentError] = useState<string | null>(null);
  const [animation, setAnimation] = useState<Animation>({
    preset: "float",
    durationS: 5,
    easing: "ease-in-out",
    from: DEFAULT_MOVE_FROM,
    to: DEFAULT_MOVE_TO,
  });
  const [settings, setSettings] = useState<ExportSettings>({
    format: "mp4",
    sizeId: "square",
    customWidth: "1280",
    customHeight: "720",
    fps: 30,
    audioTracks: [],
    lowMemory: false,
    outputPath: "",
  });
  const [time, setTime] = useState(0);
  const [playing, setPlaying] = useState(true);
  const [exportState, setExportState] = useState<ExportState>({ kind: "idle" });
  const [dragging, setDragging] = useState(false);
  const cancelRef = useRef<CancelToken | null>(null);
  const [ready, setReady] = useState(false);
  useEffect(() => {
    void afterFirstPaint().then(() => setReady(true));
  }, []);
  const thumbnails = useThumbnails(ready);

  const outputSize: Size | null = useMemo(() => {
    if (settings.sizeId === "custom") return parseCustomSize(settings.customWidth, settings.customHeight);
    return SIZE_PRESETS.find((p) => p.id === settings.sizeId)?.size ?? null;
  }, [settings.sizeId, settings.customWidth, settings.customHeight]);
  const aspect: Size = outputSize ?? { width: 1080, height: 1080 };

  useEffect(() => {
    if (!ready) return;
    let live = true;
    setFrameImage(null);
    loadImage(frame.url)
      .then((img) => live && setFrameImage(img))
      .catch(() => {});
    return () => {
      live = false;
    };
  }, [frame.url, ready]);

  useEffect(() => {
    if (!ready || background.kind !== "image") return;
    const b = BACKGROUNDS.find((x) => x.id === background.id);
    if (!b) return;
    let live = true;
    loadImage(b.url)
      .then((image) => live && setBgImage({ id: b.id, image }))
      .catch(() => {});
    return () => {
      live = false;
    };
  }, [background, ready]);

  const scene: Scene = useMemo(() => {
    let bg: BackgroundChoice = { kind: "color", color: "#111618" };
    if (background.kind === "color") bg = background;
    else if (background.kind === "transparent") bg = { kind: "transparent" };
    else if (bgImage && bgImage.id === background.id) {
      const b = BACKGROUNDS.find((x) => x.id === background.id)!;
      bg = { kind: "image", image: bgImage.image, size: b.size, key: b.id };
    }
    return {
      frame,
      frameImage,
      background: bg,
      content: content ? { source: content.element, size: content.size, animated: content.kind === "video" } : null,
      animation: { ...animation, durationS: clampDuration(animation.durationS) },
      placeholder: true,
    };
  }, [frame, frameImage, background, bgImage, content, animation]);

  // Preview: canvas sized to fit its box with the output's aspect.
  const boxRef = useRef<HTMLDivElement>(null);
  const canvasRef = useRef<HTMLCanvasElement>(null);
  const [box, setBox] = useState<Size>({ width: 640, height: 480 });
  useEffect(() => {
    const el = boxRef.current;
    if (!el) return;
    const ro = new ResizeObserver(() => setBox({ width: el.clientWidth, height: el.clientHeight }));
    ro.observe(el);
    return () => ro.disconnect();
  }, []);
  const cssSize = fitSize(aspect, { width: Math.max(1, box.width - 32), height: Math.max(1, box.height - 32) });
  const cacheRef = useRef(new RenderCache());
  const exporting = exportState.kind === "running";

  const draw = useCallback(
    (t: number) => {
      const canvas = canvasRef.current;
      if (!canvas) return;
      const dpr = Math.min(2, window.devicePixelRatio || 1);
      const w = Math.max(1, Math.round(cssSize.width * dpr));
      const h = Math.max(1, Math.round(cssSize.height * dpr));
      if (canvas.width !== w || canvas.height !== h) {
        canvas.width = w;
        canvas.height = h;
      }
      const ctx = canvas.getContext("2d");
      if (ctx) renderScene(ctx, { width: w, height: h }, scene, t, cacheRef.current);
    },
    [scene, cssSize.width, cssSize.height],
  );

  // Playback clock; the preview pauses while an export renders with the same content.
  const timeRef = useRef(0);
  useEffect(() => {
    timeRef.current = time;
  }, [time]);
  useEffect(() => {
    if (!playing || exporting) {
      draw(timeRef.current);
      return;
    }
    let raf = 0;
    let last = performance.now();
    const tick = (now: number) => {
      const t = advance(timeRef.current, (now - last) / 1000, scene.animation.durationS);
      last = now;
      timeRef.current = t;
      setTime(t);
      draw(t);
      raf = requestAnimationFrame(tick);
    };
    raf = requestAnimationFrame(tick);
    return () => cancelAnimationFrame(raf);
  }, [playing, exporting, draw, scene.animation.durationS]);

  // A video on the screen follows the clock: played with it, or seeked when paused.
  useEffect(() => {
    if (!content || !(content.element instanceof HTMLVideoElement) || exporting || !playing) return;
    const video = content.element;
    // Play only once the seek is done: WebKit's GStreamer player hangs the page for good when
    // play() comes while a seek is pending.
    let live = true;
    void seekVideo(video, contentTime(content, timeRef.current)).then(() => {
      if (live) void video.play().catch(() => {});
    });
    return () => {
      live = false;
      video.pause();
    };
  }, [content, playing, exporting]);
  useEffect(() => {
    if (!content || !(content.element instanceof HTMLVideoElement) || exporting || playing) return;
    void seekVideo(content.element, contentTime(content, time)).then(() => draw(timeRef.current));
  }, [content, playing, exporting, time, draw]);

  const replaceContent = useCallback((next: LoadedContent) => {
    setContent((old) => {
      releaseContent(old);
      return next;
    });
    setContentError(null);
  }, []);

  const chooseContent = useCallback(async () => {
    try {
      const path = await openFileDialog("Choose screen content", [
        { name: "Images and videos", extensions: [...IMAGE_EXTENSIONS, ...VIDEO_EXTENSIONS] },
        { name: "Images", extensions: IMAGE_EXTENSIONS },
        { name: "Videos", extensions: VIDEO_EXTENSIONS },
      ]);
      if (path) replaceContent(await contentFromPath(path));
    } catch (err) {
      const text = errorText(err);
      setContentError(/not available/.test(text) ? "The file dialog is not available here: drop a file onto the window." : text);
    }
  }, [replaceContent]);

  useEffect(() => {
    const over = (e: DragEvent) => {
      e.preventDefault();
      setDragging(true);
    };
    const leave = (e: DragEvent) => {
      if (e.relatedTarget === null) setDragging(false);
    };
    const drop = (e: DragEvent) => {
      e.preventDefault();
      setDragging(false);
      const file = e.dataTransfer?.files?.[0];
      if (!file) return;
      contentFromFile(file).then(replaceContent, (err) => setContentError(errorText(err)));
    };
    // Files dragged from another program reach the page without their contents: the shell takes
    // such a drop and names the paths, which are read like a file chosen in the dialog.
    const dropPaths = (paths: string[]) => {
      setDragging(false);
      const path = paths.find((p) => kindOf(fileNameOf(p)) !== null) ?? paths[0];
      if (path === undefined) {
        setContentError("Only files on this computer can be dropped here.");
        return;
      }
      contentFromPath(path).then(replaceContent, (err) => {
        const text = errorText(err);
        setContentError(
          text.startsWith("forbidden path")
            ? `${fileNameOf(path)} cannot be opened from where it is: Ravlo reads files only inside your home folder and the temporary folder.`
            : text,
        );
      });
    };
    let live = true;
    let unlisten: Unlisten | null = null;
    if (hasBridge()) {
      listen<{ paths?: string[] }>("file-drop", (payload) => dropPaths(payload?.paths ?? [])).then(
        (stop) => (live ? (unlisten = stop) : void stop()),
        () => {},
      );
    }
    window.addEventListener("dragover", over);
    window.addEventListener("dragleave", leave);
    window.addEventListener("drop", drop);
    return () => {
      live = false;
      void unlisten?.();
      window.removeEventListener("dragover", over);
      window.removeEventListener("dragleave", leave);
      window.removeEventListener("drop", drop);
    };
  }, [replaceContent]);

  const addAudio = useCallback(async () => {
    try {
      const path = await openFileDialog("Add an audio track", [{ name: "Audio", extensions: AUDIO_EXTENSIONS }]);
      if (path) setSettings((s) => ({ ...s, audioTracks: [...s.audioTracks, { path, delayMs: 0 }] }));
    } catch {
      // Without a file dialog the user types the path into a new row.
      setSettings((s) => ({ ...s, audioTracks: [...s.audioTracks, { path: "", delayMs: 0 }] }));
    }
  }, []);

  // The path whose replacement the user agreed to in the save dialog; a later export to the same
  // path asks again, since the file there is then one the user has.
  const confirmedRef = useRef<string | null>(null);
  const busyRef = useRef(false);
  const dialogFailed = (err: unknown) =>
    setExportState({ kind: "error", error: friendlyError(errorText(err), "The save dialog could not be shown") });

  const browseOutput = useCallback(async () => {
    try {
      const chosen = await chooseOutputPath(settings.format);
      if (!chosen) return;
      confirmedRef.current = chosen.confirmed ? chosen.path : null;
      setSettings((s) => ({ ...s, outputPath: chosen.path }));
    } catch (err) {
      dialogFailed(err);
    }
  }, [settings.format]);

  const startExport = useCallback(async () => {
    if (busyRef.current || !outputSize) return;
    busyRef.current = true;
    try {
      // A path typed or chosen before is checked as it stands; otherwise the save dialog asks.
      let path = settings.outputPath.trim();
      if (path.length === 0) {
        let chosen;
        try {
          chosen = await chooseOutputPath(settings.format);
        } catch (err) {
          dialogFailed(err);
          return;
        }
        if (!chosen) return;
        path = chosen.path;
        confirmedRef.current = chosen.confirmed ? chosen.path : null;
        setSettings((s) => ({ ...s, outputPath: chosen.path }));
      }
      const audioTracks =
        settings.lowMemory || !supportsAudio(settings.format) ? [] : settings.audioTracks.filter((t) => t.path.trim().length > 0);
      const cancel = new CancelToken();
      cancelRef.current = cancel;
      setExportState({ kind: "running", progress: null });
      try {
        const exportScene = await loadedScene(scene, background);
        // Every check runs before the first frame is drawn; nothing is written but the partial file.
        const plan = await prepareOutput(
          {
            path,
            format: settings.format,
            confirmed: confirmedRef.current,
            audioPaths: audioTracks.map((t) => t.path),
            now: new Date(),
            token: Math.random().toString(36).slice(2, 8),
          },
          askToReplace,
        );
        if (!plan) {
          setExportState({ kind: "idle" });
          return;
        }
        const result = await runExport(
          {
            scene: exportScene,
            content,
            format: settings.format,
            size: outputSize,
            fps: settings.fps,
            durationS: scene.animation.durationS,
            audioTracks,
            lowMemory: settings.lowMemory,
          },
          plan,
          cancel,
          (progress) => setExportState({ kind: "running", progress }),
        );
        if (result.kind === "done") confirmedRef.current = null;
        setExportState(result.kind === "done" ? { kind: "done", result } : { kind: "cancelled", leftover: result.leftover });
      } catch (err) {
        setExportState({ kind: "error", error: shownError(err) });
      } finally {
        cancelRef.current = null;
      }
    } finally {
      busyRef.current = false;
    }
  }, [outputSize, settings, scene, content, background]);

  const cancelExport = useCallback(() => {
    const c = cancelRef.current;
    if (!c) return;
    c.cancel();
    setExportState((s) => (s.kind === "running" && s.progress ? { ...s, progress: { ...s.progress, cancelling: true } } : s));
  }, []);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const target = e.target as HTMLElement | null;
      const typing = !!target && (target.tagName === "INPUT" || target.tagName === "TEXTAREA" || target.tagName === "SELECT");
      if ((e.ctrlKey || e.metaKey) && e.key.toLowerCase() === "e") {
        e.preventDefault();
        void startExport();
      } else if (e.key === "Escape") {
        if (cancelRef.current) cancelExport();
        else if (exportState.kind !== "idle" && exportState.kind !== "running") setExportState({ kind: "idle" });
      } else if ((e.key === " " || e.code === "Space") && !typing) {
        e.preventDefault();
        // A focused button would also take the space as a click when the key comes up.
        if (target instanceof HTMLButtonElement) target.blur();
        setPlaying((p) => !p);
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [startExport, cancelExport, exportState.kind]);

  const revealOutput = useCallback(async (path: string) => {
    const { program, args } = revealCommand(await currentPlatform(), path);
    const failed = (details: string) =>
      setExportState({
        kind: "error",
        error: {
          title: "Could not open the folder",
          message: `Ravlo could not open the folder "${directoryOf(path)}". The video is saved there as "${fileNameOf(path)}".`,
          details,
        },
      });
    try {
      const ran = (await execute(program, args)) as { code?: unknown; stderr?: unknown } | null;
      if (ran && typeof ran.code === "number" && ran.code !== 0) {
        failed(`${program} exited with code ${ran.code}${typeof ran.stderr === "string" && ran.stderr ? `: ${ran.stderr.trim()}` : ""}`);
      }
    } catch (err) {
      failed(errorText(err));
    }
  }, []);

  const duration = scene.animation.durationS;
  return (
    <div class="flex h-screen w-screen flex-col bg-ui-bg font-sans text-ui-text select-none">
      <header class="flex h-12 shrink-0 items-center gap-3 border-b border-ui-border bg-ui-bg-secondary px-4">
        <img src={LOGO_URL} alt="" class="h-6 w-6 rounded" />
        <span class="text-sm font-semibold tracking-wide text-white">Ravlo</span>
        <span class="hidden text-xs text-ui-muted md:inline">Device mock-ups to video</span>
        {!hasBridge() && <span class="ml-auto text-xs text-amber-300">Not connected to the application</span>}
      </header>
      <div class="flex min-h-0 flex-1">
        <aside class="w-64 shrink-0 overflow-y-auto border-r border-ui-border bg-ui-bg-secondary lg:w-72 xl:w-80">
          <DevicePicker frames={frames} selected={frame} onSelect={setFrame} />
          <BackgroundPicker value={background} thumbnails={thumbnails} format={settings.format} onChange={setBackground} />
          <ContentPicker
            name={content?.name ?? null}
            error={contentError}
            onChoose={() => void chooseContent()}
            onClear={() =>
              setContent((old) => {
                releaseContent(old);
                return null;
              })
            }
          />
        </aside>
        <main class="relative flex min-w-0 flex-1 flex-col">
          <div ref={boxRef} class="relative flex min-h-0 flex-1 items-center justify-center overflow-hidden">
            <canvas
              ref={canvasRef}
              data-testid="preview"
              class="rounded-md shadow-2xl"
              style={{
                width: `${cssSize.width}px`,
                height: `${cssSize.height}px`,
                backgroundImage: "repeating-conic-gradient(#1c2529 0% 25%, #111618 0% 50%)",
                backgroundSize: "24px 24px",
              }}
            />
            {dragging && (
              <div class="pointer-events-none absolute inset-4 flex items-center justify-center rounded-xl border-2 border-dashed border-ui-accent bg-black/40">
                <span class="animate-bounce text-lg font-semibold text-white">Drop to put it on the screen</span>
              </div>
            )}
          </div>
          <div class="flex h-14 shrink-0 items-center gap-3 border-t border-ui-border bg-ui-bg-secondary px-4">
            <button type="button" class="btn w-20" data-testid="play" onClick={() => setPlaying((p) => !p)} title="Space">
              {playing ? "Pause" : "Play"}
            </button>
            <input
              type="range"
              class="flex-1 accent-ui-accent"
              data-testid="scrubber"
              min={0}
              max={duration}
              step={0.001}
              value={time}
              onInput={(e) => {
                const t = Number((e.target as HTMLInputElement).value);
                setPlaying(false);
                timeRef.current = t;
                setTime(t);
                draw(t);
              }}
            />
            <span class="w-28 text-right text-xs tabular-nums" data-testid="clock">
              {formatClock(time)} / {formatClock(duration)}
            </span>
          </div>
          {exportState.kind !== "idle" && (
            <ExportOverlay state={exportState} onCancel={cancelExport} onClose={() => setExportState({ kind: "idle" })} onReveal={revealOutput} />
          )}
        </main>
        <aside class="flex w-72 shrink-0 flex-col border-l border-ui-border bg-ui-bg-secondary xl:w-80 2xl:w-96">
          <div class="min-h-0 flex-1 overflow-y-auto">
            <AnimationPanel value={animation} onChange={setAnimation} />
            <ExportPanel
              value={settings}
              sizeValid={outputSize !== null}
              suggestLowMemory={!!outputSize && outputSize.width * outputSize.height >= LOW_MEMORY_PIXELS}
              onChange={setSettings}
              onAddAudio={() => void addAudio()}
              onBrowse={() => void browseOutput()}
            />
          </div>
          <div class="shrink-0 border-t border-ui-border px-4 py-3">
            <ExportButton disabled={exporting || outputSize === null} onExport={() => void startExport()} />
          </div>
        </aside>
      </div>
    </div>
  );
}

function ExportOverlay(props: { state: ExportState; onCancel: () => void; onClose: () => void; onReveal: (path: string) => void }) {
  const s = props.state;
  return (
    <div class="absolute inset-x-0 top-0 bottom-14 flex items-end justify-center p-4 sm:p-6 pointer-events-none" data-testid="export-status">
      <div class="pointer-events-auto max-h-full w-full max-w-lg overflow-y-auto rounded-xl border border-ui-border bg-ui-panel p-4 shadow-2xl">
        {s.kind === "running" && <RunningView progress={s.progress} onCancel={props.onCancel} />}
        {s.kind === "done" && (
          <div data-testid="export-done">
            <div class="text-sm font-semibold text-white">Video saved</div>
            <div class="mt-1 truncate text-sm" title={s.result.path} data-testid="export-file">
              {fileNameOf(s.result.path)}
              <span class="ml-2 text-ui-muted">{s.result.bytes === null ? "" : formatBytes(s.result.bytes)}</span>
            </div>
            <div class="truncate text-xs text-ui-muted" title={directoryOf(s.result.path)} data-testid="export-folder">
              in {directoryOf(s.result.path)}
            </div>
            <div class="mt-3 flex justify-end gap-2">
              <button type="button" class="btn" data-testid="reveal" onClick={() => props.onReveal(s.result.path)}>
                Show in folder
              </button>
              <button type="button" class="btn" onClick={props.onClose}>
                Close
              </button>
            </div>
          </div>
        )}
        {s.kind === "cancelled" && (
          <div data-testid="export-cancelled">
            <div class="flex items-center justify-between">
              <span class="text-sm">Export cancelled.</span>
              <button type="button" class="btn" onClick={props.onClose}>
                Close
              </button>
            </div>
            {s.leftover && <Leftover path={s.leftover} />}
          </div>
        )}
        {s.kind === "error" && (
          <div data-testid="export-error">
            <div class="text-sm font-semibold text-red-400" data-testid="export-error-title">
              {s.error.title}
            </div>
            <p class="mt-1 text-sm break-words text-ui-text select-text" data-testid="export-error-message">
              {s.error.message}
            </p>
            {s.error.leftover && <Leftover path={s.error.leftover} />}
            <details class="mt-2 text-xs text-ui-muted">
              <summary class="cursor-pointer">details</summary>
              <pre class="mt-1 max-h-40 overflow-auto whitespace-pre-wrap break-all select-text" data-testid="export-error-details">
                {s.error.details}
              </pre>
            </details>
            <div class="mt-3 flex justify-end">
              <button type="button" class="btn" onClick={props.onClose}>
                Close
              </button>
            </div>
          </div>
        )}
      </div>
    </div>
  );
}

function Leftover(props: { path: string }) {
  return (
    <p class="mt-2 text-xs break-all text-amber-300" data-testid="export-leftover">
      An unfinished file could not be removed: {props.path}
    </p>
  );
}

function RunningView(props: { progress: ExportProgress | null; onCancel: () => void }) {
  const p = props.progress;
  // While the encoder finishes the file nothing can be counted or stopped: the state says so.
  if (p?.phase === "finishing") return <FinishingView frames={p.view.total} />;
  const v = p?.view;
  const pct = v ? Math.round(v.fraction * 100) : 0;
  const stepping = p?.phase === "rendering" && v !== undefined && v.done > 0 && !p.cancelling;
  return (
    <div data-testid="export-running">
      <div class="flex items-center justify-between text-sm">
        <span class="flex items-center gap-2 text-white">
          {/* While frames flow the spinner turns a step per frame: a running animation would
              repaint the window sixty times a second, work taken from the export. */}
          <span
            class={`h-3 w-3 rounded-full border-2 border-ui-border border-t-ui-accent ${stepping ? "" : "animate-spin"}`}
            style={stepping ? { transform: `rotate(${(v!.done % 8) * 45}deg)` } : undefined}
            data-testid="spinner"
          />
          {p?.cancelling ? "Stopping..." : p ? PHASE_LABELS[p.phase] : "Preparing the export"}
        </span>
        <span class="tabular-nums">{pct}%</span>
      </div>
      <div class="mt-2 h-2 overflow-hidden rounded-full bg-ui-bg-secondary">
        <div class="h-full rounded-full bg-ui-accent transition-[width]" style={{ width: `${pct}%` }} data-testid="progress-bar" />
      </div>
      <div class="mt-2 flex items-center justify-between text-xs text-ui-muted" data-testid="progress-numbers">
        <span>
          {v ? `${v.done} / ${v.total} frames` : <span class="animate-pulse">Preparing...</span>}
          {v && v.fps !== null ? ` · ${v.fps.toFixed(1)} fps` : ""}
          {v ? ` · ${formatDuration(v.secondsLeft)} left` : ""}
        </span>
        <button type="button" class="btn" data-testid="cancel" disabled={p?.cancelling} onClick={props.onCancel} title="Escape">
          Cancel
        </button>
      </div>
    </div>
  );
}

function FinishingView(props: { frames: number }) {
  return (
    <div data-testid="export-running">
      <div class="flex items-center justify-between text-sm">
        <span class="flex items-center gap-2 text-white" data-testid="export-finishing">
          <span class="h-3 w-3 animate-spin rounded-full border-2 border-ui-border border-t-ui-accent" />
          {PHASE_LABELS.finishing}
        </span>
      </div>
      <div class="mt-2 h-2 overflow-hidden rounded-full bg-ui-bg-secondary">
        <div class="h-full w-full animate-pulse rounded-full bg-ui-accent" data-testid="progress-bar" />
      </div>
      <div class="mt-2 text-xs text-ui-muted" data-testid="progress-numbers">
        All {props.frames} frames sent; the encoder is writing the end of the file.
      </div>
    </div>
  );
}
