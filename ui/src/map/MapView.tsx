// The browser's map: the located photos of the current location as clusters the
// back end made, a popover with a cluster's photos, and the places of the library.
import L from "leaflet";
import { Layers, Loader2, MapPin, RotateCcw, X } from "lucide-react";
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";
import { translate } from "../i18n";
import { api } from "../ipc/api";
import { newestFirst } from "../ipc/browse";
import { thumbUrl } from "../ipc/urls";
import { captureDateText } from "../browse/format";
import type { AssetSummary } from "../browse/types";
import { MapAttribution } from "./MapChrome";
import {
  clusterSignature,
  countText,
  markerSize,
  placePopover,
  pointBounds,
  setMapStyle,
  tileSources,
  viewportBounds,
  viewportKey,
  type MapCluster,
  type MapClusters,
  type Placement,
  type StyleId,
  type Viewport,
} from "./mapCore";
import { useLayerGroup, useLeafletMap, useMapStyle } from "./useLeafletMap";
import { usePlaceName } from "../library/placeNames";
import "./map.css";

export type MapPlace = { key: string; label: string; count: number };

export type SelectedCluster = {
  cellLat: number;
  cellLon: number;
  label: string;
  count: number;
  lat: number;
  lon: number;
  radius: number;
  activate: () => void;
  deactivate: () => void;
};

const START: [number, number] = [20, 0];
const START_ZOOM = 2;
const FIT_MAX_ZOOM = 7;
// A fitted view keeps its markers this far inside the map's edges.
const FIT_INSET = 48;
const CIRCLE_THRESHOLD = 300;
const PREVIEW_LIMIT = 120;

/** One marker per cluster in the layer, replacing what it held. */
export function drawClusters(
  layer: L.LayerGroup,
  clusters: readonly MapCluster[],
  fallbackLabel: string,
  onClick: (selected: SelectedCluster) => void,
  placeLabel: (place: string) => string = (place) => place,
): void {
  layer.clearLayers();
  const circles = clusters.length > CIRCLE_THRESHOLD;
  for (const c of clusters) {
    const place = c.place?.trim();
    const label = place ? placeLabel(place) : fallbackLabel;
    const aria = translate("map.clusterAria", { label, count: c.count });
    if (circles) {
      const radius = markerSize.circle(c.count);
      const marker = L.circleMarker([c.lat, c.lon], {
        pane: "mapClusters",
        radius,
        color: "#fff",
        weight: 1,
        fillColor: "#3b82f6",
        fillOpacity: 0.82,
        bubblingMouseEvents: false,
      });
      marker.bindTooltip(label, { direction: "top", opacity: 0.9 });
      marker.on("click", () =>
        onClick({
          ...c,
          label,
          radius,
          activate: () => marker.setStyle({ color: "#1d4ed8", weight: 3 }),
          deactivate: () => marker.setStyle({ color: "#fff", weight: 1 }),
        }),
      );
      layer.addLayer(marker);
      continue;
    }
    const text = countText(c.count);
    let icon: L.DivIcon;
    let radius: number;
    if (c.coverAssetId !== null && c.coverAssetId !== undefined) {
      const n = markerSize.photo(c.count);
      radius = n / 2;
      const el = document.createElement("div");
      el.className = "map-photo-marker";
      el.style.setProperty("--marker-size", `${n}px`);
      const img = document.createElement("img");
      img.src = thumbUrl({ id: c.coverAssetId, mtime: c.coverMtime ?? 0, fileVersion: c.coverVersion }, 256);
      img.loading = "lazy";
      img.decoding = "async";
      img.draggable = false;
      img.alt = "";
      const badge = document.createElement("span");
      badge.className = "map-count";
      badge.textContent = text;
      el.append(img, badge);
      icon = L.divIcon({ className: "map-photo-marker-icon", html: el, iconSize: [n, n], iconAnchor: [n / 2, n / 2] });
    } else {
      const s = markerSize.bubble(c.count);
      radius = s / 2;
      const el = document.createElement("div");
      el.className = "map-cluster";
      el.style.setProperty("--cluster-size", `${s}px`);
      el.textContent = text;
      icon = L.divIcon({ className: "map-cluster-icon", html: el, iconSize: [s, s], iconAnchor: [s / 2, s / 2] });
    }
    const marker = L.marker([c.lat, c.lon], {
      icon,
      pane: "mapClusters",
      keyboard: true,
      title: label,
      riseOnHover: true,
      alt: aria,
    });
    marker.on("add", () => marker.getElement()?.setAttribute("aria-label", aria));
    marker.on("click", () =>
      onClick({
        ...c,
        label,
        radius,
        activate: () => marker.getElement()?.classList.add("map-marker--active"),
        deactivate: () => marker.getElement()?.classList.remove("map-marker--active"),
      }),
    );
    layer.addLayer(marker);
  }
}

