import tailwindcss from "@tailwindcss/vite";
import { defineConfig } from "vitest/config";

// The asset table embeds dist/ under fixed names: the page refers to its script and style sheet
// by them, so the output names are pinned here rather than hashed by the bundler.
export default defineConfig({
  base: "/",
  plugins: [tailwindcss()],
  // Legal comments stay: the style sheet carries the shipped font's licence notice.
  esbuild: { jsx: "automatic", jsxImportSource: "preact", legalComments: "inline" },
  publicDir: "public",
  build: {
    outDir: "../dist",
    emptyOutDir: true,
    sourcemap: false,
    cssCodeSplit: false,
    // Pictures stay files of their own; the fonts go into the style sheet, so the page loads no
    // file the asset table does not hold.
    assetsInlineLimit: (file: string) => file.endsWith(".woff2"),
    modulePreload: { polyfill: false },
    target: "es2022",
    rollupOptions: {
      output: {
        entryFileNames: "assets/index-BJ9rP5pM.js",
        chunkFileNames: "assets/index-BJ9rP5pM.js",
        inlineDynamicImports: true,
        assetFileNames: (info) => {
          const name = info.names?.[0] ?? "";
          if (name.endsWith(".css")) return "assets/index-B5bXkxXP.css";
          return "assets/[name][extname]";
        },
      },
    },
  },
  test: {
    include: ["src/**/*.test.ts"],
    environment: "node",
  },
});
