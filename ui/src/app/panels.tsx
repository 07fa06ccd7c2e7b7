import type { ComponentChildren } from "preact";
import { BACKGROUNDS, GROUP_LABELS, type DeviceFrame, type DeviceGroup } from "../core/catalog";
import { EASING_LABELS, EASING_NAMES, type EasingName } from "../core/easing";
import {
  FORMAT_LABELS,
  FORMATS,
  SIZE_PRESETS,
  supportsAudio,
  supportsTransparency,
  withExtension,
  type AudioTrackInput,
  type VideoFormat,
} from "../core/export-settings";
import { PRESET_LABELS, PRESET_NAMES, type Animation, type Keyframe, type PresetName } from "../core/presets";
import { FPS_CHOICES, MAX_DURATION_S, MIN_DURATION_S } from "../core/timeline";

export function Section(props: { title: string; children: ComponentChildren; testId?: string }) {
  return (
    <section class="border-b border-ui-border px-4 py-3" data-testid={props.testId}>
      <h2 class="panel-title">{props.title}</h2>
      {props.children}
    </section>
  );
}

const GROUPS: DeviceGroup[] = ["phones", "tablets", "laptops", "desktops", "watches"];

export function DevicePicker(props: { frames: DeviceFrame[]; selected: DeviceFrame; onSelect: (f: DeviceFrame) => void }) {
  const { frames, selected } = props;
  const inGroup = frames.filter((f) => f.group === selected.group);
  const models = [...new Set(inGroup.map((f) => f.model))];
  const siblings = frames.filter((f) => f.model === selected.model);
  const orientations = [...new Set(siblings.map((f) => f.orientation).filter((o) => o !== null))];
  const variants = siblings.filter((f) => f.orientation === selected.orientation);
  const pick = (model: string, orientation = selected.orientation, variant = 0) => {
    const options = frames.filter((f) => f.model === model);
    const found =
      options.find((f) => f.orientation === orientation && f.variant === variant) ??
      options.find((f) => f.orientation === orientation) ??
      options[0];
    if (found) props.onSelect(found);
  };
  return (
    <Section title="Device" testId="device-picker">
      <div class="mb-2 flex flex-wrap gap-1">
        {GROUPS.map((g) => (
          <button
            type="button"
            data-group={g}
            class={`chip ${g === selected.group ? "chip-on" : ""}`}
            onClick={() => {
              const first = frames.find((f) => f.group === g);
              if (first && g !== selected.group) pick(first.model, first.orientation);
            }}
          >
            {GROUP_LABELS[g]}
          </button>
        ))}
      </div>
      <div class="flex max-h-48 flex-col gap-0.5 overflow-y-auto">
        {models.map((m) => {
          const label = inGroup.find((f) => f.model === m)!.label.replace(/ \(\d\)$/, "");
          return (
            <button
              type="button"
              data-model={m}
              class={`rounded px-2 py-1 text-left text-sm ${m === selected.model ? "bg-ui-highlight text-white" : "text-ui-text hover:bg-ui-panel"}`}
              onClick={() => pick(m)}
            >
              {label}
            </button>
          );
        })}
      </div>
      {(orientations.length > 1 || variants.length > 1) && (
        <div class="mt-2 flex flex-wrap items-center gap-1">
          {orientations.length > 1 &&
            orientations.map((o) => (
              <button
                type="button"
                data-orientation={o}
                class={`chip ${o === selected.orientation ? "chip-on" : ""}`}
                onClick={() => pick(selected.model, o, selected.variant)}
              >
                {o === "portrait" ? "Portrait" : "Landscape"}
              </button>
            ))}
          {variants.length > 1 &&
            variants
              .sort((a, b) => a.variant - b.variant)
              .map((v) => (
                <button
                  type="button"
                  data-variant={v.variant}
                  class={`chip ${v.id === selected.id ? "chip-on" : ""}`}
                  onClick={() => props.onSelect(v)}
                >
                  Style {v.variant + 1}
                </button>
              ))}
        </div>
      )}
    </Section>
  );
}

