import { act } from "react";
import { describe, expect, it, vi } from "vitest";
import { mount } from "../testing/mount";
import { platform } from "../testing/ipcMock";

vi.mock("../ipc", async () => (await import("../testing/ipcMock")).platform);

import { cameraRows, compositionSegments, spanText, useHomeData, type HomeData } from "./homeData";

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

describe("Home's data", () => {
  it("keeps the places shown while a refresh waits for them", async () => {
    const place = (key: string) => ({ key, label: key, count: 1, lat: 1, lon: 2, covers: [] });
    const stats = { total: 1, bytes: 1, earliest: null, latest: null, images: 1, videos: 0, livePairs: 0 };
    const summary = (at: number) => ({
      generatedAt: at,
      stats: { ...stats, withGps: 1, trustedDate: 1, namedPlace: 1, offline: 0, missing: 0 },
      years: [],
      yearsTruncated: false,
      onThisDay: null,
      places: [],
    });
    let generated = 0;
    let placesAnswer: (places: unknown) => void = () => {};
    platform.invoke.mockImplementation(async (command) => {
      if (command === "home_summary") return summary(++generated);
      if (command === "home_places") return new Promise((resolve) => (placesAnswer = resolve));
      return { rows: [], nextCursor: null };
    });
    const flush = async () => {
      for (let i = 0; i < 5; i++) await act(async () => {});
    };
    let latest!: HomeData;
    function Probe({ refreshKey }: { refreshKey: number }) {
      latest = useHomeData(true, refreshKey);
      return null;
    }
    const root = mount(<Probe refreshKey={0} />);
    await flush();
    expect(latest.summary?.places).toEqual([]);
    await act(async () => placesAnswer([place("paris")]));
    expect(latest.summary?.places.map((p) => p.key)).toEqual(["paris"]);

    act(() => root.render(<Probe refreshKey={1} />));
    await flush();
    expect(latest.summary?.generatedAt).toBe(2);
    expect(latest.summary?.places.map((p) => p.key)).toEqual(["paris"]);
    await act(async () => placesAnswer([place("paris"), place("sydney")]));
    expect(latest.summary?.places.map((p) => p.key)).toEqual(["paris", "sydney"]);
  });
});
