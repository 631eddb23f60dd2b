// The live contract test of the wire: run by ctest with TAVRIN_EXE set.
import { defineConfig } from "vitest/config";

export default defineConfig({
  test: {
    environment: "node",
    include: ["src/ipc/wire/contract.live.ts"],
    testTimeout: 60000,
    hookTimeout: 180000,
  },
});
