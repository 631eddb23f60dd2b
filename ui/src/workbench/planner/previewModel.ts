// What the preview panel, the commit bar and the result view read from a plan:
// its roots, the relative folder of each item, the issue rows, the item
// filters and the grouped tree of destination folders.
import { translate } from "../../i18n";
import type { Plan, PlanGroup, PlanItem, PlanSummary } from "../types";

/** Folders of undated photos start with this name (the back end's own). */
export const UNDATED_FOLDER = "未整理";
/** The folder for undated photos inside it. */
const UNKNOWN_DATE_FOLDER = "未知日期";

/**
 * A folder's name as shown: the two folders the back end names in Chinese are
 * real names on disk, so another language shows them with their meaning
 * ("Unsorted (未整理)"); every other name as it is.
 */
export function folderName(name: string): string {
  const key =
    name === UNDATED_FOLDER ? "workbench.folder.unsorted" : name === UNKNOWN_DATE_FOLDER ? "workbench.folder.unknownDate" : null;
  if (!key) return name;
  const meaning = translate(key);
  return meaning === name ? name : `${meaning} (${name})`;
}

/** A relative folder path as shown, each of its names by `folderName`. */
export const folderPathName = (path: string) => path.split("/").map(folderName).join("/");

export function primaryRoot(plan: Plan): string {
  return plan.root || plan.summary?.targets?.[0]?.root || plan.summary?.groups?.[0]?.root || "";
}

/** The roots the plan writes into: its targets', else its root. */
export function planDestinationRoots(plan: Plan): string[] {
  const targets = plan.summary?.targets ?? [];
  if (targets.length > 0) return [...new Set(targets.map((t) => t.root).filter((r) => !!r))];
  return plan.root ? [plan.root] : [];
}

export function previewRoots(plan: Plan): string[] {
  const roots = [...new Set((plan.summary?.targets ?? []).map((t) => t.root).filter((r) => !!r))];
  if (roots.length > 0) return roots;
  const primary = primaryRoot(plan);
  return primary ? [primary] : [];
}

const trimSlash = (p: string) => (p.length > 1 ? p.replace(/\/+$/, "") : p);
export function parentOf(path: string): string {
  const at = path.lastIndexOf("/");
  return at <= 0 ? (at === 0 ? "/" : "") : path.slice(0, at);
}
export const fileNameOf = (path: string) => path.slice(path.lastIndexOf("/") + 1);

function under(root: string, path: string): boolean {
  const r = trimSlash(root);
  return r !== "" && path.startsWith(r === "/" ? "/" : `${r}/`);
}

export function itemRoot(destination: string, roots: readonly string[], primary: string): string {
  let best: string | null = null;
  for (const r of roots) if (under(r, destination) && (best === null || r.length > best.length)) best = r;
  return best ?? primary;
}

/** The destination's folder below its root, without leading slashes. */
export function relativeFolder(destination: string, roots: readonly string[], primary: string): string {
  const root = trimSlash(itemRoot(destination, roots, primary));
  if (!under(root, destination)) return parentOf(destination);
  const rest = destination.slice(root.length).replace(/^\/+/, "");
  return parentOf(rest) === "/" ? "" : parentOf(rest);
}

/**
 * The items of the whole plan: its moving items and those already in place.
 * A preview lists only the first of them; its summary counts them all.
 */
export function planItemCount(plan: Plan): number {
  const s = plan.summary;
  return s ? (s.count ?? 0) + (s.already ?? 0) : (plan.items ?? []).length;
}

export const spaceShort = (s: PlanSummary | null | undefined) =>
  !!s && s.freeBytes !== null && s.freeBytes !== undefined && s.bytesNeeded > s.freeBytes;

export type ItemFilter = "all" | "already" | "conflicts" | "undated" | "copying";
export type IssueKind = "conflicts" | "undated" | "already" | "copying" | "space";
export type IssueRow = {
  kind: IssueKind;
  count: number;
  tone: "warning" | "muted" | "danger";
  filter: ItemFilter | null;
  blocking: boolean;
};

