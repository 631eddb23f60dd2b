import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  Channel,
  invoke,
  isFullscreen,
  listen,
  makeChannel,
  onFileDrop,
  openDialog,
  resetForTests,
  type FileDropEvent,
} from "./ipc";

// jsdom has no EventSource; this one lets a test play the server's side.
class FakeEventSource extends EventTarget {
  static CONNECTING = 0;
  static OPEN = 1;
  static CLOSED = 2;
  static last: FakeEventSource | null = null;
  static count = 0;
  readyState = FakeEventSource.CONNECTING;
  constructor(readonly url: string) {
    super();
    FakeEventSource.last = this;
    FakeEventSource.count++;
  }
  open() {
    this.readyState = FakeEventSource.OPEN;
    this.dispatchEvent(new Event("open"));
  }
  refuse() {
    this.readyState = FakeEventSource.CLOSED;
    this.dispatchEvent(new Event("error"));
  }
  send(type: string, data: unknown) {
    this.dispatchEvent(new MessageEvent(type, { data: typeof data === "string" ? data : JSON.stringify(data) }));
  }
  close() {
    this.readyState = FakeEventSource.CLOSED;
  }
}

function answer(body: unknown, status = 200) {
  return new Response(typeof body === "string" ? body : JSON.stringify(body), {
    status,
    headers: { "Content-Type": "application/json" },
  });
}

const fetchMock = vi.fn<typeof fetch>();

beforeEach(() => {
  resetForTests();
  fetchMock.mockReset();
  vi.stubGlobal("fetch", fetchMock);
  vi.stubGlobal("EventSource", FakeEventSource);
  FakeEventSource.last = null;
  FakeEventSource.count = 0;
});

afterEach(() => {
  vi.unstubAllGlobals();
});

// The stream connects asynchronously; tests open it once a subscription asked for it.
async function openStream() {
  await Promise.resolve();
  const es = FakeEventSource.last;
  if (!es) throw new Error("no event stream");
  es.open();
  return es;
}

describe("invoke", () => {
  it("posts the arguments as JSON to the command's path and resolves to the result", async () => {
    fetchMock.mockResolvedValueOnce(answer({ ok: true, result: { productName: "Tavrin" } }));
    const channel = new Channel(() => {});
    await expect(invoke("app_info", { a: 1, channel })).resolves.toEqual({ productName: "Tavrin" });
    const [url, init] = fetchMock.mock.calls[0];
    expect(url).toBe("/ipc/app_info");
    expect(init?.method).toBe("POST");
    expect(init?.credentials).toBe("same-origin");
    expect(JSON.parse(init?.body as string)).toEqual({ a: 1, channel: { channelId: channel.id } });
  });

  it("resolves a missing result to null and escapes the command name", async () => {
    fetchMock.mockResolvedValueOnce(answer({ ok: true }));
    await expect(invoke("x/../y")).resolves.toBeNull();
    expect(fetchMock.mock.calls[0][0]).toBe("/ipc/x%2F..%2Fy");
  });

  it.each([
    ["an error object", answer({ ok: false, error: { code: "not_found", message: "找不到：a" } }), { code: "not_found", message: "找不到：a" }],
    ["the shell's text", answer({ ok: false, error: "unknown command" }), "unknown command"],
    ["a refused request", new Response("", { status: 403 }), "HTTP 403"],
    ["an answer that is not JSON", new Response("<html>", { status: 200 }), "invalid answer"],
    ["an answer without the envelope", answer({ result: 1 }), "invalid answer"],
  ])("rejects with %s", async (_name, response, expected) => {
    fetchMock.mockResolvedValueOnce(response);
    await expect(invoke("settings_get")).rejects.toEqual(expected);
  });

  it("passes a network failure through", async () => {
    const failure = new TypeError("Failed to fetch");
    fetchMock.mockRejectedValueOnce(failure);
    await expect(invoke("app_info")).rejects.toBe(failure);
  });
});

