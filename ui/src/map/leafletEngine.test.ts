import { describe, expect, it, vi } from "vitest";

const loads: { url: string; answer: (data: unknown) => void }[] = [];
vi.mock("./mapCore", async (original) => ({
  ...(await original<typeof import("./mapCore")>()),
  loadGeoJson: (url: string) => new Promise((resolve) => loads.push({ url, answer: resolve })),
}));

import type L from "leaflet";
import { newMapInternal, offlineWorld } from "./leafletEngine";

const world = { type: "FeatureCollection", features: [] };

describe("the offline world", () => {
  it("draws the countries when the map moves again at the same resolution while they load", async () => {
    let zoom = 2;
    const added: unknown[] = [];
    const map = {
      getZoom: () => zoom,
      getContainer: () => document.createElement("div"),
      addLayer: (layer: unknown) => (added.push(layer), map),
      removeLayer: () => map,
    };
    const s = newMapInternal();
    s.online = false;
    const offline = offlineWorld(map as unknown as L.Map, s, { countries: true, admin1: false, cityLabels: false });
    offline.update();
    zoom = 3; // a refit's zoomend, still the coarsest shapes
    offline.update();
    expect(loads).toHaveLength(1);
    loads[0].answer(world);
    await Promise.resolve();
    await Promise.resolve();
    expect(added).toHaveLength(1);
    expect(s.countries).not.toBeNull();
  });
});
