// The freeform board's pure parts: destination folders as drop targets, their
// groups and number-key slots, the preflight line, the move queue's derived
// values and the state of the bottom bar. Nothing here calls a command.

import { translate } from "../../i18n";
import { formatBytes, lastSegment } from "../../browse/format";
import type { Plan, PlanProgress, PlanRunResult, PlanSummary } from "../types";

// ---------------------------------------------------------------------------
// Back-end records the board reads

/** A folder described as a destination (`destinations_inspect`, `destinations_list`). */
export type DestinationInfo = {
  path: string;
  name?: string | null;
  label?: string | null;
  exists?: boolean;
  isDir?: boolean;
  writable?: boolean;
  online?: boolean;
  freeBytes?: number | null;
  inLibrary?: boolean;
  assetCount?: number | null;
  coverIds?: number[];
  hasChildren?: boolean;
  pinned?: boolean;
  recent?: boolean;
  lastUsedAt?: number | null;
  useCount?: number;
};

/** A visible subfolder (`destinations_browse`). */
export type FolderChild = {
  path: string;
  name: string;
  count?: number | null;
  coverIds?: number[];
  hasChildren?: boolean;
  offline?: boolean;
};

export type MovePlan = Plan;
export type { PlanProgress, PlanRunResult, PlanSummary };

// ---------------------------------------------------------------------------
// Targets

export type TargetGroup = "folder" | "pinned" | "recent";

export type FreeTarget = {
  path: string;
  name: string;
  count: number | null;
  freeBytes: number | null;
  writable: boolean;
  online: boolean;
  pinned: boolean;
  recent: boolean;
  child: boolean;
  group: TargetGroup;
};

export type Unavailable = "offline" | "readonly";

/** At most this many subfolders of the source are offered. */
export const MAX_CHILD_TARGETS = 12;

const num = (v: unknown): number | null => (typeof v === "number" && Number.isFinite(v) ? v : null);

export function makeTarget(
  path: string,
  info: DestinationInfo | null | undefined,
  child: FolderChild | null | undefined,
): FreeTarget {
  const pinned = info?.pinned ?? false;
  const isChild = !!child;
  const online = typeof info?.online === "boolean" ? info.online : isChild && child.offline !== true;
  return {
    path,
    name: info?.name || child?.name || lastSegment(path),
    count: num(info?.assetCount) ?? num(child?.count),
    freeBytes: num(info?.freeBytes),
    writable: typeof info?.writable === "boolean" ? info.writable : true,
    online,
    pinned,
    recent: info?.recent ?? false,
    child: isChild,
    group: isChild ? "folder" : pinned ? "pinned" : "recent",
  };
}

/** The paths to inspect: the children's, then the listed targets', each once. */
export function pathsToInspect(children: FolderChild[], listed: DestinationInfo[]): string[] {
  return [...new Set([...children.map((c) => c.path), ...listed.map((d) => d.path)])];
}

/** The board's targets: the first twelve children, then the listed targets that
 * are not among the children. `inspected` answers `paths` in the same order. */
export function buildTargets(
  children: FolderChild[],
  listed: DestinationInfo[],
  paths: string[],
  inspected: DestinationInfo[],
): FreeTarget[] {
  const byPath = new Map<string, DestinationInfo>();
  paths.forEach((p, i) => {
    const info = inspected[i];
    if (info) byPath.set(p, info);
  });
  const childPaths = new Set(children.map((c) => c.path));
  const out: FreeTarget[] = children.slice(0, MAX_CHILD_TARGETS).map((c) => makeTarget(c.path, byPath.get(c.path), c));
  const seen = new Set(out.map((t) => t.path));
  for (const d of listed) {
    if (childPaths.has(d.path) || seen.has(d.path)) continue;
    seen.add(d.path);
    out.push(makeTarget(d.path, byPath.get(d.path) ?? d, null));
  }
  return out;
}

