import { describe, expect, it } from "vitest";
import {
  buildFileRenameRequest,
  buildMoveRequest,
  buildPlanRequest,
  buildRenameRequest,
  dateCoverage,
  presetById,
  splitFileName,
  templateUsesDate,
  type RulesRecipe,
} from "./requests";
import { assetListSource, folderSource } from "../workbench/sources";

const a = folderSource(1, "/lib/a", "a");
const b = folderSource(1, "/lib/b", "b");
const listHere = assetListSource([4, 5], "/lib/a");
const listNowhere = assetListSource([6, 7], null);

const recipe = (over: Partial<RulesRecipe>): RulesRecipe => ({
  sources: [a],
  idsBySource: new Map(),
  kind: "move",
  presetId: "year_month_day",
  destinationMode: "inPlace",
  customDestination: null,
  template: null,
  unknownDate: "folder",
  ...over,
});

describe("buildPlanRequest", () => {
  it.each([
    ["no sources", recipe({ sources: [] }), null],
    [
      "one folder in place",
      recipe({ template: "{seq}" }),
      {
        kind: "move",
        grouping: "none",
        structure: { segments: ["year", "month", "day"] },
        unknownDate: "folder",
        renameOverrides: null,
        scope: { kind: "subtree", path: "/lib/a", includeChildren: true },
        template: "{seq}",
        destinationRoot: "/lib/a",
        targets: null,
      },
    ],
    [
      "one folder copied into a chosen folder, flat",
      recipe({ kind: "copy", presetId: "flat", destinationMode: "custom", customDestination: "/out", unknownDate: "stay" }),
      {
        kind: "copy",
        grouping: "none",
        structure: { segments: [] },
        unknownDate: "stay",
        renameOverrides: null,
        scope: { kind: "subtree", path: "/lib/a", includeChildren: true },
        template: null,
        destinationRoot: "/out",
        targets: null,
      },
    ],
    ["a photo list without a folder, in place", recipe({ sources: [listNowhere] }), null],
    ["custom without a folder", recipe({ destinationMode: "custom" }), null],
    [
      "several sources merged",
      recipe({
        sources: [a, b],
        destinationMode: "custom",
        customDestination: "/out",
        template: "{seq}",
        idsBySource: new Map([
          ["folder:/lib/a", [3, 1, 3]],
          ["folder:/lib/b", [1, 2, -1, 0]],
        ]),
      }),
      {
        kind: "move",
        grouping: "none",
        structure: { segments: ["year", "month", "day"] },
        unknownDate: "folder",
        renameOverrides: null,
        scope: null,
        template: "{seq}",
        destinationRoot: null,
        targets: [{ destinationRoot: "/out", assetIds: [3, 1, 2] }],
      },
    ],
    [
      "several sources merged without ids",
      recipe({ sources: [a, b], destinationMode: "custom", customDestination: "/out", idsBySource: new Map() }),
      null,
    ],
    [
      "several sources in place share a destination",
      recipe({
        sources: [a, listHere, b],
        template: "{seq}",
        idsBySource: new Map([
          ["folder:/lib/a", [1, 2]],
          [listHere.id, [2, 4, 5]],
          ["folder:/lib/b", [9]],
        ]),
      }),
      {
        kind: "move",
        grouping: "none",
        structure: { segments: ["year", "month", "day"] },
        unknownDate: "folder",
        renameOverrides: null,
        scope: null,
        template: null,
        destinationRoot: null,
        targets: [
          { destinationRoot: "/lib/a", assetIds: [1, 2, 4, 5] },
          { destinationRoot: "/lib/b", assetIds: [9] },
        ],
      },
    ],
    [
      "several sources in place, one without ids yet",
      recipe({ sources: [a, b], idsBySource: new Map([["folder:/lib/a", [1]]]) }),
      null,
    ],
    [
      "several sources in place, one without a destination",
      recipe({
        sources: [a, listNowhere],
        idsBySource: new Map([
          ["folder:/lib/a", [1]],
          [listNowhere.id, [6, 7]],
        ]),
      }),
      null,
    ],
  ])("%s", (_name, input, expected) => {
    expect(buildPlanRequest(input)).toEqual(expected);
  });
});

