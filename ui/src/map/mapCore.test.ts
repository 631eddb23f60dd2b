import { describe, expect, it } from "vitest";
import {
  clusterSignature,
  countText,
  findTileSource,
  labelRow,
  labelWidth,
  markerSize,
  placeLabels,
  placePopover,
  pointBounds,
  preconnectChosenStyle,
  preconnectTiles,
  precisionForZoom,
  viewportBounds,
  type Feature,
} from "./mapCore";

const place = (name_zh: string | null, name: string, pop: number, lon: number, lat: number): Feature => ({
  type: "Feature",
  geometry: { type: "Point", coordinates: [lon, lat] },
  properties: { name_zh, name, pop },
});
// Plain projection: one degree is ten pixels.
const flat = (lat: number, lon: number) => ({ x: lon * 10, y: -lat * 10 });

describe("city labels", () => {
  it.each([
    [2, 8_000_000, 40],
    [1, 8_000_000, 40],
    [3, 4_000_000, 60],
    [3.5, 2_000_000, 100],
    [7, 200_000, 260],
    [8, 50_000, 320],
    [12, 50_000, 320],
  ])("zoom %s keeps pop ≥ %s, at most %s", (zoom, minPop, cap) => {
    expect(labelRow(zoom)).toEqual({ minPop, cap });
  });

  it.each([
    ["北京", 24],
    ["乌兰巴托市中心", 77],
    ["Lyon", 26],
    ["Ab", 24],
    ["X".repeat(40), 160],
  ])("box width of %s is %s", (name, width) => {
    expect(labelWidth(name)).toBe(width);
  });

  it("keeps the bigger city on a collision, drops small and unnamed ones, caps the count", () => {
    const features = [
      place("小城", "Small", 5_000_000, 0.5, 0),
      place("大城", "Big", 9_000_000, 0, 0),
      place(null, "Latin", 6_000_000, 30, 0),
      place("  ", "", 7_000_000, 60, 0),
      place("村", "Village", 100_000, 90, 0),
      { type: "Feature", geometry: { type: "Polygon", coordinates: [] }, properties: { pop: 9e6, name: "Area" } },
    ] as Feature[];
    expect(placeLabels(features, 3, flat).map((l) => l.name)).toEqual(["大城", "Latin"]);
    const many = Array.from({ length: 200 }, (_, i) => place(`城${i}`, "", 5_000_000, i * 100, 0));
    expect(placeLabels(many, 3, flat)).toHaveLength(60);
  });
});

describe("view geometry", () => {
  it.each([
    [2, 8],
    [3, 5.625],
    [5, 1.40625],
    [10, 0.0439453125],
    [15, 0.002],
  ])("precision at zoom %s is %s", (zoom, p) => {
    expect(precisionForZoom(zoom)).toBe(p);
  });

  it("widens the viewport by 15 % and drops views across the date line", () => {
    expect(viewportBounds(10, 20, 30, 40)).toEqual([7, 17, 33, 43]);
    expect(viewportBounds(-80, 0, 80, 10)?.slice(0, 1)).toEqual([-85]);
    expect(viewportBounds(0, 150, 10, 179)).toBeNull();
    expect(viewportBounds(-60, -200, 60, 200)).toBeNull();
  });

  it("bounds only the valid points", () => {
    expect(pointBounds([{ lat: 1, lon: 2 }, { lat: -3, lon: 5 }, { lat: 95, lon: 0 }, { lat: NaN, lon: 0 }])).toEqual([
      [-3, 2],
      [1, 5],
    ]);
    expect(pointBounds([{ lat: 91, lon: 0 }])).toBeNull();
  });

  it("signs clusters by cell, position, count and cover", () => {
    const c = { cellLat: 1, cellLon: 2, lat: 1.23456, lon: 2.5, count: 3, coverAssetId: null, coverMtime: null, coverVersion: 0, place: "A" };
    expect(clusterSignature([c])).toBe("1:1,2,1.2346,2.5000,3,0,0.0");
    expect(clusterSignature([{ ...c, place: "B" }])).toBe(clusterSignature([c]));
    expect(clusterSignature([{ ...c, coverAssetId: 9 }])).not.toBe(clusterSignature([c]));
    // The cover's file rewritten with the time it had: its marker is drawn anew.
    expect(clusterSignature([{ ...c, coverVersion: 1 }])).not.toBe(clusterSignature([c]));
  });

  it("falls back to the street style", () => {
    expect(findTileSource("terrain").maxZoom).toBe(17);
    expect(findTileSource("nonsense").id).toBe("street");
  });
});

describe("markers", () => {
  it.each([
    [1, 28, 40, 25, 4, "1"],
    [6, 30, 43, 29, 6, "6"],
    [1000, 52, 60, 46, 16, "999+"],
    [999, 52, 60, 46, 16, "999"],
  ])("count %s: home %s, photo %s, bubble %s, circle %s, text %s", (count, home, photo, bubble, circle, text) => {
    expect(markerSize.home(count)).toBe(home);
    expect(markerSize.photo(count)).toBe(photo);
    expect(markerSize.bubble(count)).toBe(bubble);
    expect(markerSize.circle(count)).toBe(circle);
    expect(countText(count)).toBe(text);
  });
});

describe("popover placement", () => {
  const box = { width: 200, height: 100 };
  const map = { width: 800, height: 600 };
  it.each([
    ["above in the middle", { x: 400, y: 300 }, { left: 300, top: 164, side: "bottom", caretX: 100 }],
    ["below near the top edge", { x: 400, y: 60 }, { left: 300, top: 96, side: "top", caretX: 100 }],
    ["kept inside on the left", { x: 5, y: 300 }, { left: 10, top: 164, side: "bottom", caretX: 14 }],
    ["kept inside on the right", { x: 795, y: 300 }, { left: 590, top: 164, side: "bottom", caretX: 186 }],
    ["below but no lower than the bottom", { x: 400, y: 20 }, { left: 300, top: 56, side: "top", caretX: 100 }],
  ])("%s", (_, anchor, expected) => {
    expect(placePopover(anchor, 20, box, map)).toEqual(expected);
  });
});

describe("tile preconnect", () => {
  const links = () => [...document.head.querySelectorAll('link[rel="preconnect"]')].map((l) => [l.getAttribute("href"), l.getAttribute("crossorigin")]);

  it("opens one anonymous connection per tile origin and ignores what is no URL", () => {
    document.head.innerHTML = "";
    preconnectTiles("https://{s}.tile.example.org/{z}/{x}/{y}.png");
    preconnectTiles("https://a.tile.example.org/{z}/{y}/{x}.jpg");
    preconnectTiles("not a template");
    preconnectTiles("{z}/{x}/{y}");
    expect(links()).toEqual([["https://a.tile.example.org", "anonymous"]]);
  });

  it("warms up the style the user chose", () => {
    document.head.innerHTML = "";
    localStorage.setItem("tavrin.map-style", "satellite");
    preconnectChosenStyle();
    preconnectChosenStyle();
    expect(links()).toEqual([["https://server.arcgisonline.com", "anonymous"]]);
    localStorage.removeItem("tavrin.map-style");
  });
});
