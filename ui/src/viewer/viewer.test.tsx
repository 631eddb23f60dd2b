import { assetRow } from "../testing/rows";
import { act } from "react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { testHost } from "../testing/mount";
import { platform } from "../testing/ipcMock";

vi.mock("../ipc", async () => (await import("../testing/ipcMock")).platform);

import type { AssetSummary } from "../browse/types";
import { cornerLength, filmstripWindow, placeFace } from "./faceBoxes";
import { Viewer } from "./Viewer";

describe("face box placement", () => {
  // Image shown at 400 × 300.
  const W = 400;
  const H = 300;
  it.each([
    // A box reaching past the right edge is cut at the edge.
    { name: "cut at the right edge", rect: { x: 0.9, y: 0.5, width: 0.3, height: 0.2 }, box: [360, 150, 40, 60], label: [296, 130] },
    // 10 px below the top: no room above, the label goes inside.
    { name: "label inside near the top", rect: { x: 0.25, y: 10 / 300, width: 0.2, height: 0.2 }, box: [100, 10, 80, 60], label: [100, 12] },
    // Far enough down: the label sits 20 px above.
    { name: "label above", rect: { x: 0.5, y: 0.5, width: 0.1, height: 0.1 }, box: [200, 150, 40, 30], label: [200, 130] },
    // Out-of-range and non-finite fractions are pulled inside; sides never under 3 px.
    { name: "clamped and tiny", rect: { x: 1.5, y: Number.NaN, width: 0, height: -1 }, box: [397, 0, 3, 3], label: [296, 2] },
    { name: "bottom edge", rect: { x: 0, y: 0.95, width: 0.1, height: 0.5 }, box: [0, 285, 40, 15], label: [0, 265] },
  ])("$name", ({ rect, box, label }) => {
    const p = placeFace(rect, W, H);
    expect([p.box.left, p.box.top, p.box.width, p.box.height].map((v) => Math.round(v * 1000) / 1000)).toEqual(box);
    expect([p.label.left, p.label.top]).toEqual(label);
    expect(p.box.left + p.box.width).toBeLessThanOrEqual(W);
  });

  it.each([
    [10, false, 7],
    [30, false, 10.2],
    [100, false, 14],
    [100, true, 19],
    [0, false, 7],
    [Number.NaN, true, 9],
  ])("corner of a %s px side (emphasised %s) is %s", (side, emphasised, length) => {
    expect(cornerLength(side, emphasised)).toBeCloseTo(length, 5);
  });

  it("keeps the filmstrip to 100 items each side", () => {
    expect(filmstripWindow(100_000, 50_000)).toEqual({ start: 49_900, end: 50_101 });
    expect(filmstripWindow(10, 0)).toEqual({ start: 0, end: 10 });
    expect(filmstripWindow(0, 0)).toEqual({ start: 0, end: 0 });
  });
});

const photo = (id: number, extra: Partial<AssetSummary> = {}): AssetSummary =>
  assetRow({
    id,
    path: `/p/IMG_${id}.jpg`,
    filename: `IMG_${id}.jpg`,
    capturedAtLocal: null,
    kind: "image",
    mtime: 1,
    ...extra,
  });

describe("viewer", () => {
  const dom = testHost();
  beforeEach(() => {
    platform.invoke.mockReset();
  });

  const faces = [{ id: 1, personId: 3, personName: "Ann", confidence: 0.9, rect: { x: 0.1, y: 0.1, width: 0.2, height: 0.2 } }];
  const flush = () => act(async () => {});

  it("offers faces for an unedited photo only, and the failure of the face index shows none", async () => {
    platform.invoke.mockImplementation(async (command, args) => {
      if (command !== "faces_for_asset") return null;
      if (args?.assetId === 3) throw { code: "unsupported", message: "not built" };
      return faces;
    });
    const list = [photo(1), photo(2, { hasEdit: true, editRevision: 2 }), photo(3)];
    const show = async (index: number) => {
      act(() => dom.root.render(<Viewer photos={list} index={index} onIndex={() => {}} onClose={() => {}} />));
      await flush();
      return dom.host.querySelector('[data-testid="viewer-faces-button"]')?.textContent ?? null;
    };
    expect(await show(0)).toBe("人脸 · 1");
    expect(await show(1)).toBeNull();
    expect(await show(2)).toBeNull();
  });

  it("walks with the arrows, closes on Space for a photo and ignores a held Space", async () => {
    platform.invoke.mockResolvedValue([]);
    const onIndex = vi.fn();
    const onClose = vi.fn();
    act(() => dom.root.render(<Viewer photos={[photo(1), photo(2)]} index={0} onIndex={onIndex} onClose={onClose} />));
    await flush();
    const key = (key: string, init: KeyboardEventInit = {}) =>
      act(() => {
        document.body.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true, ...init }));
      });
    key("ArrowLeft");
    key("ArrowRight");
    expect(onIndex.mock.calls).toEqual([[1]]);
    key(" ", { repeat: true });
    expect(onClose).not.toHaveBeenCalled();
    key(" ");
    expect(onClose).toHaveBeenCalledTimes(1);
    expect(dom.host.querySelector('[data-testid="viewer-index"]')?.textContent).toBe("1 / 2");
  });

  it("draws at most 201 filmstrip cells on a 10 000-item list", async () => {
    platform.invoke.mockResolvedValue([]);
    const list = Array.from({ length: 10_000 }, (_, i) => photo(i + 1));
    act(() => dom.root.render(<Viewer photos={list} index={5000} onIndex={() => {}} onClose={() => {}} />));
    await flush();
    act(() => {
      document.body.dispatchEvent(new KeyboardEvent("keydown", { key: "f", bubbles: true, cancelable: true }));
    });
    const cells = dom.host.querySelectorAll('[data-testid="film-cell"]');
    expect(cells).toHaveLength(201);
    expect(cells[100].getAttribute("aria-label")).toBe("IMG_5001.jpg");
    expect(cells[100].hasAttribute("data-current")).toBe(true);
  });

  it("shows the unplayable-video panel instead of loading the video", async () => {
    platform.invoke.mockResolvedValue(null);
    const clip = photo(5, { kind: "video", videoPlayable: false, filename: "clip.mkv" });
    act(() => dom.root.render(<Viewer photos={[clip]} index={0} onIndex={() => {}} onClose={() => {}} />));
    await flush();
    const panel = dom.host.querySelector('[data-testid="viewer-video-panel"]')?.textContent ?? "";
    expect(panel).toContain("这个视频无法在应用内播放");
    expect(panel).toContain("用系统播放器打开");
    expect(dom.host.querySelector("video")).toBeNull();
    expect(platform.invoke).not.toHaveBeenCalledWith("faces_for_asset", expect.anything());
  });
});
