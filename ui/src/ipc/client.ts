// The page's one door to the back end: every command goes through
// `invokeCommand`, fails with one error type, and is timed into a small
// recorder that sends batches of diagnostic events to the event log.

import { translate } from "../i18n";
import { refusalWords } from "./refusalWords";
import type { Channel, FileDropEvent } from "../ipc";

// The transport is loaded on first use, so the page starts without waiting for
// it; the module system loads it only once.
type Platform = typeof import("../ipc");
let platform: Promise<Platform> | null = null;
function loadPlatform(): Promise<Platform> {
  if (!platform) {
    platform = import("../ipc");
    // A failed load is the caller's failure; the next call tries again.
    platform.catch(() => (platform = null));
  }
  return platform;
}

export const knownErrorCodes = [
  "database",
  "io",
  "not_found",
  "invalid_argument",
  "unsupported",
  "internal",
  "update_network",
  "update_server",
  "update_unavailable",
  "diagnostics_network",
  "diagnostics_server",
  "diagnostics_too_large",
  "diagnostics_rate_limited",
  "diagnostics_invalid",
] as const;

export type KnownErrorCode = (typeof knownErrorCodes)[number];

export class IpcError extends Error {
  readonly code: string;
  /** The case a known refusal is (ipc/refusalWords), when the back end named one. */
  readonly reason: string | null;
  constructor(code: string, message: string, options?: { cause?: unknown; reason?: string | null }) {
    super(message, options);
    this.name = "IpcError";
    this.code = code;
    this.reason = options?.reason ?? null;
  }
}

const known = new Set<string>(knownErrorCodes);

/** Whatever was thrown, as an IpcError. A back-end code outside the known list
 * is not trusted: the user sees the generic text. */
export function toIpcError(thrown: unknown): IpcError {
  if (thrown instanceof IpcError) return thrown;
  if (thrown !== null && typeof thrown === "object") {
    const { code, message, reason, name } = thrown as { code?: unknown; message?: unknown; reason?: unknown; name?: unknown };
    if (typeof code === "string" && known.has(code) && typeof message === "string") {
      // A case the page words itself, in its language, naming the file once.
      const worded = typeof reason === "string" ? { message, reason, name: typeof name === "string" ? name : null } : null;
      return new IpcError(code, worded ? refusalWords(worded) : message, { reason: worded ? reason as string : null });
    }
  }
  if (thrown instanceof Error) return new IpcError("internal", thrown.message);
  if (typeof thrown === "string") return new IpcError("internal", thrown);
  // The rejection stays reachable as the cause, for the one screen that reads
  // codes of its own (updates); everyone else sees the generic error.
  return new IpcError("internal", translate("common.unknownError"), { cause: thrown });
}

// ---------------------------------------------------------------------------
// Diagnostics recorder

export type DiagnosticEvent =
  | { kind: "action"; payload: { command: string; ok: boolean; ms: number } }
  | { kind: "ipc_error"; payload: { command: string; code: string; ms: number; message?: string } }
  | { kind: "environment"; payload: EnvironmentPayload }
  | { kind: "render_error"; payload: { message: string; stack?: string } };

export type EnvironmentPayload = {
  userAgent: string;
  resolvedLocale: string;
  timezone: string;
  tzOffsetMin: number;
  window: { width: number; height: number };
  screen: { width: number; height: number };
  devicePixelRatio: number;
};

/** Status polls would flood the event log; they are never recorded. */
export const pollingCommands: ReadonlySet<string> = new Set([
  "diagnostics_record",
  "scan_status",
  "plan_busy",
  "semantic_status",
  "theme_status",
  "faces_status",
  "update_status",
  "update_local_state",
  "dedupe_status",
]);

const QUEUE_LIMIT = 64;
const FLUSH_AT = 10;
const FLUSH_AFTER_MS = 2000;

const queue: DiagnosticEvent[] = [];
let timer: ReturnType<typeof setTimeout> | null = null;

function startTimer() {
  timer = setTimeout(() => {
    timer = null;
    void flushDiagnostics();
  }, FLUSH_AFTER_MS);
}

export function recordDiagnostic(event: DiagnosticEvent): void {
  queue.push(event);
  if (queue.length > QUEUE_LIMIT) queue.splice(0, queue.length - QUEUE_LIMIT);
  if (queue.length >= FLUSH_AT) void flushDiagnostics();
  else if (!timer) startTimer();
}

