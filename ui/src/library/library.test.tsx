import { act } from "react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { mount as mountRoot } from "../testing/mount";
import { platform } from "../testing/ipcMock";

vi.mock("../ipc", async () => (await import("../testing/ipcMock")).platform);

import { shortenHome, useLibrary, type Library } from "./useLibrary";

type Handler = (command: string, args?: Record<string, unknown>) => unknown;

let channelMessage: ((m: unknown) => void) | null = null;

function mount(handler: Handler): { current: () => Library } {
  platform.invoke.mockImplementation(async (command, args) => {
    const answer = handler(command, args);
    if (answer instanceof Error) throw { code: "invalid_argument", message: answer.message };
    return answer;
  });
  let latest!: Library;
  function Probe() {
    latest = useLibrary();
    return null;
  }
  mountRoot(<Probe />);
  return { current: () => latest };
}

const base: Handler = (command) => {
  switch (command) {
    case "roots_list":
      return [];
    case "library_stats":
      return { total: 0 };
    case "roots_suggest":
      return { candidates: [], photosLibrary: null };
    default:
      return null;
  }
};

beforeEach(() => {
  platform.invoke.mockReset();
  platform.openDialog.mockReset();
  platform.makeChannel.mockReset();
  platform.makeChannel.mockImplementation(async (onmessage: (m: unknown) => void) => {
    channelMessage = onmessage;
    return { id: 7, toJSON: () => ({ channelId: 7 }) };
  });
});

const settle = () => act(async () => new Promise((r) => setTimeout(r, 0)));

describe("library sources", () => {
  it("adds the folders it can, keeps the last refusal and reports the count", async () => {
    const lib = mount((command, args) =>
      command === "roots_add" && args?.path === "/p/a/b" ? new Error("这个文件夹已经在「a」里面了") : base(command),
    );
    await settle();
    let added = 0;
    await act(async () => {
      added = await lib.current().addRootPaths(["/p/a", "/p/a/b", "/p/c"]);
    });
    expect(added).toBe(2);
    expect(lib.current().error?.message).toBe("这个文件夹已经在「a」里面了");
    expect(lib.current().busy).toBe(false);
  });

  it("a cancelled picker adds nothing and leaves no error", async () => {
    platform.openDialog.mockResolvedValue(null);
    const lib = mount(base);
    await settle();
    let added = true;
    await act(async () => {
      added = await lib.current().addRoot();
    });
    expect(added).toBe(false);
    expect(lib.current()).toMatchObject({ busy: false, error: null });
    expect(platform.invoke.mock.calls.some(([c]) => c === "roots_add")).toBe(false);
  });

  it.each([
    // The folder indexed is still there: nothing to scan.
    ["online", false, "「Photos」已经在图库里了"],
    // Another folder (made anew there) or another disk now at its place: taken, and scanned.
    ["changed", true, "「Photos」已经在图库里了；那里现在的文件夹已记下，正在重新扫描"],
  ] as const)("a folder added again (%s) is no failure: the page says what was done", async (state, scan, said) => {
    platform.openDialog.mockResolvedValue("/home/me/Photos");
    const root = { id: 3, path: "/home/me/Photos", enabled: true, online: state === "online", assetCount: 12, state };
    const lib = mount((command) => (command === "roots_list" ? [root] : command === "roots_add" ? root : base(command)));
    await settle();
    const refused: string[] = [];
    const told: string[] = [];
    let added: boolean | null = null;
    await act(async () => {
      added = await lib.current().addRoot((e) => refused.push(e.message), (text) => told.push(text));
    });
    expect(added).toBe(scan);
    expect(refused).toEqual([]);
    expect(told).toEqual([said]);
    expect(lib.current()).toMatchObject({ error: null, notice: said, busy: false });
  });

  it("a refused scan start ends the scanning state with the back end's message", async () => {
    const lib = mount((command) =>
      command === "scan_start" ? new Error("人脸索引正在进行，等它结束或取消后再扫描") : base(command),
    );
    await settle();
    let started = true;
    await act(async () => {
      started = await lib.current().startScan();
    });
    expect(started).toBe(false);
    expect(lib.current().scanning).toBe(false);
    expect(lib.current().error?.message).toBe("人脸索引正在进行，等它结束或取消后再扫描");
  });

  it("follows the progress until an end phase, then reloads", async () => {
    const lib = mount(base);
    await settle();
    await act(async () => {
      await lib.current().startScan();
    });
    expect(platform.invoke).toHaveBeenCalledWith("scan_start", { channel: expect.anything() });
    act(() => channelMessage?.({ phase: "probing", indexed: 3, candidates: 10 }));
    expect(lib.current()).toMatchObject({ scanning: true, progress: { indexed: 3 } });
    const lists = platform.invoke.mock.calls.filter(([c]) => c === "roots_list").length;
    act(() => channelMessage?.({ phase: "cancelled", indexed: 3, candidates: 10 }));
    await settle();
    expect(lib.current().scanning).toBe(false);
    expect(platform.invoke.mock.calls.filter(([c]) => c === "roots_list").length).toBe(lists + 1);
  });

  it("a scan that takes the folder made anew at a source's place says so", async () => {
    const root = (state: string) => ({ id: 4, path: "/home/me/Restored", enabled: true, online: state === "online", assetCount: 2, state });
    let now = root("changed");
    const lib = mount((command) => (command === "roots_list" ? [now, { ...root("online"), id: 5, path: "/home/me/Other" }] : base(command)));
    await settle();
    await act(async () => {
      await lib.current().startScan();
    });
    now = root("online");
    act(() => channelMessage?.({ phase: "done", indexed: 2, candidates: 2 }));
    await settle();
    expect(lib.current().notice).toBe("「Restored」：那里现在的文件夹已记下并扫描完，可以写入了");
  });

  it("loads roots and statistics when suggestions fail", async () => {
    const lib = mount((command) =>
      command === "roots_suggest" ? new Error("no") : command === "library_stats" ? { total: 5 } : base(command),
    );
    await settle();
    expect(lib.current()).toMatchObject({ ready: true, stats: { total: 5 }, suggestions: null, error: null });
  });
});

describe("home paths", () => {
  it.each([
    ["/home/ann/Pictures", "~/Pictures"],
    ["/home/ann", "~"],
    ["/Users/ann/Desktop", "~/Desktop"],
    ["/media/ann/CARD", "/media/ann/CARD"],
    ["/homework/x", "/homework/x"],
  ])("%s → %s", (path, shown) => {
    expect(shortenHome(path)).toBe(shown);
  });
});
