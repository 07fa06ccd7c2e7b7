// Test-only page driver, injected after the bridge by the probe build. It forges calls with raw
// fetch, as a faulty or hostile page would, and reports every answer through the probe. It learns
// the run's key from the bridge's own first request, so the product's code path stays as it is.
(() => {
  if (window !== window.top) return;
  const originalFetch = window.fetch;
  let key = null;
  window.fetch = function (url, init) {
    const headers = init && init.headers;
    if (key === null && headers && !(headers instanceof Headers)) key = headers["Ravlo-Invoke-Key"] || null;
    return originalFetch.call(window, url, init);
  };

  const ENDPOINT = "ravlo-ipc://localhost/";
  const CASE_MS = 20000;
  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  const withTimeout = (promise, ms) => Promise.race([promise, sleep(ms).then(() => ({ hung: true }))]);

  async function answerOf(request) {
    try {
      const response = await request;
      return { status: response.status, text: await response.text() };
    } catch (error) {
      return { failed: String(error) };
    }
  }

  // One forged call: the key goes in its header unless the case sets the headers itself.
  function call(path, { body = "{}", headers = {}, withKey = true, method = "POST" } = {}) {
    const all = new Headers({ "Ravlo-Body": "json" });
    if (withKey) all.set("Ravlo-Invoke-Key", key);
    for (const [name, value] of Object.entries(headers)) all.set(name, value);
    const init = method === "GET" ? { headers: all } : { method, body, headers: all };
    return answerOf(originalFetch.call(window, ENDPOINT + path, init));
  }

  const alive = () => call("probe_echo", { body: '{"value":"alive"}' });
  const isAlive = (answer) => answer.status === 200 && answer.text === '"alive"';

  // A page the shell does not serve, in a frame of ours; it reports back by message.
  function foreignFrame(label, setup) {
    const script = `(async () => {
      const out = { label: ${JSON.stringify(label)}, bridge: typeof window.ravlo, origin: String(self.origin) };
      try { out.parentBridge = typeof parent.ravlo; } catch (error) { out.parentBridge = "blocked"; }
      async function call(withKey) {
        const headers = { "Ravlo-Body": "json" };
        if (withKey) headers["Ravlo-Invoke-Key"] = ${JSON.stringify(key)};
        try {
          const response = await fetch(${JSON.stringify(ENDPOINT)} + "probe_echo",
                                       { method: "POST", body: '{"value":"from the frame"}', headers });
          return { status: response.status, text: await response.text() };
        } catch (error) {
          return { failed: String(error) };
        }
      }
      out.keyless = await call(false);
      out.leakedKey = await call(true);
      parent.postMessage(out, "*");
    })();`;
    const html = `<!doctype html><title>foreign</title><script>${script}</script>`;
    return new Promise((resolve) => {
      const frame = document.createElement("iframe");
      const onMessage = (event) => {
        if (!event.data || event.data.label !== label) return;
        window.removeEventListener("message", onMessage);
        frame.remove();
        resolve(event.data);
      };
      window.addEventListener("message", onMessage);
      setup(frame, html);
      document.body.appendChild(frame);
    });
  }

  // `send_frame`'s arguments for one 3840x2160 RGBA frame, written straight as JSON bytes.
  function frameCallBytes(encoderId) {
    const count = 3840 * 2160 * 4;
    const encoder = new TextEncoder();
    const head = encoder.encode(`{"encoderId":${JSON.stringify(encoderId)},"frameData":[`);
    const out = new Uint8Array(head.length + count * 4 + 2);
    out.set(head);
    let at = head.length;
    for (let i = 0; i < count; i++) {
      if (i > 0) out[at++] = 44;  // ,
      const value = (i * 31 + (i >> 12)) & 255;
      if (value >= 100) out[at++] = 48 + Math.floor(value / 100);
      if (value >= 10) out[at++] = 48 + (Math.floor(value / 10) % 10);
      out[at++] = 48 + (value % 10);
    }
    out[at++] = 93;   // ]
    out[at++] = 125;  // }
    return out.subarray(0, at);
  }

  window.addEventListener("load", async () => {
    const ravlo = window.ravlo;
    const report = { cases: {} };
    try {
      await ravlo.invoke("probe_echo", { value: "key" });
      report.learntKey = typeof key === "string" && key.length > 0;
      window.fetch = originalFetch;
      const wrongKey = key.slice(0, -1) + (key.endsWith("0") ? "1" : "0");
      const over = String(2 ** 30 + 1);
      const padded = JSON.stringify({ value: "p".repeat(200) });

      const cases = {
        notJson: () => call("probe_echo", { body: "hello" }),
        truncatedJson: () => call("probe_echo", { body: '{"value":[1,2' }),
        array: () => call("probe_echo", { body: "[1,2,3]" }),
        number: () => call("probe_echo", { body: "42" }),
        emptyBody: () => call("probe_echo", { body: "" }),
        wrongType: () => call("precise_sleep", { body: '{"ms":"soon"}' }),
        wrongTypeFrame: () => call("send_frame", { body: '{"encoderId":7,"frameData":[1]}' }),
        bytesForJsonCommand: () => call("precise_sleep", { body: "\u0001\u0002", headers: { "Ravlo-Body": "bytes" } }),
        unknownCommand: () => call("no_such_command"),
        emptyPath: () => call(""),
        getMethod: () => call("probe_echo", { method: "GET" }),
        encodedDotDot: () => call("%2E%2E%2Fprobe_echo"),
        encodedPlugin: () => call("plugin%3Aos%7Chostname"),
        encodedNul: () => call("probe%00echo"),
        encodedControl: () => call("probe%0A%1Becho"),
        invalidUtf8: () => call("probe%FF%FEecho"),
        longName: () => call("n".repeat(8000)),

        noKey: () => call("probe_echo", { withKey: false }),
        wrongKey: () => call("probe_echo", { withKey: false, headers: { "Ravlo-Invoke-Key": "nope" } }),
        sameLengthKey: () => call("probe_echo", { withKey: false, headers: { "Ravlo-Invoke-Key": wrongKey } }),
        keyInOtherHeader: () => call("probe_echo", { withKey: false, headers: { "Ravlo-Key": key } }),
        keyInQuery: () => call("probe_echo?key=" + key, { withKey: false }),
        keyAsCommand: () => call(key, { withKey: false }),
        keyTwice: () => call("probe_echo", { withKey: false, headers: { "Ravlo-Invoke-Key": wrongKey + ", " + key } }),

        lengthSmaller: () => call("probe_echo", { body: padded, headers: { "Ravlo-Body-Length": "5" } }),
        lengthLarger: () =>
          call("probe_echo", { body: padded, headers: { "Ravlo-Body-Length": String(padded.length + 4096) } }),
        lengthNonNumeric: () => call("probe_echo", { headers: { "Ravlo-Body-Length": "12abc" } }),
        lengthNegative: () => call("probe_echo", { headers: { "Ravlo-Body-Length": "-1" } }),
        lengthOverflow: () => call("probe_echo", { headers: { "Ravlo-Body-Length": "99999999999999999999999" } }),
        lengthNotDigits: () => call("probe_echo", { headers: { "Ravlo-Body-Length": "12\u00ff" } }),
        lengthOverflowNotDigits: () =>
          call("probe_echo", { headers: { "Ravlo-Body-Length": "99999999999999999999999\u00ff" } }),
        orderNotWord: () => call("probe_echo", { headers: { "Ravlo-Call-Order": "p\u00ff/1" } }),
        partAboveLimit: () =>
          call("probe_echo", {
            headers: { "Ravlo-Body-Length": over, "Ravlo-Upload": "901", "Ravlo-Part-Offset": "0" },
          }),
        partOutsideBody: () =>
          call("probe_echo", {
            headers: { "Ravlo-Body-Length": "10", "Ravlo-Upload": "902", "Ravlo-Part-Offset": "11" },
          }),
        partPastItsLength: () =>
          call("probe_echo", {
            body: "0123456789",
            headers: { "Ravlo-Body-Length": "10", "Ravlo-Upload": "903", "Ravlo-Part-Offset": "4" },
          }),
        uploadNeverSent: () => call("probe_echo", { headers: { "Ravlo-Upload": "904" } }),
        uploadIncomplete: async () => {
          const part = await call("probe_echo", {
            body: '{"value":',
            headers: { "Ravlo-Body-Length": "20", "Ravlo-Upload": "905", "Ravlo-Part-Offset": "0" },
          });
          if (part.status !== 204) return { part };
          return call("probe_echo", { headers: { "Ravlo-Body-Length": "20", "Ravlo-Upload": "905" } });
        },
        // Two parts over the same bytes add up to the length yet leave a hole: never taken as whole.
        partsOverlap: async () => {
          const part = (offset, body) =>
            call("probe_echo", {
              body,
              headers: { "Ravlo-Body-Length": "16", "Ravlo-Upload": "906", "Ravlo-Part-Offset": String(offset) },
            });
          const first = await part(0, '{"value":');
          if (first.status !== 204) return { first };
          const second = await part(2, "1234567");
          if (second.status !== 400) return { second };
          return call("probe_echo", { headers: { "Ravlo-Body-Length": "16", "Ravlo-Upload": "906" } });
        },
        // A call told to drop its upload is not made, and its upload is gone.
        uploadDropped: async () => {
          const body = '{"value":"dropped"}';
          const headers = { "Ravlo-Body-Length": String(body.length), "Ravlo-Upload": "907" };
          const part = await call("probe_echo", { body, headers: { ...headers, "Ravlo-Part-Offset": "0" } });
          if (part.status !== 204) return { part };
          const dropped = await call("probe_echo", { headers: { ...headers, "Ravlo-Upload-Drop": "1" } });
          if (dropped.status !== 204) return { dropped };
          return call("probe_echo", { headers });
        },
      };
      for (const [name, run] of Object.entries(cases)) {
        const answer = await withTimeout(run(), CASE_MS);
        report.cases[name] = { answer, alive: isAlive(await withTimeout(alive(), CASE_MS)) };
      }

      // Refused before a byte of it is read: the shell's memory must not grow with the claim.
      const before = await ravlo.invoke("probe_rss");
      const aboveLimit = await withTimeout(call("probe_echo", { headers: { "Ravlo-Body-Length": over } }), CASE_MS);
      const cost = await ravlo.invoke("probe_rss");
      report.cases.lengthAboveLimit = { answer: aboveLimit, alive: isAlive(await alive()) };
      report.aboveLimitCost = { rssBeforeKb: before.rssKb, peakKb: cost.peakKb };
      // Claims within the limit for small bodies whose calls stay open a while: the memory held
      // must follow the bodies, not the claims.
      const heldBefore = await ravlo.invoke("probe_rss");
      const claim = { "Ravlo-Body-Length": String(2 ** 30) };
      const sleeps = [1, 2, 3].map(() => call("precise_sleep", { body: '{"ms":2000}', headers: claim }));
      await sleep(1000);
      const held = await ravlo.invoke("probe_rss");
      const slept = await withTimeout(Promise.all(sleeps), CASE_MS);
      report.cases.lengthAtLimit = { answer: Array.isArray(slept) ? slept[2] : slept, alive: isAlive(await alive()) };
      report.heldByClaims = { rssBeforeKb: heldBefore.rssKb, rssKb: held.rssKb };

      report.frames = {};
      const dataFrame = foreignFrame("data", (frame, html) => {
        frame.src = "data:text/html;charset=utf-8," + encodeURIComponent(html);
      });
      report.frames.data = await withTimeout(dataFrame, CASE_MS);
      const sandboxed = foreignFrame("sandboxed", (frame, html) => {
        frame.setAttribute("sandbox", "allow-scripts");
        frame.srcdoc = html;
      });
      report.frames.sandboxed = await withTimeout(sandboxed, CASE_MS);
      report.frames.alive = isAlive(await alive());

      // One full-size frame as JSON numbers, through a started streaming encode.
      const temp = await ravlo.invoke("plugin:path|resolve_directory", { directory: "temp" });
      const output = temp + "/bad-input-frame.mp4";
      const frame = {};
      frame.start = await ravlo.invoke("start_streaming_encode", {
        outputPath: output, width: 64, height: 36, fps: 1, totalFrames: 1, format: "mp4", useHw: false,
        inputWidth: 3840, inputHeight: 2160,
      }).then((id) => ({ ok: id }), (error) => ({ err: String(error) }));
      if (frame.start.ok) {
        const bytes = frameCallBytes(frame.start.ok);
        frame.jsonBytes = bytes.byteLength;
        frame.send = await withTimeout(
          ravlo.invokeJsonBytes("send_frame", bytes).then((v) => ({ ok: v }), (error) => ({ err: String(error) })),
          60000);
        frame.finish = await withTimeout(
          ravlo.invoke("finish_streaming_encode", { encoderId: frame.start.ok })
            .then((v) => ({ ok: v }), (error) => ({ err: String(error) })),
          60000);
        frame.output = output;
      }
      frame.alive = isAlive(await alive());
      report.bigFrame = frame;
    } catch (error) {
      report.error = String(error);
    }
    window.ravlo.invoke("probe_report", { report });
  });
})();
