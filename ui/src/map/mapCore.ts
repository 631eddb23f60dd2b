import type { MapClustersAnswer } from "../ipc/wire";
// What every map of the page shares without Leaflet itself: the tile styles and
// the user's choice among them, the offline GeoJSON files, the city labels that
// fit at a zoom, marker sizes and the placement of the map view's popover.

export type StyleId = "street" | "satellite" | "terrain";

export type TileSource = {
  id: StyleId;
  labelKey: string;
  url: string;
  maxZoom: number;
  subdomains?: string;
  attribution: string;
};

// The hosts are the three tile origins the window's content policy admits.
export const tileSources: readonly TileSource[] = [
  {
    id: "street",
    labelKey: "map.style.street",
    url: "https://tile.openstreetmap.org/{z}/{x}/{y}.png",
    maxZoom: 18,
    attribution: "© OpenStreetMap contributors",
  },
  {
    id: "satellite",
    labelKey: "map.style.satellite",
    url: "https://server.arcgisonline.com/ArcGIS/rest/services/World_Imagery/MapServer/tile/{z}/{y}/{x}",
    maxZoom: 19,
    attribution: "Powered by Esri",
  },
  {
    id: "terrain",
    labelKey: "map.style.terrain",
    url: "https://{s}.tile.opentopomap.org/{z}/{x}/{y}.png",
    maxZoom: 17,
    subdomains: "abc",
    attribution: "© OpenStreetMap contributors, SRTM | © OpenTopoMap (CC-BY-SA)",
  },
];

export function findTileSource(id: string | null | undefined): TileSource {
  return tileSources.find((s) => s.id === id) ?? tileSources[0];
}

export const MAP_STYLE_KEY = "tavrin.map-style";

export function readMapStyle(): StyleId {
  try {
    const v = window.localStorage.getItem(MAP_STYLE_KEY);
    return tileSources.some((s) => s.id === v) ? (v as StyleId) : "street";
  } catch {
    return "street";
  }
}

const styleListeners = new Set<(id: StyleId) => void>();

export function onMapStyleChange(listener: (id: StyleId) => void): () => void {
  styleListeners.add(listener);
  return () => styleListeners.delete(listener);
}

/** Remembers the style and switches every open map to it. */
export function setMapStyle(id: StyleId): void {
  try {
    window.localStorage.setItem(MAP_STYLE_KEY, id);
  } catch {
    // A refused storage only costs the remembered choice.
  }
  for (const l of [...styleListeners]) l(id);
}

const preconnected = new Set<string>();

/** One early connection per tile origin for the life of the page. */
export function preconnectTiles(template: string): void {
  let origin: string;
  try {
    origin = new URL(template.replace("{s}", "a")).origin;
  } catch {
    return;
  }
  if (!origin || origin === "null" || preconnected.has(origin)) return;
  preconnected.add(origin);
  const link = document.createElement("link");
  link.rel = "preconnect";
  link.href = origin;
  link.crossOrigin = "anonymous";
  document.head.appendChild(link);
}

/** Warms up the tile server of the style the user chose, before a map opens. */
export const preconnectChosenStyle = () => preconnectTiles(findTileSource(readMapStyle()).url);

// --- offline layers ----------------------------------------------------------

export type Feature = {
  type: "Feature";
  geometry: { type: string; coordinates: unknown } | null;
  properties: Record<string, unknown> | null;
};
export type FeatureCollection = { type: "FeatureCollection"; features: Feature[] };

const geoCache = new Map<string, Promise<FeatureCollection>>();

/** Each file is fetched once per page and shared; a failed load is forgotten so
 * the next request tries again. */
export function loadGeoJson(url: string): Promise<FeatureCollection> {
  const known = geoCache.get(url);
  if (known) return known;
  const pending = (async () => {
    const response = await fetch(url);
    if (!response.ok) throw new Error(`地图数据加载失败：${url}（HTTP ${response.status}）`);
    const value = (await response.json()) as unknown;
    const v = value as Partial<FeatureCollection> | null;
    if (!v || typeof v !== "object" || v.type !== "FeatureCollection" || !Array.isArray(v.features))
      throw new Error(`地图数据格式无效：${url}`);
    return v as FeatureCollection;
  })();
  geoCache.set(url, pending);
  pending.catch(() => geoCache.delete(url));
  return pending;
}

