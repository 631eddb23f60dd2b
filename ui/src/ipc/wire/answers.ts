// The records the back end answers with, as schemas (checked against live
// answers by the contract test) and the types derived from them. Written from
// the handlers' JSON in src/commands and the index and job functions they call;
// where a live answer and this file disagree, the live answer holds.

import { arr, bool, int, lit, nullable, num, obj, optional, record, str, union, type Infer } from "../schema";
import { refusalReasons } from "./refusalReasons";

const cullState = lit("unreviewed", "keep", "maybe", "reject");
const assetKind = lit("image", "video", "live_pair");
const dateSource = lit("exif_original", "exif_digitized", "file_name", "file_modified", "user_override");
const ids = arr(int);

/** A refusal or failure the page words in its own language (ipc/refusalWords):
 * the case's key and the file or folder it names, beside the Chinese message. */
export const refusalReason = lit(...refusalReasons);
export type RefusalReason = Infer<typeof refusalReason>;
const refusal = { reason: optional(refusalReason), name: optional(str) };

// --- the library's rows ------------------------------------------------------

/** The list row of an asset. */
export const assetSummary = obj({
  id: int,
  path: str,
  filename: str,
  capturedAtLocal: nullable(int),
  capturedAtUtc: nullable(int),
  dateSource,
  dateCustom: bool,
  hasGps: bool,
  place: nullable(str),
  camera: nullable(str),
  width: nullable(int),
  height: nullable(int),
  size: int,
  kind: assetKind,
  status: str,
  mtime: int,
  hasLiveMotion: bool,
  offline: bool,
  editRevision: int,
  hasEdit: bool,
  durationMs: nullable(int),
  videoPlayable: bool,
  tzSource: nullable(str),
  favorite: bool,
  cullState,
  hasFaces: bool,
  errorNote: nullable(str),
  errorCode: nullable(str),
  errorDetail: nullable(str),
  fileVersion: int,
});
export type AssetRow = Infer<typeof assetSummary>;

const browseCursor = obj({
  sort: lit("captured", "name", "place", "camera", "mtime", "size", "duration"),
  group: lit("none", "folder", "kind", "year", "month", "day", "place", "camera", "favorite", "cull"),
  groupKey: nullable(str),
  number: nullable(int),
  text: nullable(str),
  id: int,
});
export type BrowseCursor = Infer<typeof browseCursor>;

export const browsePage = obj({ rows: arr(assetSummary), nextCursor: nullable(browseCursor), total: nullable(int) });
export type BrowsePageAnswer = Infer<typeof browsePage>;

const semanticCursor = obj({ query: str, score: num, id: int });
export const semanticPage = obj({ rows: arr(assetSummary), nextCursor: nullable(semanticCursor), total: nullable(int) });
export type SemanticPage = Infer<typeof semanticPage>;

const galleryCursor = obj({ capturedAtLocal: nullable(int), id: int });
export const galleryPage = obj({
  rows: arr(
    obj({
      id: int,
      filename: str,
      path: str,
      capturedAtLocal: nullable(int),
      dateSource,
      kind: assetKind,
      status: str,
      mtime: int,
    }),
  ),
  nextCursor: nullable(galleryCursor),
  total: nullable(int),
});

// --- the application and its settings ----------------------------------------

export const appInfo = obj({
  productName: str,
  version: str,
  schemaVersion: int,
  databasePath: str,
  shellVersion: str,
  homePath: nullable(str),
});
export type AppInfo = Infer<typeof appInfo>;

const settingsRecord = obj({
  timezoneMode: lit("auto", "fixed", "wall"),
  cameraTzOffsetMin: nullable(int),
  currentTzOffsetMin: nullable(int),
  appearance: obj({ theme: lit("system", "light", "dark"), language: lit("system", "zh-Hans", "en") }),
  preview: obj({
    live: obj({ autoplay: bool, loop: bool, muted: bool }),
    video: obj({ autoplay: bool, loop: bool }),
    preloadNeighbors: bool,
    showFilmstrip: bool,
    showFaces: bool,
    showFaceNames: bool,
  }),
  browse: obj({
    view: lit("grid", "list", "gallery", "map"),
    sort: lit("captured", "name", "place", "camera", "mtime", "size", "duration"),
    direction: lit("asc", "desc"),
    group: lit("none", "folder", "kind", "year", "month", "day", "place", "camera", "favorite", "cull"),
    tileSize: int,
    display: obj({ filename: bool, date: bool, place: bool, camera: bool, size: bool }),
  }),
  organize: obj({ renameTemplate: str, autoAddDestinationRoot: bool }),
  updates: obj({ autoCheck: bool }),
  shortcuts: record(str),
});
export type WireSettings = Infer<typeof settingsRecord>;

