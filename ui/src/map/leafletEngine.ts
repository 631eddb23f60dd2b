// The imperative side of one Leaflet map: its panes, the offline world drawn from
// the page's own GeoJSON files, and the online tiles that fall back to it.
import L from "leaflet";
import { currentLanguage } from "../i18n";
import {
  MAP_DATA,
  countryResolution,
  findTileSource,
  loadGeoJson,
  placeLabels,
  preconnectTiles,
  type FeatureCollection,
  type StyleId,
} from "./mapCore";
import type { LeafletMapOptions } from "./useLeafletMap";

const OFFLINE_MAX_ZOOM = 8;
const ONLINE_TIMEOUT_MS = 10_000;
const ERRORS_BEFORE_OFFLINE = 4;
const RETRY_DELAY_MS = 2000;

export type MapInternal = {
  disposed: boolean;
  online: boolean;
  tileLoaded: boolean;
  errors: number;
  retryBudget: number;
  retryTimer: number | null;
  onlineTimer: number | null;
  settleTimer: number | null;
  settled: boolean;
  tiles: L.TileLayer | null;
  countries: L.GeoJSON | null;
  countryRes: string | null;
  provinces: L.GeoJSON | null;
  provincesLoading: boolean;
  places: FeatureCollection | null;
  placesLoading: boolean;
  labels: L.LayerGroup | null;
  renderer: L.Canvas | null;
  svg: L.SVG | null;
};

type Timer = "retryTimer" | "onlineTimer" | "settleTimer";

export function newMapInternal(): MapInternal {
  return {
    disposed: false,
    online: true,
    tileLoaded: false,
    errors: 0,
    retryBudget: 1,
    retryTimer: null,
    onlineTimer: null,
    settleTimer: null,
    settled: false,
    tiles: null,
    countries: null,
    countryRes: null,
    provinces: null,
    provincesLoading: false,
    places: null,
    placesLoading: false,
    labels: null,
    renderer: null,
    svg: null,
  };
}

export function clearMapTimer(s: MapInternal, k: Timer) {
  if (s[k] !== null) window.clearTimeout(s[k]!);
  s[k] = null;
}

/** The map itself, with the panes the offline world, its labels and the clusters draw into. */
export function createLeafletMap(container: HTMLElement, o: LeafletMapOptions, s: MapInternal): L.Map {
  const m = L.map(container, {
    center: o.center,
    zoom: o.zoom,
    minZoom: o.minZoom ?? 2,
    maxZoom: o.maxZoom ?? 19,
    zoomControl: false,
    attributionControl: false,
    worldCopyJump: true,
    preferCanvas: true,
    zoomSnap: 0.5,
    wheelPxPerZoomLevel: 120,
    scrollWheelZoom: o.wheelZoom !== false && o.wheelZoom !== "click",
  });
  const base = m.createPane("mapBase");
  base.style.zIndex = "150";
  base.style.pointerEvents = "none";
  const labelPane = m.createPane("mapLabels");
  labelPane.style.zIndex = "550";
  labelPane.style.pointerEvents = "none";
  m.createPane("mapClusters").style.zIndex = "650";
  // The markers' pane stands at the tooltips' own level and comes later, so
  // a neighbouring marker would be drawn over an open tooltip: tooltips are
  // lifted above every marker (and stay below popups, at 700).
  m.getPane("tooltipPane")!.style.zIndex = "660";
  s.renderer = L.canvas();
  s.svg = L.svg({ pane: "mapBase" });
  s.labels = L.layerGroup().addTo(m);
  if (o.scale) L.control.scale({ imperial: false, maxWidth: 76, position: "bottomleft" }).addTo(m);
  if (o.wheelZoom === "click") {
    m.on("click", () => m.scrollWheelZoom.enable());
    m.on("mouseout", () => m.scrollWheelZoom.disable());
  }
  return m;
}

type Enabled = { countries: boolean; admin1: boolean; cityLabels: boolean };

/**
 * The offline world: country shapes at a resolution for the zoom, and, while the
 * tiles are off, provinces and city names. `update` follows the zoom and the
 * online state; `drawLabels` redraws the names (in the page's language).
 */
