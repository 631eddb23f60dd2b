// What the user decided in the duplicates panel, and everything derived from it.
// Decisions are plain values replaced on every change: nothing is written until
// the user confirms the Trash, so every function here is pure.

import type { AssetSummary } from "../browse/types";
import type { DuplicateGroup, DuplicateReport, TrashBatchSummary } from "./types";

/** Group key → the ids the user keeps in that group; an empty list is never stored. */
export type DuplicateDecisions = Readonly<Record<string, readonly number[]>>;

export type GroupStatus = "ignored" | "undecided" | "decided";

export type GroupState = {
  status: GroupStatus;
  keep: number[];
  trash: number[];
  protected: number[];
};

/** One Trash request holds at most this many photos. */
export const TRASH_LIMIT = 2000;

const EMPTY: GroupState = { status: "undecided", keep: [], trash: [], protected: [] };

function keptAnywhere(decisions: DuplicateDecisions, except: string): Set<number> {
  const ids = new Set<number>();
  for (const [key, keep] of Object.entries(decisions)) if (key !== except) for (const id of keep) ids.add(id);
  return ids;
}

/** The state of one group: a photo kept in another group is protected here, never trashed. */
export function groupState(group: DuplicateGroup, decisions: DuplicateDecisions): GroupState {
  if (group.ignored) return { ...EMPTY, status: "ignored" };
  const own = decisions[group.key];
  if (!own || own.length === 0) return EMPTY;
  const mine = new Set(own);
  const elsewhere = keptAnywhere(decisions, group.key);
  const state: GroupState = { status: "decided", keep: [], trash: [], protected: [] };
  for (const asset of group.assets) {
    if (mine.has(asset.id)) state.keep.push(asset.id);
    else if (elsewhere.has(asset.id)) state.protected.push(asset.id);
    else state.trash.push(asset.id);
  }
  return state;
}

export type TrashSummary = {
  decidedGroups: number;
  trashGroups: number;
  trashIds: number[];
  count: number;
  bytes: number;
  totalGroups: number;
};

/** Over the groups that are not ignored; a photo in several groups counts once. */
export function trashSummary(groups: readonly DuplicateGroup[], decisions: DuplicateDecisions): TrashSummary {
  const sizes = new Map<number, number>();
  let decidedGroups = 0;
  let trashGroups = 0;
  let totalGroups = 0;
  for (const group of groups) {
    if (group.ignored) continue;
    totalGroups++;
    const state = groupState(group, decisions);
    if (state.status === "decided") decidedGroups++;
    if (state.trash.length > 0) trashGroups++;
    const byId = new Map(group.assets.map((a) => [a.id, a]));
    for (const id of state.trash) if (!sizes.has(id)) sizes.set(id, byId.get(id)?.size ?? 0);
  }
  let bytes = 0;
  for (const size of sizes.values()) bytes += size;
  return { decidedGroups, trashGroups, trashIds: [...sizes.keys()], count: sizes.size, bytes, totalGroups };
}

export type TrashGroup = { group: DuplicateGroup; keep: number[]; trash: number[]; protected: number[] };

export function trashGroups(groups: readonly DuplicateGroup[], decisions: DuplicateDecisions): TrashGroup[] {
  const out: TrashGroup[] = [];
  for (const group of groups) {
    const state = groupState(group, decisions);
    if (state.trash.length > 0) out.push({ group, keep: state.keep, trash: state.trash, protected: state.protected });
  }
  return out;
}

export function pendingGroups(groups: readonly DuplicateGroup[], decisions: DuplicateDecisions): DuplicateGroup[] {
  return groups.filter((g) => !g.ignored && !(decisions[g.key]?.length > 0));
}

function withKeep(decisions: DuplicateDecisions, key: string, keep: readonly number[]): DuplicateDecisions {
  const next: Record<string, readonly number[]> = { ...decisions };
  if (keep.length === 0) delete next[key];
  else next[key] = keep;
  return next;
}

/** A click: this photo alone, or back to undecided when it already is the only one kept. */
export function keepOnly(decisions: DuplicateDecisions, key: string, id: number): DuplicateDecisions {
  const own = decisions[key];
  if (own && own.length === 1 && own[0] === id) return withKeep(decisions, key, []);
  return withKeep(decisions, key, [id]);
}

/** A Command-click: adds the photo to the keep set or takes it out. */
export function keepAlso(decisions: DuplicateDecisions, key: string, id: number): DuplicateDecisions {
  const own = decisions[key] ?? [];
  return withKeep(decisions, key, own.includes(id) ? own.filter((x) => x !== id) : [...own, id]);
}