export const settingsSnapshot = obj({ settings: settingsRecord, explicit: arr(str) });
export type WireSettingsSnapshot = Infer<typeof settingsSnapshot>;

// --- roots and scanning ------------------------------------------------------

/** What a root's folder is now: there and indexed; not there; another disk at
 * its path; another folder there, or a scan that took one cut short; a scan
 * running that takes a new folder there. */
export const rootState = lit("online", "offline", "other_disk", "changed", "scanning");
export type RootState = Infer<typeof rootState>;

export const libraryRoot = obj({
  id: int,
  path: str,
  enabled: bool,
  addedAt: int,
  lastScannedAt: nullable(int),
  lastScanState: nullable(str),
  lastScanError: nullable(str),
  online: bool,
  assetCount: int,
  state: rootState,
});
export type LibraryRoot = Infer<typeof libraryRoot>;

const rootSuggestion = obj({
  path: str,
  kind: lit("pictures", "desktop", "documents", "downloads", "movies", "volume_root", "volume_camera"),
  available: bool,
  covered: bool,
});
export type RootSuggestion = Infer<typeof rootSuggestion>;
export const rootSuggestions = obj({ candidates: arr(rootSuggestion), photosLibrary: nullable(str) });
export type RootSuggestions = Infer<typeof rootSuggestions>;

const discoveredFolder = obj({ path: str, photos: int, covered: bool });
export type DiscoveredFolder = Infer<typeof discoveredFolder>;
export const discoverResult = obj({ folders: arr(discoveredFolder), scanned: int, cancelled: bool, spotlightEmpty: bool });
export type DiscoverResult = Infer<typeof discoverResult>;

export const countAndBytes = obj({ count: int, bytes: int });

export const scanStatus = obj({ running: bool, cancelled: bool, rootsTotal: int });
export type ScanStatus = Infer<typeof scanStatus>;

// --- counts and groups -------------------------------------------------------

export const libraryStats = obj({
  total: int,
  ok: int,
  error: int,
  missing: int,
  images: int,
  videos: int,
  livePairs: int,
  videoBytes: int,
  unplayableVideos: int,
  withGps: int,
  trustedDate: int,
  favorites: int,
  byDateSource: arr(obj({ source: dateSource, count: int })),
  // What the Videos list shows (files in the Trash left out), for its counts.
  listedVideos: int,
  listedVideoBytes: int,
  listedUnplayableVideos: int,
});
export type LibraryStats = Infer<typeof libraryStats>;

export const libraryIssues = obj({
  total: int,
  missingDate: int,
  lowConfidenceDate: int,
  missingPlace: int,
  gpsWithoutPlace: int,
  errors: int,
  missing: int,
});
export type LibraryIssues = Infer<typeof libraryIssues>;

export const timeTreeRow = obj({ year: int, month: int, count: int });
export type TimeTreeRow = Infer<typeof timeTreeRow>;

export const cameraFacet = obj({ key: str, label: str, count: int, coverAssetId: nullable(int) });
export type CameraFacet = Infer<typeof cameraFacet>;

export const assetGroup = obj({ key: str, label: str, count: int, bytes: int, coverAssetId: nullable(int) });
export type AssetGroup = Infer<typeof assetGroup>;

export const cullCounts = obj({
  total: int,
  unreviewed: int,
  keep: int,
  maybe: int,
  reject: int,
  maybeBytes: int,
  rejectBytes: int,
  rejectLive: int,
});
export type CullCounts = Infer<typeof cullCounts>;

export const folderEntry = obj({
  rootId: int,
  path: str,
  name: str,
  count: int,
  coverIds: ids,
  hasChildren: bool,
  offline: bool,
});
export type FolderEntry = Infer<typeof folderEntry>;

// --- home --------------------------------------------------------------------

export const homePlace = obj({ key: str, label: str, count: int, lat: num, lon: num, covers: arr(assetSummary) });
export type HomePlace = Infer<typeof homePlace>;

