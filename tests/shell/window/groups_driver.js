// Test-only page driver for the window-bound groups: admitted and refused calls of "window",
// "webview", "image" and "dialog", reported through the probe's own command. The dialogs it opens
// wait for the test to close them.
(() => {
  if (window !== window.top) return;
  const settle = (promise) => promise.then((value) => ({ ok: value }), (error) => ({ err: String(error) }));
  const call = (cmd, args) => settle(window.ravlo.invoke(cmd, args));

  window.addEventListener("load", async () => {
    const r = {};
    try {
      r.window = {
        title: await call("plugin:window|title"),
        maximized: await call("plugin:window|is_maximized"),
        resizable: await call("plugin:window|is_resizable"),
        minimizable: await call("plugin:window|is_minimizable"),
        innerSize: await call("plugin:window|inner_size"),
        outerSize: await call("plugin:window|outer_size"),
        scale: await call("plugin:window|scale_factor"),
        monitors: await call("plugin:window|available_monitors"),
        current: await call("plugin:window|current_monitor"),
        atPoint: await call("plugin:window|monitor_from_point", { x: 10, y: 10 }),
        offScreen: await call("plugin:window|monitor_from_point", { x: -5000, y: 10 }),
        windows: await call("plugin:window|get_all_windows"),
        theme: await call("plugin:window|theme"),
        otherLabel: await call("plugin:window|title", { label: "other" }),
        refused: await call("plugin:window|set_title", { title: "changed" }),
      };
      r.webview = {
        all: await call("plugin:webview|get_all_webviews"),
        size: await call("plugin:webview|webview_size"),
        position: await call("plugin:webview|webview_position"),
        devtoolsOpen: await call("plugin:webview|internal_toggle_devtools"),
        devtoolsClose: await call("plugin:webview|internal_toggle_devtools"),
        refused: await call("plugin:webview|print"),
      };
      const rid = await call("plugin:image|new", { rgba: [10, 20, 30, 40, 50, 60, 70, 80], width: 1, height: 2 });
      r.image = {
        rid,
        size: await call("plugin:image|size", { rid: rid.ok }),
        rgba: await settle(window.ravlo.invoke("plugin:image|rgba", { rid: rid.ok }).then((b) => Array.from(new Uint8Array(b)))),
        closed: await call("plugin:resources|close", { rid: rid.ok }),
        afterClose: await call("plugin:image|size", { rid: rid.ok }),
        refused: await call("plugin:image|New", { rgba: [0, 0, 0, 0], width: 1, height: 1 }),
      };
      r.dialog = {
        refused: await call("plugin:dialog|Open"),
        badArgs: await call("plugin:dialog|message", {}),
        save: await call("plugin:dialog|save", { title: "Ravlo probe save", defaultPath: "/tmp/probe.mp4",
          filters: [{ name: "Video", extensions: ["mp4"] }] }),
        message: await call("plugin:dialog|message", { title: "Ravlo probe message", message: "Hello", kind: "warning" }),
        ask: await call("plugin:dialog|ask", { title: "Ravlo probe ask", message: "Really?" }),
      };
    } catch (error) {
      r.error = String(error);
    }
    window.ravlo.invoke("probe_report", { report: r });
  });
})();