export type MapViewProps = {
  result: MapClusters | null;
  loading: boolean;
  places: MapPlace[];
  fitKey: string;
  onViewport: (v: Viewport) => void;
  onLoadClusterIds: (cellLat: number, cellLon: number) => Promise<number[]>;
  onSelect: (id: number) => void;
  onOpen: (id: number, rows: AssetSummary[]) => void;
  onShowGrid: (ids: number[], label: string) => void;
  onSelectPlace: (place: MapPlace) => void;
};

type Popover = {
  cluster: SelectedCluster;
  ids: number[];
  rows: AssetSummary[];
  loadingIds: boolean;
  loadingPhotos: boolean;
  highlighted: number | null;
};

/**
 * The popover of a clicked cluster: the ids of its photos, then the first page
 * of them; a click on the open cluster closes it.
 */
function useClusterPopover(propsRef: React.RefObject<MapViewProps>) {
  const [popover, setPopover] = useState<Popover | null>(null);
  const popoverRef = useRef<Popover | null>(null);
  popoverRef.current = popover;
  const closePopover = useCallback(() => {
    popoverRef.current?.cluster.deactivate();
    setPopover(null);
  }, []);
  const loadPopover = useCallback(async (cluster: SelectedCluster) => {
    const current = () => popoverRef.current?.cluster === cluster;
    let ids: number[] = [];
    try {
      ids = await propsRef.current.onLoadClusterIds(cluster.cellLat, cluster.cellLon);
    } catch {
      ids = [];
    }
    if (!current()) return;
    setPopover((p) => (p && p.cluster === cluster ? { ...p, ids, loadingIds: false, loadingPhotos: ids.length > 0 } : p));
    if (ids.length === 0) return;
    let rows: AssetSummary[] = [];
    let failed = false;
    try {
      const page = await api.assetsBrowse(newestFirst({ kind: "assets", ids }, PREVIEW_LIMIT));
      rows = page?.rows ?? [];
    } catch {
      failed = true;
    }
    if (!current()) return;
    setPopover((p) =>
      p && p.cluster === cluster
        ? { ...p, ids: failed ? [] : p.ids, rows, loadingPhotos: false }
        : p,
    );
  }, [propsRef]);

  const onClusterClick = useCallback(
    (cluster: SelectedCluster) => {
      const open = popoverRef.current?.cluster;
      if (open && open.lat === cluster.lat && open.lon === cluster.lon && open.label === cluster.label) {
        closePopover();
        return;
      }
      open?.deactivate();
      cluster.activate();
      const next: Popover = { cluster, ids: [], rows: [], loadingIds: true, loadingPhotos: true, highlighted: null };
      popoverRef.current = next;
      setPopover(next);
      void loadPopover(cluster);
    },
    [closePopover, loadPopover],
  );
  return { popover, setPopover, popoverRef, closePopover, onClusterClick };
}