export type BackgroundSetting = { kind: "image"; id: string } | { kind: "color"; color: string } | { kind: "transparent" };

export function BackgroundPicker(props: {
  value: BackgroundSetting;
  thumbnails: Record<string, string>;
  format: VideoFormat;
  onChange: (b: BackgroundSetting) => void;
}) {
  const v = props.value;
  const colour = v.kind === "color" ? v.color : "#1c3b4a";
  const canBeClear = supportsTransparency(props.format);
  return (
    <Section title="Background" testId="background-picker">
      <div class="grid grid-cols-3 gap-1.5">
        {BACKGROUNDS.map((b) => (
          <button
            type="button"
            data-background={b.id}
            title={b.label}
            class={`aspect-[3/2] overflow-hidden rounded-md border bg-ui-panel bg-cover bg-center text-xs text-ui-muted ${v.kind === "image" && v.id === b.id ? "border-ui-accent" : "border-ui-border"}`}
            style={props.thumbnails[b.id] ? { backgroundImage: `url(${props.thumbnails[b.id]})` } : undefined}
            onClick={() => props.onChange({ kind: "image", id: b.id })}
          >
            {props.thumbnails[b.id] ? "" : b.id}
          </button>
        ))}
      </div>
      <div class="mt-2 flex items-center gap-2">
        <label class={`chip flex cursor-pointer items-center gap-2 ${v.kind === "color" ? "chip-on" : ""}`}>
          <input
            type="color"
            data-testid="background-color"
            class="h-4 w-6 cursor-pointer border-0 bg-transparent p-0"
            value={colour}
            onInput={(e) => props.onChange({ kind: "color", color: (e.target as HTMLInputElement).value })}
            onClick={() => props.onChange({ kind: "color", color: colour })}
          />
          Solid
        </label>
        <button
          type="button"
          data-background="transparent"
          disabled={!canBeClear}
          title={canBeClear ? "Transparent background" : "Only WebM keeps transparency"}
          class={`chip disabled:opacity-40 ${v.kind === "transparent" ? "chip-on" : ""}`}
          onClick={() => props.onChange({ kind: "transparent" })}
        >
          Transparent
        </button>
      </div>
      {v.kind === "transparent" && !canBeClear && (
        <p class="mt-1 text-xs text-amber-300">Only WebM keeps transparency; other formats show black.</p>
      )}
    </Section>
  );
}

export function ContentPicker(props: { name: string | null; error: string | null; onChoose: () => void; onClear: () => void }) {
  return (
    <Section title="Screen content" testId="content-picker">
      <div class="flex items-center gap-2">
        <button type="button" class="btn" data-testid="choose-content" onClick={props.onChoose}>
          Choose image or video
        </button>
        {props.name && (
          <button type="button" class="chip" onClick={props.onClear} title="Remove content">
            Clear
          </button>
        )}
      </div>
      <p class="mt-2 truncate text-xs text-ui-muted" data-testid="content-name">
        {props.name ?? "Or drop a file anywhere on the window."}
      </p>
      {props.error && <p class="mt-1 text-xs text-red-400">{props.error}</p>}
    </Section>
  );
}

function NumberField(props: { label: string; value: number; step: number; onChange: (v: number) => void }) {
  return (
    <label class="flex flex-col gap-0.5 text-[11px] text-ui-muted">
      {props.label}
      <input
        type="number"
        class="field"
        step={props.step}
        value={props.value}
        onChange={(e) => {
          const n = Number((e.target as HTMLInputElement).value);
          if (Number.isFinite(n)) props.onChange(n);
        }}
      />
    </label>
  );
}

function KeyframeEditor(props: { title: string; value: Keyframe; onChange: (k: Keyframe) => void }) {
  const k = props.value;
  return (
    <div class="mt-2">
      <div class="mb-1 text-xs text-ui-text">{props.title}</div>
      <div class="grid grid-cols-4 gap-1">
        <NumberField label="X" step={0.05} value={k.x} onChange={(x) => props.onChange({ ...k, x })} />
        <NumberField label="Y" step={0.05} value={k.y} onChange={(y) => props.onChange({ ...k, y })} />
        <NumberField label="Scale" step={0.05} value={k.scale} onChange={(scale) => props.onChange({ ...k, scale: Math.max(0.05, scale) })} />
        <NumberField label="Turn °" step={1} value={k.rotate} onChange={(rotate) => props.onChange({ ...k, rotate })} />
      </div>
    </div>
  );
}

