import { beforeEach, describe, expect, it } from "vitest";
import {
  assetListSource,
  folderSource,
  isCovered,
  newSessionId,
  readRecentFolders,
  RECENT_KEY,
  rememberRecentFolder,
  rootForPath,
  rootSource,
} from "./sources";
import { groupHistory } from "./WorkbenchHistory";
import { applyLanguage } from "../i18n";
import {
  buildPreviewTree,
  filterItems,
  folderPathName,
  initiallyOpen,
  issueRows,
  planDestinationRoots,
  planItemCount,
  previewRoots,
  relativeFolder,
  sourceFolders,
  type TreeNode,
} from "./planner/previewModel";
import { insertToken } from "./planner/TemplateEditor";
import type { Plan, PlanItem, PlanSummary, RecentPlan } from "./types";

describe("sources", () => {
  it("identifies roots, folders and photo lists", () => {
    expect(rootSource({ id: 3, path: "/home/me/Pictures", assetCount: 12 })).toEqual({
      id: "root:3",
      kind: "subtree",
      label: "Pictures",
      subtitle: "/home/me/Pictures",
      rootId: 3,
      path: "/home/me/Pictures",
      includeChildren: true,
      assetIds: null,
      defaultDestination: "/home/me/Pictures",
      count: 12,
    });
    expect(folderSource(3, "/p/2024", "2024").id).toBe("folder:/p/2024");
    const list = assetListSource([1, 2, 3, 4, 5, 6, 7, 8, 9, 10], "/p");
    expect(list.id).toBe("assets:1-2-3-4-5-6-7-8:10");
    expect(list.label).toBe("10 张");
    expect(assetListSource([2, 2, 0, 3, Number.NaN]).assetIds).toEqual([2, 3]);
    expect(assetListSource([1], null).defaultDestination).toBeNull();
  });

  it("covers folders below a source that takes its subfolders", () => {
    const parent = folderSource(1, "/p/a", "a");
    expect(isCovered("/p/a/b", [parent])).toBe(true);
    expect(isCovered("/p/a", [parent])).toBe(false);
    expect(isCovered("/p/ab", [parent])).toBe(false);
    expect(isCovered("/p/a/b", [{ ...parent, includeChildren: false }])).toBe(false);
  });

  it("finds the deepest root holding a path", () => {
    const roots = [
      { id: 1, path: "/p" },
      { id: 2, path: "/p/inner" },
    ];
    expect(rootForPath(roots, "/p/inner/x")?.id).toBe(2);
    expect(rootForPath(roots, "/p/innerx")?.id).toBe(1);
    expect(rootForPath(roots, "/q")).toBeNull();
  });

  it("makes a new session id each time", () => {
    expect(newSessionId()).not.toBe(newSessionId());
  });
});

describe("recent folders", () => {
  beforeEach(() => localStorage.clear());
  it("keep eight, newest first, each once", () => {
    for (let i = 1; i <= 10; i++) rememberRecentFolder({ path: `/f${i}`, name: `f${i}` });
    rememberRecentFolder({ path: "/f5", name: "f5" });
    expect(readRecentFolders().map((f) => f.path)).toEqual(["/f5", "/f10", "/f9", "/f8", "/f7", "/f6", "/f4", "/f3"]);
  });
  it.each([["not json"], ['{"path":"/a"}'], ['[{"path":1,"name":"x"},null,{"path":"/b","name":"b"}]']])(
    "read %j safely",
    (stored) => {
      localStorage.setItem(RECENT_KEY, stored);
      const read = readRecentFolders();
      expect(read.every((f) => typeof f.path === "string" && typeof f.name === "string")).toBe(true);
    },
  );
});

const item = (over: Partial<PlanItem>): PlanItem => ({
  assetId: 1,
  source: "/p/in/a.jpg",
  destination: "/p/2024/03/15/a.jpg",
  conflict: false,
  size: 100,
  renamed: false,
  already: false,
  live: false,
  ...over,
});
const summary = (over: Partial<PlanSummary>): PlanSummary => ({
  count: 0,
  conflicts: 0,
  bytes: 0,
  copying: 0,
  bytesNeeded: 0,
  freeBytes: null,
  already: 0,
  skipped: 0,
  unknown: 0,
  ...over,
});
const plan = (items: PlanItem[], s: Partial<PlanSummary>, root: string | null = "/p"): Plan => ({
  id: 1,
  kind: "move",
  createdAt: 1,
  root,
  items,
  itemsTruncated: false,
  summary: summary(s),
});

