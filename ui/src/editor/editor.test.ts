import { describe, expect, it } from "vitest";
import {
  displaySize,
  dragCrop,
  dragModeAt,
  dragStartRect,
  isFullFrame,
  orientedSize,
  rotate,
  type CropRect,
  type DragMode,
} from "./geometry";
import { editorTargets } from "./targets";

const close = (a: CropRect, b: CropRect) => {
  for (const k of ["x", "y", "width", "height"] as const) expect(a[k]).toBeCloseTo(b[k], 6);
};
const inside = (c: CropRect) => {
  expect(c.x).toBeGreaterThanOrEqual(0);
  expect(c.y).toBeGreaterThanOrEqual(0);
  expect(c.x + c.width).toBeLessThanOrEqual(1.0001);
  expect(c.y + c.height).toBeLessThanOrEqual(1.0001);
};

describe("new crop", () => {
  const cases: [string, [number, number], [number, number], CropRect][] = [
    ["drawn down-right", [0.2, 0.3], [0.6, 0.8], { x: 0.2, y: 0.3, width: 0.4, height: 0.5 }],
    ["drawn up-left", [0.6, 0.8], [0.2, 0.3], { x: 0.2, y: 0.3, width: 0.4, height: 0.5 }],
    ["raised to the minimum", [0.5, 0.5], [0.51, 0.505], { x: 0.5, y: 0.5, width: 0.03, height: 0.03 }],
    // Started within 0.03 of the right or bottom edge: shifted back inside.
    ["near the right edge", [0.99, 0.2], [1, 0.6], { x: 0.97, y: 0.2, width: 0.03, height: 0.4 }],
    ["near the bottom edge", [0.2, 0.985], [0.5, 1], { x: 0.2, y: 0.97, width: 0.3, height: 0.03 }],
    ["in the corner", [0.999, 0.999], [1, 1], { x: 0.97, y: 0.97, width: 0.03, height: 0.03 }],
    ["to the far edge", [0.5, 0.5], [1, 1], { x: 0.5, y: 0.5, width: 0.5, height: 0.5 }],
  ];
  it.each(cases)("%s", (_name, [sx, sy], [px, py], want) => {
    const start = { x: sx, y: sy };
    const got = dragCrop("new", dragStartRect(null, "new", start), start, { x: px, y: py });
    close(got, want);
    inside(got);
  });
});

describe("handles and move", () => {
  const crop: CropRect = { x: 0.2, y: 0.2, width: 0.4, height: 0.4 };
  const cases: [DragMode, [number, number], [number, number], CropRect][] = [
    ["e", [0.6, 0.4], [0.8, 0.4], { x: 0.2, y: 0.2, width: 0.6, height: 0.4 }],
    // Past the opposite edge: stops 0.03 short of it.
    ["e", [0.6, 0.4], [0.05, 0.4], { x: 0.2, y: 0.2, width: 0.03, height: 0.4 }],
    ["w", [0.2, 0.4], [0.9, 0.4], { x: 0.57, y: 0.2, width: 0.03, height: 0.4 }],
    ["n", [0.4, 0.2], [0.4, 0.95], { x: 0.2, y: 0.57, width: 0.4, height: 0.03 }],
    ["s", [0.4, 0.6], [0.4, 0.0], { x: 0.2, y: 0.2, width: 0.4, height: 0.03 }],
    ["nw", [0.2, 0.2], [0.1, 0.05], { x: 0.1, y: 0.05, width: 0.5, height: 0.55 }],
    ["se", [0.6, 0.6], [1.2, 1.3], { x: 0.2, y: 0.2, width: 0.8, height: 0.8 }],
    ["move", [0.4, 0.4], [0.5, 0.45], { x: 0.3, y: 0.25, width: 0.4, height: 0.4 }],
    // A move never pushes the rectangle out of the image.
    ["move", [0.4, 0.4], [1, 1], { x: 0.6, y: 0.6, width: 0.4, height: 0.4 }],
    ["move", [0.4, 0.4], [0, 0], { x: 0, y: 0, width: 0.4, height: 0.4 }],
  ];
  it.each(cases)("%s from %j to %j", (mode, [sx, sy], [px, py], want) => {
    const got = dragCrop(mode, dragStartRect(crop, mode, { x: sx, y: sy }), { x: sx, y: sy }, { x: px, y: py });
    close(got, want);
    inside(got);
  });
});