export function AnimationPanel(props: { value: Animation; onChange: (a: Animation) => void }) {
  const a = props.value;
  return (
    <Section title="Animation" testId="animation-panel">
      <div class="flex flex-wrap gap-1">
        {PRESET_NAMES.map((p: PresetName) => (
          <button type="button" data-preset={p} class={`chip ${a.preset === p ? "chip-on" : ""}`} onClick={() => props.onChange({ ...a, preset: p })}>
            {PRESET_LABELS[p]}
          </button>
        ))}
      </div>
      <label class="mt-3 flex items-center gap-2 text-xs text-ui-text">
        Duration
        <input
          type="range"
          class="flex-1 accent-ui-accent"
          min={MIN_DURATION_S}
          max={MAX_DURATION_S}
          step={1}
          value={a.durationS}
          data-testid="duration"
          onInput={(e) => props.onChange({ ...a, durationS: Number((e.target as HTMLInputElement).value) })}
        />
        <span class="w-10 text-right tabular-nums">{a.durationS} s</span>
      </label>
      <label class="mt-2 flex items-center gap-2 text-xs text-ui-text">
        Easing
        <select
          class="field flex-1"
          value={a.easing}
          data-testid="easing"
          onChange={(e) => props.onChange({ ...a, easing: (e.target as HTMLSelectElement).value as EasingName })}
        >
          {EASING_NAMES.map((n) => (
            <option value={n}>{EASING_LABELS[n]}</option>
          ))}
        </select>
      </label>
      {a.preset === "move" && (
        <>
          <KeyframeEditor title="Start" value={a.from} onChange={(from) => props.onChange({ ...a, from })} />
          <KeyframeEditor title="End" value={a.to} onChange={(to) => props.onChange({ ...a, to })} />
        </>
      )}
    </Section>
  );
}

export interface ExportSettings {
  format: VideoFormat;
  sizeId: string;
  customWidth: string;
  customHeight: string;
  fps: number;
  audioTracks: AudioTrackInput[];
  lowMemory: boolean;
  /** Empty until the user picks or types one; the export then asks with the save dialog. */
  outputPath: string;
}