export const MAP_DATA = {
  world110: "/map/world-110m.geojson",
  world50: "/map/world-50m.geojson",
  world10: "/map/world-10m.geojson",
  admin1: "/map/admin1-10m.geojson",
  places: "/map/places-10m.geojson",
};

/** The country file for a zoom: the underlay never needs the fine one. */
export function countryResolution(zoom: number, offline: boolean): "110" | "50" | "10" {
  if (zoom <= 3) return "110";
  if (!offline || zoom <= 6) return "50";
  return "10";
}

// --- city labels ---------------------------------------------------------------

const LABEL_ROWS: { zoom: number; minPop: number; cap: number }[] = [
  { zoom: 2, minPop: 8_000_000, cap: 40 },
  { zoom: 3, minPop: 4_000_000, cap: 60 },
  { zoom: 4, minPop: 2_000_000, cap: 100 },
  { zoom: 5, minPop: 1_000_000, cap: 150 },
  { zoom: 6, minPop: 500_000, cap: 200 },
  { zoom: 7, minPop: 200_000, cap: 260 },
  { zoom: 8, minPop: 50_000, cap: 320 },
];

/** A half step takes the row of the next whole zoom above it. */
export function labelRow(zoom: number): { minPop: number; cap: number } {
  const z = Math.ceil(zoom);
  const row = z <= 2 ? LABEL_ROWS[0] : z >= 8 ? LABEL_ROWS[6] : LABEL_ROWS[z - 2];
  return { minPop: row.minPop, cap: row.cap };
}

const CJK = /[\u3400-\u9fff]/;

export function labelWidth(name: string): number {
  const per = CJK.test(name) ? 11 : 6.5;
  return Math.min(160, Math.max(24, [...name].length * per));
}

export type PlacedLabel = { name: string; lat: number; lon: number; x: number; y: number; w: number };

/** The city labels that fit at a zoom: the biggest places first, each kept only
 * when its estimated box (with a small margin) overlaps no box already kept.
 * `project` gives the pixel position of a [lat, lon]. Names are Chinese, or
 * the places' own names on an English page. */
export function placeLabels(
  features: readonly Feature[],
  zoom: number,
  project: (lat: number, lon: number) => { x: number; y: number },
  language: string = "zh-Hans",
): PlacedLabel[] {
  const { minPop, cap } = labelRow(zoom);
  const popOf = (f: Feature) => Number(f.properties?.pop ?? 0) || 0;
  const candidates = features
    .filter((f) => popOf(f) >= minPop)
    .sort((a, b) => popOf(b) - popOf(a))
    .slice(0, cap);
  const boxes: { l: number; r: number; t: number; b: number }[] = [];
  const out: PlacedLabel[] = [];
  for (const f of candidates) {
    const g = f.geometry;
    if (!g || g.type !== "Point" || !Array.isArray(g.coordinates)) continue;
    const [lon, lat] = g.coordinates as number[];
    if (!Number.isFinite(lon) || !Number.isFinite(lat)) continue;
    const zh = typeof f.properties?.name_zh === "string" ? f.properties.name_zh.trim() : "";
    const en = typeof f.properties?.name === "string" ? f.properties.name.trim() : "";
    const name = language === "en" ? en || zh : zh || en;
    if (!name) continue;
    const w = labelWidth(name);
    const { x, y } = project(lat, lon);
    const box = { l: x - w / 2 - 4, r: x + w / 2 + 4, t: y - 7 - 2, b: y + 7 + 2 };
    if (boxes.some((o) => box.l < o.r && box.r > o.l && box.t < o.b && box.b > o.t)) continue;
    boxes.push(box);
    out.push({ name, lat, lon, x, y, w });
  }
  return out;
}