export function issueRows(summary: PlanSummary | null | undefined): IssueRow[] {
  if (!summary) return [];
  const rows: IssueRow[] = [];
  if (summary.conflicts > 0)
    rows.push({ kind: "conflicts", count: summary.conflicts, tone: "warning", filter: "conflicts", blocking: false });
  const undated = (summary.unknown ?? 0) + (summary.skipped ?? 0);
  if (undated > 0) rows.push({ kind: "undated", count: undated, tone: "warning", filter: "undated", blocking: false });
  if (summary.already > 0)
    rows.push({ kind: "already", count: summary.already, tone: "muted", filter: "already", blocking: false });
  if (summary.copying > 0)
    rows.push({ kind: "copying", count: summary.copying, tone: "muted", filter: "copying", blocking: false });
  if (spaceShort(summary)) rows.push({ kind: "space", count: 1, tone: "danger", filter: null, blocking: true });
  return rows;
}

export const isBlocked = (rows: readonly IssueRow[]) => rows.some((r) => r.blocking);

export function filterItems(plan: Plan, filter: ItemFilter, search: string): PlanItem[] {
  const roots = previewRoots(plan);
  const primary = primaryRoot(plan);
  const needle = search.trim().toLowerCase();
  return (plan.items ?? []).filter((item) => {
    if (filter === "already" && !item.already) return false;
    if (filter === "conflicts" && !item.conflict) return false;
    if (filter === "undated" && !relativeFolder(item.destination, roots, primary).startsWith(UNDATED_FOLDER))
      return false;
    if (needle && !item.source.toLowerCase().includes(needle) && !item.destination.toLowerCase().includes(needle))
      return false;
    return true;
  });
}

// --- the grouped tree ---------------------------------------------------------

export type TreeNode = {
  key: string;
  root: string;
  /** Path below the root ("" for the root itself). */
  path: string;
  label: string;
  depth: number;
  undated: boolean;
  /** The items in the folder itself (listed or not). */
  own: number;
  /** The items in the folder and below, their bytes and conflicts. */
  count: number;
  bytes: number;
  conflicts: number;
  children: TreeNode[];
  /** The listed items in the folder itself. */
  items: PlanItem[];
};

/** What a folder holds in full, as the plan's summary counts it per destination folder. */
export type FolderFigures = Pick<PlanGroup, "root" | "path" | "count" | "bytes" | "conflicts">;

function longestCommonFolder(folders: readonly string[]): string {
  if (folders.length === 0) return "";
  let common = folders[0].split("/");
  for (const f of folders.slice(1)) {
    const parts = f.split("/");
    let i = 0;
    while (i < common.length && i < parts.length && common[i] === parts[i]) i++;
    common = common.slice(0, i);
  }
  return common.join("/");
}

const lastOf = (path: string) => {
  const t = trimSlash(path);
  return t.slice(t.lastIndexOf("/") + 1) || t;
};

/**
 * The folder tree of the preview over the listed items; empty folders left
 * out. With `figures` (the summary's groups, or a narrowed preview's) each
 * folder counts what those say, the items not listed included; without, it
 * counts its listed items.
 */
