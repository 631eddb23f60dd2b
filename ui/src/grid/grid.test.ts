import { describe, expect, it } from "vitest";
import { arrowTarget } from "./hooks";

// Rows of a grid with three columns and a short last row.
const rows = [
  [1, 2, 3],
  [4, 5, 6],
  [7, 8],
];

describe("arrow keys over the grid", () => {
  it.each([
    ["no active photo starts at the first", null, "ArrowRight", 1],
    ["an active photo not in the rows starts at the first", 99, "ArrowUp", 1],
    ["left within a row", 5, "ArrowLeft", 4],
    ["left from a row's start goes to the end of the row above", 4, "ArrowLeft", 3],
    ["left on the very first does nothing", 1, "ArrowLeft", null],
    ["right wraps to the next row", 3, "ArrowRight", 4],
    ["right on the very last does nothing", 8, "ArrowRight", null],
    ["up keeps the column", 5, "ArrowUp", 2],
    ["up on the first row does nothing", 2, "ArrowUp", null],
    ["down under a short last row lands on its last photo", 6, "ArrowDown", 8],
    ["down on the last row does nothing", 7, "ArrowDown", null],
  ])("%s", (_name, active, key, expected) => {
    expect(arrowTarget(rows, active, key)).toBe(expected);
  });

  it("does nothing without rows", () => {
    expect(arrowTarget([], null, "ArrowDown")).toBeNull();
  });
});