export function ExportPanel(props: {
  value: ExportSettings;
  sizeValid: boolean;
  suggestLowMemory: boolean;
  onChange: (s: ExportSettings) => void;
  onAddAudio: () => void;
  onBrowse: () => void;
}) {
  const s = props.value;
  const audio = supportsAudio(s.format) && !s.lowMemory;
  return (
    <Section title="Export" testId="export-panel">
      <div class="grid grid-cols-2 gap-1">
        {FORMATS.map((f) => (
          <button type="button" data-format={f} class={`chip ${s.format === f ? "chip-on" : ""}`} onClick={() => props.onChange({ ...s, format: f, outputPath: s.outputPath ? withExtension(s.outputPath, f) : "" })}>
            {FORMAT_LABELS[f]}
          </button>
        ))}
      </div>
      <div class="mt-3 grid grid-cols-2 gap-1">
        {SIZE_PRESETS.map((p) => (
          <button type="button" data-size={p.id} class={`chip ${s.sizeId === p.id ? "chip-on" : ""}`} onClick={() => props.onChange({ ...s, sizeId: p.id })}>
            {p.label}
          </button>
        ))}
        <button type="button" data-size="custom" class={`chip col-span-2 ${s.sizeId === "custom" ? "chip-on" : ""}`} onClick={() => props.onChange({ ...s, sizeId: "custom" })}>
          Custom size
        </button>
      </div>
      {s.sizeId === "custom" && (
        <div class="mt-2 flex items-center gap-1">
          <input class="field" inputMode="numeric" data-testid="custom-width" value={s.customWidth} onInput={(e) => props.onChange({ ...s, customWidth: (e.target as HTMLInputElement).value })} />
          <span class="text-ui-muted">×</span>
          <input class="field" inputMode="numeric" data-testid="custom-height" value={s.customHeight} onInput={(e) => props.onChange({ ...s, customHeight: (e.target as HTMLInputElement).value })} />
        </div>
      )}
      {!props.sizeValid && <p class="mt-1 text-xs text-red-400">Enter a width and height from 16 to 7680 pixels.</p>}
      <div class="mt-3 flex gap-1">
        {FPS_CHOICES.map((f) => (
          <button type="button" data-fps={f} class={`chip flex-1 ${s.fps === f ? "chip-on" : ""}`} onClick={() => props.onChange({ ...s, fps: f })}>
            {f} fps
          </button>
        ))}
      </div>
      {s.format === "gif" && (
        <p class="mt-1 text-xs text-ui-muted" data-testid="gif-rate">
          GIF is always written at 15 fps, whatever the rate chosen here.
        </p>
      )}
      <div class="mt-3">
        <div class="mb-1 flex items-center justify-between text-xs text-ui-text">
          Audio tracks
          <button type="button" class="chip" data-testid="add-audio" disabled={!audio} onClick={props.onAddAudio}>
            Add
          </button>
        </div>
        {!audio && <p class="text-xs text-ui-muted">{s.format === "gif" ? "GIF has no sound." : "The low-memory export has no sound."}</p>}
        {audio &&
          s.audioTracks.map((t, i) => (
            <div class="mt-1 flex items-center gap-1 text-xs" data-testid="audio-track">
              <input
                class="field min-w-0 flex-1"
                title={t.path}
                placeholder="Audio file path"
                data-testid="audio-path"
                value={t.path}
                onInput={(e) => {
                  const path = (e.target as HTMLInputElement).value;
                  props.onChange({ ...s, audioTracks: s.audioTracks.map((x, j) => (j === i ? { ...x, path } : x)) });
                }}
              />
              <input
                type="number"
                min={0}
                step={100}
                class="field w-20"
                title="Start delay in milliseconds"
                data-testid="audio-delay"
                value={t.delayMs}
                onInput={(e) => {
                  const delayMs = Math.max(0, Math.round(Number((e.target as HTMLInputElement).value) || 0));
                  props.onChange({ ...s, audioTracks: s.audioTracks.map((x, j) => (j === i ? { ...x, delayMs } : x)) });
                }}
              />
              <span class="text-ui-muted">ms</span>
              <button type="button" class="chip" title="Remove track" onClick={() => props.onChange({ ...s, audioTracks: s.audioTracks.filter((_, j) => j !== i) })}>
                ×
              </button>
            </div>
          ))}
      </div>
      <label class="mt-3 flex items-center gap-2 text-xs text-ui-text">
        <input type="checkbox" data-testid="low-memory" checked={s.lowMemory} onChange={(e) => props.onChange({ ...s, lowMemory: (e.target as HTMLInputElement).checked })} />
        Low memory (frames on disk)
      </label>
      {props.suggestLowMemory && !s.lowMemory && <p class="mt-1 text-xs text-ui-muted">Recommended at this size.</p>}
      <div class="mt-3 text-xs text-ui-text">Save to</div>
      <div class="mt-1 flex items-center gap-1">
        <input
          class="field min-w-0 flex-1 text-xs"
          data-testid="output-path"
          placeholder="Ask when exporting"
          value={s.outputPath}
          onInput={(e) => props.onChange({ ...s, outputPath: (e.target as HTMLInputElement).value })}
        />
        <button type="button" class="chip" data-testid="browse-output" onClick={props.onBrowse}>
          Browse
        </button>
      </div>
    </Section>
  );
}

/** Kept below the scrolling settings, so it stays on the screen however small the window is. */
export function ExportButton(props: { disabled: boolean; onExport: () => void }) {
  return (
    <button type="button" class="btn-primary w-full" data-testid="export" disabled={props.disabled} onClick={props.onExport}>
      Export video <kbd class="text-[10px] opacity-60">Ctrl+E</kbd>
    </button>
  );
}
