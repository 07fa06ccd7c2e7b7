// Checks that the build wrote exactly the files the executable embeds: the page, the script
// bundle, the style sheet and the pictures copied from public/assets, and nothing else.
import { readdirSync, statSync } from "node:fs";
import { join, relative } from "node:path";
import { fileURLToPath } from "node:url";

const here = fileURLToPath(new URL(".", import.meta.url));
const dist = join(here, "..", "..", "dist");
const publicAssets = join(here, "..", "public", "assets");

const BUILT = ["index.html", "assets/index-BJ9rP5pM.js", "assets/index-B5bXkxXP.css"];
const PICTURES = [
  "logo-DFkLPi7e.png",
  ...["1-DCrfQwhx", "2-BtdiC-7x", "3-Dku9vscA", "4-xhXvUBQ2", "5-rEYsaW6i", "6-C6NNZ31r", "7-CVflUYjr", "8-FF-0jIGQ", "9-Bg7_vQLa"],
  ...[
    "apple-watch-s8-midnight-1-ACfNvlnV", "apple-watch-s8-midnight-CjJZa5Wz", "apple-watch-ultra-D6nn0_9w",
    "imac-24-BjagqMMc", "imac-27-BP7bdMUR", "ipad-air-landscape-DhLs_STS", "ipad-air-portrait-jtSRsZBu",
    "ipad-base-landscape-49UHzDND", "ipad-base-portrait-CB5sBEZY", "ipad-mini-landscape-CiwiceyY",
    "ipad-mini-portrait-D3hJ0WpB", "ipad-pro-11-landscape-4Vtogdv7", "ipad-pro-11-portrait-FB1d7smr",
    "ipad-pro-12-landscape-CZuiJERw", "ipad-pro-12-portrait-7ev_lBeU", "iphone-13-mini-landscape-CbIYCynz",
    "iphone-13-mini-portrait-BM39kIVx", "iphone-13-pro-landscape-DXVsXoL4", "iphone-13-pro-portrait-nVIeZQey",
    "iphone-14-midnight-1-C4qKQsxN", "iphone-14-midnight-2-SZRxuUDw", "iphone-14-midnight-C048O1Ij",
    "iphone-16-pro-1-Da_hLa8n", "iphone-16-pro-2-P3aIgC8c", "iphone-16-pro-DIeDrYJJ", "iphone-17-pro-1-BwVIyZVF",
    "iphone-17-pro-2-CUjXbgZQ", "iphone-17-pro-DbzGvmZs", "macbook-air-13-x-kW0WOo", "macbook-pro-14-BNulCDJ5",
    "macbook-pro-16-BY0OnQpP",
  ],
].map((name, i) => `assets/${name}${i === 0 ? "" : ".webp"}`);

function listFiles(dir) {
  const out = [];
  const walk = (d) => {
    for (const name of readdirSync(d)) {
      const p = join(d, name);
      if (statSync(p).isDirectory()) walk(p);
      else out.push(relative(dir, p).split("\\").join("/"));
    }
  };
  walk(dir);
  return out.sort();
}

const present = new Set(listFiles(dist));
const expected = [...BUILT, ...PICTURES];
const extra = [...present].filter((f) => !expected.includes(f));
const missingBuilt = BUILT.filter((f) => !present.has(f));
const missingPictures = PICTURES.filter((f) => !present.has(f));
let picturesProvided = false;
try {
  picturesProvided = readdirSync(publicAssets).length > 0;
} catch {
  picturesProvided = false;
}

const problems = [];
if (extra.length > 0) problems.push(`unexpected files in dist/: ${extra.join(", ")}`);
if (missingBuilt.length > 0) problems.push(`the build did not write: ${missingBuilt.join(", ")}`);
// Until the picture generator has run there is nothing to copy; once it has, every picture must be there.
if (missingPictures.length > 0 && picturesProvided) problems.push(`pictures missing from dist/: ${missingPictures.join(", ")}`);
if (problems.length > 0) {
  for (const p of problems) console.error(`check-dist: ${p}`);
  process.exit(1);
}
if (missingPictures.length > 0) console.warn(`check-dist: ${missingPictures.length} pictures not generated yet`);
console.log(`check-dist: ${present.size} files, as expected`);
