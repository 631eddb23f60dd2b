import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

// The transport, played by the test.
const platform = vi.hoisted(() => ({
  invoke: vi.fn<(command: string, args?: object) => Promise<unknown>>(),
  makeChannel: vi.fn(),
  openDialog: vi.fn(),
}));
vi.mock("../ipc", () => platform);

import { applyLanguage } from "../i18n";
import { api } from "./api";
import {
  flushDiagnostics,
  invokeCommand,
  IpcError,
  recordDiagnostic,
  recordEnvironment,
  recordRenderError,
  shortenDiagnosticText,
  resetRecorderForTests,
  toIpcError,
  type DiagnosticEvent,
} from "./client";
import { faceUrl, liveUrl, personUrl, previewUrl, thumbUrl, videoUrl } from "./urls";
import type { PlanRequest } from "./wire";

// What diagnostics_record received, batch by batch.
const batches = () =>
  platform.invoke.mock.calls
    .filter(([command]) => command === "diagnostics_record")
    .map(([, args]) => (args as { events: DiagnosticEvent[] }).events);

// Lets the awaited platform load and sends settle.
const settle = async () => {
  for (let i = 0; i < 5; i++) await Promise.resolve();
};

const action = (n: number): DiagnosticEvent => ({ kind: "action", payload: { command: `c${n}`, ok: true, ms: n } });

beforeEach(() => {
  vi.useFakeTimers();
  resetRecorderForTests();
  platform.invoke.mockReset();
  platform.invoke.mockResolvedValue(null);
  platform.makeChannel.mockReset();
  platform.openDialog.mockReset();
});

afterEach(() => {
  vi.useRealTimers();
  applyLanguage("zh-Hans");
});

describe("toIpcError", () => {
  const existing = new IpcError("io", "读写失败");
  it.each([
    ["an IpcError", existing, "io", "读写失败"],
    ["a back-end rejection", { code: "not_found", message: "找不到：a.jpg" }, "not_found", "找不到：a.jpg"],
    ["a rejection with a code outside the list", { code: "update_busy", message: "忙" }, "internal", "未知错误"],
    ["a rejection whose message is not text", { code: "io", message: 3 }, "internal", "未知错误"],
    ["an error", new TypeError("Failed to fetch"), "internal", "Failed to fetch"],
    ["the shell's text", "unknown command", "internal", "unknown command"],
    ["a number", 42, "internal", "未知错误"],
    ["nothing", undefined, "internal", "未知错误"],
  ])("turns %s into an IpcError", (_name, thrown, code, message) => {
    const error = toIpcError(thrown);
    expect(error).toBeInstanceOf(IpcError);
    expect(error.name).toBe("IpcError");
    expect([error.code, error.message]).toEqual([code, message]);
    if (thrown === existing) expect(error).toBe(existing);
  });

  it("words the generic text in the current language", () => {
    applyLanguage("en");
    expect(toIpcError(null).message).toBe("Something went wrong");
  });
});

describe("shortenDiagnosticText", () => {
  it.each([
    // Whole, spaces and all: the report's redaction knows the library's names.
    ["/home/anna/Photos/Anna Schmidt Ausweis X7J4K9P2Q.jpg: denied", "/home/anna/Photos/Anna Schmidt Ausweis X7J4K9P2Q.jpg: denied"],
    ['open "/Volumes/Card/DCIM/x.jpg": denied', 'open "/Volumes/Card/DCIM/x.jpg": denied'],
    ["x".repeat(500), "x".repeat(300)],
    // A long text loses its last word whole, never a piece of it.
    [`${"a ".repeat(148)}Anna Schmidt Ausweis`, `${"a ".repeat(148)}Anna`],
    [`${"a".repeat(299)} Schmidt`, "a".repeat(299)],
    [`${"a".repeat(300)} Schmidt`, "a".repeat(300)],
  ])("keeps %s", (text, expected) => {
    expect(shortenDiagnosticText(text)).toBe(expected);
  });
});

