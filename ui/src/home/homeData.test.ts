import { describe, expect, it } from "vitest";
import { cameraRows, compositionSegments, spanText } from "./homeData";

const y = (year: number) => Date.UTC(year, 5, 1) / 1000;

describe("Home's figures", () => {
  it.each([
    [y(2021), y(2021), "2021"],
    [y(2019), y(2024), "2019–2024"],
    [null, y(2024), null],
    [y(2019), undefined, null],
  ])("span of %s and %s is %s", (a, b, text) => {
    expect(spanText(a, b)).toBe(text);
  });

  it("shares only the positive kinds, rounded", () => {
    expect(compositionSegments(2, 1, 0).map((s) => [s.key, s.percent])).toEqual([
      ["image", 67],
      ["video", 33],
    ]);
    expect(compositionSegments(0, 0, 0)).toEqual([]);
  });

  it("lists the three biggest cameras and the rest as other", () => {
    const rows = cameraRows(
      [
        { key: "a", label: "A", count: 5 },
        { key: "b", label: "B", count: 1 },
        { key: "c", label: null, count: 3 },
        { key: "d", label: "D", count: 2 },
      ],
      20,
    );
    expect(rows.map((r) => [r.key, r.count])).toEqual([
      ["a", 5],
      ["c", 3],
      ["d", 2],
      ["__other__", 10],
    ]);
    expect(rows[3].share).toBe(0.5);
    expect(cameraRows([{ key: "a", count: 4 }], 4).map((r) => r.key)).toEqual(["a"]);
  });
});
