// One wrapper per command: the argument object each command receives is fixed
// here, so views never build a command call of their own. Results are the
// commands' own; callers name the type they read.

import { currentLanguage, translate } from "../i18n";
import { invokeCommand, makeChannel, openFolderDialog, toIpcError } from "./client";

type Args = Record<string, unknown>;

function call<T>(command: string, args?: Args): Promise<T> {
  return invokeCommand<T>(command, args);
}

/** Runs a command that reports progress on a channel of its own. */
async function withChannel<T, M>(
  command: string,
  onProgress: (message: M) => void,
  args: Args = {},
): Promise<T> {
  try {
    const channel = await makeChannel<M>(onProgress);
    return await invokeCommand<T>(command, { channel, ...args });
  } catch (e) {
    throw toIpcError(e);
  }
}

/** Plan ids are integers on the back end; the page may hold them as text. */
const planIdArg = (planId: number | string) => (typeof planId === "number" ? planId : Number(planId));

const websiteLang = () => (currentLanguage() === "en" ? "en" : "zh");

export const api = {
  appInfo: <T = unknown>() => call<T>("app_info"),
  openWebsite: (page?: string) => call<void>("app_open_website", { page, lang: websiteLang() }),
  quit: () => call<void>("app_quit"),

  diagnosticsPreview: <T = unknown>() => call<T>("diagnostics_preview"),
  diagnosticsSave: <T = unknown>(reportId: string | null, json: string | null, email: string | null, note: string | null) =>
    call<T>("diagnostics_save", { reportId, json, email, note }),
  diagnosticsSend: <T = unknown>(reportId: string, json: string, email: string | null, note: string | null) =>
    call<T>("diagnostics_send", { reportId, json, email, note }),
  diagnosticsHistory: <T = unknown>() => call<T>("diagnostics_history"),

  updateStatus: <T = unknown>() => call<T>("update_status"),
  updateCheck: <T = unknown>(manual: boolean, lang?: string | null) =>
    call<T>("update_check", { manual, lang: lang ?? null }),
  updateDownload: async <M = unknown>(onProgress: (message: M) => void) => {
    try {
      const channel = await makeChannel<M>(onProgress);
      await invokeCommand("update_download", { channel });
      return channel;
    } catch (e) {
      throw toIpcError(e);
    }
  },
  updateCancel: () => call<void>("update_cancel"),
  updateInstall: <T = unknown>() => call<T>("update_install"),
  updateLocalState: <T = unknown>() => call<T>("update_local_state"),

  settingsGet: <T = unknown>() => call<T>("settings_get"),
  settingsPatch: <T = unknown>(patch: Args) => call<T>("settings_patch", { patch }),
  settingsReset: <T = unknown>(keys: string[]) => call<T>("settings_reset", { keys }),
  settingsResetAll: <T = unknown>(scope?: "app" | "library") => call<T>("settings_reset_all", { scope }),
  settingsUpdate: <T = unknown>(timezoneMode: unknown, cameraTzOffsetMin: unknown) =>
    call<T>("settings_update", { timezoneMode, cameraTzOffsetMin }),

  rootsList: <T = unknown>() => call<T>("roots_list"),
  rootsAdd: <T = unknown>(path: string) => call<T>("roots_add", { path }),
  rootsRemove: <T = unknown>(id: number) => call<T>("roots_remove", { id }),
  detachedMarksStats: <T = unknown>() => call<T>("detached_marks_stats"),
  detachedMarksClear: <T = unknown>() => call<T>("detached_marks_clear"),
  rootsSuggest: <T = unknown>() => call<T>("roots_suggest"),
  rootsDiscover: <T = unknown>() => call<T>("roots_discover"),
  rootsDiscoverCancel: () => call<void>("roots_discover_cancel"),

  scanStart: async <M = unknown>(onProgress: (message: M) => void, rootIds?: number[]) => {
    await withChannel<unknown, M>("scan_start", onProgress, rootIds === undefined ? {} : { rootIds });
  },
  scanCancel: () => call<void>("scan_cancel"),
  scanStatus: <T = unknown>() => call<T>("scan_status"),

  themeStatus: <T = unknown>() => call<T>("theme_status"),
  themeCounts: <T = unknown>() => call<T>("theme_counts"),
  themeIndexStart: <T = unknown, M = unknown>(onProgress: (message: M) => void, force: boolean) =>
    withChannel<T, M>("theme_index_start", onProgress, { force }),
  themeIndexCancel: () => call<void>("theme_index_cancel"),
  themeClear: <T = unknown>() => call<T>("theme_clear"),

  libraryStats: <T = unknown>() => call<T>("library_stats"),
  homeSummary: <T = unknown>() => call<T>("home_summary"),
  homePlaces: <T = unknown>() => call<T>("home_places"),
  thumbPrefetch: (assetIds: number[]) => call<void>("thumb_prefetch", { assetIds }),

  assetsGroups: <T = unknown>(kind: string, limit: number) => call<T>("assets_groups", { kind, limit }),
  organizeProfile: <T = unknown>(scope: unknown) => call<T>("organize_profile", { scope }),
  scopeAssetIds: <T = unknown>(scope: unknown, limit: number) =>
    call<T>("scope_asset_ids", { scope, limit }),
  assetsScopeSummary: <T = unknown>(scope: unknown) => call<T>("assets_scope_summary", { scope }),
  planPreview: <T = unknown>(request: unknown) => call<T>("plan_preview", { request }),
  planCreate: <T = unknown>(request: unknown, sessionId?: string | null) =>
    call<T>("plan_create", { request, sessionId: sessionId ?? null }),
  planConfirm: <T = unknown>(planId: number | string) => call<T>("plan_confirm", { planId: planIdArg(planId) }),
  planExecute: <T = unknown, M = unknown>(planId: number | string, onProgress: (message: M) => void) =>
    withChannel<T, M>("plan_execute", onProgress, { planId: planIdArg(planId) }),
  planUndo: <T = unknown, M = unknown>(planId: number | string, onProgress: (message: M) => void) =>
    withChannel<T, M>("plan_undo", onProgress, { planId: planIdArg(planId) }),
  plansRecent: <T = unknown>(limit: number) => call<T>("plans_recent", { limit }),
  plansUndoSession: <T = unknown, M = unknown>(sessionId: string, onProgress: (message: M) => void) =>
    withChannel<T, M>("plans_undo_session", onProgress, { sessionId }),
  planCancel: () => call<void>("plan_cancel"),
  planBusy: <T = unknown>() => call<T>("plan_busy"),

  destinationsList: <T = unknown>() => call<T>("destinations_list"),
  destinationsInspect: <T = unknown>(paths: string[]) => call<T>("destinations_inspect", { paths }),
  destinationsBrowse: <T = unknown>(path: string, includeEmpty = true) =>
    call<T>("destinations_browse", { path, includeEmpty }),
  destinationsPin: <T = unknown>(path: string, label?: string | null) =>
    call<T>("destinations_pin", { path, label: label ?? null }),
  destinationsUnpin: <T = unknown>(path: string) => call<T>("destinations_unpin", { path }),
  foldersCreate: <T = unknown>(parent: string, name: string) => call<T>("folders_create", { parent, name }),

  personsPage: <T = unknown>(request: unknown) => call<T>("persons_page", { request }),
  personRename: <T = unknown>(personId: number, name: string) =>
    call<T>("person_rename", { personId, name }),
  personMerge: <T = unknown>(targetId: number, sourceIds: number[]) =>
    call<T>("person_merge", { targetId, sourceIds }),
  personSplit: <T = unknown>(personId: number, faceIds: number[], name?: string | null) =>
    call<T>("person_split", { personId, faceIds, name: name ?? null }),
  personDelete: <T = unknown>(personId: number) => call<T>("person_delete", { personId }),
  facesForAsset: <T = unknown>(assetId: number) => call<T>("faces_for_asset", { assetId }),
  unassignedFaces: <T = unknown>(cursor: unknown, limit = 200) =>
    call<T>("unassigned_faces_page", { cursor, limit }),
  personFaces: <T = unknown>(personId: number, cursor: unknown, limit = 200) =>
    call<T>("person_faces_page", { personId, cursor, limit }),
  personFacesRemove: <T = unknown>(personId: number, faceIds: number[]) =>
    call<T>("person_faces_remove", { personId, faceIds }),
  facesAssign: <T = unknown>(personId: number, faceIds: number[]) =>
    call<T>("faces_assign", { personId, faceIds }),
  personCreate: <T = unknown>(name: string | null, faceIds: number[]) =>
    call<T>("person_create", { name, faceIds }),
  personUndo: <T = unknown>(journalId: number) => call<T>("person_undo", { journalId }),
  facesStats: <T = unknown>() => call<T>("faces_stats"),
  facesStatus: <T = unknown>() => call<T>("faces_status"),
  facesCancel: () => call<void>("faces_cancel"),
  facesReset: <T = unknown>() => call<T>("faces_reset"),
  facesIndexStart: <T = unknown, M = unknown>(onProgress: (message: M) => void, force = false) =>
    withChannel<T, M>("faces_index_start", onProgress, { force }),

  assetsBrowse: <T = unknown>(request: unknown) => call<T>("assets_browse", { request }),
  assetsSearchSemantic: <T = unknown>(query: string, request: unknown) =>
    call<T>("assets_search_semantic", { query, request }),
  semanticStatus: <T = unknown>() => call<T>("semantic_status"),
  assetsIds: <T = unknown>(request: unknown, limit?: number) => call<T>("assets_ids", { request, limit }),
  assetsQuery: <T = unknown>(cursor: unknown, limit: number) =>
    call<T>("assets_query", { cursor: cursor ?? null, limit }),
  assetGet: <T = unknown>(assetId: number) => call<T>("asset_get", { assetId }),
  assetsSetFavorite: <T = unknown>(assetIds: number[], favorite: boolean) =>
    call<T>("assets_set_favorite", { assetIds, favorite }),
  assetsSetCull: <T = unknown>(assetIds: number[], state: string) =>
    call<T>("assets_set_cull", { assetIds, state }),
  cullStats: <T = unknown>(scope?: unknown, filters?: unknown, search?: string | null) =>
    call<T>("cull_stats", { scope: scope ?? null, filters: filters ?? null, search: search ?? null }),
  cullClear: <T = unknown>(scope: unknown, filters?: unknown, search?: string | null) =>
    call<T>("cull_clear", { scope, filters: filters ?? null, search: search ?? null }),

  foldersChildren: <T = unknown>(rootId: number, parentPath?: string | null) =>
    call<T>("folders_children", { rootId, parentPath: parentPath ?? null }),
  foldersRenamePreview: <T = unknown>(path: string, name: string) =>
    call<T>("folders_rename_preview", { path, name }),
  foldersRename: <T = unknown>(path: string, name: string) => call<T>("folders_rename", { path, name }),
  foldersRenameUndo: <T = unknown>(id: number) => call<T>("folders_rename_undo", { id }),
  timeTree: <T = unknown>() => call<T>("time_tree"),
  cameras: <T = unknown>() => call<T>("assets_cameras"),
  libraryIssues: <T = unknown>() => call<T>("library_issues"),
  assetsMap: <T = unknown>(request: unknown, precision: number, bounds: unknown) =>
    call<T>("assets_map", { request, precision, bounds }),
  assetsMapCluster: <T = unknown>(
    request: unknown,
    precision: number,
    cellLat: number,
    cellLon: number,
    limit: number,
  ) => call<T>("assets_map_cluster", { request, precision, cellLat, cellLon, limit }),
  assetOpenExternal: <T = unknown>(assetId: number) => call<T>("asset_open_external", { assetId }),
  assetsDetails: <T = unknown>(assetIds: number[]) => call<T>("assets_details", { assetIds }),
  dateSuggestions: <T = unknown>(assetIds: number[]) => call<T>("assets_date_suggestions", { assetIds }),
  applyDates: <T = unknown>(changes: unknown[]) => call<T>("metadata_apply_dates", { changes }),
  applyPlaces: <T = unknown>(assetIds: number[], place: string) =>
    call<T>("metadata_apply_places", { assetIds, place }),
  undoMetadata: <T = unknown>(batchId: string) => call<T>("metadata_undo", { batchId }),
  geocodePlaces: <T = unknown>(assetIds: number[] | null | undefined, limit: number) =>
    call<T>("metadata_geocode_places", { assetIds: assetIds ?? null, limit }),
  placesRefresh: <T = unknown>() => call<T>("places_refresh"),
  placesEnglishNames: <T = unknown>() => call<T>("places_english_names"),
  revealPath: <T = unknown>(path: string) => call<T>("reveal_path", { path }),

  editGet: <T = unknown>(assetId: number) => call<T>("edit_get", { assetId }),
  editApply: <T = unknown>(assetId: number, recipe: unknown) => call<T>("edit_apply", { assetId, recipe }),
  editApplyMany: <T = unknown>(assetIds: number[], recipe: unknown) =>
    call<T>("edit_apply_many", { assetIds, recipe }),
  editSave: <T = unknown>(assetId: number, recipe: unknown) => call<T>("edit_save", { assetId, recipe }),
  editSaveMany: <T = unknown>(assetIds: number[], recipe: unknown) =>
    call<T>("edit_save_many", { assetIds, recipe }),
  editReset: <T = unknown>(assetId: number) => call<T>("edit_reset", { assetId }),
  editUndo: <T = unknown>(assetId: number) => call<T>("edit_undo", { assetId }),
  editUndoMany: <T = unknown>(assetIds: number[]) => call<T>("edit_undo_many", { assetIds }),

  dedupeStatus: <T = unknown>() => call<T>("dedupe_status"),
  dedupeAnalyze: async <M = unknown>(onProgress: (message: M) => void) => {
    await withChannel<unknown, M>("dedupe_analyze", onProgress);
  },
  dedupeCancel: () => call<void>("dedupe_cancel"),
  dedupeGroups: <T = unknown>(threshold?: number) => call<T>("dedupe_groups", { threshold }),
  dedupeIgnore: <T = unknown>(groupKey: string) => call<T>("dedupe_ignore", { groupKey }),
  dedupeUnignore: <T = unknown>(groupKey: string) => call<T>("dedupe_unignore", { groupKey }),
  dedupeTrashPreview: <T = unknown>(assetIds: number[]) => call<T>("dedupe_trash_preview", { assetIds }),
  dedupeTrash: <T = unknown>(assetIds: number[]) => call<T>("dedupe_trash", { assetIds }),
  dedupeTrashUndo: <T = unknown>(batchId: number) => call<T>("dedupe_trash_undo", { batchId }),
  dedupeTrashRecent: <T = unknown>(limit: number) => call<T>("dedupe_trash_recent", { limit }),

  trashPreview: <T = unknown>(assetIds: number[]) => call<T>("trash_preview", { assetIds }),
  trashAssets: <T = unknown>(assetIds: number[]) => call<T>("trash_assets", { assetIds }),
  trashUndo: <T = unknown>(batchId: number) => call<T>("trash_undo", { batchId }),

  /** A single folder; null when the dialog was cancelled. */
  pickDirectory: async (): Promise<string | null> => {
    const picked = await openFolderDialog({ multiple: false, title: translate("dialog.pickPhotoFolder") });
    if (Array.isArray(picked)) return picked[0] ?? null;
    return picked;
  },
  /** Any number of folders; empty when the dialog was cancelled. */
  pickDirectories: async (): Promise<string[]> => {
    const picked = await openFolderDialog({ multiple: true, title: translate("dialog.pickTargetFolder") });
    if (picked === null) return [];
    return Array.isArray(picked) ? picked : [picked];
  },
};