export function offlineWorld(m: L.Map, s: MapInternal, enabled: Enabled) {
  const updateOffline = () => {
    const z = m.getZoom();
    const offline = !s.online;
    if (enabled.countries) {
      const res = countryResolution(z, offline);
      if (res !== s.countryRes) {
        s.countryRes = res;
        const url = res === "110" ? MAP_DATA.world110 : res === "50" ? MAP_DATA.world50 : MAP_DATA.world10;
        loadGeoJson(url).then(
          (data) => {
            // Only a change of resolution makes a load stale: an update at the same
            // resolution meanwhile started none of its own.
            if (s.disposed || s.countryRes !== res) return;
            s.countries?.remove();
            s.countries = L.geoJSON(data as never, {
              pane: "mapBase",
              interactive: false,
              // Paths rather than canvas, so the colours follow the appearance.
              ...({ renderer: s.svg ?? undefined } as object),
              style: { className: "map-country-path", weight: 0.7, opacity: 1, fillOpacity: 1 },
            }).addTo(m);
          },
          () => {
            if (s.countryRes === res) s.countryRes = null;
          },
        );
      }
    }
    if (offline && enabled.admin1 && z >= 4) {
      if (!s.provinces && !s.provincesLoading) {
        s.provincesLoading = true;
        loadGeoJson(MAP_DATA.admin1).then(
          (data) => {
            s.provincesLoading = false;
            if (s.disposed || s.online || m.getZoom() < 4 || s.provinces) return;
            s.provinces = L.geoJSON(data as never, {
              interactive: false,
              ...({ renderer: s.renderer ?? undefined } as object),
              style: { color: "rgba(128, 128, 128, 0.55)", weight: 0.5, opacity: 0.55, fill: false },
            }).addTo(m);
            m.getContainer().dataset.provinces = "1";
          },
          () => {
            s.provincesLoading = false;
          },
        );
      }
    } else if (s.provinces) {
      s.provinces.remove();
      s.provinces = null;
      delete m.getContainer().dataset.provinces;
    }
    if (offline && enabled.cityLabels && z >= 3) {
      if (s.places) drawLabels();
      else if (!s.placesLoading) {
        s.placesLoading = true;
        loadGeoJson(MAP_DATA.places).then(
          (data) => {
            s.placesLoading = false;
            s.places = data;
            if (!s.disposed && !s.online && m.getZoom() >= 3) drawLabels();
          },
          () => {
            s.placesLoading = false;
          },
        );
      }
    } else s.labels?.clearLayers();
  };

  const drawLabels = () => {
    s.labels?.clearLayers();
    if (!s.places) return;
    const z = m.getZoom();
    const placed = placeLabels(s.places.features, z, (lat, lon) => m.project([lat, lon], z), currentLanguage());
    for (const p of placed) {
      const icon = L.divIcon({ className: "map-place-label", html: "", iconSize: [p.w, 14], iconAnchor: [p.w / 2, 7] });
      const marker = L.marker([p.lat, p.lon], { icon, pane: "mapLabels", interactive: false, keyboard: false });
      marker.on("add", () => {
        const el = marker.getElement();
        if (el) el.textContent = p.name;
      });
      s.labels?.addLayer(marker);
    }
  };
  return { update: updateOffline, drawLabels };
}

type TileHooks = {
  container: HTMLElement;
  setOffline: (failed: boolean) => void;
  updateOffline: () => void;
  currentStyle: () => StyleId;
};

/**
 * The online tiles of a style: added once the first view has settled, given up
 * for the offline world after a timeout or a run of early errors, retried once
 * after a later error.
 */
export function onlineTiles(m: L.Map, s: MapInternal, o: LeafletMapOptions, hooks: TileHooks) {
  const { container, setOffline, updateOffline } = hooks;
  const clearTimer = (k: Timer) => clearMapTimer(s, k);
  const goOffline = () => {
    if (!s.online) return;
    s.online = false;
    clearTimer("onlineTimer");
    clearTimer("retryTimer");
    s.tiles?.remove();
    s.tiles = null;
    m.setMaxZoom(OFFLINE_MAX_ZOOM);
    if (m.getZoom() > OFFLINE_MAX_ZOOM) m.setZoom(OFFLINE_MAX_ZOOM, { animate: false });
    s.countryRes = null;
    setOffline(true);
    updateOffline();
  };

  const armOnlineTimeout = () => {
    clearTimer("onlineTimer");
    if (!s.tiles || container.clientWidth === 0 || container.clientHeight === 0) return;
    s.onlineTimer = window.setTimeout(() => {
      s.onlineTimer = null;
      if (s.online && !s.tileLoaded) goOffline();
    }, ONLINE_TIMEOUT_MS);
  };

  const addTiles = (layer: L.TileLayer) => {
    if (s.disposed || s.tiles !== layer || m.hasLayer(layer)) return;
    clearTimer("settleTimer");
    s.settled = true;
    layer.addTo(m);
    armOnlineTimeout();
  };

  const apply = (id: StyleId, automatic: boolean) => {
    const source = findTileSource(id);
    preconnectTiles(source.url);
    s.online = true;
    s.errors = 0;
    s.tileLoaded = false;
    if (!automatic) s.retryBudget = 1;
    clearTimer("onlineTimer");
    clearTimer("retryTimer");
    clearTimer("settleTimer");
    setOffline(false);
    s.tiles?.remove();
    s.provinces?.remove();
    s.provinces = null;
    s.labels?.clearLayers();
    s.countryRes = null;
    const maxZoom = Math.min(source.maxZoom, o.maxZoom ?? 19);
    if (m.getZoom() > maxZoom) m.setZoom(maxZoom, { animate: false });
    m.setMaxZoom(maxZoom);
    const layer = L.tileLayer(source.url, {
      maxZoom: source.maxZoom,
      attribution: source.attribution,
      referrerPolicy: "no-referrer",
      keepBuffer: 1,
      updateInterval: 150,
      updateWhenIdle: o.tileUpdateWhenIdle ?? false,
      subdomains: source.subdomains ?? "abc",
      crossOrigin: false,
    });
    layer.on("tileload", () => {
      s.tileLoaded = true;
      s.errors = 0;
      clearTimer("onlineTimer");
    });
    layer.on("tileerror", () => {
      if (!s.online) return;
      s.errors += 1;
      if (!s.tileLoaded) {
        if (s.errors >= ERRORS_BEFORE_OFFLINE) goOffline();
        return;
      }
      if (s.retryBudget > 0 && s.retryTimer === null) {
        s.retryBudget -= 1;
        s.retryTimer = window.setTimeout(() => {
          s.retryTimer = null;
          if (!s.disposed) apply(hooks.currentStyle(), true);
        }, RETRY_DELAY_MS);
      }
    });
    s.tiles = layer;
    if (s.settled) addTiles(layer);
    else {
      const onSettle = () => addTiles(layer);
      m.once("moveend zoomend", onSettle);
      s.settleTimer = window.setTimeout(onSettle, 400);
    }
    updateOffline();
  };
  return { apply, armOnlineTimeout };
}