export const homeSummary = obj({
  generatedAt: int,
  stats: obj({
    total: int,
    bytes: int,
    earliest: nullable(int),
    latest: nullable(int),
    images: int,
    videos: int,
    livePairs: int,
    withGps: int,
    trustedDate: int,
    namedPlace: int,
    offline: int,
    missing: int,
  }),
  years: arr(obj({ year: int, count: int, months: ids, monthCovers: arr(nullable(assetSummary)) })),
  yearsTruncated: bool,
  onThisDay: nullable(
    obj({
      month: int,
      day: int,
      years: arr(obj({ year: int, count: int, place: nullable(str), covers: arr(assetSummary) })),
    }),
  ),
  // Always empty here: the places come from home_places.
  places: arr(homePlace),
});
export type HomeSummaryAnswer = Infer<typeof homeSummary>;

// --- the map -----------------------------------------------------------------

const mapCluster = obj({
  lat: num,
  lon: num,
  count: int,
  coverAssetId: int,
  coverMtime: int,
  place: nullable(str),
  cellLat: int,
  cellLon: int,
  coverVersion: int,
});
export type MapClusterAnswer = Infer<typeof mapCluster>;
export const mapClusters = obj({ clusters: arr(mapCluster), located: int, total: int, truncated: bool, precision: num });
export type MapClustersAnswer = Infer<typeof mapClusters>;

// --- one asset ---------------------------------------------------------------

export const assetDetail = obj({
  id: int,
  path: str,
  filename: str,
  size: int,
  mtime: int,
  capturedAtLocal: nullable(int),
  tzOffsetMin: nullable(int),
  capturedAtUtc: nullable(int),
  dateSource,
  dateCustom: bool,
  gpsLat: nullable(num),
  gpsLon: nullable(num),
  placeCity: nullable(str),
  placeCountry: nullable(str),
  placeOverride: nullable(str),
  place: nullable(str),
  placeSource: nullable(lit("override", "geocode")),
  width: nullable(int),
  height: nullable(int),
  orientation: nullable(int),
  kind: assetKind,
  status: str,
  cameraMake: nullable(str),
  cameraModel: nullable(str),
  camera: nullable(str),
  contentHash: nullable(str),
  errorNote: nullable(str),
  errorCode: nullable(str),
  errorDetail: nullable(str),
  createdAt: int,
  updatedAt: int,
  hasLiveMotion: bool,
  offline: bool,
  editRevision: int,
  hasEdit: bool,
  mime: nullable(str),
  durationMs: nullable(int),
  videoCodec: nullable(str),
  audioCodec: nullable(str),
  videoFps: nullable(num),
  videoRotation: nullable(int),
  hasAudio: bool,
  videoPlayable: bool,
  tzSource: nullable(str),
  favorite: bool,
  cullState,
  lensMake: nullable(str),
  lensModel: nullable(str),
  fNumber: nullable(num),
  exposureTimeS: nullable(num),
  iso: nullable(int),
  focalLengthMm: nullable(num),
  focalLength35mm: nullable(num),
  exposureBiasEv: nullable(num),
  exposureProgram: nullable(int),
  meteringMode: nullable(int),
  whiteBalance: nullable(int),
  flash: nullable(int),
  colorSpace: nullable(int),
  software: nullable(str),
  artist: nullable(str),
  copyright: nullable(str),
  bodySerial: nullable(str),
  fileVersion: int,
});
export type AssetDetailAnswer = Infer<typeof assetDetail>;

export const dateSuggestion = obj({
  assetId: int,
  current: nullable(int),
  currentSource: dateSource,
  suggested: nullable(int),
  suggestedSource: dateSource,
  reason: str,
});
export type DateSuggestion = Infer<typeof dateSuggestion>;

// --- metadata ----------------------------------------------------------------

const metadataFailure = obj({ assetId: int, message: str, ...refusal });
export const datesApplied = obj({ batchId: str, count: int, written: int, skipped: int, failures: arr(metadataFailure) });
export type DatesApplied = Infer<typeof datesApplied>;
export const placesApplied = obj({ batchId: str, count: int });
/** Why a photo's date undo waits for the user's next undo: a cause that may
 * pass, the photo saved again since and waiting for the user's word
 * ("changed"), or, looked at again, nothing that stops it now ("ready"). */
export const waitReason = lit("read_only", "missing", "folder_away", "returned", "changed", "other", "ready");
export type WaitReason = Infer<typeof waitReason>;
/** `after`: what the photo waits for once what stops it now has passed (the
 * user's word, for a photo found saved again before it went away). */
const waitingPhoto = obj({ assetId: int, reason: waitReason, after: nullable(waitReason) });
/** What an undo's answer says of a photo it did not give back plainly: the
 * page words it from `kind`, by the file's name. */
