// Test-only page driver of the quit probe: once the page has loaded, it starts work that never
// ends by itself, without awaiting it, and says so through the probe's command.
(work) => {
  if (window !== window.top) return;
  window.addEventListener("load", async () => {
    const ravlo = window.ravlo;
    const report = (text) => ravlo.invoke("probe_quit_report", { text }).catch(() => {});
    try {
      if (work.kind === "fetch") {
        const rid = await ravlo.invoke("plugin:http|fetch", { url: work.url });
        ravlo.invoke("plugin:http|fetch_send", { rid }).then(
          () => report("answered"), (error) => report(`failed: ${error}`));
      } else if (work.kind === "execute") {
        ravlo.invoke("plugin:shell|execute", { program: "sleep", args: ["600"] }).then(
          () => report("answered"), (error) => report(`failed: ${error}`));
      } else {
        throw new Error(`unknown work ${work.kind}`);
      }
      await report("started");
    } catch (error) {
      await report(`failed: ${error}`);
    }
  });
}
