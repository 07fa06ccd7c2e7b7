// Test-only page driver for the dialog test: opens an open dialog, a save dialog and a confirm
// dialog one after another (each waits for the test to close it) and reports their answers.
(() => {
  if (window !== window.top) return;
  const settle = (promise) => promise.then((value) => ({ ok: value }), (error) => ({ err: String(error) }));
  const call = (cmd, args) => settle(window.ravlo.invoke(cmd, args));
  window.addEventListener("load", async () => {
    const r = {};
    r.open = await call("plugin:dialog|open", {
      title: "Ravlo test open", filters: [{ name: "Pictures", extensions: ["png"] }],
    });
    r.save = await call("plugin:dialog|save", {
      title: "Ravlo test save", defaultPath: "clip.mp4", filters: [{ name: "Video", extensions: ["mp4"] }],
    });
    r.confirm = await call("plugin:dialog|confirm", { title: "Ravlo test confirm", message: "Go on?" });
    window.ravlo.invoke("dialog_report", { report: r });
  });
})();
