import { assetRow } from "../testing/rows";
import { describe, expect, it } from "vitest";
import type { AssetSummary } from "../browse/types";
import {
  groupDifferences,
  groupState,
  keepAlso,
  keepOnly,
  pendingGroups,
  pruneDecisions,
  reviewCounts,
  scopeGroups,
  suggestRest,
  tabCounts,
  trashGroups,
  trashRequest,
  trashSummary,
  undoableBatch,
  visibleGroups,
  type DuplicateDecisions,
} from "./decisions";
import type { DuplicateGroup, DuplicateReport, TrashBatchSummary } from "./types";

const photo = (id: number, path: string, size = 100, extra: Partial<AssetSummary> = {}): AssetSummary =>
  assetRow({
    id,
    path,
    filename: path.slice(path.lastIndexOf("/") + 1),
    capturedAtLocal: null,
    kind: "image",
    mtime: 1,
    size,
    ...extra,
  });

const group = (key: string, assets: AssetSummary[], extra: Partial<DuplicateGroup> = {}): DuplicateGroup => {
  const totalBytes = assets.reduce((s, a) => s + (a.size ?? 0), 0);
  return {
    key,
    kind: "exact",
    distance: 0,
    assets,
    keepId: assets[0].id,
    totalBytes,
    reclaimableBytes: totalBytes - (assets[0].size ?? 0),
    ignored: false,
    ...extra,
  };
};

// Photo 2 is in both A and B; C is ignored.
const A = group("a", [photo(1, "/lib/x/1.jpg", 10), photo(2, "/lib/x/2.jpg", 20), photo(3, "/lib/y/3.jpg", 30)]);
const B = group("b", [photo(2, "/lib/x/2.jpg", 20), photo(4, "/lib/y/4.jpg", 40)], { kind: "similar", distance: 3 });
const C = group("c", [photo(5, "/lib/z/5.jpg", 50), photo(6, "/lib/z/6.jpg", 60)], { ignored: true });
const ALL = [A, B, C];

describe("decisions", () => {
  it.each<[string, DuplicateDecisions, DuplicateGroup, string, number[], number[], number[]]>([
    ["no keep set", {}, A, "undecided", [], [], []],
    ["one kept", { a: [1] }, A, "decided", [1], [2, 3], []],
    ["kept elsewhere is protected", { a: [2], b: [4] }, B, "decided", [4], [], [2]],
    ["protected beside trash", { a: [1], b: [2] }, A, "decided", [1], [3], [2]],
    ["ignored ignores its set", { c: [5] }, C, "ignored", [], [], []],
  ])("%s", (_name, decisions, g, status, keep, trash, prot) => {
    expect(groupState(g, decisions)).toEqual({ status, keep, trash, protected: prot });
  });

  it("keep toggles the sole keeper off; Command-click edits the set and drops it when emptied", () => {
    let d: DuplicateDecisions = {};
    d = keepOnly(d, "a", 1);
    expect(d).toEqual({ a: [1] });
    d = keepOnly(d, "a", 2);
    expect(d).toEqual({ a: [2] });
    d = keepOnly(d, "a", 2);
    expect(d).toEqual({});
    d = keepAlso(keepAlso(d, "a", 1), "a", 3);
    expect(d).toEqual({ a: [1, 3] });
    d = keepOnly(d, "a", 1); // a set of two becomes this one alone
    expect(d).toEqual({ a: [1] });
    expect(keepAlso(d, "a", 1)).toEqual({});
  });

  it("suggest fills only pending, not ignored groups; prune drops vanished groups and ids", () => {
    const d = suggestRest(ALL, { b: [4] });
    expect(d).toEqual({ a: [1], b: [4] });
    expect(pendingGroups(ALL, { b: [4] }).map((g) => g.key)).toEqual(["a"]);
    const smaller = [group("a", [photo(1, "/lib/x/1.jpg"), photo(3, "/lib/y/3.jpg")])];
    expect(pruneDecisions(smaller, { a: [1, 2], b: [4] })).toEqual({ a: [1] });
    expect(pruneDecisions(smaller, { a: [2] })).toEqual({});
    const same = { a: [1] };
    expect(pruneDecisions(smaller, same)).toBe(same);
  });
});

