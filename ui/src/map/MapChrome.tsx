// Small controls drawn over every map: the zoom buttons and the attribution.
import type L from "leaflet";
import { Minus, Plus } from "lucide-react";
import { translate } from "../i18n";
import { findTileSource, type StyleId } from "./mapCore";

export function MapZoomButtons({ map }: { map: L.Map | null }) {
  return (
    <div className="map-zoom-buttons">
      <button type="button" aria-label={translate("map.zoomIn")} title={translate("map.zoomIn")} disabled={!map} onClick={() => map?.zoomIn()}>
        <Plus size={13} />
      </button>
      <button type="button" aria-label={translate("map.zoomOut")} title={translate("map.zoomOut")} disabled={!map} onClick={() => map?.zoomOut()}>
        <Minus size={13} />
      </button>
    </div>
  );
}

export function MapAttribution({ styleId, offline }: { styleId: StyleId; offline: boolean }) {
  const local = translate("map.attributionLocal");
  const text = offline ? local : findTileSource(styleId).attribution;
  return (
    <div className="map-chip map-attribution" data-testid="map-attribution" title={offline ? local : translate("map.onlineHint")}>
      {text}
    </div>
  );
}