export function suggestedKeeper(group: DuplicateGroup): number | undefined {
  return group.assets.some((a) => a.id === group.keepId) ? group.keepId : group.assets[0]?.id;
}

/** Every pending group gets its suggested keeper; decided groups stay as they are. */
export function suggestRest(groups: readonly DuplicateGroup[], decisions: DuplicateDecisions): DuplicateDecisions {
  let next = decisions;
  for (const group of pendingGroups(groups, decisions)) {
    const id = suggestedKeeper(group);
    if (id !== undefined) next = withKeep(next, group.key, [id]);
  }
  return next;
}

/** After a reload or a change of scope: sets of vanished groups go, and ids no longer in their group. */
export function pruneDecisions(groups: readonly DuplicateGroup[], decisions: DuplicateDecisions): DuplicateDecisions {
  const next: Record<string, readonly number[]> = {};
  let changed = false;
  const byKey = new Map(groups.map((g) => [g.key, g]));
  for (const [key, keep] of Object.entries(decisions)) {
    const group = byKey.get(key);
    const kept = group ? keep.filter((id) => group.assets.some((a) => a.id === id)) : [];
    if (kept.length !== keep.length) changed = true;
    if (kept.length > 0) next[key] = kept.length === keep.length ? keep : kept;
  }
  return changed ? next : decisions;
}

function normalPrefix(prefix: string): string {
  return prefix.length > 1 ? prefix.replace(/\/+$/, "") : prefix;
}

function insidePrefixes(path: string, prefixes: readonly string[]): boolean {
  return prefixes.some((p) => path === p || path.startsWith(p.endsWith("/") ? p : `${p}/`));
}

/** The groups as seen from the sources: photos outside go, a group left with
 * fewer than two goes, and the sizes are summed again over what is left. */
export function scopeGroups(groups: readonly DuplicateGroup[], prefixes: readonly string[] | null | undefined): DuplicateGroup[] {
  if (!prefixes || prefixes.length === 0) return [...groups];
  const bounds = prefixes.map(normalPrefix);
  const out: DuplicateGroup[] = [];
  for (const group of groups) {
    const assets = group.assets.filter((a) => insidePrefixes(a.path, bounds));
    if (assets.length < 2) continue;
    if (assets.length === group.assets.length) {
      out.push(group);
      continue;
    }
    const keeper = assets.find((a) => a.id === group.keepId) ?? assets[0];
    const totalBytes = assets.reduce((sum, a) => sum + (a.size ?? 0), 0);
    out.push({ ...group, assets, keepId: keeper.id, totalBytes, reclaimableBytes: totalBytes - (keeper.size ?? 0) });
  }
  return out;
}

export type DuplicateTab = "all" | "exact" | "similar" | "ignored";
export type DuplicateSort = "space" | "count" | "recent";

export function tabCounts(groups: readonly DuplicateGroup[]): Record<DuplicateTab, number> {
  const counts = { all: 0, exact: 0, similar: 0, ignored: 0 };
  for (const g of groups) {
    if (g.ignored) counts.ignored++;
    else {
      counts.all++;
      counts[g.kind]++;
    }
  }
  return counts;
}

export type ReviewCounts = {
  /** Groups that are not ignored, the photos of theirs past one a group, and the bytes they free. */
  groups: number;
  duplicates: number;
  bytes: number;
  /** Groups per tab: of every group found when `totals`, else of the groups listed. */
  tabs: Record<DuplicateTab, number>;
  /** Groups per tab among those listed. */
  listed: Record<DuplicateTab, number>;
  /** The back end listed only the first groups it found. */
  cut: boolean;
  /** The counts are the answer's totals of every group found. */
  totals: boolean;
  /** How many groups of one kind the list holds at most, as a cut kind shows it; 0 when none is cut. */
  limit: number;
};

/**
 * What the review counts. A cut answer lists, of each kind, only the groups
 * that free the most space, but counts every group it found (the ignored ones
 * by kind): the header, the chips and the confirmation say those totals.
 * Folder sources narrow the groups in the page, which can count only the
 * listed ones.
 */