describe("trash summary", () => {
  it.each<[string, DuplicateDecisions, number, number, number[], number]>([
    ["nothing decided", {}, 0, 0, [], 0],
    ["one group", { a: [1] }, 1, 1, [2, 3], 50],
    // 2 kept in A is protected in B although B is decided: nothing of B goes
    ["kept in A protects in B", { a: [2], b: [4] }, 2, 1, [1, 3], 40],
    // photo 2 to trash in both groups counts once
    ["shared id once", { a: [1], b: [4] }, 2, 2, [2, 3], 50],
    ["ignored group left out", { a: [1], c: [5] }, 1, 1, [2, 3], 50],
  ])("%s", (_name, decisions, decided, withTrash, ids, bytes) => {
    const s = trashSummary(ALL, decisions);
    expect(s).toEqual({ decidedGroups: decided, trashGroups: withTrash, trashIds: ids, count: ids.length, bytes, totalGroups: 2 });
    expect(trashGroups(ALL, decisions).map((g) => g.trash.length).reduce((x, y) => x + y, 0)).toBeGreaterThanOrEqual(ids.length);
  });

  it.each<[string, number[], boolean, string]>([
    ["none", [], false, "none"],
    ["analyzing", [1], true, "busy"],
    ["2000 is allowed", Array.from({ length: 2000 }, (_, i) => i), false, "preview"],
    ["2001 is refused", Array.from({ length: 2001 }, (_, i) => i), false, "limit"],
    ["duplicates counted once", [...Array.from({ length: 2000 }, (_, i) => i), 5], false, "preview"],
  ])("request: %s", (_name, ids, analyzing, kind) => {
    expect(trashRequest(ids, analyzing).kind).toBe(kind);
  });

  it("undo takes the newest batch that is not undone and has files to restore", () => {
    const b = (batchId: number, undone: boolean, restorable: number): TrashBatchSummary => ({
      batchId, createdAt: batchId, undone, files: 1, assets: 1, bytes: 1, restorable, note: null,
    });
    expect(undoableBatch([b(9, true, 1), b(8, false, 0), b(7, false, 2), b(6, false, 1)])?.batchId).toBe(7);
    expect(undoableBatch([b(9, true, 1)])).toBeNull();
  });
});

describe("scope", () => {
  const similar = group("s", [photo(10, "/in/a.jpg", 5), photo(11, "/out/b.jpg", 9), photo(12, "/out/c.jpg", 9)], {
    keepId: 11,
  });
  const outsideKeeper = group("k", [photo(20, "/out/a.jpg", 50), photo(21, "/in/sub/b.jpg", 7), photo(22, "/in2/c.jpg", 8)]);
  const lookalike = group("l", [photo(30, "/inner/a.jpg"), photo(31, "/in/b.jpg")]);

  it.each<[string, string[] | null, string[]]>([
    ["no prefixes: whole library", null, ["s", "k", "l"]],
    ["one inside, two outside: gone", ["/in"], []],
    ["two folders", ["/in/", "/in2"], ["k"]],
    ["a sibling with the same start is outside", ["/in", "/out"], ["s", "k"]],
  ])("%s", (_name, prefixes, keys) => {
    expect(scopeGroups([similar, outsideKeeper, lookalike], prefixes).map((g) => g.key)).toEqual(keys);
  });

  it("a keeper outside gives the first inside photo and the sizes are summed again", () => {
    const [g] = scopeGroups([outsideKeeper], ["/in", "/in2"]);
    expect(g.assets.map((a) => a.id)).toEqual([21, 22]);
    expect(g.keepId).toBe(21);
    expect(g.totalBytes).toBe(15);
    expect(g.reclaimableBytes).toBe(8);
  });
});

