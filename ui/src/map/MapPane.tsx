// The map view's requests: the clusters of the current location for the
// viewport the map reports, the ids of one cluster, and the library's places.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { api } from "../ipc/api";
import { scopeOfLocation, videoFilters } from "../browse/location";
import type { BrowserState } from "../browse/useBrowserState";
import type { AssetSummary } from "../browse/types";
import { placeName } from "../library/placeNames";
import { MapView, type MapPlace } from "./MapView";
import { precisionForZoom, type MapClusters, type Viewport } from "./mapCore";

type Props = {
  browser: BrowserState;
  refreshKey: number;
  hidden: boolean;
  places?: MapPlace[];
  onSelect: (id: number) => void;
  onOpen: (id: number, rows: AssetSummary[]) => void;
};

export function MapPane({ browser, refreshKey, hidden, places: givenPlaces, onSelect, onOpen }: Props) {
  const { location, sort, direction, searchTerm, mediaFilter, cullMode, cullFilter, navigate, setViewMode } = browser;
  const [viewport, setViewport] = useState<Viewport | null>(null);
  const [result, setResult] = useState<MapClusters | null>(null);
  const [loading, setLoading] = useState(false);
  const request = useMemo(
    () => ({
      scope: scopeOfLocation(location),
      sort,
      direction,
      cursor: null,
      search: searchTerm === "" ? null : searchTerm,
      filters: videoFilters(location, mediaFilter, cullMode ? cullFilter : null),
    }),
    [location, sort, direction, searchTerm, mediaFilter, cullMode, cullFilter],
  );

  const number = useRef(0);
  useEffect(() => {
    if (hidden || !viewport || location.kind === "unassigned-faces") return;
    const mine = ++number.current;
    setLoading(true);
    api.assetsMap(request, precisionForZoom(viewport.zoom), viewport.bounds).then(
      (r) => {
        if (number.current !== mine) return;
        setResult(r ?? null);
        setLoading(false);
      },
      () => {
        if (number.current !== mine) return;
        setResult(null);
        setLoading(false);
      },
    );
  }, [hidden, viewport, request, refreshKey, location.kind]);

  // Places come from the caller when it has them, else from the back end.
  const [loadedPlaces, setLoadedPlaces] = useState<MapPlace[]>([]);
  useEffect(() => {
    if (givenPlaces) return;
    let live = true;
    api.assetsGroups("place", 300).then(
      (p) => live && setLoadedPlaces(Array.isArray(p) ? p : []),
      () => {},
    );
    return () => {
      live = false;
    };
  }, [givenPlaces, refreshKey]);

  const viewportRef = useRef(viewport);
  viewportRef.current = viewport;
  const onLoadClusterIds = useCallback(
    async (cellLat: number, cellLon: number) => {
      const v = viewportRef.current;
      if (!v) return [];
      const ids = await api.assetsMapCluster(request, precisionForZoom(v.zoom), cellLat, cellLon, 500);
      return Array.isArray(ids) ? ids : [];
    },
    [request],
  );
  const onShowGrid = useCallback(
    (ids: number[], label: string) => {
      navigate({ kind: "selection", ids, label });
      setViewMode("grid");
    },
    [navigate, setViewMode],
  );
  const onSelectPlace = useCallback(
    (p: MapPlace) => navigate({ kind: "place", place: p.key, label: placeName(p.label || p.key) }),
    [navigate],
  );
  const fitKey = `${JSON.stringify(location)}|${searchTerm}|${JSON.stringify(mediaFilter)}`;

  return (
    <div className="map-view" hidden={hidden} data-testid="map-view">
      <MapView
        result={result}
        loading={loading}
        places={givenPlaces ?? loadedPlaces}
        fitKey={fitKey}
        onViewport={setViewport}
        onLoadClusterIds={onLoadClusterIds}
        onSelect={onSelect}
        onOpen={onOpen}
        onShowGrid={onShowGrid}
        onSelectPlace={onSelectPlace}
      />
    </div>
  );
}
