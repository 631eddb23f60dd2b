import { describe, expect, it } from "vitest";
import type { AssetSummary } from "../browse/types";
import { carryOver, centreAnchor, pickSides, stripOf, wheelZoom, zoomTo, type Size, type View } from "./compare";

const at = (zoom: number, x = 0, y = 0): View => ({ zoom, pan: { x, y } });

describe("zoom", () => {
  it.each<[string, View, number, View]>([
    ["clamped above", at(6, 10, 5), 20, at(8, 10, 5)],
    ["clamped below recentres", at(2, 10, 5), 0.5, at(1)],
    ["exactly 1 recentres", at(1.25, 10, 5), 1, at(1)],
    ["inside keeps the pan", at(2, 10, 5), 3, at(3, 10, 5)],
  ])("%s", (_name, view, zoom, expected) => {
    expect(zoomTo(view, zoom)).toEqual(expected);
  });

  it("wheel notches stay at 8 and come down to 1 with the photos centred", () => {
    let v = at(8, 40, -20);
    v = wheelZoom(v, -100);
    expect(v).toEqual(at(8, 40, -20));
    for (let i = 0; i < 40; i++) v = wheelZoom(v, 100);
    expect(v).toEqual(at(1));
    expect(wheelZoom(at(2), -1).zoom).toBeCloseTo(2.16);
  });
});

describe("anchor carry-over", () => {
  const stage: Size = { width: 1000, height: 600 };
  // Where a point (in fractions of the photo) lands, relative to the stage
  // centre, with the photo contained and then panned and zoomed.
  const screenOf = (photo: Size, view: View, fx: number, fy: number) => {
    const scale = Math.min(stage.width / photo.width, stage.height / photo.height);
    return {
      x: (fx - 0.5) * photo.width * scale * view.zoom + view.pan.x,
      y: (fy - 0.5) * photo.height * scale * view.zoom + view.pan.y,
    };
  };

  it.each<[string, Size, Size, View]>([
    ["landscape to portrait at zoom 3", { width: 4000, height: 3000 }, { width: 2000, height: 3000 }, at(3, 300, -150)],
    ["portrait to panorama", { width: 3000, height: 4000 }, { width: 6000, height: 1000 }, at(3, -120, 200)],
    ["same proportions, other size", { width: 400, height: 300 }, { width: 4000, height: 3000 }, at(5, 800, 400)],
  ])("%s keeps the detail under the centre", (_name, from, to, view) => {
    const anchor = centreAnchor(stage, from, view);
    const under = screenOf(from, view, anchor.x, anchor.y);
    expect(under.x).toBeCloseTo(0);
    expect(under.y).toBeCloseTo(0);
    const next = carryOver(stage, from, to, view);
    expect(next.view.zoom).toBe(view.zoom);
    const after = screenOf(to, next.view, anchor.x, anchor.y);
    expect(after.x).toBeCloseTo(0);
    expect(after.y).toBeCloseTo(0);
  });

  it.each<[string, Size | null, Partial<Size> | null, Partial<Size> | null, { x: number; y: number }, { x: number; y: number }]>([
    ["pan beyond the edge clamps the anchor", { width: 1000, height: 600 }, { width: 800, height: 600 }, { width: 800, height: 600 }, { x: 0, y: 0.5 }, { x: 1200, y: 0 }],
    ["no stage size: centre", null, { width: 800, height: 600 }, { width: 800, height: 600 }, { x: 0.5, y: 0.5 }, { x: 0, y: 0 }],
    ["old photo without size: centre", { width: 1000, height: 600 }, { width: 0, height: 0 }, { width: 800, height: 600 }, { x: 0.5, y: 0.5 }, { x: 0, y: 0 }],
    ["new photo without size: no pan", { width: 1000, height: 600 }, { width: 800, height: 600 }, { width: 0, height: 600 }, { x: 0, y: 0.5 }, { x: 0, y: 0 }],
  ])("%s", (_name, st, from, to, anchor, pan) => {
    const next = carryOver(st, from, to, at(3, 2400, 0));
    expect(next.anchor.x).toBeCloseTo(anchor.x);
    expect(next.anchor.y).toBeCloseTo(anchor.y);
    expect(next.view.pan.x).toBeCloseTo(pan.x);
    expect(next.view.pan.y).toBeCloseTo(pan.y);
  });
});

describe("sides and strip", () => {
  const photos = Array.from({ length: 75 }, (_, i) => ({ id: i + 1 }) as AssetSummary);

  it.each<[string, number | null, number | null, number | undefined, number | undefined]>([
    ["defaults", null, null, 1, 2],
    ["given ids", 5, 9, 5, 9],
    ["B equal to A takes the first other", 5, 5, 5, 1],
    ["unknown A falls back to the first", 999, 3, 1, 3],
  ])("%s", (_name, left, right, a, b) => {
    const sides = pickSides(photos, left, right);
    expect([sides.a?.id, sides.b?.id]).toEqual([a, b]);
  });

  it("a single photo has no B; 75 photos show 60 and leave 15", () => {
    expect(pickSides(photos.slice(0, 1), null, null).b).toBeUndefined();
    const strip = stripOf(photos);
    expect(strip.shown).toHaveLength(60);
    expect(strip.more).toBe(15);
    expect(stripOf(photos.slice(0, 60)).more).toBe(0);
  });
});