/** Reports the view to the caller once it settles (widened, and only when it changed); a click on the map closes the popover. */
function useViewportReports(map: L.Map | null, propsRef: React.RefObject<MapViewProps>, closePopover: () => void) {
  useEffect(() => {
    if (!map) return;
    let timer = 0;
    let last = "";
    const report = () => {
      const b = map.getBounds();
      const v: Viewport = {
        zoom: map.getZoom(),
        bounds: viewportBounds(b.getSouth(), b.getWest(), b.getNorth(), b.getEast()),
      };
      const key = viewportKey(v);
      if (key === last) return;
      last = key;
      propsRef.current.onViewport(v);
    };
    const restart = () => {
      // The view as plain data on the element, for tests and tools.
      const el = map.getContainer();
      const c = map.getCenter();
      el.dataset.zoom = String(map.getZoom());
      el.dataset.center = `${c.lat.toFixed(5)},${c.lng.toFixed(5)}`;
      window.clearTimeout(timer);
      timer = window.setTimeout(report, 200);
    };
    restart();
    map.on("moveend zoomend", restart);
    map.on("click", closePopover);
    return () => {
      window.clearTimeout(timer);
      map.off("moveend zoomend", restart);
      map.off("click", closePopover);
    };
  }, [map, closePopover, propsRef]);
}

/** The style buttons, the zoom buttons and the retry of the online tiles. */
function MapTools({ map, styleId, onlineFailed, retry }: { map: L.Map | null; styleId: StyleId; onlineFailed: boolean; retry: () => void }) {
  const zoomTo = (delta: number) => map?.setZoom(map.getZoom() + delta);
  return (
    <div className="map-tools">
      <div className="map-group">
        {tileSources.map((s) => (
          <button
            key={s.id}
            type="button"
            className="map-btn"
            aria-pressed={s.id === styleId}
            onClick={() => (s.id === styleId ? retry() : setMapStyle(s.id))}
          >
            {s.id === styleId && <Layers size={12} />}
            {translate(s.labelKey)}
          </button>
        ))}
      </div>
      <div className="map-group">
        <button type="button" className="map-btn" disabled={!map} onClick={() => zoomTo(1)}>
          {translate("map.zoomIn")}
        </button>
        <button type="button" className="map-btn" disabled={!map} onClick={() => zoomTo(-1)}>
          {translate("map.zoomOut")}
        </button>
        <button type="button" className="map-btn" disabled={!map} onClick={() => map?.setView(START, START_ZOOM)}>
          {translate("map.reset")}
        </button>
      </div>
      {onlineFailed && (
        <button type="button" className="map-btn" onClick={retry} data-testid="map-retry">
          <RotateCcw size={12} />
          {translate("map.retryOnline")}
        </button>
      )}
    </div>
  );
}

// The last fit: its bounds, and whether the places panel was beside it.
type FittedView = { bounds: L.LatLngBoundsExpression; beside: boolean };

/** Fits the map to `bounds`, its markers beside the places panel over the map's left edge. */
function fitBeside(map: L.Map, bounds: L.LatLngBoundsExpression, panel: HTMLElement | null, animate: boolean): FittedView {
  const beside = panel ? panel.offsetLeft + panel.offsetWidth : 0;
  map.fitBounds(bounds, {
    paddingTopLeft: [FIT_INSET + beside, FIT_INSET],
    paddingBottomRight: [FIT_INSET, FIT_INSET],
    maxZoom: FIT_MAX_ZOOM,
    animate,
  });
  return { bounds, beside: beside > 0 };
}

