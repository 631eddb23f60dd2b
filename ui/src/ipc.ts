// The page's transport to the application: commands over POST /ipc/<name>,
// application events and progress-channel messages over one server-sent event
// stream at /events, and the native folder dialog over POST /dialog/open.
// Everything is same-origin; the session cookie travels with each request.

/** A rejection as the application sends it: an error object, or a plain text
 * when the request was refused before the command ran. */
export type IpcRejection = { code: string; message: string } | string;

type Envelope = { ok: true; result?: unknown } | { ok: false; error: IpcRejection };

async function post(path: string, body: unknown): Promise<unknown> {
  const response = await fetch(path, {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify(body ?? {}),
    credentials: "same-origin",
  });
  if (!response.ok) throw `HTTP ${response.status}`;
  let envelope: Envelope;
  try {
    envelope = (await response.json()) as Envelope;
  } catch {
    throw "invalid answer";
  }
  if (envelope && envelope.ok === true) return envelope.result ?? null;
  if (envelope && envelope.ok === false) throw envelope.error;
  throw "invalid answer";
}

/** Runs a command. Resolves to its result; rejects with the error object
 * ({code, message}) or the shell's text, or with the fetch error when the
 * application cannot be reached. */
export function invoke<T = unknown>(command: string, args: object = {}): Promise<T> {
  return post(`/ipc/${encodeURIComponent(command)}`, args) as Promise<T>;
}

// ---------------------------------------------------------------------------
// Event stream

type Handler = (payload: unknown) => void;

const handlers = new Map<string, Set<Handler>>();
const channels = new Map<number, { deliver(index: number, message: unknown): void }>();
let connection: Promise<void> | null = null;
// The window never starts in full screen; afterwards the shell reports each change.
let fullscreen = false;
let source: EventSource | null = null;

function dispatchApp(data: string) {
  let parsed: { event?: unknown; payload?: unknown };
  try {
    parsed = JSON.parse(data);
  } catch {
    return;
  }
  if (typeof parsed.event !== "string") return;
  if (parsed.event === FULLSCREEN_EVENT)
    fullscreen = !!(parsed.payload as { fullscreen?: unknown } | null)?.fullscreen;
  const set = handlers.get(parsed.event);
  if (!set) return;
  for (const handler of [...set]) handler(parsed.payload ?? null);
}

function dispatchChannel(data: string) {
  let parsed: { id?: unknown; index?: unknown; message?: unknown };
  try {
    parsed = JSON.parse(data);
  } catch {
    return;
  }
  if (typeof parsed.id !== "number" || typeof parsed.index !== "number") return;
  channels.get(parsed.id)?.deliver(parsed.index, parsed.message);
}

/** Opens the event stream once. Resolves when the stream is connected, so that
 * nothing sent after a subscription resolves can be missed. */
export function connectEvents(): Promise<void> {
  if (connection) return connection;
  connection = new Promise<void>((resolve, reject) => {
    const es = new EventSource("/events");
    source = es;
    let opened = false;
    es.addEventListener("open", () => {
      opened = true;
      resolve();
    });
    es.addEventListener("error", () => {
      // The browser reconnects by itself unless the stream was refused outright.
      if (es.readyState === EventSource.CLOSED) {
        if (source === es) {
          source = null;
          connection = null;
        }
        if (!opened) reject(new Error("event stream unavailable"));
      }
    });
    es.addEventListener("app", (e) => dispatchApp((e as MessageEvent<string>).data));
    es.addEventListener("channel", (e) => dispatchChannel((e as MessageEvent<string>).data));
  });
  return connection;
}

/** Subscribes to an application event; resolves to the unsubscribe function. */
export async function listen<T = unknown>(
  event: string,
  handler: (payload: T) => void,
): Promise<() => void> {
  const h = handler as Handler;
  let set = handlers.get(event);
  if (!set) handlers.set(event, (set = new Set()));
  set.add(h);
  try {
    await connectEvents();
  } catch (e) {
    set.delete(h);
    throw e;
  }
  return () => {
    const s = handlers.get(event);
    if (!s) return;
    s.delete(h);
    if (s.size === 0) handlers.delete(event);
  };
}

