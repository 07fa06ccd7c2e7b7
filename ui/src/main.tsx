import { render } from "preact";
import { App } from "./app/App";
import { buildFrames, parseScreenData } from "./core/catalog";
import "./style.css";

// The picture generator writes the screen rectangles; without them the composer still works
// with rough estimates, so a missing file is no build error.
const generated = import.meta.glob<unknown>("./generated/frames.json", { eager: true, import: "default" });
const frames = buildFrames(parseScreenData(Object.values(generated)[0] ?? null));

const root = document.getElementById("root");
if (root) {
  // Replaces the loader in one step; the composer fills the same full-window box.
  root.replaceChildren();
  render(<App frames={frames} />, root);
}