describe("events", () => {
  it("resolves a subscription only once the stream is open, and routes events by name", async () => {
    const got: unknown[] = [];
    let resolved = false;
    const pending = listen("settings://changed", (p) => got.push(p)).then((u) => {
      resolved = true;
      return u;
    });
    await Promise.resolve();
    expect(resolved).toBe(false);
    const es = await openStream();
    const unlisten = await pending;
    expect(es.url).toBe("/events");

    es.send("app", { event: "settings://changed", payload: { a: 1 } });
    es.send("app", { event: "faces://done", payload: 2 });
    es.send("app", "not json");
    expect(got).toEqual([{ a: 1 }]);

    unlisten();
    es.send("app", { event: "settings://changed", payload: { a: 2 } });
    expect(got).toEqual([{ a: 1 }]);

    // One stream serves every subscription.
    await listen("faces://done", () => {});
    expect(FakeEventSource.count).toBe(1);
  });

  it("rejects when the stream is refused, and connects anew on the next subscription", async () => {
    const first = listen("x", () => {});
    await Promise.resolve();
    FakeEventSource.last!.refuse();
    await expect(first).rejects.toThrow();
    const second = listen("x", () => {});
    await openStream();
    await expect(second).resolves.toBeTypeOf("function");
    expect(FakeEventSource.count).toBe(2);
  });

  it("delivers channel messages in send order and ignores other channels and repeats", async () => {
    const got: unknown[] = [];
    const pending = makeChannel<string>((m) => got.push(m));
    const es = await openStream();
    const channel = await pending;
    const send = (index: number, message: string, id = channel.id) =>
      es.send("channel", { id, index, message });
    send(1, "b");
    expect(got).toEqual([]);
    send(0, "a");
    send(0, "a again");
    send(3, "d");
    send(2, "c");
    send(0, "other", channel.id + 1);
    expect(got).toEqual(["a", "b", "c", "d"]);
    channel.close();
    send(4, "e");
    expect(got).toEqual(["a", "b", "c", "d"]);
  });

  it("turns the window's drag events into file-drop events", async () => {
    const got: FileDropEvent[] = [];
    const pending = onFileDrop((e) => got.push(e));
    const es = await openStream();
    await pending;
    for (const payload of [
      { kind: "enter" },
      { kind: "over" },
      { kind: "leave" },
      { kind: "drop", paths: ["/a/b.jpg", 3, "/c"] },
      { paths: ["/d"] },
    ])
      es.send("app", { event: "window://file-drop", payload });
    expect(got).toEqual([
      { kind: "enter" },
      { kind: "enter" },
      { kind: "leave" },
      { kind: "drop", paths: ["/a/b.jpg", "/c"] },
      { kind: "drop", paths: ["/d"] },
    ]);
  });

  it("follows the full-screen state the shell reports", async () => {
    const first = isFullscreen();
    const es = await openStream();
    await expect(first).resolves.toBe(false);
    es.send("app", { event: "window://fullscreen", payload: { fullscreen: true } });
    await expect(isFullscreen()).resolves.toBe(true);
    es.send("app", { event: "window://fullscreen", payload: { fullscreen: false } });
    await expect(isFullscreen()).resolves.toBe(false);
  });
});

describe("openDialog", () => {
  it("posts the request and resolves to the chosen paths or null", async () => {
    fetchMock.mockResolvedValueOnce(answer({ ok: true, result: ["/a", "/b"] }));
    fetchMock.mockResolvedValueOnce(answer({ ok: true, result: null }));
    await expect(openDialog({ multiple: true, title: "选择目标文件夹" })).resolves.toEqual(["/a", "/b"]);
    await expect(openDialog()).resolves.toBeNull();
    expect(fetchMock.mock.calls[0][0]).toBe("/dialog/open");
    expect(JSON.parse(fetchMock.mock.calls[0][1]?.body as string)).toEqual({
      multiple: true,
      title: "选择目标文件夹",
      defaultPath: null,
    });
  });
});