export const undoFailureKind = lit(
  "waits",
  "date_changed",
  "not_carrying",
  "another",
  "refused",
  "superseded",
  "kept_their_date",
  "saved_meanwhile",
  "error",
);
export type UndoFailureKind = Infer<typeof undoFailureKind>;
const undoFailure = obj({
  assetId: int,
  message: str,
  kind: undoFailureKind,
  name: str,
  raw: nullable(str),
  there: nullable(str),
  /** A photo left: the date tags that still hold the date written, by name. */
  carries: arr(str),
});
export type UndoFailure = Infer<typeof undoFailure>;
export const metadataUndone = obj({
  count: int,
  written: int,
  skipped: int,
  failures: arr(undoFailure),
  changedSince: ids,
  pending: int,
  waiting: arr(waitingPhoto),
  confirmed: ids,
  /** Photos the word named that wait for no word in this batch. */
  notWaiting: ids,
});
export type MetadataUndone = Infer<typeof metadataUndone>;
/** A photo saved again since its date was written, waiting for the user's word:
 * what the journal remembers of the file written (its date, its size, the
 * small picture kept at `/thumb/written/<asset>` when `pictureVersion` is set)
 * beside the photo as the index holds it now. */
const undoCompare = obj({
  writtenDate: nullable(int),
  writtenSize: nullable(int),
  pictureVersion: nullable(int),
  nowDate: nullable(int),
  nowSize: nullable(int),
  nowMtime: nullable(int),
  nowFileVersion: nullable(int),
  oldDate: nullable(int),
  /** The picture now has another shape than the one written: another picture
   * at the photo's name (or the photo cropped), not the photo saved again. */
  otherShape: bool,
});
export type UndoCompare = Infer<typeof undoCompare>;
const listedWaitingPhoto = obj({
  assetId: int,
  reason: waitReason,
  after: nullable(waitReason),
  name: str,
  compare: optional(undoCompare),
});
export type ListedWaitingPhoto = Infer<typeof listedWaitingPhoto>;
/** A date batch whose undo waits for the user, newest first. */
export const waitingDateUndo = obj({
  batchId: str,
  createdAt: int,
  count: int,
  waiting: arr(listedWaitingPhoto),
  superseded: int,
});
export type WaitingDateUndo = Infer<typeof waitingDateUndo>;
export const geocoded = obj({ scanned: int, updated: int });
/** Place names as stored (Chinese) to their English names. */
export const englishPlaceNames = record(str);

// --- edits -------------------------------------------------------------------

const cropRect = obj({ x: num, y: num, width: num, height: num });
export const editState = obj({
  assetId: int,
  recipe: obj({ rotation: lit(0, 90, 180, 270), crop: nullable(cropRect) }),
  hasEdit: bool,
  updatedAt: nullable(int),
  canUndo: bool,
});
export type EditState = Infer<typeof editState>;
export const editsApplied = obj({ done: int, failed: int, failures: arr(metadataFailure) });
export type EditsApplied = Infer<typeof editsApplied>;

// --- organizing --------------------------------------------------------------

const planKind = lit("rename", "move", "copy");

export const organizeProfile = obj({
  total: int,
  bytes: int,
  dated: int,
  undated: int,
  lowConfidence: int,
  withCamera: int,
  withPlace: int,
  videos: int,
  dateMin: nullable(int),
  dateMax: nullable(int),
});
export type OrganizeProfileAnswer = Infer<typeof organizeProfile>;

const planItem = obj({
  assetId: int,
  operation: planKind,
  source: str,
  destination: str,
  conflict: bool,
  size: int,
  renamed: bool,
  already: bool,
  live: bool,
  companion: nullable(obj({ source: str, destination: str, conflict: bool, size: int, renamed: bool })),
});
const planTargetSummary = obj({
  root: str,
  count: int,
  conflicts: int,
  bytes: int,
  copying: int,
  bytesNeeded: int,
  freeBytes: nullable(int),
});
const planGroup = obj({ root: str, path: str, count: int, bytes: int, conflicts: int, sampleIds: ids });
export const plan = obj({
  id: int,
  kind: planKind,
  status: str,
  createdAt: int,
  root: nullable(str),
  items: arr(planItem),
  itemsTruncated: bool,
  summary: obj({
    count: int,
    conflicts: int,
    renamed: int,
    bytes: int,
    copying: int,
    bytesNeeded: int,
    freeBytes: nullable(int),
    samples: arr(obj({ source: str, destination: str, conflict: bool })),
    replaced: arr(obj({ character: str, count: int })),
    targets: arr(planTargetSummary),
    groups: arr(planGroup),
    already: int,
    skipped: int,
    unknown: int,
    // The Live Photo movies that go with the items counted, and the folders the run will make.
    companions: int,
    newFolders: int,
  }),
  error: nullable(str),
  // A narrowed preview: every matching item, counted per destination folder.
  matched: optional(obj({ count: int, groups: arr(planGroup) })),
});
export type PlanAnswer = Infer<typeof plan>;

