// One Leaflet map in a container: the online tiles of the chosen style over an
// offline world drawn from the page's own GeoJSON files, which becomes the whole
// map (with provinces and city names) when the tile server fails.
import L from "leaflet";
import { useCallback, useEffect, useRef, useState, useSyncExternalStore } from "react";
import { currentLanguage, onLanguageChange } from "../i18n";
import {
  MAP_DATA,
  countryResolution,
  findTileSource,
  loadGeoJson,
  onMapStyleChange,
  placeLabels,
  preconnectTiles,
  readMapStyle,
  type FeatureCollection,
  type StyleId,
} from "./mapCore";

export type LeafletMapOptions = {
  center: [number, number];
  zoom: number;
  minZoom?: number;
  maxZoom?: number;
  wheelZoom?: boolean | "click";
  scale?: boolean;
  tileUpdateWhenIdle?: boolean;
  initialBounds?: L.LatLngBoundsExpression | null;
  initialBoundsMaxZoom?: number;
  offline?: { countries?: boolean; admin1?: boolean; cityLabels?: boolean };
};

const OFFLINE_MAX_ZOOM = 8;
const ONLINE_TIMEOUT_MS = 10_000;
const ERRORS_BEFORE_OFFLINE = 4;
const RETRY_DELAY_MS = 2000;

export function useMapStyle(): StyleId {
  return useSyncExternalStore(
    (notify) => onMapStyleChange(() => notify()),
    readMapStyle,
    () => "street" as StyleId,
  );
}

type Internal = {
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
  sequence: number;
  renderer: L.Canvas | null;
  svg: L.SVG | null;
};

export function useLeafletMap(container: HTMLElement | null, styleId: StyleId, options: LeafletMapOptions) {
  const [map, setMap] = useState<L.Map | null>(null);
  const [onlineFailed, setOnlineFailed] = useState(false);
  const optionsRef = useRef(options);
  const state = useRef<Internal | null>(null);
  const applyRef = useRef<(id: StyleId, automatic: boolean) => void>(() => {});
  const styleRef = useRef(styleId);
  styleRef.current = styleId;

  useEffect(() => {
    if (!container) return;
    const o = optionsRef.current;
    const enabled = { countries: true, admin1: true, cityLabels: true, ...(o.offline ?? {}) };
    const s: Internal = {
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
      sequence: 0,
      renderer: null,
      svg: null,
    };
    state.current = s;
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
    s.renderer = L.canvas();
    s.svg = L.svg({ pane: "mapBase" });
    s.labels = L.layerGroup().addTo(m);
    if (o.scale) L.control.scale({ imperial: false, maxWidth: 76, position: "bottomleft" }).addTo(m);
    if (o.wheelZoom === "click") {
      m.on("click", () => m.scrollWheelZoom.enable());
      m.on("mouseout", () => m.scrollWheelZoom.disable());
    }
    const fitInitial = () => {
      if (o.initialBounds) m.fitBounds(o.initialBounds, { animate: false, maxZoom: o.initialBoundsMaxZoom ?? o.maxZoom ?? 19 });
    };
    let deferredFit = false;
    if (container.clientWidth > 0 && container.clientHeight > 0) fitInitial();
    else deferredFit = true;
    if (o.initialBounds) s.settled = true;

    const setOffline = (failed: boolean) => {
      if (!s.disposed) setOnlineFailed(failed);
    };
    const clearTimer = (k: "retryTimer" | "onlineTimer" | "settleTimer") => {
      if (s[k] !== null) window.clearTimeout(s[k]!);
      s[k] = null;
    };

    const updateOffline = () => {
      const z = m.getZoom();
      const seq = ++s.sequence;
      const offline = !s.online;
      if (enabled.countries) {
        const res = countryResolution(z, offline);
        if (res !== s.countryRes) {
          s.countryRes = res;
          const url = res === "110" ? MAP_DATA.world110 : res === "50" ? MAP_DATA.world50 : MAP_DATA.world10;
          loadGeoJson(url).then(
            (data) => {
              if (s.disposed || seq !== s.sequence || s.countryRes !== res) return;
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
            if (!s.disposed) apply(styleRef.current, true);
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
    applyRef.current = apply;
    apply(styleRef.current, false);

    const frame = requestAnimationFrame(() => {
      if (s.disposed) return;
      m.invalidateSize({ pan: false });
      if (deferredFit) fitInitial();
      armOnlineTimeout();
    });
    const observer = new ResizeObserver(() => {
      if (container.clientWidth > 0 && container.clientHeight > 0) m.invalidateSize({ pan: false });
    });
    observer.observe(container);
    m.on("zoomend", updateOffline);
    // City labels are named in the page's language.
    const stopLanguage = onLanguageChange(() => {
      if (!s.disposed && !s.online && s.places && m.getZoom() >= 3) drawLabels();
    });
    setMap(m);

    return () => {
      s.disposed = true;
      stopLanguage();
      cancelAnimationFrame(frame);
      clearTimer("onlineTimer");
      clearTimer("retryTimer");
      clearTimer("settleTimer");
      observer.disconnect();
      m.off();
      m.remove();
      state.current = null;
      setMap(null);
    };
  }, [container]);

  // A new style applies to the map that exists.
  const applied = useRef(styleId);
  useEffect(() => {
    if (!map || applied.current === styleId) return;
    applied.current = styleId;
    applyRef.current(styleId, false);
  }, [map, styleId]);

  const retry = useCallback(() => applyRef.current(styleRef.current, false), []);
  return { map, onlineFailed, retry };
}