describe("invokeCommand", () => {
  it("returns the result and records the call's time", async () => {
    platform.invoke.mockResolvedValueOnce({ productName: "Tavrin" });
    await expect(invokeCommand("app_info", { a: 1 })).resolves.toEqual({ productName: "Tavrin" });
    expect(platform.invoke).toHaveBeenCalledWith("app_info", { a: 1 });
    await flushDiagnostics();
    expect(batches()).toEqual([[{ kind: "action", payload: { command: "app_info", ok: true, ms: expect.any(Number) } }]]);
  });

  it("throws an IpcError and records it with its path whole", async () => {
    const message = "找不到：/home/anna/Anna Schmidt/Ausweis X7J4K9P2Q.jpg";
    platform.invoke.mockRejectedValueOnce({ code: "not_found", message });
    await expect(invokeCommand("theme_index_start")).rejects.toEqual(new IpcError("not_found", message));
    platform.invoke.mockRejectedValueOnce({ code: "io", message: "" });
    await expect(invokeCommand("roots_add")).rejects.toBeInstanceOf(IpcError);
    await flushDiagnostics();
    // The report's redaction hides the path as a whole, which a cut at its
    // first blank would leave with the name's later words bare.
    expect(batches()[0]).toEqual([
      {
        kind: "ipc_error",
        payload: { command: "theme_index_start", code: "not_found", ms: expect.any(Number), message },
      },
      { kind: "ipc_error", payload: { command: "roots_add", code: "io", ms: expect.any(Number) } },
    ]);
  });

  it("records nothing for the polling commands", async () => {
    platform.invoke.mockRejectedValueOnce({ code: "internal", message: "x" });
    await expect(invokeCommand("theme_status")).rejects.toBeInstanceOf(IpcError);
    await invokeCommand("scan_status");
    await flushDiagnostics();
    expect(batches()).toEqual([]);
  });

  it("lets an unsupported command's message reach the caller", async () => {
    platform.invoke.mockRejectedValueOnce({ code: "unsupported", message: "还不支持：plan_preview" });
    await expect(api.planPreview({} as PlanRequest)).rejects.toMatchObject({ code: "unsupported", message: "还不支持：plan_preview" });
  });
});

describe("the recorder", () => {
  it("sends 9 events after 2 s, and at once when a 10th arrives", async () => {
    for (let i = 0; i < 9; i++) recordDiagnostic(action(i));
    await settle();
    expect(batches()).toEqual([]);
    vi.advanceTimersByTime(1999);
    await settle();
    expect(batches()).toEqual([]);
    vi.advanceTimersByTime(1);
    await settle();
    expect(batches()).toHaveLength(1);
    expect(batches()[0]).toHaveLength(9);

    for (let i = 0; i < 9; i++) recordDiagnostic(action(i));
    vi.advanceTimersByTime(1000);
    recordDiagnostic(action(9));
    await settle();
    expect(batches()).toHaveLength(2);
    expect(batches()[1]).toHaveLength(10);
    // The pending timer went with the flush.
    expect(vi.getTimerCount()).toBe(0);
  });

  it("drops a batch whose send fails and sends later events with the next flush", async () => {
    platform.invoke.mockRejectedValueOnce(new Error("offline"));
    recordDiagnostic(action(1));
    await flushDiagnostics();
    recordDiagnostic(action(2));
    await flushDiagnostics();
    expect(batches()).toEqual([[action(1)], [action(2)]]);
    await flushDiagnostics();
    expect(batches()).toHaveLength(2);
  });

  it("sends a burst in order, in batches of at most 64", async () => {
    const events = Array.from({ length: 70 }, (_, i) => action(i));
    for (const e of events) recordDiagnostic(e);
    await settle();
    vi.advanceTimersByTime(2000);
    await settle();
    expect(batches().every((b) => b.length <= 64)).toBe(true);
    expect(batches().flat()).toEqual(events);
  });

  it("records the environment and render errors", async () => {
    recordEnvironment();
    recordRenderError("boom at /Users/anna/x.js", "Error: boom\n    at /home/anna/app.js:1");
    recordRenderError("no stack");
    await flushDiagnostics();
    const [environment, withStack, withoutStack] = batches()[0];
    expect(environment).toEqual({
      kind: "environment",
      payload: {
        userAgent: navigator.userAgent,
        resolvedLocale: navigator.language,
        timezone: expect.any(String),
        tzOffsetMin: -new Date().getTimezoneOffset(),
        window: { width: window.innerWidth, height: window.innerHeight },
        screen: { width: expect.any(Number), height: expect.any(Number) },
        devicePixelRatio: window.devicePixelRatio,
      },
    });
    expect(withStack).toEqual({
      kind: "render_error",
      payload: { message: "boom at /Users/anna/x.js", stack: "Error: boom\n    at /home/anna/app.js:1" },
    });
    expect(withoutStack).toEqual({ kind: "render_error", payload: { message: "no stack" } });
  });
});