export function unavailableReason(t: Pick<FreeTarget, "online" | "writable">): Unavailable | null {
  if (!t.online) return "offline";
  if (!t.writable) return "readonly";
  return null;
}

/** A target put first unless its path is already listed. */
export function putFirst(targets: FreeTarget[], target: FreeTarget): FreeTarget[] {
  if (targets.some((t) => t.path === target.path)) return targets;
  return [target, ...targets];
}

export type SlottedTarget = { target: FreeTarget; slot: number | null };
export type TargetSection = { group: TargetGroup; labelKey: string; items: SlottedTarget[] };

const GROUPS: { group: TargetGroup; labelKey: string }[] = [
  { group: "folder", labelKey: "workbench.free.groupFolder" },
  { group: "pinned", labelKey: "workbench.free.groupPinned" },
  { group: "recent", labelKey: "workbench.free.groupRecent" },
];

/** Groups in the fixed order, empty ones left out; the first nine targets
 * across the groups carry the slots 1 to 9. */
export function groupTargets(targets: FreeTarget[]): TargetSection[] {
  let n = 0;
  const sections: TargetSection[] = [];
  for (const { group, labelKey } of GROUPS) {
    const items = targets
      .filter((t) => t.group === group)
      .map((target) => {
        n += 1;
        return { target, slot: n <= 9 ? n : null };
      });
    if (items.length > 0) sections.push({ group, labelKey, items });
  }
  return sections;
}

export function targetForSlot(sections: TargetSection[], slot: number): FreeTarget | null {
  for (const s of sections) for (const it of s.items) if (it.slot === slot) return it.target;
  return null;
}

// ---------------------------------------------------------------------------
// Ids, space and the preflight line

/** Unique, finite, positive ids in the order given. */
export function uniqueIds(ids: Iterable<number>): number[] {
  const seen = new Set<number>();
  const out: number[] = [];
  for (const id of ids) {
    if (typeof id !== "number" || !Number.isFinite(id) || id <= 0 || seen.has(id)) continue;
    seen.add(id);
    out.push(id);
  }
  return out;
}

/** The summary needs more bytes than its volume reports free. */
export function summaryShort(summary: PlanSummary | null | undefined): boolean {
  if (!summary) return false;
  const free = num(summary.freeBytes);
  return free !== null && (summary.bytesNeeded ?? 0) > free;
}

export type SummaryLineInput = {
  /** A plan given by the caller (the pending one); the preflight is not consulted for its state. */
  plan?: MovePlan | null;
  preflight?: MovePlan | null;
  preflightLoading?: boolean;
  preflightError?: string | null;
  showCount?: boolean;
  fallback?: string | null;
};

export function preflightLine(input: SummaryLineInput): string {
  const { plan, preflight, showCount = false, fallback } = input;
  if (!plan) {
    if (input.preflightLoading) return translate("workbench.free.preflightLoading");
    if (input.preflightError) return `${translate("workbench.free.preflightFailed")} · ${input.preflightError}`;
  }
  const summary = (plan ?? preflight)?.summary;
  const parts: string[] = [];
  if (summary) {
    if (showCount && summary.count > 0) parts.push(translate("workbench.free.assets", { count: summary.count }));
    if ((summary.already ?? 0) > 0) parts.push(translate("workbench.free.already", { count: summary.already }));
    if ((summary.skipped ?? 0) > 0) parts.push(translate("workbench.free.skipped", { count: summary.skipped }));
    if (summary.conflicts > 0) parts.push(translate("workbench.free.conflicts", { count: summary.conflicts }));
    if (summary.bytesNeeded > 0)
      parts.push(translate("workbench.free.preflightCrossVolume", { size: formatBytes(summary.bytesNeeded) }));
    if (summaryShort(summary) && summary.freeBytes !== null)
      parts.push(
        translate("workbench.free.spaceShortDetail", {
          need: formatBytes(summary.bytesNeeded),
          free: formatBytes(summary.freeBytes),
        }),
      );
  }
  if (parts.length > 0) return parts.join(" · ");
  return fallback || translate("workbench.free.kbHint");
}

