// Test-only page driver, injected after the bridge by the probe build. It exercises the bridge from
// the page and reports what it saw through the probe's own commands.
(() => {
  if (window !== window.top) return;
  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  async function waitFor(test, ms) {
    for (let waited = 0; waited < ms && !test(); waited += 20) await sleep(20);
    return test();
  }
  const settle = (promise) => promise.then((value) => ({ ok: value }), (error) => ({ err: String(error) }));

  document.addEventListener("DOMContentLoaded", () => {
    requestAnimationFrame(() => requestAnimationFrame(() => window.ravlo.invoke("probe_painted").catch(() => {})));
  });

  window.addEventListener("load", async () => {
    const r = { href: location.href, title: document.title, bridge: typeof window.ravlo };
    try {
      const ravlo = window.ravlo;
      r.echo = await settle(ravlo.invoke("probe_echo", { value: { a: 1, s: "x\u00e9" } }));
      r.echoJsonBytes = await settle(ravlo.invokeJsonBytes("probe_echo", new TextEncoder().encode('{"value":[1,2,3]}')));
      r.echoBytes = await settle(
        ravlo.invokeBytes("probe_echo", new Uint8Array([0, 1, 255])).then((b) => Array.from(new Uint8Array(b))));
      r.notFound = await settle(ravlo.invoke("no_such_command"));
      // One of the program's own commands, answered from a task on a worker thread.
      r.sleep = await settle(ravlo.invoke("precise_sleep", { ms: 5 }));
      r.sleepBad = await settle(ravlo.invoke("precise_sleep", { ms: 1.5 }));
      r.badJson = await settle(ravlo.invokeJsonBytes("probe_echo", new TextEncoder().encode("{oops")));
      const big = new Uint8Array(8 << 20);
      big[big.length - 1] = 7;
      const bigStart = performance.now();
      r.big = await settle(ravlo.invokeBytes("probe_echo", big).then((b) => [b.byteLength, new Uint8Array(b)[b.byteLength - 1]]));
      r.bigMs = performance.now() - bigStart;
      const sinkStart = performance.now();
      r.bigIn = await settle(ravlo.invokeBytes("probe_sink", big));
      r.bigInMs = performance.now() - sinkStart;
      // Bodies that travel in several parts must come back whole and in order, whatever their kind.
      const patterned = new Uint8Array((9 << 20) + 3);
      for (let i = 0; i < patterned.length; i++) patterned[i] = (i * 7 + (i >> 20)) & 255;
      r.partsBytes = await settle(ravlo.invokeBytes("probe_echo", patterned).then((b) => {
        const back = new Uint8Array(b);
        return back.length === patterned.length && back.every((v, i) => v === patterned[i]);
      }));
      const text = "ab".repeat(5 << 20) + "end";
      r.partsJson = await settle(ravlo.invoke("probe_echo", { value: text }).then((v) => v === text));
      const badBig = new TextEncoder().encode(`{"value":"${"x".repeat(6 << 20)}"`);
      r.partsBadJson = await settle(ravlo.invokeJsonBytes("probe_echo", badBig));

      // A body given in chunks arrives joined; a call made after another waits for its answer,
      // and one whose predecessor failed is not made and leaves nothing behind in the shell.
      const te = new TextEncoder();
      r.chunks = await settle(ravlo.invokeJsonChunks("probe_echo", [te.encode('{"value":['), te.encode("1,2,"), te.encode("3]}")]));
      const order = [];
      const slow = ravlo.invoke("precise_sleep", { ms: 300 }).then(() => order.push("first"));
      const next = ravlo.invokeJsonChunks("probe_echo", [te.encode('{"value":"second"}')], slow).then(() => order.push("second"));
      await Promise.all([slow, next]);
      r.chunkOrder = order;
      const failed = Promise.reject("an earlier call failed");
      failed.catch(() => {});
      const dropped = [];
      for (let i = 0; i < 6; i++) {
        dropped.push(await settle(ravlo.invokeJsonChunks("probe_echo", [te.encode('{"value":"'), new Uint8Array(9 << 20).fill(120), te.encode('"}')], failed)));
      }
      r.chunksDropped = dropped.map((d) => d.err);
      r.chunksAfterDrops = await settle(ravlo.invokeJsonChunks("probe_echo", [te.encode('{"value":'), new Uint8Array(0), te.encode("7}")]));

      const got = [];
      const unlisten = await ravlo.listen("probe-event", (e) => got.push(e.payload));
      await ravlo.emit("probe-event", { from: "page" });
      await ravlo.invoke("probe_emit", { event: "probe-event", payload: { from: "worker" } });
      await waitFor(() => got.length >= 2, 5000);
      await unlisten();
      await ravlo.emit("probe-event", { from: "after-unlisten" });
      await sleep(200);
      r.events = got;

      // Plug-ins through the gate from the page: an admitted and a refused call each.
      const home = await settle(ravlo.invoke("plugin:path|resolve_directory", { directory: "home" }));
      r.plugins = {
        home,
        osAdmitted: await settle(ravlo.invoke("plugin:os|platform")),
        osRefused: await settle(ravlo.invoke("plugin:os|hostname")),
        pathAdmitted: await settle(ravlo.invoke("plugin:path|join", { paths: ["/a", "b/../c"] })),
        // Inside home, so in scope (the home directory itself is not).
        fsAdmitted: await settle(ravlo.invoke("plugin:fs|exists", { path: home.ok + "/.ravlo-probe-absent" })),
        fsRefused: await settle(ravlo.invoke("plugin:fs|read_text_file", { path: home.ok + "/../../etc/passwd" })),
        httpRefused: await settle(ravlo.invoke("plugin:http|fetch", { url: "https://example.com/" })),
        shellAdmitted: await settle(ravlo.invoke("plugin:shell|execute", { program: "unzip", args: ["-Z1", "/nonexistent.zip"] })
          .then((v) => typeof v.code)),
        shellRefused: await settle(ravlo.invoke("plugin:shell|kill", { pid: 1 })),
        appAdmitted: await settle(ravlo.invoke("plugin:app|name")),
        appRefused: await settle(ravlo.invoke("plugin:app|app_hide")),
        resourcesRefused: await settle(ravlo.invoke("plugin:resources|close", { rid: 4000000000 })),
        menu: await settle(ravlo.invoke("plugin:menu|new")),
      };

      r.withoutKey = await settle(
        fetch("ravlo-ipc://localhost/probe_echo", { method: "POST", body: "{}" }).then((res) => res.status));
      await waitFor(() => !document.getElementById("app-loader"), 3000);
      r.loaderGone = !document.getElementById("app-loader");
      r.bodyText = document.body ? document.body.innerText.slice(0, 200) : "";
    } catch (error) {
      r.error = String(error);
    }
    window.ravlo.invoke("probe_report", { report: r });
  });
})();