export function MapView(props: MapViewProps) {
  const { result, loading, places, fitKey } = props;
  const placeLabel = usePlaceName();
  const [container, setContainer] = useState<HTMLDivElement | null>(null);
  const styleId = useMapStyle();
  const initialBounds = useRef(pointBounds(result?.clusters ?? []));
  const { map, onlineFailed, retry } = useLeafletMap(container, styleId, {
    center: START,
    zoom: START_ZOOM,
    minZoom: 2,
    maxZoom: 19,
    scale: true,
    initialBounds: initialBounds.current,
    initialBoundsMaxZoom: FIT_MAX_ZOOM,
  });
  const props_ = useRef(props);
  props_.current = props;
  const { popover, setPopover, popoverRef, closePopover, onClusterClick } = useClusterPopover(props_);

  const layer = useLayerGroup(map);
  useViewportReports(map, props_, closePopover);

  // Markers follow the clusters; a new location, search or filter refits once.
  const placesPanel = useRef<HTMLElement | null>(null);
  const drawn = useRef<string | null>(null);
  const drawnWith = useRef<((place: string) => string) | null>(null);
  const fitted = useRef<string | null>(null);
  const firstFit = useRef(true);
  const fittedView = useRef<FittedView | null>(null);
  // Whether the user has moved the map (or used its tools) since the last fit.
  const touched = useRef(false);
  useEffect(() => {
    const view = container?.parentElement;
    if (!view) return;
    const mark = () => {
      touched.current = true;
    };
    const types = ["pointerdown", "wheel", "keydown"] as const;
    for (const type of types) view.addEventListener(type, mark, { capture: true, passive: true });
    return () => {
      for (const type of types) view.removeEventListener(type, mark, { capture: true });
    };
  }, [container]);
  useEffect(() => {
    if (!map || !layer.current) return;
    const clusters = result?.clusters ?? [];
    const signature = clusterSignature(clusters);
    // Labels follow the language: a change of names draws the same clusters again.
    if (signature !== drawn.current || drawnWith.current !== placeLabel) {
      drawn.current = signature;
      drawnWith.current = placeLabel;
      drawClusters(layer.current, clusters, translate("map.photosHere"), onClusterClick, placeLabel);
      map.invalidateSize({ pan: false });
      if (clusters.length > 0 && fitKey !== fitted.current) {
        const bounds = pointBounds(clusters);
        if (bounds) {
          const animate = !firstFit.current;
          firstFit.current = false;
          fitted.current = fitKey;
          touched.current = false;
          fittedView.current = fitBeside(map, bounds, placesPanel.current, animate);
        }
      }
    }
    const open = popoverRef.current?.cluster;
    if (open && !clusters.some((c) => c.cellLat === open.cellLat && c.cellLon === open.cellLon)) closePopover();
  }, [map, result, fitKey, onClusterClick, closePopover, placeLabel, popoverRef, layer]);
  // The places panel may come after the fit (its list is read apart from the
  // clusters): a view nobody has moved since the fit is fitted again beside it.
  const listed = places.filter((p) => p.key !== "").slice(0, 24);
  const panelShown = listed.length > 0;
  useEffect(() => {
    const fit = fittedView.current;
    if (!map || !panelShown || !fit || fit.beside || touched.current) return;
    fittedView.current = fitBeside(map, fit.bounds, placesPanel.current, true);
  }, [map, panelShown]);
  const located = result?.located ?? 0;
  let status = loading ? translate("map.loading") : translate("map.located", { count: located });
  if (!loading && result?.truncated) status += ` · ${translate("map.truncated")}`;

  return (
    <>
      <div ref={setContainer} className="map-canvas" aria-label={translate("map.title")} data-testid="map-canvas" />
      {listed.length > 0 && (
        <nav className="map-places" data-testid="map-places" ref={placesPanel}>
          <h3>{translate("map.places")}</h3>
          {listed.map((p) => (
            <button key={p.key} type="button" onClick={() => props.onSelectPlace(p)}>
              <MapPin size={12} style={{ flex: "none" }} />
              <span className="label">{placeLabel(p.label || p.key)}</span>
              <span className="count">{p.count}</span>
            </button>
          ))}
        </nav>
      )}
      {/* One row: the counts take the middle of what the tools leave, never their place. */}
      <div className="map-top">
        <div className="map-status">
          <span className="map-chip" data-testid="map-status">
            {loading && <Loader2 size={12} className="animate-spin" />}
            {status}
          </span>
          {onlineFailed && (
            <span className="map-chip map-chip--warn" data-testid="map-offline">
              {translate("map.onlineFallback")}
            </span>
          )}
        </div>
        <MapTools map={map} styleId={styleId} onlineFailed={onlineFailed} retry={retry} />
      </div>
      <MapAttribution styleId={styleId} offline={onlineFailed} />
      {popover && map && <ClusterPopover map={map} popover={popover} setPopover={setPopover} close={closePopover} {...props} />}
    </>
  );
}

