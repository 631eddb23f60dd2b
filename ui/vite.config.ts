/// <reference types="vitest/config" />
import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";

// The built page is embedded in the executable, so the output must not depend
// on the machine: no source maps, and every file under dist/ is served as is.
export default defineConfig({
  plugins: [react()],
  base: "/",
  server: { port: 1420, strictPort: true },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    sourcemap: false,
    reportCompressedSize: false,
    target: "es2022",
  },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.ts", "src/**/*.test.tsx"],
    // Each test file in a context of its own inside a few long-lived worker
    // processes. The runner gives a new worker a fixed minute to answer that it
    // started, and a worker of the default pool builds jsdom before it answers
    // (two CPU seconds, a new one for every file): on a machine whose every core
    // is taken several times over that passed the minute. Here a worker answers
    // once its own code is loaded (a fraction of a second), jsdom is loaded once
    // per worker, and each file's document is made while the file runs, under
    // the guards below.
    pool: "vmForks",
    // Guards against a test or hook that hangs, not bounds on their speed: the
    // suite runs beside the browser tests, and a loaded machine takes seconds
    // for what usually takes a tenth.
    testTimeout: 30000,
    hookTimeout: 30000,
  },
});
