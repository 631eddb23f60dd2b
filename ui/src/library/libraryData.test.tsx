import { act } from "react";
import { createRoot } from "react-dom/client";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { platform } from "../testing/ipcMock";

vi.mock("../ipc", async () => (await import("../testing/ipcMock")).platform);

import { useCullStats, useLibraryData, type CullCounts, type LibraryDataState } from "./useLibraryData";

const flush = async () => {
  for (let i = 0; i < 5; i++) await act(async () => {});
};

const answers: Record<string, unknown> = {
  roots_list: [{ id: 1, path: "/p", enabled: true, online: true, assetCount: 3 }],
  library_issues: { total: 3, missingDate: 1, missingPlace: 2, lowConfidenceDate: 0, errors: 0 },
  time_tree: [{ year: 2024, month: 5, count: 3 }],
  assets_cameras: [{ key: "c", label: "Cam", count: 3 }],
  assets_groups: [{ key: "", label: "", count: 3 }],
  persons_page: { persons: [{ id: 4, name: "A", photoCount: 2 }], nextCursor: null },
  faces_stats: { unassignedFaces: 1 },
  theme_counts: [{ theme: "food", count: 1 }],
};

beforeEach(() => platform.invoke.mockReset());

describe("library data", () => {
  it("replaces everything when all eight loads answer and keeps the old lists when one fails", async () => {
    let failing: string | null = null;
    platform.invoke.mockImplementation(async (command) => {
      if (command === failing) throw { code: "unsupported", message: "该功能尚未实现" };
      return answers[command];
    });
    let latest!: LibraryDataState;
    function Probe() {
      latest = useLibraryData();
      return null;
    }
    const root = createRoot(document.createElement("div"));
    act(() => root.render(<Probe />));
    await flush();
    expect(latest.ready).toBe(true);
    expect(latest.error).toBeNull();
    expect(latest.persons.map((p) => p.id)).toEqual([4]);
    expect(latest.places).toHaveLength(1);
    const placesCall = platform.invoke.mock.calls.find((c) => c[0] === "assets_groups");
    expect(placesCall?.[1]).toEqual({ kind: "place", limit: 300 });
    expect(platform.invoke.mock.calls.find((c) => c[0] === "persons_page")?.[1]).toMatchObject({ request: { limit: 300 } });

    failing = "theme_counts";
    answers.roots_list = [];
    await act(async () => void latest.refresh());
    await flush();
    expect(latest.error?.message).toBe("该功能尚未实现");
    expect(latest.roots).toHaveLength(1);
    expect(latest.persons).toHaveLength(1);
    act(() => root.unmount());
  });
});

describe("review counts", () => {
  it("keep the newest request's answer and nothing while off", async () => {
    const pending: ((c: CullCounts) => void)[] = [];
    platform.invoke.mockImplementation(
      (command) => new Promise((resolve) => (command === "cull_stats" ? pending.push(resolve as never) : resolve(null))),
    );
    let latest: CullCounts | null = null;
    function Probe({ enabled, version }: { enabled: boolean; version: number }) {
      latest = useCullStats(enabled, { kind: "all" }, null, null, version);
      return null;
    }
    const root = createRoot(document.createElement("div"));
    act(() => root.render(<Probe enabled version={1} />));
    await flush();
    act(() => root.render(<Probe enabled version={2} />));
    await flush();
    expect(pending).toHaveLength(2);
    const counts = (total: number): CullCounts => ({ total, unreviewed: total, keep: 0, maybe: 0, reject: 0, maybeBytes: 0, rejectBytes: 0, rejectLive: 0 });
    await act(async () => pending[1](counts(10)));
    await act(async () => pending[0](counts(99)));
    expect(latest!.total).toBe(10);
    act(() => root.render(<Probe enabled={false} version={2} />));
    expect(latest).toBeNull();
    act(() => root.unmount());
  });
});