const shape = (nodes: TreeNode[]): unknown =>
  nodes.map((n) => [n.label, n.depth, n.count, n.conflicts, shape(n.children), n.items.map((i) => i.assetId)]);

describe("preview model", () => {
  it("counts issues in order and blocks on space", () => {
    const rows = issueRows(summary({ conflicts: 2, unknown: 1, skipped: 2, already: 4, copying: 1, bytesNeeded: 10, freeBytes: 5 }));
    expect(rows.map((r) => [r.kind, r.count, r.blocking])).toEqual([
      ["conflicts", 2, false],
      ["undated", 3, false],
      ["already", 4, false],
      ["copying", 1, false],
      ["space", 1, true],
    ]);
    expect(issueRows(summary({ bytesNeeded: 10, freeBytes: null }))).toEqual([]);
  });

  it("finds roots and relative folders", () => {
    const p = plan([], { targets: [{ root: "/x" }, { root: "/x/y" }, { root: "/x" }] });
    expect(previewRoots(p)).toEqual(["/x", "/x/y"]);
    expect(planDestinationRoots(p)).toEqual(["/x", "/x/y"]);
    expect(planDestinationRoots(plan([], {}, "/r"))).toEqual(["/r"]);
    expect(relativeFolder("/x/y/2024/a.jpg", ["/x", "/x/y"], "/x")).toBe("2024");
    expect(relativeFolder("/x/a.jpg", ["/x"], "/x")).toBe("");
    expect(relativeFolder("/elsewhere/f/a.jpg", ["/x"], "/x")).toBe("/elsewhere/f");
  });

  it("filters by kind and by search text", () => {
    const p = plan(
      [
        item({ assetId: 1, already: true }),
        item({ assetId: 2, conflict: true, source: "/p/in/Beach.jpg" }),
        item({ assetId: 3, destination: "/p/未整理/c.jpg" }),
      ],
      {},
    );
    expect(filterItems(p, "already", "").map((i) => i.assetId)).toEqual([1]);
    expect(filterItems(p, "conflicts", "").map((i) => i.assetId)).toEqual([2]);
    expect(filterItems(p, "undated", "").map((i) => i.assetId)).toEqual([3]);
    expect(filterItems(p, "copying", "").map((i) => i.assetId)).toEqual([1, 2, 3]);
    expect(filterItems(p, "all", "  beach ").map((i) => i.assetId)).toEqual([2]);
  });

  it("grows a date tree under one root, undated folders last", () => {
    const items = [
      item({ assetId: 1, destination: "/p/2024/03/15/a.jpg", conflict: true }),
      item({ assetId: 2, destination: "/p/2024/03/15/b.jpg" }),
      item({ assetId: 3, destination: "/p/2023/12/01/c.jpg" }),
      item({ assetId: 4, destination: "/p/未整理/d.jpg" }),
    ];
    const p = plan(items, {
      groups: [
        { path: "未整理", root: "/p", count: 1, bytes: 100, conflicts: 0 },
        { path: "2024/03/15", root: "/p", count: 2, bytes: 200, conflicts: 1 },
        { path: "2023/12/01", root: "/p", count: 1, bytes: 100, conflicts: 0 },
        { path: "2022/01/01", root: "/p", count: 1, bytes: 100, conflicts: 0 },
      ],
    });
    const tree = buildPreviewTree(p, items);
    expect(shape(tree)).toEqual([
      ["2023", 0, 1, 0, [["12", 1, 1, 0, [["01", 2, 1, 0, [], [3]]], []]], []],
      ["2024", 0, 2, 1, [["03", 1, 2, 1, [["15", 2, 2, 1, [], [1, 2]]], []]], []],
      ["未整理", 0, 1, 0, [], [4]],
    ]);
    expect(tree[2].undated).toBe(true);
    const open = initiallyOpen(tree);
    expect([...open].length).toBe(6);
    // A filter that keeps only one folder drops the empty ones.
    expect(shape(buildPreviewTree(p, [items[3]]))).toEqual([["未整理", 0, 1, 0, [], [4]]]);
  });

  it("counts a preview cut short from its summary: every photo, listed or not", () => {
    const listed = [item({ assetId: 1, destination: "/p/2024/03/15/a.jpg" })];
    const p = {
      ...plan(listed, {
        count: 7,
        already: 1,
        groups: [
          { path: "2024/03/15", root: "/p", count: 5, bytes: 500, conflicts: 1 },
          { path: "未整理/未知日期", root: "/p", count: 3, bytes: 300, conflicts: 0 },
        ],
      }),
      itemsTruncated: true,
    };
    expect(planItemCount(p)).toBe(8);
    const tree = buildPreviewTree(p, listed, p.summary.groups);
    expect(shape(tree)).toEqual([
      ["2024", 0, 5, 1, [["03", 1, 5, 1, [["15", 2, 5, 1, [], [1]]], []]], []],
      ["未整理", 0, 3, 0, [["未知日期", 1, 3, 0, [], []]], []],
    ]);
    // Four of the day's photos and all the undated ones are not listed.
    expect(tree[0].children[0].children[0].own).toBe(5);
    expect(tree[1].children[0].own).toBe(3);
    expect(tree[1].bytes).toBe(300);
  });

  it("names the undated folders with their meaning outside Chinese", () => {
    expect(folderPathName("未整理/未知日期")).toBe("未整理/未知日期");
    applyLanguage("en");
    try {
      expect(folderPathName("未整理/未知日期")).toBe("Unsorted (未整理)/Unknown date (未知日期)");
      expect(folderPathName("2024/03")).toBe("2024/03");
    } finally {
      applyLanguage("zh-Hans");
    }
  });

  it("puts each root on top when the plan has several", () => {
    const items = [item({ assetId: 1, destination: "/a/2024/x.jpg" }), item({ assetId: 2, destination: "/b/y.jpg" })];
    const p = plan(items, {
      targets: [{ root: "/a" }, { root: "/b" }],
      groups: [
        { path: "2024", root: "/a", count: 1, bytes: 1, conflicts: 0 },
        { path: "", root: "/b", count: 1, bytes: 1, conflicts: 0 },
      ],
    }, null);
    expect(shape(buildPreviewTree(p, items))).toEqual([
      ["a", 0, 1, 0, [["2024", 1, 1, 0, [], [1]]], []],
      ["b", 0, 1, 0, [], [2]],
    ]);
  });

  it("lists source folders by their item count", () => {
    const p = plan(
      [item({ source: "/s/one/a.jpg" }), item({ source: "/s/two/b.jpg" }), item({ source: "/s/two/c.jpg" })],
      {},
    );
    expect(sourceFolders(p)).toEqual([
      { path: "/s/two", count: 2 },
      { path: "/s/one", count: 1 },
    ]);
  });
});

describe("history groups", () => {
  const row = (id: number, sessionId: string | null, status: string, count = 1): RecentPlan => ({
    id,
    sessionId,
    kind: "move",
    status,
    createdAt: id * 10,
    count,
    bytes: 0,
    destinations: [],
    root: null,
    error: null,
  });
  it("groups by session in list order and tells what can be undone", () => {
    const groups = groupHistory([row(5, "s1", "executed", 2), row(4, null, "undone"), row(3, "s1", "undone", 3), row(2, "s2", "undone")]);
    expect(groups.map((g) => [g.key, g.rows.map((r) => r.id), g.photos, g.latest, g.undoable])).toEqual([
      ["session:s1", [5, 3], 5, 50, true],
      ["plan:4", [4], 1, 40, false],
      ["session:s2", [2], 1, 20, false],
    ]);
  });
});

describe("template tokens", () => {
  it.each([
    ["ab", 1, 1, "a{seq}b", 6],
    ["abcd", 1, 3, "a{seq}d", 6],
    ["ab", null, null, "ab{seq}", 7],
  ])("insert into %j at %s-%s", (text, start, end, out, caret) => {
    expect(insertToken(text, "{seq}", start, end)).toEqual({ text: out, caret });
  });
});
