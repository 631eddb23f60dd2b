import { useEffect, useState } from "react";
import { api } from "../ipc/api";
import type { AssetFace } from "../viewer/FaceOverlay";

const NONE: AssetFace[] = [];

/** The face boxes of one photo; an empty list when off, absent or failed.
 * An answer for an older id, switch or refresh is dropped. */
export function useAssetFaces(assetId: number | null, { refreshKey = 0, enabled = true } = {}): AssetFace[] {
  const [faces, setFaces] = useState<AssetFace[]>(NONE);
  useEffect(() => {
    setFaces(NONE);
    if (assetId === null || !enabled) return;
    let live = true;
    api.facesForAsset(assetId).then(
      (list) => {
        if (live) setFaces(Array.isArray(list) ? list : NONE);
      },
      () => {
        if (live) setFaces(NONE);
      },
    );
    return () => {
      live = false;
    };
  }, [assetId, enabled, refreshKey]);
  return faces;
}