// Channel ids only need to be unique among this page's open channels; a random
// start keeps a reloaded page clear of messages still addressed to the last one.
let nextChannelId = 1 + Math.floor(Math.random() * 0x3fffffff);

/** A progress channel of one command call. Passed as an argument it becomes
 * {"channelId": N}; messages reach `onmessage` in the order they were sent. */
export class Channel<T = unknown> {
  readonly id: number;
  onmessage: (message: T) => void;
  private next = 0;
  private early = new Map<number, T>();

  constructor(onmessage: (message: T) => void = () => {}) {
    this.id = nextChannelId++;
    this.onmessage = onmessage;
  }

  toJSON() {
    return { channelId: this.id };
  }

  /** Messages can overtake each other on their way; hold back the early ones. */
  deliver(index: number, message: T) {
    if (index < this.next) return;
    this.early.set(index, message);
    while (this.early.has(this.next)) {
      const m = this.early.get(this.next) as T;
      this.early.delete(this.next);
      this.next++;
      this.onmessage(m);
    }
  }

  close() {
    channels.delete(this.id);
  }
}

/** A new channel, registered once the event stream is connected. */
export async function makeChannel<T = unknown>(onmessage: (message: T) => void): Promise<Channel<T>> {
  await connectEvents();
  const channel = new Channel<T>(onmessage);
  channels.set(channel.id, channel);
  return channel;
}

// ---------------------------------------------------------------------------
// Window: file drops, full screen, resizes

export const FILE_DROP_EVENT = "window://file-drop";
export const RESIZED_EVENT = "window://resized";
export const FULLSCREEN_EVENT = "window://fullscreen";

export type FileDropEvent = { kind: "enter" } | { kind: "leave" } | { kind: "drop"; paths: string[] };

type RawDrop = { kind?: string; paths?: unknown };

/** Reports drags of files over the window: "enter" (also while moving), "drop"
 * with absolute paths, or "leave". Resolves to the unsubscribe function. */
export function onFileDrop(callback: (event: FileDropEvent) => void): Promise<() => void> {
  return listen<RawDrop>(FILE_DROP_EVENT, (raw) => {
    const kind = raw?.kind ?? "drop";
    if (kind === "enter" || kind === "over") callback({ kind: "enter" });
    else if (kind === "drop") {
      const paths = Array.isArray(raw?.paths)
        ? raw.paths.filter((p): p is string => typeof p === "string")
        : [];
      callback({ kind: "drop", paths });
    } else callback({ kind: "leave" });
  });
}

export type WindowSize = { width: number; height: number };

/** Window resizes, in logical pixels. */
export function onResized(callback: (size: WindowSize) => void): Promise<() => void> {
  return listen<WindowSize>(RESIZED_EVENT, callback);
}


/** Whether the window is in full screen, as last reported by the shell. */
export async function isFullscreen(): Promise<boolean> {
  await connectEvents().catch(() => {});
  return fullscreen;
}

// ---------------------------------------------------------------------------
// Native folder dialog

export type OpenDialogOptions = { multiple?: boolean; title?: string; defaultPath?: string };

/** Resolves to null when cancelled, a path, or (with `multiple`) a list of paths. */
export function openDialog(options: OpenDialogOptions = {}): Promise<string | string[] | null> {
  return post("/dialog/open", {
    multiple: options.multiple ?? false,
    title: options.title ?? "",
    defaultPath: options.defaultPath ?? null,
  }) as Promise<string | string[] | null>;
}

/** Tests only: forgets the stream, subscriptions and channels. */
export function resetForTests() {
  source?.close();
  source = null;
  connection = null;
  handlers.clear();
  channels.clear();
  fullscreen = false;
}