// --- shared geometry -------------------------------------------------------------

export type LatLon = { lat: number; lon: number };

export function pointBounds(points: readonly LatLon[]): [[number, number], [number, number]] | null {
  let s = Infinity;
  let w = Infinity;
  let n = -Infinity;
  let e = -Infinity;
  for (const p of points) {
    if (!Number.isFinite(p.lat) || !Number.isFinite(p.lon) || Math.abs(p.lat) > 90 || Math.abs(p.lon) > 180) continue;
    s = Math.min(s, p.lat);
    n = Math.max(n, p.lat);
    w = Math.min(w, p.lon);
    e = Math.max(e, p.lon);
  }
  return s === Infinity ? null : [
    [s, w],
    [n, e],
  ];
}

export type MapCluster = {
  cellLat: number;
  cellLon: number;
  lat: number;
  lon: number;
  count: number;
  coverAssetId: number | null;
  coverMtime: number | null;
  coverVersion: number;
  place: string | null;
};

export type MapClusters = MapClustersAnswer;

export function clusterSignature(clusters: readonly MapCluster[]): string {
  const parts = clusters.map(
    (c) =>
      `${c.cellLat},${c.cellLon},${c.lat.toFixed(4)},${c.lon.toFixed(4)},${c.count},${c.coverAssetId ?? 0},${c.coverMtime ?? 0}.${c.coverVersion}`,
  );
  return `${clusters.length}:${parts.join(";")}`;
}

/** Cell size in degrees for a zoom. */
export function precisionForZoom(zoom: number): number {
  return Math.min(8, Math.max(0.002, 45 / 2 ** zoom));
}

export type Viewport = { zoom: number; bounds: [number, number, number, number] | null };

/** The bounds reported for a view, widened by 15 % on every side; null when the
 * view spans the date line or the whole world. */
export function viewportBounds(
  south: number,
  west: number,
  north: number,
  east: number,
): [number, number, number, number] | null {
  const dLat = (north - south) * 0.15;
  const dLon = (east - west) * 0.15;
  const w = west - dLon;
  const e = east + dLon;
  const s = Math.max(-85, south - dLat);
  const n = Math.min(85, north + dLat);
  if (w <= -180 || e >= 180 || e - w >= 360) return null;
  return [s, w, n, e];
}

export function viewportKey(v: Viewport): string {
  return `${v.zoom}|${v.bounds ? v.bounds.map((b) => b.toFixed(4)).join(",") : "world"}`;
}

export const countText = (count: number) => (count > 999 ? "999+" : String(count));

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

/** Sizes of the map view's markers, in px. */
export const markerSize = {
  circle: (count: number) => Math.round(clamp(3 + Math.sqrt(count) * 1.1, 3, 16)),
  photo: (count: number) => Math.round(clamp(38 + Math.sqrt(count) * 2.2, 38, 60)),
  bubble: (count: number) => Math.round(clamp(22 + Math.sqrt(count) * 3, 22, 46)),
  home: (count: number) => Math.round(Math.min(52, Math.max(28, 26 + 1.8 * Math.sqrt(count)))),
};

export type Placement = { left: number; top: number; side: "top" | "bottom"; caretX: number };

/** Where the popover goes: above its marker unless there is no room, kept 10 px
 * inside the map, the caret pointing at the marker. */
export function placePopover(
  anchor: { x: number; y: number },
  radius: number,
  size: { width: number; height: number },
  container: { width: number; height: number },
): Placement {
  const gap = radius + 16;
  const left = clamp(anchor.x - size.width / 2, 10, Math.max(10, container.width - size.width - 10));
  let top: number;
  let side: "top" | "bottom";
  if (anchor.y - gap - size.height < 10) {
    top = Math.min(anchor.y + gap, Math.max(10, container.height - size.height - 10));
    side = "top";
  } else {
    top = Math.max(10, anchor.y - gap - size.height);
    side = "bottom";
  }
  const caretX = clamp(anchor.x - left, 14, Math.max(14, size.width - 14));
  return { left, top, side, caretX };
}
