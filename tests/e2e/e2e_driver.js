// Test-only: injected after the bridge by the end-to-end probe. Drives the composer through its
// controls as a user would (clicks, typing, a dropped file, keyboard shortcuts) for the scenario
// that the probe hands out, and reports what the page showed.
(() => {
  if (window !== window.top) return;
  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  const $ = (selector) => document.querySelector(selector);
  // The native dialogs wait for a person: the driver stands in, picks the scenario's file and
  // gives the scenario's answer to a question, which it keeps for the report.
  let chosenFile = null;
  let replaceAnswer = null;
  const asked = [];
  const answerWith = (value) =>
    Promise.resolve(new Response(JSON.stringify(value), { status: 200, headers: { "Content-Type": "application/json" } }));
  const names = (url, cmd) => String(url).endsWith("/" + encodeURIComponent(cmd));
  const shellFetch = window.fetch.bind(window);
  window.fetch = (url, init) => {
    if (chosenFile !== null && names(url, "plugin:dialog|open")) {
      const answer = chosenFile;
      chosenFile = null;
      return answerWith(answer);
    }
    if (replaceAnswer !== null && names(url, "plugin:dialog|ask")) {
      try {
        asked.push(JSON.parse(new TextDecoder().decode(init.body)).message);
      } catch {
        asked.push("?");
      }
      return answerWith(replaceAnswer);
    }
    return shellFetch(url, init);
  };
  async function waitFor(test, ms, what) {
    for (let waited = 0; waited < ms; waited += 50) {
      const value = test();
      if (value) return value;
      await sleep(50);
    }
    throw new Error(`timed out waiting for ${what}`);
  }
  async function click(selector) {
    const el = await waitFor(() => $(selector), 10000, selector);
    el.click();
    await sleep(60);
  }
  async function type(selector, value) {
    const el = await waitFor(() => $(selector), 10000, selector);
    el.focus();
    el.value = String(value);
    el.dispatchEvent(new Event("input", { bubbles: true }));
    el.dispatchEvent(new Event("change", { bubbles: true }));
    el.blur();
    await sleep(60);
  }
  function key(init) {
    window.dispatchEvent(new KeyboardEvent("keydown", { bubbles: true, cancelable: true, ...init }));
  }
  async function checkpoint(name) {
    // What the page last changed is on the screen before the test takes its picture.
    await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
    await sleep(150);
    await window.ravlo.invoke("e2e_checkpoint", { name });
    await sleep(800);  // the test takes its screenshot meanwhile
  }

  // A picture for the device's screen, made here so the test needs no image file.
  async function dropFixtureImage() {
    const canvas = document.createElement("canvas");
    canvas.width = 600;
    canvas.height = 1200;
    const ctx = canvas.getContext("2d");
    const g = ctx.createLinearGradient(0, 0, 600, 1200);
    g.addColorStop(0, "#ff5f6d");
    g.addColorStop(1, "#3a7bd5");
    ctx.fillStyle = g;
    ctx.fillRect(0, 0, 600, 1200);
    ctx.fillStyle = "#fff";
    ctx.font = "bold 96px sans-serif";
    ctx.fillText("Fixture", 110, 600);
    const blob = await new Promise((resolve) => canvas.toBlob(resolve, "image/png"));
    const file = new File([blob], "fixture.png", { type: "image/png" });
    const data = new DataTransfer();
    data.items.add(file);
    window.dispatchEvent(new DragEvent("dragover", { bubbles: true, cancelable: true, dataTransfer: data }));
    window.dispatchEvent(new DragEvent("drop", { bubbles: true, cancelable: true, dataTransfer: data }));
    await waitFor(() => $("[data-testid=content-name]")?.textContent === "fixture.png", 10000, "the dropped image");
  }

  // Every control, scrolled into view the way a person would reach it, must then be on the screen
  // and be what a click at its centre hits. Names the ones that are not.
  function unreachableControls() {
    const missed = [];
    for (const el of document.querySelectorAll("button, input, select")) {
      if (el.getClientRects().length === 0) continue;  // not shown at all
      el.scrollIntoView({ block: "nearest", inline: "nearest" });
      const r = el.getBoundingClientRect();
      const cx = r.left + r.width / 2, cy = r.top + r.height / 2;
      const inside = r.left >= 0 && r.top >= 0 && r.right <= window.innerWidth && r.bottom <= window.innerHeight;
      const hit = document.elementFromPoint(cx, cy);
      if (!inside || !hit || !(el === hit || el.contains(hit))) {
        missed.push(el.dataset.testid || el.dataset.format || el.dataset.preset || el.textContent.trim() || el.type);
      }
    }
    return missed;
  }
  const rectOf = (selector) => {
    const r = $(selector)?.getBoundingClientRect();
    return r ? { left: r.left, top: r.top, right: r.right, bottom: r.bottom } : null;
  };

  async function layout(c) {
    await waitFor(() => $("[data-testid=export]"), 20000, "the composer");
    await sleep(500);
    const shown = () => ({ play: rectOf("[data-testid=play]"), scrubber: rectOf("[data-testid=scrubber]"), export: rectOf("[data-testid=export]") });
    const report = { viewport: { width: window.innerWidth, height: window.innerHeight }, playing: shown() };
    report.playLabel = $("[data-testid=play]").textContent.trim();
    await click("[data-testid=play]");
    report.pausedLabel = $("[data-testid=play]").textContent.trim();
    report.paused = shown();
    await checkpoint("composer");
    report.unreachable = unreachableControls();
    return report;
  }

  async function run(c) {
    if (c.layout) return layout(c);
    replaceAnswer = c.answerReplace ?? null;
    await waitFor(() => $("[data-testid=export]"), 20000, "the composer");
    await click(`[data-group=${c.group || "phones"}]`);
    await click(`[data-model=${c.model || "iphone-16-pro"}]`);
    await click(`[data-format=${c.format}]`);
    await click(`[data-background="${c.background || "3"}"]`);
    if (!c.emptyScreen) await dropFixtureImage();
    await click(`[data-preset=${c.preset || "float"}]`);
    await type("[data-testid=duration]", c.duration);
    if (c.width && c.height) {
      await click("[data-size=custom]");
      await type("[data-testid=custom-width]", c.width);
      await type("[data-testid=custom-height]", c.height);
    } else {
      await click(`[data-size=${c.size || "square"}]`);
    }
    await click(`[data-fps="${c.fps}"]`);
    if (c.lowMemory) await click("[data-testid=low-memory]");
    if (c.audioPath) {
      chosenFile = c.audioPath;
      await click("[data-testid=add-audio]");
      await waitFor(() => $("[data-testid=audio-path]")?.value === c.audioPath, 10000, "the chosen audio file");
      await type("[data-testid=audio-delay]", c.delayMs || 0);
    }
    await type("[data-testid=output-path]", c.outputPath);
    if (c.screenshots) await checkpoint("composer");

    // The states the progress view passed through, as the page showed them.
    let finishing = null;
    new MutationObserver(() => {
      finishing ??= $("[data-testid=export-finishing]")?.textContent.trim() ?? null;
    }).observe(document.body, { childList: true, subtree: true, characterData: true });
    const started = performance.now();
    key({ key: "e", code: "KeyE", ctrlKey: true });  // Ctrl+E exports
    if (c.answerReplace === false) {
      await waitFor(() => asked.length > 0, 10000, "the question before replacing");
      await waitFor(() => !$("[data-testid=export-status]"), 10000, "the composer to come back");
      return { outcome: "kept", asked };
    }
    // A check may refuse before anything runs: then the error comes instead of the progress view.
    await waitFor(() => $("[data-testid=export-running]") || $("[data-testid=export-error]"), 10000, "the progress view");
    if (c.cancelAfterFrames) {
      await waitFor(() => {
        if (!$("[data-testid=export-running]")) return true;  // ended early: reported below
        const m = /^(\d+) \//.exec($("[data-testid=progress-numbers]")?.textContent || "");
        return m && Number(m[1]) >= c.cancelAfterFrames;
      }, 120000, "frames to be done");
      if (c.screenshots) await checkpoint("progress");
      key({ key: "Escape", code: "Escape" });  // Escape cancels
    }
    const end = await waitFor(
      () => $("[data-testid=export-done]") || $("[data-testid=export-error]") || $("[data-testid=export-cancelled]"),
      c.timeoutMs || 240000,
      "the export to end",
    );
    const exportMs = performance.now() - started;
    if (c.screenshots) await checkpoint("end");
    let reveal = null;
    if (c.reveal && end.dataset.testid === "export-done") {
      await click("[data-testid=reveal]");
      const error = await waitFor(() => $("[data-testid=export-error]"), 10000, "the folder to fail to open");
      reveal = { title: $("[data-testid=export-error-title]").textContent, message: $("[data-testid=export-error-message]").textContent, shown: !!error };
    }
    const text = (selector) => $(selector)?.textContent ?? null;
    // Milliseconds spent in each stage the export loop records, over the whole export.
    const stages = {};
    for (const m of performance.getEntriesByType("measure")) stages[m.name] = (stages[m.name] || 0) + m.duration;
    return {
      exportMs,
      stages,
      outcome: end.dataset.testid,
      reveal,
      asked,
      finishing,
      file: text("[data-testid=export-file]"),
      folder: text("[data-testid=export-folder]"),
      errorTitle: text("[data-testid=export-error-title]"),
      errorMessage: text("[data-testid=export-error-message]"),
      errorDetails: text("[data-testid=export-error-details]"),
    };
  }

  // Where a streamed frame's time goes: the transport alone, then whole send_frame calls.
  async function bench(c) {
    const n = c.width * c.height * 4;
    const head = new TextEncoder().encode('{"encoderId":"ID","frameData":[');
    const values = new TextEncoder().encode("255,");
    const body = new Uint8Array(head.length + n * 4 + 1);
    const r = {};
    // Whole round trips of a call without a body: what every call costs on this page.
    let t = performance.now();
    for (let k = 0; k < 5; k++) await window.ravlo.invoke("e2e_sink").catch(() => {});
    r.emptyCallMs = (performance.now() - t) / 5;
    // Over the page process's socket a body is with the shell when the call returns its promise;
    // through fetch that moment says nothing (fetch copies later).
    r.handoverMs = [];
    for (let k = 0; k < 5; k++) {
      t = performance.now();
      const sent = window.ravlo.invokeBytes("e2e_sink", body);
      r.handoverMs.push(Math.round((performance.now() - t) * 10) / 10);
      await sent.catch(() => {});
    }
    t = performance.now();
    await window.ravlo.invokeBytes("e2e_sink", body).catch(() => {});
    r.rawTransferMs = performance.now() - t;
    // How the transport's cost grows with the body's size (MiB -> ms, best of three).
    r.sweep = {};
    for (const mib of [1, 4, 8, 12, 15, 16, 17, 24, 32]) {
      const sized = new Uint8Array(mib * 1048576);
      let best = Infinity;
      for (let k = 0; k < 3; k++) {
        const s = performance.now();
        await window.ravlo.invokeBytes("e2e_sink", sized).catch(() => {});
        best = Math.min(best, performance.now() - s);
      }
      r.sweep[mib] = Math.round(best * 10) / 10;
    }
    const id = await window.ravlo.invoke("start_streaming_encode", {
      outputPath: c.outputPath, width: c.width, height: c.height, fps: 30, totalFrames: c.frames, format: "mp4", useHw: false,
    });
    const idHead = new TextEncoder().encode(`{"encoderId":${JSON.stringify(id)},"frameData":[`);
    const frame = new Uint8Array(idHead.length + n * 4 + 1);
    frame.set(idHead, 0);
    let p = idHead.length;
    for (let i = 0; i < n; i++, p += 4) frame.set(values, p);
    frame[p - 1] = 93;
    frame[p] = 125;
    t = performance.now();
    for (let i = 0; i < c.frames; i++) await window.ravlo.invokeJsonBytes("send_frame", frame);
    r.sendMs = (performance.now() - t) / c.frames;
    t = performance.now();
    await window.ravlo.invoke("finish_streaming_encode", { encoderId: id });
    r.finishMs = performance.now() - t;
    r.bodyBytes = frame.length;
    return r;
  }

  window.addEventListener("load", async () => {
    let report;
    try {
      const config = await window.ravlo.invoke("e2e_config");
      report = config.bench ? await bench(config) : await run(config);
    } catch (error) {
      report = { error: String(error && error.message ? error.message : error) };
    }
    await window.ravlo.invoke("e2e_report", { report });
  });
})();