export function reviewCounts(report: DuplicateReport | null, scoped: readonly DuplicateGroup[], sourcesOnly: boolean): ReviewCounts {
  const listed = tabCounts(scoped);
  const active = scoped.filter((g) => !g.ignored);
  const cut = !!report?.truncated;
  const own = {
    groups: listed.all,
    duplicates: active.reduce((sum, g) => sum + g.assets.length - 1, 0),
    bytes: active.reduce((sum, g) => sum + g.reclaimableBytes, 0),
  };
  const { exactGroups, similarGroups, ignoredGroups, ignoredExactGroups, ignoredSimilarGroups, duplicateAssets, reclaimableBytes } =
    report ?? {};
  // A kind with more groups than the answer lists shows how many it holds
  // (the dismissed groups are listed apart, beside those to decide).
  const inList = (kind: DuplicateGroup["kind"]) =>
    (report?.groups ?? []).filter((g) => g.kind === kind && !g.ignored).length;
  let limit = 0;
  if (cut && exactGroups !== undefined && exactGroups > inList("exact")) limit = inList("exact");
  if (cut && similarGroups !== undefined && similarGroups > inList("similar")) limit = Math.max(limit, inList("similar"));
  if (
    !cut ||
    sourcesOnly ||
    exactGroups === undefined ||
    similarGroups === undefined ||
    ignoredGroups === undefined ||
    ignoredExactGroups === undefined ||
    ignoredSimilarGroups === undefined ||
    duplicateAssets === undefined ||
    reclaimableBytes === undefined
  )
    return { ...own, tabs: listed, listed, cut, totals: false, limit };
  const exact = Math.max(0, exactGroups - ignoredExactGroups);
  const similar = Math.max(0, similarGroups - ignoredSimilarGroups);
  return {
    groups: exact + similar,
    duplicates: duplicateAssets,
    bytes: reclaimableBytes,
    tabs: { all: exact + similar, exact, similar, ignored: ignoredGroups },
    listed,
    cut,
    totals: true,
    limit,
  };
}

const newest = (g: DuplicateGroup) => Math.max(0, ...g.assets.map((a) => a.capturedAtLocal ?? 0));
const byKey = (a: DuplicateGroup, b: DuplicateGroup) => (a.key < b.key ? -1 : a.key > b.key ? 1 : 0);

/** The cards shown for a tab, a search text and an order. */
export function visibleGroups(
  groups: readonly DuplicateGroup[],
  tab: DuplicateTab,
  search: string,
  sort: DuplicateSort,
): DuplicateGroup[] {
  const needle = search.trim().toLowerCase();
  const list = groups.filter((g) => {
    if (tab === "ignored" ? !g.ignored : g.ignored) return false;
    if (tab === "exact" || tab === "similar") if (g.kind !== tab) return false;
    if (!needle) return true;
    return g.assets.some((a) => a.filename.toLowerCase().includes(needle) || a.path.toLowerCase().includes(needle));
  });
  const order: Record<DuplicateSort, (a: DuplicateGroup, b: DuplicateGroup) => number> = {
    space: (a, b) => b.reclaimableBytes - a.reclaimableBytes || byKey(a, b),
    count: (a, b) => b.assets.length - a.assets.length || b.reclaimableBytes - a.reclaimableBytes,
    recent: (a, b) => newest(b) - newest(a) || byKey(a, b),
  };
  return list.sort(order[sort]);
}

export type TrashRequest =
  | { kind: "none" }
  | { kind: "busy" }
  | { kind: "limit" }
  | { kind: "preview"; ids: number[] };

/** What a Trash request does before anything is asked of the back end. */
export function trashRequest(ids: readonly number[], analyzing: boolean): TrashRequest {
  const unique = [...new Set(ids)];
  if (unique.length === 0) return { kind: "none" };
  if (analyzing) return { kind: "busy" };
  if (unique.length > TRASH_LIMIT) return { kind: "limit" };
  return { kind: "preview", ids: unique };
}

/** The batch the tray's undo restores: the newest one not undone that still has files to bring back. */
export function undoableBatch(recent: readonly TrashBatchSummary[]): TrashBatchSummary | null {
  return recent.find((b) => !b.undone && b.restorable > 0) ?? null;
}

const folderOf = (path: string) => path.slice(0, Math.max(0, path.lastIndexOf("/")));
const resolution = (a: AssetSummary) => (a.width && a.height ? `${a.width}×${a.height}` : "");

export type GroupDifferences = { resolution: boolean; size: boolean; date: boolean; folder: boolean };

/** The attributes that are not the same for every photo of the group. */
export function groupDifferences(group: DuplicateGroup): GroupDifferences {
  const differs = (f: (a: AssetSummary) => unknown) => new Set(group.assets.map(f)).size > 1;
  return {
    resolution: differs(resolution),
    size: differs((a) => a.size ?? 0),
    date: differs((a) => a.capturedAtLocal ?? null),
    folder: differs((a) => folderOf(a.path)),
  };
}