export const planRun = obj({
  planId: int,
  done: int,
  failed: int,
  cancelled: bool,
  failures: arr(obj({ source: str, message: str, ...refusal })),
  createdAssetIds: ids,
  addedRootIds: ids,
  // A run's: the folders it made (those its undo removes once they are empty).
  foldersMade: int,
  // An undo's: the folders the run made that it removed, and those still there.
  foldersRemoved: int,
  foldersLeft: int,
});
export type PlanRun = Infer<typeof planRun>;

export const recentPlan = obj({
  id: int,
  sessionId: nullable(str),
  kind: planKind,
  status: str,
  createdAt: int,
  count: int,
  bytes: int,
  destinations: arr(str),
  root: nullable(str),
  error: nullable(str),
});
export type RecentPlanAnswer = Infer<typeof recentPlan>;

export const sessionUndone = obj({ undone: int, remaining: int, error: nullable(str) });
export type SessionUndone = Infer<typeof sessionUndone>;

// --- folders and destinations ------------------------------------------------

export const destination = obj({
  path: str,
  name: str,
  label: nullable(str),
  exists: bool,
  isDir: bool,
  writable: bool,
  online: bool,
  freeBytes: nullable(int),
  inLibrary: bool,
  assetCount: int,
  coverIds: ids,
  hasChildren: bool,
  pinned: bool,
  recent: bool,
  lastUsedAt: nullable(int),
  useCount: int,
});
export type Destination = Infer<typeof destination>;

/** A sub-folder of a destination being browsed. */
export const folderChild = obj({ path: str, name: str, count: int, coverIds: ids, hasChildren: bool, offline: bool });
export type FolderChild = Infer<typeof folderChild>;

export const folderRenamePreview = obj({ path: str, newPath: str, assetCount: int, blocked: nullable(str) });
export type FolderRenamePreviewAnswer = Infer<typeof folderRenamePreview>;
export const folderRename = obj({ id: int, oldPath: str, newPath: str, assets: int });
export type FolderRename = Infer<typeof folderRename>;

// --- the Trash and duplicates ------------------------------------------------

const trashFailure = obj({ path: str, message: str, ...refusal });
export const trashPreview = obj({
  items: arr(obj({ assetId: int, role: str, path: str, filename: str, size: int, kind: assetKind })),
  // `reason` is the back end's text; `refusal` the case the page words itself (ipc/refusalWords).
  blocked: arr(obj({ assetId: int, filename: str, reason: str, refusal: optional(refusalReason), name: optional(str) })),
  assetIds: ids,
  totalBytes: int,
});
export type TrashPreviewAnswer = Infer<typeof trashPreview>;
export const trashOutcome = obj({
  batchId: int,
  assets: int,
  assetIds: ids,
  files: int,
  bytes: int,
  failed: int,
  failures: arr(trashFailure),
  unrestorable: int,
});
export type TrashOutcomeAnswer = Infer<typeof trashOutcome>;
export const trashUndone = obj({ batchId: int, done: int, failed: int, failures: arr(trashFailure), fullyUndone: bool });
export type TrashUndone = Infer<typeof trashUndone>;
export const trashBatch = obj({
  batchId: int,
  createdAt: int,
  undone: bool,
  files: int,
  assets: int,
  bytes: int,
  restorable: int,
  note: nullable(str),
});
export type TrashBatch = Infer<typeof trashBatch>;

export const dedupeStatus = obj({ running: bool, cancelled: bool, eligible: int, hashed: int, pending: int });
export type DedupeStatusAnswer = Infer<typeof dedupeStatus>;
const duplicateGroup = obj({
  key: str,
  kind: lit("exact", "similar"),
  distance: int,
  assets: arr(assetSummary),
  keepId: int,
  totalBytes: int,
  reclaimableBytes: int,
  ignored: bool,
});
export type DuplicateGroupAnswer = Infer<typeof duplicateGroup>;
export const duplicateReport = obj({
  groups: arr(duplicateGroup),
  truncated: bool,
  exactGroups: int,
  similarGroups: int,
  ignoredGroups: int,
  duplicateAssets: int,
  reclaimableBytes: int,
  threshold: int,
  analyzed: bool,
  eligible: int,
  hashed: int,
  ignoredExactGroups: int,
  ignoredSimilarGroups: int,
});
export type DuplicateReportAnswer = Infer<typeof duplicateReport>;

