// The ipc module as component tests see it. A test file routes "../ipc" here with
//   vi.mock("../ipc", async () => (await import("../testing/ipcMock")).platform);
// and imports `platform` to script the answers; both reach this one instance.
import { vi } from "vitest";

export const platform = {
  invoke: vi.fn<(command: string, args?: Record<string, unknown>) => Promise<unknown>>(),
  listen: vi.fn(async () => () => {}),
  connectEvents: vi.fn(async () => {}),
  makeChannel: vi.fn(),
  openDialog: vi.fn(),
  onFileDrop: vi.fn(),
  isFullscreen: vi.fn(async () => false),
  onResized: vi.fn(async () => () => {}),
};

/** The invoke calls made for one command, oldest first. */
export const calls = (command: string) => platform.invoke.mock.calls.filter(([c]) => c === command);

// Everything these tests render goes through act(); React warns unless told so.
(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
