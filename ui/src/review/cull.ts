// Verdicts of the review pass: their vocabulary, the count arithmetic, the
// review keys and where the pass moves on to after a mark.
import type { CullState } from "../browse/location";
import { matchesShortcut, type ShortcutMap } from "../shortcuts/shortcuts";

export type { CullState };
export type Verdict = Exclude<CullState, "unreviewed">;

export const VERDICTS: Verdict[] = ["keep", "maybe", "reject"];

export function isCullState(value: unknown): value is CullState {
  return value === "unreviewed" || value === "keep" || value === "maybe" || value === "reject";
}

/** A marked photo carries a verdict. */
export function isMarked(state: unknown): state is Verdict {
  return state === "keep" || state === "maybe" || state === "reject";
}

export const cullLabelKey = (state: CullState) => `cull.${state}`;

export type CullStats = {
  total: number;
  unreviewed: number;
  keep: number;
  maybe: number;
  reject: number;
  maybeBytes: number;
  rejectBytes: number;
  rejectLive?: number;
};

export const reviewedCount = (s: CullStats) => Math.max(0, s.total - s.unreviewed);
export const markedCount = (s: CullStats) => s.maybe + s.reject;
export const markedBytes = (s: CullStats) => s.maybeBytes + s.rejectBytes;

const bytesKey = (state: CullState) =>
  state === "maybe" ? "maybeBytes" : state === "reject" ? "rejectBytes" : null;

/** The counts after one photo of `size` bytes moved from `from` to `to`. */
export function moveCounts(stats: CullStats, from: CullState, to: CullState, size: number): CullStats {
  if (from === to) return stats;
  const next = { ...stats };
  next[from] = Math.max(0, next[from] - 1);
  next[to] = next[to] + 1;
  const bytes = Number.isFinite(size) && size > 0 ? size : 0;
  const fromBytes = bytesKey(from);
  const toBytes = bytesKey(to);
  if (fromBytes) next[fromBytes] = Math.max(0, next[fromBytes] - bytes);
  if (toBytes) next[toBytes] = next[toBytes] + bytes;
  return next;
}

export type CullKeyAction =
  | { kind: "undo" }
  | { kind: "finish" }
  | { kind: "mark"; state: Verdict }
  | { kind: "clear" };

type KeyEventLike = { key: string; metaKey: boolean; ctrlKey: boolean; shiftKey: boolean; altKey: boolean; repeat?: boolean };

const KEY_ORDER: [string, CullKeyAction][] = [
  ["cull.undo", { kind: "undo" }],
  ["cull.finish", { kind: "finish" }],
  ["cull.keep", { kind: "mark", state: "keep" }],
  ["cull.maybe", { kind: "mark", state: "maybe" }],
  ["cull.reject", { kind: "mark", state: "reject" }],
  ["cull.clear", { kind: "clear" }],
];

/** What a key press asks of the review pass; a held-down key asks nothing. */
export function cullActionForKey(event: KeyEventLike, map: ShortcutMap): CullKeyAction | null {
  if (event.repeat) return null;
  for (const [id, action] of KEY_ORDER) {
    const combo = map[id];
    if (combo && matchesShortcut(combo, event)) return action;
  }
  return null;
}

/** The first later index whose photo is online; null when there is none. */
export function nextOnlineIndex(photos: { offline?: boolean }[], index: number): number | null {
  for (let i = index + 1; i < photos.length; i++) if (!photos[i].offline) return i;
  return null;
}

/** The first online row after the last row in `ids`; null when there is none. */
export function nextOnlineAfter(rows: { id: number; offline?: boolean }[], ids: ReadonlySet<number>): number | null {
  let last = -1;
  rows.forEach((r, i) => {
    if (ids.has(r.id)) last = i;
  });
  if (last < 0) return null;
  const i = nextOnlineIndex(rows, last);
  return i === null ? null : rows[i].id;
}