describe("media URLs", () => {
  const file = { id: 7, mtime: 100, fileVersion: 0 };
  it.each([
    [thumbUrl(file), "/thumb/256/7?v=100&f=0&t=2"],
    [thumbUrl(file, 1024), "/thumb/1024/7?v=100&f=0&t=2"],
    [previewUrl({ ...file, editRevision: 3, hasEdit: true }, 2048), "/edit/2048/7?v=3&m=100&f=0"],
    [previewUrl({ ...file, editRevision: 0, hasEdit: true }, 2048), "/thumb/2048/7?v=100&f=0&t=2"],
    [previewUrl({ ...file, editRevision: 3, hasEdit: false }, 1024), "/thumb/1024/7?v=100&f=0&t=2"],
    // A file rewritten with the time it had (or given back an older one) has a version of its own.
    [thumbUrl({ ...file, fileVersion: 2 }), "/thumb/256/7?v=100&f=2&t=2"],
    [previewUrl({ ...file, fileVersion: 2, editRevision: 3, hasEdit: true }, 256), "/edit/256/7?v=3&m=100&f=2"],
    [videoUrl({ id: 9, mtime: 5, fileVersion: 1 }), "/video/9?v=5&f=1&t=1"],
    [liveUrl({ id: 9, mtime: 5, fileVersion: 0 }), "/live/9?v=5&f=0&t=1"],
    [personUrl(4), "/person/4"],
    [faceUrl(11), "/face/11"],
  ])("%s", (url, expected) => {
    expect(url).toBe(expected);
  });
});

describe("api", () => {
  it.each([
    ["openWebsite in Chinese", () => api.openWebsite(), "app_open_website", { lang: "zh" }],
    ["updateCheck without a language", () => api.updateCheck(true), "update_check", { manual: true, lang: null }],
    ["destinationsBrowse with its default", () => api.destinationsBrowse("/p"), "destinations_browse", { path: "/p", includeEmpty: true }],
    ["personSplit without a name", () => api.personSplit(1, [2]), "person_split", { personId: 1, faceIds: [2], name: null }],
    ["cullStats with nothing", () => api.cullStats(), "cull_stats", { scope: null, filters: null, search: null }],
    ["unassignedFaces", () => api.unassignedFaces(null), "unassigned_faces_page", { cursor: null, limit: 200 }],
  ])("%s", async (_name, run, command, args) => {
    await run();
    const [sent, sentArgs] = platform.invoke.mock.calls[0];
    expect(sent).toBe(command);
    expect(JSON.parse(JSON.stringify(sentArgs))).toEqual(args);
  });

  it("passes the language to the website and the channel to a long command", async () => {
    applyLanguage("en");
    await api.openWebsite("download");
    expect(platform.invoke.mock.calls[0][1]).toEqual({ page: "download", lang: "en" });
    const channel = { toJSON: () => ({ channelId: 5 }) };
    platform.makeChannel.mockResolvedValueOnce(channel);
    await api.planExecute(12, () => {});
    expect(platform.invoke.mock.calls[1]).toEqual(["plan_execute", { channel, planId: 12 }]);
    // The back end reads plan ids as integers only: a text id goes out as a number.
    platform.makeChannel.mockResolvedValueOnce(channel);
    await api.planUndo("12", () => {});
    expect(platform.invoke.mock.calls[2]).toEqual(["plan_undo", { channel, planId: 12 }]);
  });

  it("makes a failed channel a command failure", async () => {
    platform.makeChannel.mockRejectedValueOnce(new Error("event stream unavailable"));
    await expect(api.scanStart(() => {})).rejects.toEqual(new IpcError("internal", "event stream unavailable"));
  });

  it.each([
    [["/a"], ["/a"]],
    ["/a", ["/a"]],
    [null, []],
  ])("pickDirectories turns %j into %j", async (picked, expected) => {
    platform.openDialog.mockResolvedValueOnce(picked);
    await expect(api.pickDirectories()).resolves.toEqual(expected);
    expect(platform.openDialog).toHaveBeenCalledWith({ multiple: true, title: "选择目标文件夹" });
  });

  it("pickDirectory answers one path or null", async () => {
    platform.openDialog.mockResolvedValueOnce("/a").mockResolvedValueOnce(null);
    await expect(api.pickDirectory()).resolves.toBe("/a");
    await expect(api.pickDirectory()).resolves.toBeNull();
  });
});
