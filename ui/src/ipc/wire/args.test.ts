// @vitest-environment node
// The wire's argument types are the command table's: args.gen.ts is what the
// table says now (`npm run wire:args` writes it anew after the table changed).

import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";

import { readCommandTable, renderArgs } from "./commandTable";

const tableSource = readFileSync(join(__dirname, "../../../../src/commands/table.cpp"), "utf8");
const generated = join(__dirname, "args.gen.ts");

describe("the command table", () => {
  const table = readCommandTable(tableSource);

  it("is read whole: every quoted command name of the table is a command", () => {
    const named = [...tableSource.matchAll(/^\s*\{"(\w+)",/gm)].map((m) => m[1]);
    expect(table.map((c) => c.name)).toEqual(named);
    expect(table.length).toBeGreaterThan(100);
  });

  it("reads keys, kinds, optional arguments, record names and enum choices", () => {
    const byName = new Map(table.map((c) => [c.name, c]));
    expect(byName.get("app_quit")?.args).toEqual([]);
    expect(byName.get("assets_set_cull")?.args).toEqual([
      { key: "assetIds", kind: "Integers", optional: false },
      { key: "state", kind: "Enum", optional: false, choices: ["unreviewed", "keep", "maybe", "reject"] },
    ]);
    expect(byName.get("cull_stats")?.args[0]).toEqual({ key: "scope", kind: "Struct", optional: true, type: "BrowseScope" });
    expect(byName.get("metadata_apply_dates")?.args).toEqual([{ key: "changes", kind: "List", optional: false, type: "DateChange" }]);
  });

  it("is what args.gen.ts was generated from", () => {
    const text = renderArgs(table);
    if (process.env.WIRE_WRITE_ARGS) writeFileSync(generated, text);
    expect(readFileSync(generated, "utf8"), "the table changed: run `npm run wire:args`").toBe(text);
  });
});