describe("buildRenameRequest", () => {
  const rename = (scope: unknown, template: string, skipUndated: boolean) => ({
    kind: "rename",
    scope,
    template,
    destinationRoot: null,
    grouping: "none",
    structure: { segments: [] },
    unknownDate: null,
    skipUndated,
    renameOverrides: null,
    targets: null,
  });
  it.each([
    ["no sources", [], new Map(), "{seq}", false, null],
    ["a blank template", [a], new Map(), "   ", false, null],
    [
      "one folder, template trimmed, skip asked with a date",
      [a],
      new Map(),
      "  {date}_{seq} ",
      true,
      rename({ kind: "subtree", path: "/lib/a", includeChildren: true }, "{date}_{seq}", true),
    ],
    [
      "skip asked, the only date escaped",
      [listHere],
      new Map(),
      "{{date}}_{seq}",
      true,
      rename({ kind: "assets", ids: [4, 5] }, "{{date}}_{seq}", false),
    ],
    [
      "several sources joined",
      [a, listHere],
      new Map([
        ["folder:/lib/a", [1, 4]],
        [listHere.id, [4, 5]],
      ]),
      "{original}",
      true,
      rename({ kind: "assets", ids: [1, 4, 5] }, "{original}", false),
    ],
    ["several sources without ids", [a, b], new Map(), "{seq}", false, null],
  ])("%s", (_name, sources, ids, template, skip, expected) => {
    expect(buildRenameRequest(sources, ids, template, skip)).toEqual(expected);
  });
});

describe("buildMoveRequest and the one-file rename", () => {
  it("sends unique positive ids straight into the folder", () => {
    expect(buildMoveRequest([5, 5, 0, 7, Number.NaN, -2], "/lib/keep")).toEqual({
      kind: "move",
      scope: { kind: "assets", ids: [5, 7] },
      template: null,
      destinationRoot: "/lib/keep",
      grouping: "none",
      structure: { segments: [] },
      unknownDate: "folder",
      renameOverrides: null,
      targets: null,
    });
  });
  it("renames one photo by override only", () => {
    expect(buildFileRenameRequest(9, "holiday.JPG")).toEqual({
      kind: "rename",
      scope: { kind: "assets", ids: [9] },
      template: null,
      destinationRoot: null,
      grouping: "none",
      renameOverrides: [{ assetId: 9, filename: "holiday.JPG" }],
    });
  });
});

describe("template and name helpers", () => {
  it.each([
    ["{date:yyyy-MM-dd}_{time:HHmmss}", true],
    ["{DATE}", true],
    ["x{Time:HH}", true],
    ["{{date}}", false],
    ["{{date:yyyy}}_{seq}", false],
    ["{original}", false],
    ["{dated}", false],
    ["{camera}_{seq}", false],
    ["{{{date}}}", true],
  ])("templateUsesDate(%j) is %s", (template, uses) => {
    expect(templateUsesDate(template)).toBe(uses);
  });

  it.each([
    ["IMG_0001.JPG", "IMG_0001", ".JPG"],
    [".profile", ".profile", ""],
    ["archive.tar.gz", "archive.tar", ".gz"],
    ["README", "README", ""],
  ])("splitFileName(%j)", (name, base, extension) => {
    expect(splitFileName(name)).toEqual({ base, extension });
  });

  it("looks presets up with the first as fallback and counts dated shares", () => {
    expect(presetById("year").segments).toEqual(["year"]);
    expect(presetById("nope").id).toBe("year_month_day");
    expect(dateCoverage(null)).toBe(0);
    expect(dateCoverage({ total: 0, dated: 0 })).toBe(0);
    expect(dateCoverage({ total: 3, dated: 2 })).toBe(67);
  });
});
