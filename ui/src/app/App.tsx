import { useCallback, useEffect, useMemo, useRef, useState } from "preact/hooks";
import { errorText, hasBridge } from "../bridge/ipc";
import { execute, openFileDialog } from "../bridge/plugins";
import { BACKGROUNDS, LOGO_URL, type DeviceFrame } from "../core/catalog";
import { friendlyError, type FriendlyError } from "../core/errors";
import { LOW_MEMORY_PIXELS, SIZE_PRESETS, fileNameOf, parseCustomSize, revealCommand, withExtension } from "../core/export-settings";
import { fitSize, type Size } from "../core/layout";
import { DEFAULT_MOVE_FROM, DEFAULT_MOVE_TO, type Animation } from "../core/presets";
import { formatBytes, formatDuration } from "../core/progress";
import { advance, clampDuration, formatClock } from "../core/timeline";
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
  loadImage,
  releaseContent,
  seekVideo,
  type LoadedContent,
} from "./media";
import { AnimationPanel, BackgroundPicker, ContentPicker, DevicePicker, ExportPanel, type BackgroundSetting, type ExportSettings } from "./panels";

type ExportState =
  | { kind: "idle" }
  | { kind: "running"; progress: ExportProgress | null }
  | { kind: "done"; result: ExportResult }
  | { kind: "cancelled" }
  | { kind: "error"; error: FriendlyError };

const PHASE_LABELS = {
  starting: "Starting the encoder",
  rendering: "Rendering frames",
  encoding: "Encoding",
  finishing: "Finishing the file",
  cleaning: "Removing temporary files",
} as const;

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
    video.currentTime = contentTime(content, timeRef.current);
    void video.play().catch(() => {});
    return () => video.pause();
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
    window.addEventListener("dragover", over);
    window.addEventListener("dragleave", leave);
    window.addEventListener("drop", drop);
    return () => {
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

  const browseOutput = useCallback(async () => {
    try {
      const path = await chooseOutputPath(settings.format);
      if (path) setSettings((s) => ({ ...s, outputPath: path }));
    } catch (err) {
      setExportState({ kind: "error", error: friendlyError(errorText(err)) });
    }
  }, [settings.format]);

  const startExport = useCallback(async () => {
    if (exporting || !outputSize) return;
    // A path typed or chosen before is used as it stands; otherwise the save dialog asks.
    let path: string | null = settings.outputPath.trim() || null;
    if (path === null) {
      try {
        path = await chooseOutputPath(settings.format);
      } catch (err) {
        setExportState({ kind: "error", error: friendlyError(errorText(err)) });
        return;
      }
      if (!path) return;
      setSettings((s) => ({ ...s, outputPath: path! }));
    }
    path = withExtension(path, settings.format);
    const cancel = new CancelToken();
    cancelRef.current = cancel;
    setExportState({ kind: "running", progress: null });
    try {
      const result = await runExport(
        {
          scene: await loadedScene(scene, background),
          content,
          format: settings.format,
          size: outputSize,
          fps: settings.fps,
          durationS: scene.animation.durationS,
          audioTracks: settings.lowMemory ? [] : settings.audioTracks.filter((t) => t.path.trim().length > 0),
          lowMemory: settings.lowMemory,
        },
        path,
        cancel,
        (progress) => setExportState({ kind: "running", progress }),
      );
      setExportState(result.kind === "done" ? { kind: "done", result } : { kind: "cancelled" });
    } catch (err) {
      setExportState({ kind: "error", error: friendlyError(err instanceof ExportError ? err.details : errorText(err)) });
    } finally {
      cancelRef.current = null;
    }
  }, [exporting, outputSize, settings, scene, content, background]);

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
    try {
      await execute(program, args);
    } catch (err) {
      setExportState({ kind: "error", error: friendlyError(errorText(err)) });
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
        <aside class="w-72 shrink-0 overflow-y-auto border-l border-ui-border bg-ui-bg-secondary xl:w-80 2xl:w-96">
          <AnimationPanel value={animation} onChange={setAnimation} />
          <ExportPanel
            value={settings}
            sizeValid={outputSize !== null}
            suggestLowMemory={!!outputSize && outputSize.width * outputSize.height >= LOW_MEMORY_PIXELS}
            busy={exporting}
            onChange={setSettings}
            onAddAudio={() => void addAudio()}
            onBrowse={() => void browseOutput()}
            onExport={() => void startExport()}
          />
        </aside>
      </div>
    </div>
  );
}

function ExportOverlay(props: { state: ExportState; onCancel: () => void; onClose: () => void; onReveal: (path: string) => void }) {
  const s = props.state;
  return (
    <div class="absolute inset-x-0 bottom-14 flex justify-center p-4 sm:p-6" data-testid="export-status">
      <div class="w-full max-w-lg rounded-xl border border-ui-border bg-ui-panel p-4 shadow-2xl">
        {s.kind === "running" && <RunningView progress={s.progress} onCancel={props.onCancel} />}
        {s.kind === "done" && (
          <div data-testid="export-done">
            <div class="text-sm font-semibold text-white">Video saved</div>
            <div class="mt-1 truncate text-sm" title={s.result.path} data-testid="export-file">
              {fileNameOf(s.result.path)}
              <span class="ml-2 text-ui-muted">{s.result.bytes === null ? "" : formatBytes(s.result.bytes)}</span>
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
          <div class="flex items-center justify-between" data-testid="export-cancelled">
            <span class="text-sm">Export cancelled.</span>
            <button type="button" class="btn" onClick={props.onClose}>
              Close
            </button>
          </div>
        )}
        {s.kind === "error" && (
          <div data-testid="export-error">
            <div class="text-sm font-semibold text-red-400">Export failed</div>
            <p class="mt-1 text-sm text-ui-text" data-testid="export-error-message">
              {s.error.message}
            </p>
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

function RunningView(props: { progress: ExportProgress | null; onCancel: () => void }) {
  const p = props.progress;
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
          {p?.cancelling ? "Stopping..." : PHASE_LABELS[p?.phase ?? "starting"]}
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