/** Sends what is queued now (one batch of at most 64). A failed send is
 * dropped: the log is a help, never a reason to retry or to fail. */
export async function flushDiagnostics(): Promise<void> {
  if (timer) {
    clearTimeout(timer);
    timer = null;
  }
  if (queue.length === 0) return;
  const events = queue.splice(0, QUEUE_LIMIT);
  try {
    // Straight to the transport: the recorder never records itself.
    const { invoke } = await loadPlatform();
    await invoke("diagnostics_record", { events });
  } catch {
    // Lost with the batch.
  }
  if (queue.length > 0 && !timer) startTimer();
}

const RECORDED_LENGTH = 300;

/** A message as the event log keeps it: paths whole, for the report's
 * redaction, which knows the library's folders and the names in them, to hide;
 * cut here at the first blank, a name's later words would reach it bare. The
 * log stays on this machine. A long text is cut before its last word, which a
 * cut in two would leave as a piece no longer known for a name. */
export function shortenDiagnosticText(text: string): string {
  if (text.length <= RECORDED_LENGTH) return text;
  const cut = text.slice(0, RECORDED_LENGTH);
  if (/\s/.test(text[RECORDED_LENGTH])) return cut;
  const blank = cut.search(/\s\S*$/);
  return blank > 0 ? cut.slice(0, blank) : cut;
}

export function environmentPayload(): EnvironmentPayload {
  return {
    userAgent: navigator.userAgent,
    resolvedLocale: navigator.language,
    timezone: Intl.DateTimeFormat().resolvedOptions().timeZone,
    tzOffsetMin: -new Date().getTimezoneOffset(),
    window: { width: window.innerWidth, height: window.innerHeight },
    screen: { width: window.screen?.width ?? 0, height: window.screen?.height ?? 0 },
    devicePixelRatio: window.devicePixelRatio,
  };
}

export function recordEnvironment(): void {
  recordDiagnostic({ kind: "environment", payload: environmentPayload() });
}

export function recordRenderError(message: string, stack?: string | null): void {
  const payload: { message: string; stack?: string } = { message: shortenDiagnosticText(message) };
  if (stack) payload.stack = shortenDiagnosticText(stack);
  recordDiagnostic({ kind: "render_error", payload });
}

/** Tests only: empties the queue and stops the timer. */
export function resetRecorderForTests(): void {
  queue.length = 0;
  if (timer) clearTimeout(timer);
  timer = null;
}

// ---------------------------------------------------------------------------
// Commands, events, channels

export async function invokeCommand<T = unknown>(command: string, args: object = {}): Promise<T> {
  const { invoke } = await loadPlatform();
  const started = performance.now();
  const elapsed = () => Math.round(performance.now() - started);
  const recorded = !pollingCommands.has(command);
  try {
    const result = await invoke<T>(command, args);
    if (recorded) recordDiagnostic({ kind: "action", payload: { command, ok: true, ms: elapsed() } });
    return result;
  } catch (thrown) {
    const error = toIpcError(thrown);
    if (recorded) {
      const payload: { command: string; code: string; ms: number; message?: string } = {
        command,
        code: error.code,
        ms: elapsed(),
      };
      if (error.message) payload.message = shortenDiagnosticText(error.message);
      recordDiagnostic({ kind: "ipc_error", payload });
    }
    throw error;
  }
}

/** Subscribes to a back-end event; resolves to the unsubscribe function. */
export async function listenEvent<T = unknown>(
  event: string,
  handler: (payload: T) => void,
): Promise<() => void> {
  const { listen } = await loadPlatform();
  return listen<T>(event, handler);
}

/** A progress channel whose messages reach `onMessage` in send order. */
export async function makeChannel<T = unknown>(onMessage: (message: T) => void): Promise<Channel<T>> {
  const p = await loadPlatform();
  return p.makeChannel<T>(onMessage);
}

export async function onFileDrop(callback: (event: FileDropEvent) => void): Promise<() => void> {
  const p = await loadPlatform();
  return p.onFileDrop(callback);
}

export async function openFolderDialog(options: {
  multiple: boolean;
  title: string;
}): Promise<string | string[] | null> {
  const p = await loadPlatform();
  return p.openDialog(options);
}
