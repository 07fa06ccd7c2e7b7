// Test-only page driver, injected after the bridge by the probe build. Streams frames of three
// sizes to three encoders without awaiting any call, then finishes each encoder at once, so calls
// with bodies sent in parts, parsed on a worker and parsed on the main thread are all in flight
// together. Before that, a call answered by a stand-in for fetch. Reports every answer through the
// probe.
(() => {
  if (window !== window.top) return;

  // `send_frame`'s arguments for one frame whose bytes are all `value`, written as JSON bytes.
  function frameCallBytes(encoderId, count, value) {
    const head = new TextEncoder().encode(`{"encoderId":${JSON.stringify(encoderId)},"frameData":[`);
    const digits = String(value);
    const out = new Uint8Array(head.length + count * (digits.length + 1) + 1);
    out.set(head);
    let at = head.length;
    for (let i = 0; i < count; i++) {
      if (i > 0) out[at++] = 44;  // ,
      for (let d = 0; d < digits.length; d++) out[at++] = digits.charCodeAt(d);
    }
    out[at++] = 93;   // ]
    out[at++] = 125;  // }
    return out.subarray(0, at);
  }

  const settle = (promise) => promise.then((value) => ({ ok: value }), (error) => ({ err: String(error) }));

  window.addEventListener("load", async () => {
    const ravlo = window.ravlo;
    const report = {};
    try {
      // Script that stands in for fetch and answers a call itself keeps it from the shell: the
      // calls after it must not wait for it.
      const pageFetch = window.fetch;
      window.fetch = (url, init) =>
        String(url).endsWith("/probe_echo")
          ? Promise.resolve(new Response('"from the page"', { headers: { "Content-Type": "application/json" } }))
          : pageFetch(url, init);
      const standIn = settle(ravlo.invoke("probe_echo", { value: "kept" }));
      window.fetch = pageFetch;
      const timeout = new Promise((resolve) => setTimeout(() => resolve({ err: "hung" }), 10000));
      const after = settle(ravlo.invoke("precise_sleep", { ms: 1 }));
      report.standIn = { answer: await standIn, after: await Promise.race([after, timeout]) };

      const temp = await ravlo.invoke("plugin:path|resolve_directory", { directory: "temp" });
      // Above one upload part, above the worker's threshold, and small.
      const encoders = [
        { name: "parts", width: 1024, height: 1024, frames: 4 },
        { name: "worker", width: 480, height: 320, frames: 6 },
        { name: "main", width: 64, height: 36, frames: 8 },
      ];
      for (const e of encoders) {
        e.output = `${temp}/ravlo-order-${e.name}.mp4`;
        e.id = await ravlo.invoke("start_streaming_encode", {
          outputPath: e.output, width: 64, height: 64, fps: 10, totalFrames: e.frames, format: "mp4", useHw: false,
          inputWidth: e.width, inputHeight: e.height,
        });
        e.bodies = [];
        for (let i = 0; i < e.frames; i++) e.bodies.push(frameCallBytes(e.id, e.width * e.height * 4, 20 + 25 * i));
      }
      // Every call leaves before any is answered: frames of all three interleaved, then the finishes.
      const pending = [];
      const most = Math.max(...encoders.map((e) => e.frames));
      for (let i = 0; i < most; i++) {
        for (const e of encoders) {
          if (i < e.frames) pending.push(settle(ravlo.invokeJsonBytes("send_frame", e.bodies[i])));
        }
      }
      for (const e of encoders) pending.push(settle(ravlo.invoke("finish_streaming_encode", { encoderId: e.id })));
      const answers = await Promise.all(pending);
      let next = 0;
      const results = {};
      for (const e of encoders) results[e.name] = { output: e.output, frames: e.frames, sends: [] };
      for (let i = 0; i < most; i++) {
        for (const e of encoders) {
          if (i < e.frames) results[e.name].sends.push(answers[next++]);
        }
      }
      for (const e of encoders) results[e.name].finish = answers[next++];
      report.encoders = results;
    } catch (error) {
      report.error = String(error);
    }
    window.ravlo.invoke("probe_report", { report });
  });
})();
