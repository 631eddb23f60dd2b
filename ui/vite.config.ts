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
    // A guard against a test that hangs, not a bound on its speed: the suite runs
    // beside the browser tests, and a loaded machine takes seconds for what
    // usually takes a tenth.
    testTimeout: 30000,
  },
});