describe("what a press grabs", () => {
  const crop: CropRect = { x: 0.25, y: 0.25, width: 0.5, height: 0.5 };
  const display = { width: 400, height: 200 }; // 14 px = 0.035 across, 0.07 down
  const cases: [string, CropRect | null, [number, number], DragMode][] = [
    ["no crop", null, [0.5, 0.5], "new"],
    ["full frame", { x: 0, y: 0, width: 1, height: 1 }, [0.0, 0.0], "new"],
    ["top-left corner", crop, [0.26, 0.3], "nw"],
    ["top-right corner", crop, [0.77, 0.2], "ne"],
    ["bottom-left corner", crop, [0.24, 0.8], "sw"],
    ["bottom-right corner", crop, [0.75, 0.75], "se"],
    ["left line", crop, [0.23, 0.5], "w"],
    ["right line, far along it", crop, [0.78, 0.5], "e"],
    ["top line", crop, [0.5, 0.19], "n"],
    ["bottom line", crop, [0.5, 0.81], "s"],
    ["inside", crop, [0.5, 0.5], "move"],
    ["outside", crop, [0.9, 0.1], "new"],
  ];
  it.each(cases)("%s", (_n, c, [x, y], want) => {
    expect(dragModeAt(c, { x, y }, display)).toBe(want);
  });
});

describe("sizes and rotation", () => {
  it.each([
    [0, { width: 400, height: 200 }],
    [90, { width: 200, height: 400 }],
    [180, { width: 400, height: 200 }],
    [270, { width: 200, height: 400 }],
  ] as const)("rotation %i turns 400×200 into %j", (rotation, want) => {
    expect(orientedSize({ width: 400, height: 200 }, rotation)).toEqual(want);
  });
  it("knows no size before the image", () => {
    expect(orientedSize(null, 90)).toEqual({ width: 1, height: 1 });
  });
  it.each([
    [{ width: 400, height: 200 }, { width: 1000, height: 800 }, { width: 400, height: 200, scale: 1 }],
    [{ width: 2000, height: 1000 }, { width: 1040, height: 840 }, { width: 1000, height: 500, scale: 0.5 }],
    [{ width: 1000, height: 2000 }, { width: 1040, height: 540 }, { width: 250, height: 500, scale: 0.25 }],
  ])("fits %j into %j", (oriented, stage, want) => {
    expect(displaySize(oriented, stage)).toEqual(want);
  });
  it.each([
    [0, 90, 90],
    [270, 90, 0],
    [0, -90, 270],
    [90, -90, 0],
  ] as const)("%i turned by %i is %i", (from, step, want) => {
    expect(rotate(from, step)).toBe(want);
  });
  it.each([
    [null, true],
    [{ x: 0, y: 0, width: 1, height: 1 }, true],
    [{ x: 0.00005, y: 0, width: 0.99995, height: 1 }, true],
    [{ x: 0.01, y: 0, width: 0.99, height: 1 }, false],
  ])("full frame %j: %s", (crop, want) => {
    expect(isFullFrame(crop)).toBe(want);
  });
});

describe("edit targets", () => {
  const list = [
    { id: 1, kind: "photo" },
    { id: 2, kind: "video" },
    { id: 3, kind: "photo" },
  ];
  it.each([
    ["alone", 1, [], [1]],
    ["one selected", 1, [1], [1]],
    ["shown photo outside the selection", 1, [3, 4], [1]],
    ["selection without videos, unknown ids kept", 1, [1, 2, 3, 9], [1, 3, 9]],
  ])("%s", (_n, shown, selected, want) => {
    expect(editorTargets(shown as number, selected as number[], list)).toEqual(want);
  });
});
