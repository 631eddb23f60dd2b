// Sources of an organize session, the session id and the recent folders.
import { translate } from "../i18n";
import { normalizeIds } from "../organize/requests";
import type { AssetScope, WorkbenchSource } from "./types";

export function lastPathSegment(path: string): string {
  const trimmed = path.length > 1 ? path.replace(/\/+$/, "") : path;
  const at = trimmed.lastIndexOf("/");
  return at >= 0 && at < trimmed.length - 1 ? trimmed.slice(at + 1) : trimmed;
}

/** Folder holding a file path. */
export function parentFolder(path: string): string {
  const at = path.lastIndexOf("/");
  if (at <= 0) return at === 0 ? "/" : "";
  return path.slice(0, at);
}

export function rootSource(root: { id: number; path: string; assetCount?: number | null }): WorkbenchSource {
  return {
    id: `root:${root.id}`,
    kind: "subtree",
    label: lastPathSegment(root.path),
    subtitle: root.path,
    rootId: root.id,
    path: root.path,
    includeChildren: true,
    assetIds: null,
    defaultDestination: root.path,
    count: root.assetCount ?? null,
  };
}

export function folderSource(rootId: number, path: string, name: string, count: number | null = null): WorkbenchSource {
  return {
    id: `folder:${path}`,
    kind: "subtree",
    label: name,
    subtitle: path,
    rootId,
    path,
    includeChildren: true,
    assetIds: null,
    defaultDestination: path,
    count,
  };
}

export function assetListSource(ids: readonly unknown[], folder: string | null = null): WorkbenchSource {
  const unique = normalizeIds(ids);
  return {
    id: `assets:${unique.slice(0, 8).join("-")}:${unique.length}`,
    kind: "assets",
    label: translate("workbench.source.count", { count: unique.length }),
    subtitle: folder,
    rootId: null,
    path: null,
    includeChildren: false,
    assetIds: unique,
    defaultDestination: folder,
    count: unique.length,
  };
}

/** The scope a source is browsed and queried by. */
/** The scope of a source: one that a browse and an organize request both take. */
export function sourceScope(source: WorkbenchSource): Extract<AssetScope, { kind: "subtree" | "assets" }> {
  if (source.kind === "subtree") return { kind: "subtree", path: source.path ?? "", includeChildren: source.includeChildren };
  return { kind: "assets", ids: source.assetIds ?? [] };
}

/** A folder row lies below a folder source that takes its subfolders. */
export function isCovered(path: string, sources: readonly WorkbenchSource[]): boolean {
  return sources.some(
    (s) => s.kind === "subtree" && s.includeChildren && s.path !== null && s.path !== path && path.startsWith(`${s.path}/`),
  );
}

/**
 * The sources without those another one already holds: a folder below a folder
 * source that takes its subfolders, or a second source of the same folder (the
 * one that takes subfolders stays, else the earlier). Photos would otherwise be
 * counted, and planned, twice; a covered row cannot be unticked either.
 */
export function withoutCovered(sources: readonly WorkbenchSource[]): WorkbenchSource[] {
  const folders = sources.filter((s) => s.kind === "subtree" && s.path !== null);
  const keep = sources.filter((s) => {
    if (s.kind !== "subtree" || s.path === null) return true;
    const path = s.path;
    if (isCovered(path, sources)) return false;
    const same = folders.filter((o) => o.path === path);
    const winner = same.find((o) => o.includeChildren) ?? same[0];
    return winner === s;
  });
  return keep.length === sources.length ? (sources as WorkbenchSource[]) : keep;
}

/** The deepest root whose path is the path or one of its parents. */
export function rootForPath<R extends { path: string }>(roots: readonly R[], path: string): R | null {
  let best: R | null = null;
  for (const root of roots) {
    if (path === root.path || path.startsWith(root.path.endsWith("/") ? root.path : `${root.path}/`)) {
      if (!best || root.path.length > best.path.length) best = root;
    }
  }
  return best;
}

export function newSessionId(): string {
  const c = (globalThis as { crypto?: { randomUUID?: () => string } }).crypto;
  if (c && typeof c.randomUUID === "function") {
    try {
      return c.randomUUID();
    } catch {
      // Insecure contexts refuse; the fallback follows.
    }
  }
  const random = Math.random().toString(36).slice(2).padEnd(8, "0").slice(0, 8);
  return `s-${Date.now().toString(36)}-${random}`;
}

// --- recent folders ----------------------------------------------------------

export const RECENT_KEY = "tavrin.workbench-recent";
export const RECENT_LIMIT = 8;
export type RecentFolder = { path: string; name: string };

export function readRecentFolders(): RecentFolder[] {
  try {
    const raw = localStorage.getItem(RECENT_KEY);
    if (!raw) return [];
    const parsed: unknown = JSON.parse(raw);
    if (!Array.isArray(parsed)) return [];
    const out: RecentFolder[] = [];
    const seen = new Set<string>();
    for (const e of parsed) {
      if (!e || typeof e !== "object") continue;
      const { path, name } = e as { path?: unknown; name?: unknown };
      if (typeof path !== "string" || typeof name !== "string" || seen.has(path)) continue;
      seen.add(path);
      out.push({ path, name });
      if (out.length === RECENT_LIMIT) break;
    }
    return out;
  } catch {
    return [];
  }
}

/** Puts the folder first, drops its older entry, keeps eight; answers the new list. */
export function rememberRecentFolder(folder: RecentFolder): RecentFolder[] {
  const next = [folder, ...readRecentFolders().filter((f) => f.path !== folder.path)].slice(0, RECENT_LIMIT);
  try {
    localStorage.setItem(RECENT_KEY, JSON.stringify(next));
  } catch {
    // A full or refused store only loses the memory.
  }
  return next;
}
