// A list row as the back end sends it, for tests: every field a plain file of
// no particular interest has, overridden by what the test names.
import type { AssetSummary } from "../browse/types";

type Named = Pick<AssetSummary, "id" | "path" | "filename"> & Partial<AssetSummary>;

export function assetRow(over: Named): AssetSummary {
  return {
    capturedAtLocal: null,
    capturedAtUtc: null,
    dateSource: "file_modified",
    dateCustom: false,
    hasGps: false,
    place: null,
    camera: null,
    width: null,
    height: null,
    size: 0,
    kind: "image",
    status: "ok",
    mtime: 1,
    fileVersion: 0,
    hasLiveMotion: false,
    offline: false,
    editRevision: 0,
    hasEdit: false,
    durationMs: null,
    videoPlayable: false,
    tzSource: null,
    favorite: false,
    cullState: "unreviewed",
    hasFaces: false,
    errorNote: null,
    errorCode: null,
    errorDetail: null,
    ...over,
  };
}
