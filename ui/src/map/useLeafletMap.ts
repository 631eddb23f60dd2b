// One Leaflet map in a container: the online tiles of the chosen style over an
// offline world drawn from the page's own GeoJSON files, which becomes the whole
// map (with provinces and city names) when the tile server fails.
import L from "leaflet";
import { useCallback, useEffect, useRef, useState, useSyncExternalStore } from "react";
import { onLanguageChange } from "../i18n";
import { clearMapTimer, createLeafletMap, newMapInternal, offlineWorld, onlineTiles, type MapInternal } from "./leafletEngine";
import { onMapStyleChange, readMapStyle, type StyleId } from "./mapCore";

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

export function useMapStyle(): StyleId {
  return useSyncExternalStore(
    (notify) => onMapStyleChange(() => notify()),
    readMapStyle,
    () => "street" as StyleId,
  );
}

export function useLeafletMap(container: HTMLElement | null, styleId: StyleId, options: LeafletMapOptions) {
  const [map, setMap] = useState<L.Map | null>(null);
  const [onlineFailed, setOnlineFailed] = useState(false);
  const optionsRef = useRef(options);
  const state = useRef<MapInternal | null>(null);
  const applyRef = useRef<(id: StyleId, automatic: boolean) => void>(() => {});
  const styleRef = useRef(styleId);
  styleRef.current = styleId;

  useEffect(() => {
    if (!container) return;
    const o = optionsRef.current;
    const enabled = { countries: true, admin1: true, cityLabels: true, ...(o.offline ?? {}) };
    const s = newMapInternal();
    state.current = s;
    const m = createLeafletMap(container, o, s);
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
    const offline = offlineWorld(m, s, enabled);
    const tiles = onlineTiles(m, s, o, {
      container,
      setOffline,
      updateOffline: offline.update,
      currentStyle: () => styleRef.current,
    });
    applyRef.current = tiles.apply;
    tiles.apply(styleRef.current, false);

    const frame = requestAnimationFrame(() => {
      if (s.disposed) return;
      m.invalidateSize({ pan: false });
      if (deferredFit) fitInitial();
      tiles.armOnlineTimeout();
    });
    const observer = new ResizeObserver(() => {
      if (container.clientWidth > 0 && container.clientHeight > 0) m.invalidateSize({ pan: false });
    });
    observer.observe(container);
    m.on("zoomend", offline.update);
    // City labels are named in the page's language.
    const stopLanguage = onLanguageChange(() => {
      if (!s.disposed && !s.online && s.places && m.getZoom() >= 3) offline.drawLabels();
    });
    setMap(m);

    return () => {
      s.disposed = true;
      stopLanguage();
      cancelAnimationFrame(frame);
      clearMapTimer(s, "onlineTimer");
      clearMapTimer(s, "retryTimer");
      clearMapTimer(s, "settleTimer");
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

/** A layer group on the map while it exists, for markers drawn by the caller's effects (declared after this). */
export function useLayerGroup(map: L.Map | null) {
  const layer = useRef<L.LayerGroup | null>(null);
  useEffect(() => {
    if (!map) return;
    const group = L.layerGroup().addTo(map);
    layer.current = group;
    return () => {
      group.remove();
      layer.current = null;
    };
  }, [map]);
  return layer;
}
