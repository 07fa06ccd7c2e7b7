// Test-only page driver, injected after the bridge by the probe build. Sends large bodies of odd
// sizes side by side and a streamed export whose calls are made without awaiting, and looks for
// the page-process extension's function where page scripts and other frames could reach it; then
// reloads the page and sends one more body from the new document. Reports through the probe.
(() => {
  if (window !== window.top) return;
  const PREFIX = "__ravloFrameRoad";
  const visible = (w) => Object.getOwnPropertyNames(w).filter((name) => name.startsWith(PREFIX));

  function filled(size, seed) {
    const bytes = new Uint8Array(size);
    let x = seed >>> 0;
    for (let i = 0; i < size; i++) {
      x = (Math.imul(x, 1103515245) + 12345) >>> 0;
      bytes[i] = x >>> 24;
    }
    return bytes;
  }

  function same(buffer, bytes) {
    const got = new Uint8Array(buffer);
    if (got.length !== bytes.length) return false;
    for (let i = 0; i < got.length; i++) if (got[i] !== bytes[i]) return false;
    return true;
  }

  // What a child frame sees of the function, of the bridge and of its parent.
  function frameSees(attributes) {
    const script = `<script>
      // Another origin sees only the few names a window shows across origins.
      const parentRoad = Object.getOwnPropertyNames(parent).filter((n) => n.startsWith("${PREFIX}")).length;
      parent.postMessage({ own: Object.getOwnPropertyNames(window).filter((n) => n.startsWith("${PREFIX}")).length,
                           bridge: typeof window.ravlo, parentRoad }, "*");
    <\/script>`;
    return new Promise((resolve) => {
      const frame = document.createElement("iframe");
      const onMessage = (event) => {
        if (event.source !== frame.contentWindow) return;
        window.removeEventListener("message", onMessage);
        frame.remove();
        resolve(event.data);
      };
      window.addEventListener("message", onMessage);
      for (const [name, value] of Object.entries(attributes(script))) frame.setAttribute(name, value);
      document.body.appendChild(frame);
      setTimeout(() => resolve("no answer"), 10000);
    });
  }

  // `send_frame`'s arguments for a frame whose bytes are all `value`, as three chunks of JSON text.
  function frameChunks(encoderId, count, value) {
    const text = new TextEncoder();
    const number = text.encode(`${value},`);
    const head = text.encode(`{"encoderId":${JSON.stringify(encoderId)},"frameData":[`);
    const chunks = [];
    const cuts = [0, Math.floor(count / 3), Math.floor((2 * count) / 3), count];
    for (let c = 0; c < 3; c++) {
      const n = cuts[c + 1] - cuts[c];
      const chunk = new Uint8Array((c === 0 ? head.length : 0) + n * number.length + (c === 2 ? 1 : 0));
      let at = 0;
      if (c === 0) chunk.set(head), (at = head.length);
      for (let i = 0; i < n; i++, at += number.length) chunk.set(number, at);
      if (c === 2) {
        chunk[at - 1] = 93;  // the last comma becomes ]
        chunk[at] = 125;
      }
      chunks.push(chunk);
    }
    return chunks;
  }

  const settle = (promise) => promise.then((value) => ({ ok: value }), (error) => ({ err: String(error) }));

  const KEPT = "ravlo-road-report";

  window.addEventListener("load", async () => {
    const ravlo = window.ravlo;
    const kept = sessionStorage.getItem(KEPT);
    if (kept !== null) {
      sessionStorage.removeItem(KEPT);
      const report = JSON.parse(kept);
      try {
        const body = filled(6_000_001, 9);
        report.afterReload = { visible: visible(window), whole: same(await ravlo.invokeBytes("probe_echo", body), body) };
      } catch (error) {
        report.error = String(error);
      }
      ravlo.invoke("probe_report", { report });
      return;
    }
    const report = { visible: visible(window) };
    try {
      // Odd sizes above one part, all under way at once.
      const sizes = [17_800_003, 4_194_305, 9_437_187, 5_000_001];
      const bodies = sizes.map((size, i) => filled(size, i + 1));
      const echoed = await Promise.all(bodies.map((body) => ravlo.invokeBytes("probe_echo", body)));
      report.whole = echoed.map((buffer, i) => same(buffer, bodies[i]));
      // JSON text in chunks of odd lengths, the value echoed back.
      const list = Array.from({ length: 700_001 }, (_, i) => i % 1000);
      const text = new TextEncoder().encode(JSON.stringify({ value: list }));
      const cut = [0, 3, 1_048_577, 2_500_001, text.length];
      const chunks = cut.slice(1).map((end, i) => text.subarray(cut[i], end));
      const value = await ravlo.invokeJsonChunks("probe_echo", chunks);
      report.chunksWhole = Array.isArray(value) && value.length === list.length && value.every((v, i) => v === list[i]);

      // A streamed export as the composer makes it: each call is made once the one before it is
      // answered, three frames travel at most, and the finish goes the moment the last frame is
      // answered.
      const temp = await ravlo.invoke("plugin:path|resolve_directory", { directory: "temp" });
      const frames = 6;
      const output = `${temp}/ravlo-road.mp4`;
      const id = await ravlo.invoke("start_streaming_encode", {
        outputPath: output, width: 64, height: 64, fps: 10, totalFrames: frames, format: "mp4", useHw: false,
        inputWidth: 640, inputHeight: 480,
      });
      const sends = [];
      let before;
      for (let i = 0; i < frames; i++) {
        if (i >= 3) await sends[i - 3];
        before = ravlo.invokeJsonChunks("send_frame", frameChunks(id, 640 * 480 * 4, 30 + 30 * i), before);
        sends.push(settle(before));
      }
      const finish = settle(before.then(() => ravlo.invoke("finish_streaming_encode", { encoderId: id })));
      report.export = { output, frames, sends: await Promise.all(sends), finish: await finish };

      report.frames = {
        data: await frameSees((script) => ({ src: `data:text/html,${encodeURIComponent(script)}` })),
        sandboxed: await frameSees((script) => ({ sandbox: "allow-scripts", srcdoc: script })),
      };
      report.visibleAfter = visible(window);
    } catch (error) {
      report.error = String(error);
      ravlo.invoke("probe_report", { report });
      return;
    }
    sessionStorage.setItem(KEPT, JSON.stringify(report));
    location.reload();
  });
})();