// ---------------------------------------------------------------------------
// Move jobs

export type JobStatus = "queued" | "running" | "done" | "failed" | "cancelled";

export type MoveJob = {
  id: string;
  ids: number[];
  destination: { path: string; name: string };
  status: JobStatus;
  planId: number | null;
  done: number;
  total: number;
  failed: number;
  error: string | null;
  progress: PlanProgress | null;
};

export function newJob(id: string, ids: number[], destination: { path: string; name: string }): MoveJob {
  return { id, ids, destination, status: "queued", planId: null, done: 0, total: ids.length, failed: 0, error: null, progress: null };
}

/** Photos of queued and running jobs. */
export function movingIdsOf(jobs: MoveJob[]): Set<number> {
  const out = new Set<number>();
  for (const j of jobs) if (j.status === "queued" || j.status === "running") for (const id of j.ids) out.add(id);
  return out;
}

/** What `enqueue` would queue: unique positive ids not already moving. */
export function idsToQueue(jobs: MoveJob[], ids: Iterable<number>): number[] {
  const moving = movingIdsOf(jobs);
  return uniqueIds(ids).filter((id) => !moving.has(id));
}

export type QueueView = {
  activeJob: MoveJob | null;
  pendingCount: number;
  failedCount: number;
  movingIds: Set<number>;
  lastDone: MoveJob | null;
};

export function queueView(jobs: MoveJob[]): QueueView {
  let lastDone: MoveJob | null = null;
  for (let i = jobs.length - 1; i >= 0 && !lastDone; i--) {
    const j = jobs[i];
    if (j.planId !== null && (j.status === "done" || j.status === "cancelled")) lastDone = j;
  }
  return {
    activeJob: jobs.find((j) => j.status === "running") ?? null,
    pendingCount: jobs.filter((j) => j.status === "queued").length,
    failedCount: jobs.filter((j) => j.status === "failed").length,
    movingIds: movingIdsOf(jobs),
    lastDone,
  };
}

/** Photos moved in this session: done counts of finished plans not undone. */
export function sessionMovedCount(jobs: MoveJob[], undone: ReadonlySet<number>): number {
  let n = 0;
  for (const j of jobs)
    if ((j.status === "done" || j.status === "cancelled") && j.planId !== null && !undone.has(j.planId)) n += j.done;
  return n;
}

// ---------------------------------------------------------------------------
// Tile size

export const TILE_SIZES = [112, 148, 196] as const;
export const TILE_KEY = "tavrin.freeTile";

export function readTileSize(stored: string | null | undefined): number {
  const n = Number(stored);
  return (TILE_SIZES as readonly number[]).includes(n) && String(n) === stored ? n : TILE_SIZES[0];
}

export function nextTileSize(size: number): number {
  const i = (TILE_SIZES as readonly number[]).indexOf(size);
  return TILE_SIZES[(i + 1) % TILE_SIZES.length];
}

// ---------------------------------------------------------------------------
// The bottom bar

export type BarMode = "pending" | "drag" | "running" | "idle";
export type BarTone = "danger" | "primary" | "plain";

export function barMode(s: { pending: boolean; dragging: boolean; running: boolean }): BarMode {
  if (s.pending) return "pending";
  if (s.dragging) return "drag";
  if (s.running) return "running";
  return "idle";
}

export function barTone(mode: BarMode, s: { pendingShort: boolean; hoverShort: boolean }): BarTone {
  if ((mode === "pending" && s.pendingShort) || (mode === "drag" && s.hoverShort)) return "danger";
  if (mode === "idle") return "plain";
  return "primary";
}

/** A count for a badge: "99+" above 99. */
export function badgeCount(n: number): string {
  return n > 99 ? "99+" : String(n);
}