describe("visible list", () => {
  const dated = (id: number, path: string, size: number, at: number | null) => photo(id, path, size, { capturedAtLocal: at });
  const g1 = group("g1", [dated(1, "/lib/Trip/a.jpg", 10, 100), dated(2, "/lib/b.jpg", 10, null)]); // reclaim 10
  const g2 = group("g2", [dated(3, "/lib/c.jpg", 50, 50), dated(4, "/lib/d.jpg", 50, 40), dated(5, "/lib/e.jpg", 1, 0)], {
    kind: "similar",
  }); // reclaim 51
  const g3 = group("g3", [dated(6, "/lib/f.jpg", 20, 500), dated(7, "/lib/g.jpg", 20, null)], { ignored: true });
  const g0 = group("g0", [dated(8, "/lib/h.jpg", 10, 100), dated(9, "/lib/i.jpg", 10, null)]); // ties g1
  const list = [g1, g2, g3, g0];

  it.each<[string, "all" | "exact" | "similar" | "ignored", string, "space" | "count" | "recent", string[]]>([
    ["space, key breaks ties", "all", "", "space", ["g2", "g0", "g1"]],
    ["count", "all", "", "count", ["g2", "g1", "g0"]],
    ["recent, key breaks ties", "all", "", "recent", ["g0", "g1", "g2"]],
    ["exact tab", "exact", "", "space", ["g0", "g1"]],
    ["similar tab", "similar", "", "space", ["g2"]],
    ["ignored tab", "ignored", "", "space", ["g3"]],
    ["search by folder name", "all", "  trip ", "space", ["g1"]],
    ["search by file name", "all", "D.JPG", "space", ["g2"]],
  ])("%s", (_name, tab, search, sort, keys) => {
    expect(visibleGroups(list, tab, search, sort).map((g) => g.key)).toEqual(keys);
  });

  it("counts per tab leave ignored groups out of the others", () => {
    expect(tabCounts(list)).toEqual({ all: 3, exact: 2, similar: 1, ignored: 1 });
  });

  it("marks the attributes that differ inside a group", () => {
    expect(groupDifferences(g1)).toEqual({ resolution: false, size: false, date: true, folder: true });
    const sized = group("r", [photo(1, "/a/1.jpg", 5, { width: 4, height: 3 }), photo(2, "/a/2.jpg", 6, { width: 4, height: 3 })]);
    expect(groupDifferences(sized)).toEqual({ resolution: false, size: true, date: false, folder: false });
  });
});

describe("review counts", () => {
  // A and C listed (C ignored, both exact) out of 9 exact and 4 similar groups,
  // 2 of them ignored (one exact, one similar); the answer's totals of every
  // group it found. A dismissed group is listed apart: the list holds one
  // exact group to decide.
  const report = (truncated: boolean, ignoredExactGroups = 1, ignoredSimilarGroups = 1): DuplicateReport => ({
    groups: [A, C],
    truncated,
    exactGroups: 9,
    similarGroups: 4,
    ignoredGroups: ignoredExactGroups + ignoredSimilarGroups,
    duplicateAssets: 30,
    reclaimableBytes: 5000,
    analyzed: true,
    eligible: 40,
    hashed: 40,
    ignoredExactGroups,
    ignoredSimilarGroups,
  });
  const listedOnly = { all: 1, exact: 1, similar: 0, ignored: 1 };

  it.each<[string, DuplicateReport | null, boolean, ReturnType<typeof reviewCounts>]>([
    ["a whole list counts what it lists", report(false), false,
      { groups: 1, duplicates: 2, bytes: 50, tabs: listedOnly, listed: listedOnly, cut: false, totals: false, limit: 0 }],
    // The chips take the ignored groups of each kind from the answer.
    ["a cut list counts every group found", report(true), false,
      { groups: 11, duplicates: 30, bytes: 5000, tabs: { all: 11, exact: 8, similar: 3, ignored: 2 }, listed: listedOnly, cut: true, totals: true, limit: 1 }],
    ["the ignored groups past the list may all be similar", report(true, 1, 3), false,
      { groups: 9, duplicates: 30, bytes: 5000, tabs: { all: 9, exact: 8, similar: 1, ignored: 4 }, listed: listedOnly, cut: true, totals: true, limit: 1 }],
    ["folder sources count what is listed in them", report(true), true,
      { groups: 1, duplicates: 2, bytes: 50, tabs: listedOnly, listed: listedOnly, cut: true, totals: false, limit: 1 }],
  ])("%s", (_name, r, sources, want) => {
    expect(reviewCounts(r, r?.groups ?? [], sources)).toEqual(want);
  });
});
