// @vitest-environment node
// The checks behind the wire's types: each catches the fault it is there for,
// at the path where it is, and lets a fitting value through.

import { describe, expect, it } from "vitest";

import { arr, bool, int, lit, nullable, num, obj, optional, record, str, tuple, union, validate, type Schema } from "./schema";

const row = obj({ id: int, name: nullable(str), tags: arr(str), note: optional(str) });

const cases: [string, Schema<unknown>, unknown, string[]][] = [
  ["a fitting object", row, { id: 1, name: null, tags: ["a"] }, []],
  ["an optional field given", row, { id: 1, name: "x", tags: [], note: "n" }, []],
  ["a missing field", row, { id: 1, tags: [] }, ["$.name missing"]],
  ["a field the type does not know", row, { id: 1, name: null, tags: [], extra: 2 }, ["$.extra not described: 2"]],
  ["a fraction where an integer belongs", row, { id: 1.5, name: null, tags: [] }, ["$.id expected integer, got number 1.5"]],
  ["null where null is not allowed", row, { id: null, name: null, tags: [] }, ["$.id expected integer, got null null"]],
  ["the first bad element of an array", row, { id: 1, name: null, tags: ["a", 2, 3] }, ["$.tags[1] expected string, got number 2"]],
  ["an array where an object belongs", row, [], ["$ expected object, got array []"]],
  ["a name outside the enumeration", lit("a", "b"), "c", ['$ expected "a" | "b", got string "c"']],
  ["a tuple of the wrong length", tuple(num, num), [1], ["$ expected 2-tuple, got [1]"]],
  ["a map with one bad value", record(bool), { a: true, b: "no" }, ["$.b expected boolean, got string \"no\""]],
  ["an infinite number", num, Number.POSITIVE_INFINITY, ["$ expected number, got number null"]],
  ["either alternative of a union", union(int, str), "x", []],
  ["the closest alternative's fault", union(obj({ c: int }), obj({ a: int, b: int })), { a: 1, b: "x" }, ["$.b expected integer, got string \"x\""]],
];

describe("validate", () => {
  it.each(cases)("%s", (_, schema, value, expected) => {
    expect(validate(schema, value).map((i) => `${i.path} ${i.message}`)).toEqual(expected);
  });
});