function ClusterPopover({
  map,
  popover,
  setPopover,
  close,
  onSelect,
  onOpen,
  onShowGrid,
}: MapViewProps & {
  map: L.Map;
  popover: Popover;
  setPopover: React.Dispatch<React.SetStateAction<Popover | null>>;
  close: () => void;
}) {
  const { cluster, ids, rows, loadingIds, loadingPhotos, highlighted } = popover;
  const ref = useRef<HTMLDivElement | null>(null);
  const [placement, setPlacement] = useState<Placement | null>(null);

  useLayoutEffect(() => {
    let frame = 0;
    const place = () => {
      cancelAnimationFrame(frame);
      frame = requestAnimationFrame(() => {
        const el = ref.current;
        if (!el) return;
        const anchor = map.latLngToContainerPoint([cluster.lat, cluster.lon]);
        const size = map.getSize();
        const next = placePopover(anchor, cluster.radius, { width: el.offsetWidth, height: el.offsetHeight }, { width: size.x, height: size.y });
        setPlacement((p) =>
          p && p.left === next.left && p.top === next.top && p.side === next.side && p.caretX === next.caretX ? p : next,
        );
      });
    };
    place();
    map.on("move zoom viewreset resize", place);
    const observer = new ResizeObserver(place);
    if (ref.current) observer.observe(ref.current);
    return () => {
      cancelAnimationFrame(frame);
      map.off("move zoom viewreset resize", place);
      observer.disconnect();
    };
  }, [map, cluster]);

  const highlight = (id: number) => {
    setPopover((p) => (p ? { ...p, highlighted: id } : p));
    onSelect(id);
  };
  const count = cluster.count;
  const shown = rows.slice(0, count > 5 ? 4 : 5);
  const extra = Math.min(count, ids.length) - shown.length;
  const hint = translate("map.photoHint");
  const countLabel = translate("common.photos", { count });

  let body: React.ReactNode;
  if (loadingPhotos)
    body = (
      <div className="note">
        <Loader2 size={14} className="animate-spin" />
        {translate("common.loading")}
      </div>
    );
  else if (rows.length === 0) body = <div className="note">{translate("map.noPhotos")}</div>;
  else if (rows.length === 1 && count <= 1) {
    const r = rows[0];
    body = (
      <button
        type="button"
        className="card"
        title={`${r.filename}\n${hint}`}
        onClick={() => highlight(r.id)}
        onDoubleClick={() => onOpen(r.id, rows)}
      >
        <img src={thumbUrl(r, 256)} alt="" draggable={false} />
        <div className="name">{r.filename}</div>
        <div className="when">
          {captureDateText(r.capturedAtLocal, r.dateSource)}
        </div>
      </button>
    );
  } else
    body = (
      <div className="row">
        {shown.map((r) => (
          <button
            key={r.id}
            type="button"
            className="thumb"
            title={`${r.filename}\n${hint}`}
            aria-pressed={highlighted === r.id}
            onClick={() => highlight(r.id)}
            onDoubleClick={() => onOpen(r.id, rows)}
          >
            <img src={thumbUrl(r, 256)} alt="" draggable={false} loading="lazy" />
          </button>
        ))}
        {extra > 0 && (
          <button
            type="button"
            className="thumb more"
            title={translate("map.openGrid")}
            onClick={() => onShowGrid(ids, cluster.label)}
          >
            +{extra}
          </button>
        )}
      </div>
    );

  return (
    <div
      ref={ref}
      className="map-bubble"
      data-testid="map-bubble"
      role="dialog"
      aria-label={`${cluster.label} · ${countLabel}`}
      style={placement ? { left: placement.left, top: placement.top } : { left: 0, top: 0, visibility: "hidden" }}
      onClick={(e) => e.stopPropagation()}
    >
      {placement && <span className="map-bubble-caret" data-side={placement.side} style={{ left: placement.caretX }} />}
      <header>
        <span className="title">{cluster.label}</span>
        <span className="meta">{countLabel}</span>
        <button type="button" className="close" aria-label={translate("map.closeBubble")} title={translate("map.closeBubble")} onClick={close}>
          <X size={14} />
        </button>
      </header>
      <div className="body">{body}</div>
      <footer>
        <button
          type="button"
          className="map-btn"
          disabled={loadingIds || ids.length === 0}
          onClick={() => onShowGrid(ids, cluster.label)}
        >
          {translate("map.openGrid")}
        </button>
      </footer>
    </div>
  );
}