// --- faces and people --------------------------------------------------------

const faceRect = obj({ x: num, y: num, width: num, height: num });
export const faceStats = obj({
  totalAssets: int,
  processedAssets: int,
  unprocessedAssets: int,
  failedAssets: int,
  totalFaces: int,
  unassignedFaces: int,
  totalPersons: int,
  modelAvailable: bool,
});
export type FaceStatsAnswer = Infer<typeof faceStats>;
export const facesPage = obj({
  faces: arr(obj({ id: int, assetId: int, confidence: num, rect: faceRect, filename: nullable(str) })),
  nextCursor: nullable(int),
});
export type FacesPage = Infer<typeof facesPage>;
export const assetFace = obj({
  id: int,
  assetId: int,
  personId: nullable(int),
  personName: nullable(str),
  confidence: num,
  rect: faceRect,
});
export type AssetFaceAnswer = Infer<typeof assetFace>;
export const personRow = obj({
  id: int,
  name: nullable(str),
  faceCount: int,
  photoCount: int,
  coverFaceId: nullable(int),
  hasThumbnail: bool,
});
export type PersonRow = Infer<typeof personRow>;
export const personsPage = obj({ persons: arr(personRow), nextCursor: nullable(obj({ photoCount: int, id: int })) });
export type PersonsPage = Infer<typeof personsPage>;
export const personCreated = obj({ personId: int, assigned: int, journalId: int });
export const facesAssigned = obj({ journalId: int, assigned: int });
export const personRenamed = obj({ journalId: int, name: str, previousName: nullable(str) });
export const personSplit = obj({ personId: int, moved: int, journalId: int });
export const personUndone = obj({ restoredIds: ids, personDeleted: bool, personIds: ids });
export type PersonUndone = Infer<typeof personUndone>;
export const facesRemoved = obj({ journalId: int, removed: int });
export const personsMerged = obj({ journalId: int, merged: int });

// --- themes and the visual search --------------------------------------------

export const themeStatus = obj({
  modelAvailable: bool,
  model: str,
  modelVersion: int,
  promptVersion: int,
  running: bool,
  stats: obj({
    totalAssets: int,
    processedAssets: int,
    unprocessedAssets: int,
    failedAssets: int,
    model: str,
    modelVersion: int,
    promptVersion: int,
  }),
});
export type ThemeStatusAnswer = Infer<typeof themeStatus>;
export const themeCount = obj({ theme: str, count: int, threshold: num, covers: arr(assetSummary) });
export type ThemeCountAnswer = Infer<typeof themeCount>;
export const semanticStatus = obj({
  modelAvailable: bool,
  modelLoaded: bool,
  stats: obj({ totalAssets: int, embeddedAssets: int }),
});
export type SemanticStatusAnswer = Infer<typeof semanticStatus>;

// --- diagnostics and updates -------------------------------------------------

export const reportPreview = obj({ reportId: str, json: str, bytes: int });
export const reportSaved = obj({ path: str, bytes: int });
export const reportSent = obj({ reportId: str, bytes: int });
export const reportHistory = arr(obj({ reportId: str, at: int, bytes: int }));

const updateArtifact = obj({
  url: str,
  size: nullable(int),
  sha256: nullable(str),
  signature: nullable(str),
  format: str,
});
export const updateStatus = obj({
  currentVersion: str,
  autoCheck: bool,
  lastCheckedAt: nullable(int),
  latestVersion: nullable(str),
  updateAvailable: bool,
  publishedAt: nullable(str),
  notes: arr(obj({ title: str, items: arr(str) })),
  size: nullable(int),
  minSystemVersion: nullable(str),
  update: nullable(updateArtifact),
});
export type UpdateStatusAnswer = Infer<typeof updateStatus>;
export const updateState = obj({
  version: int,
  phase: str,
  targetVersion: nullable(str),
  errorCode: nullable(str),
  downloaded: int,
  total: int,
  updatedAt: nullable(int),
});
export type UpdateStateAnswer = Infer<typeof updateState>;

/** What a command refused with: the error object, or the shell's plain text. */
export const errorAnswer = union(obj({ code: str, message: str, ...refusal }), str);

