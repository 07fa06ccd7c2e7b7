import tailwindcss from "@tailwindcss/vite";
import { defineConfig } from "vitest/config";

// The asset table embeds dist/ under fixed names: the page refers to its script and style sheet
// by them, so the output names are pinned here rather than hashed by the bundler.
export default defineConfig({
  base: "/",
  plugins: [tailwindcss()],
  esbuild: { jsx: "automatic", jsxImportSource: "preact" },
  publicDir: "public",
  build: {
    outDir: "../dist",
    emptyOutDir: true,
    sourcemap: false,
    cssCodeSplit: false,
    assetsInlineLimit: 0,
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