export function buildPreviewTree(plan: Plan, items: readonly PlanItem[], figures?: readonly FolderFigures[] | null): TreeNode[] {
  let roots = previewRoots(plan);
  let primary = primaryRoot(plan);
  const groups = plan.summary?.groups ?? [];
  if (roots.length === 0) {
    // Without roots the folders hang below the items' common folder.
    const common = longestCommonFolder(items.map((i) => parentOf(i.destination)));
    roots = [common];
    primary = common;
  }
  const multi = roots.length > 1;
  const nodes = new Map<string, TreeNode>();
  const keyOf = (root: string, path: string) => `${root}\u0000${path}`;
  const ensure = (root: string, path: string): TreeNode => {
    const key = keyOf(root, path);
    let node = nodes.get(key);
    if (node) return node;
    const segments = path === "" ? 0 : path.split("/").length;
    node = {
      key,
      root,
      path,
      label: path === "" ? lastOf(root) : lastOf(path),
      depth: multi ? segments : Math.max(0, segments - 1),
      undated: path.startsWith(UNDATED_FOLDER),
      own: 0,
      count: 0,
      bytes: 0,
      conflicts: 0,
      children: [],
      items: [],
    };
    nodes.set(key, node);
    if (path !== "") {
      const parent = path.includes("/") ? path.slice(0, path.lastIndexOf("/")) : multi ? "" : null;
      if (parent !== null) ensure(root, parent);
    }
    return node;
  };
  const rootOfGroup = (r: string) => (roots.includes(r) ? r : itemRoot(r + "/", roots, primary));
  const groupPath = (g: { path?: string }) => (g.path ?? "").replace(/^\/+|\/+$/g, "");
  for (const root of multi ? roots : []) ensure(root, "");
  for (const g of groups) ensure(rootOfGroup(g.root || primary), groupPath(g));
  // Each folder's own figures, when they are given.
  const own = new Map<TreeNode, FolderFigures>();
  for (const f of figures ?? []) {
    const node = ensure(rootOfGroup(f.root || primary), groupPath(f));
    const known = own.get(node);
    own.set(
      node,
      known
        ? { ...known, count: known.count + f.count, bytes: known.bytes + f.bytes, conflicts: known.conflicts + f.conflicts }
        : f,
    );
  }
  for (const item of items) {
    const root = itemRoot(item.destination, roots, primary);
    const node = ensure(roots.includes(root) ? root : primary, relativeFolder(item.destination, roots, primary));
    node.items.push(item);
  }
  // Link children to parents.
  const top: TreeNode[] = [];
  for (const node of nodes.values()) {
    const parentPath = node.path === "" ? null : node.path.includes("/") ? node.path.slice(0, node.path.lastIndexOf("/")) : multi ? "" : null;
    const parent = parentPath === null ? null : nodes.get(keyOf(node.root, parentPath));
    if (parent && parent !== node) parent.children.push(node);
    else top.push(node);
  }
  const rootIndex = (r: string) => {
    const i = roots.indexOf(r);
    return i < 0 ? roots.length : i;
  };
  const order = (a: TreeNode, b: TreeNode) =>
    rootIndex(a.root) - rootIndex(b.root) ||
    Number(a.undated) - Number(b.undated) ||
    (a.path < b.path ? -1 : a.path > b.path ? 1 : 0);
  const settle = (list: TreeNode[]): TreeNode[] => {
    const kept: TreeNode[] = [];
    for (const node of list.sort(order)) {
      node.children = settle(node.children);
      const f = figures ? own.get(node) : undefined;
      node.own = figures ? (f?.count ?? 0) : node.items.length;
      const ownBytes = figures ? (f?.bytes ?? 0) : node.items.reduce((n, i) => n + (i.size ?? 0), 0);
      const ownConflicts = figures ? (f?.conflicts ?? 0) : node.items.filter((i) => i.conflict).length;
      node.count = node.own + node.children.reduce((n, c) => n + c.count, 0);
      node.bytes = ownBytes + node.children.reduce((n, c) => n + c.bytes, 0);
      node.conflicts = ownConflicts + node.children.reduce((n, c) => n + c.conflicts, 0);
      if (node.count > 0) kept.push(node);
    }
    return kept;
  };
  return settle(top);
}

/** Open at first: the first two top nodes, the first child of each, and that child's first child. */
export function initiallyOpen(tree: readonly TreeNode[]): Set<string> {
  const open = new Set<string>();
  for (const node of tree.slice(0, 2)) {
    open.add(node.key);
    const child = node.children[0];
    if (child) {
      open.add(child.key);
      if (child.children[0]) open.add(child.children[0].key);
    }
  }
  return open;
}

/** Folders of the plan's item sources with their item counts, most first. */
export function sourceFolders(plan: Plan): { path: string; count: number }[] {
  const counts = new Map<string, number>();
  for (const item of plan.items ?? []) {
    const folder = parentOf(item.source);
    counts.set(folder, (counts.get(folder) ?? 0) + 1);
  }
  return [...counts.entries()].map(([path, count]) => ({ path, count })).sort((a, b) => b.count - a.count);
}
