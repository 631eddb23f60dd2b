// One wrapper per command: the argument object each command receives is fixed
// here, so views never build a command call of their own. Arguments and answers
// are the wire's (./wire): a command's answer type is the one the contract test
// holds the live program to.

import { currentLanguage, translate } from "../i18n";
import { invokeCommand, makeChannel, openFolderDialog, toIpcError } from "./client";
import type { CommandArgs, CommandName, CullState, Records, Result } from "./wire";

function call<K extends CommandName>(command: K, args?: CommandArgs[K]): Promise<Result<K>> {
  return invokeCommand<Result<K>>(command, args);
}

/** Runs a command that reports progress on a channel of its own. */
async function withChannel<K extends CommandName, M>(
  command: K,
  onProgress: (message: M) => void,
  args: Omit<CommandArgs[K], "channel">,
): Promise<Result<K>> {
  try {
    const channel = await makeChannel<M>(onProgress);
    return await invokeCommand<Result<K>>(command, { channel, ...args });
  } catch (e) {
    throw toIpcError(e);
  }
}

/** Plan ids are integers on the back end; the page may hold them as text. */
const planIdArg = (planId: number | string) => (typeof planId === "number" ? planId : Number(planId));

const websiteLang = () => (currentLanguage() === "en" ? "en" : "zh");

type BrowseRequest = Records["BrowseRequest"];
type BrowseScope = Records["BrowseScope"];
type BrowseFilters = Records["BrowseFilters"];
type AssetScope = Records["AssetScope"];
type PlanRequest = Records["PlanRequest"];
/** What a narrowed preview keeps: items of one kind, or whose path holds a text. */
export type ItemNarrowing = Pick<CommandArgs["plan_preview"], "filter" | "search">;
type EditRecipe = Records["EditRecipe"];

export const api = {
  appInfo: () => call("app_info"),
  openWebsite: (page?: string) => call("app_open_website", { page, lang: websiteLang() }),
  quit: () => call("app_quit"),

  diagnosticsPreview: () => call("diagnostics_preview"),
  diagnosticsSave: (reportId: string | null, json: string | null, email: string | null, note: string | null) =>
    call("diagnostics_save", { reportId, json, email, note }),
  diagnosticsSend: (reportId: string, json: string, email: string | null, note: string | null) =>
    call("diagnostics_send", { reportId, json, email, note }),
  diagnosticsHistory: () => call("diagnostics_history"),

  updateStatus: () => call("update_status"),
  updateCheck: (manual: boolean, lang?: string | null) =>
    call("update_check", { manual, lang: lang ?? null }),
  updateDownload: async <M>(onProgress: (message: M) => void) => {
    try {
      const channel = await makeChannel<M>(onProgress);
      await invokeCommand("update_download", { channel });
      return channel;
    } catch (e) {
      throw toIpcError(e);
    }
  },
  updateCancel: () => call("update_cancel"),
  updateInstall: () => call("update_install"),
  updateLocalState: () => call("update_local_state"),

  settingsGet: () => call("settings_get"),
  settingsPatch: (patch: Record<string, unknown>) => call("settings_patch", { patch }),
  settingsReset: (keys: string[]) => call("settings_reset", { keys }),
  settingsResetAll: (scope?: "app" | "library") => call("settings_reset_all", { scope }),
  settingsUpdate: (timezoneMode: CommandArgs["settings_update"]["timezoneMode"], cameraTzOffsetMin: number | null) =>
    call("settings_update", { timezoneMode, cameraTzOffsetMin }),

  rootsList: () => call("roots_list"),
  rootsAdd: (path: string) => call("roots_add", { path }),
  rootsRemove: (id: number) => call("roots_remove", { id }),
  detachedMarksStats: () => call("detached_marks_stats"),
  detachedMarksClear: () => call("detached_marks_clear"),
  rootsSuggest: () => call("roots_suggest"),
  rootsDiscover: () => call("roots_discover"),
  rootsDiscoverCancel: () => call("roots_discover_cancel"),

  scanStart: async <M>(onProgress: (message: M) => void, rootIds?: number[]) => {
    await withChannel("scan_start", onProgress, rootIds === undefined ? {} : { rootIds });
  },
  scanCancel: () => call("scan_cancel"),
  scanStatus: () => call("scan_status"),

  themeStatus: () => call("theme_status"),
  themeCounts: () => call("theme_counts"),
  themeIndexStart: <M>(onProgress: (message: M) => void, force: boolean) =>
    withChannel("theme_index_start", onProgress, { force }),
  themeIndexCancel: () => call("theme_index_cancel"),
  themeClear: () => call("theme_clear"),

  libraryStats: () => call("library_stats"),
  homeSummary: () => call("home_summary"),
  homePlaces: () => call("home_places"),
  thumbPrefetch: (assetIds: number[]) => call("thumb_prefetch", { assetIds }),

  assetsGroups: (kind: "day" | "place", limit: number) => call("assets_groups", { kind, limit }),
  organizeProfile: (scope: AssetScope) => call("organize_profile", { scope }),
  scopeAssetIds: (scope: AssetScope, limit: number) =>
    call("scope_asset_ids", { scope, limit }),
  assetsScopeSummary: (scope: AssetScope) => call("assets_scope_summary", { scope }),
  planPreview: (request: PlanRequest, narrowing?: ItemNarrowing) =>
    call("plan_preview", {
      request,
      ...(narrowing?.filter ? { filter: narrowing.filter } : {}),
      ...(narrowing?.search ? { search: narrowing.search } : {}),
    }),
  planCreate: (request: PlanRequest, sessionId?: string | null) =>
    call("plan_create", { request, sessionId: sessionId ?? null }),
  planConfirm: (planId: number | string) => call("plan_confirm", { planId: planIdArg(planId) }),
  planExecute: <M>(planId: number | string, onProgress: (message: M) => void) =>
    withChannel("plan_execute", onProgress, { planId: planIdArg(planId) }),
  planUndo: <M>(planId: number | string, onProgress: (message: M) => void) =>
    withChannel("plan_undo", onProgress, { planId: planIdArg(planId) }),
  plansRecent: (limit: number) => call("plans_recent", { limit }),
  plansUndoSession: <M>(sessionId: string, onProgress: (message: M) => void) =>
    withChannel("plans_undo_session", onProgress, { sessionId }),
  planCancel: () => call("plan_cancel"),
  planBusy: () => call("plan_busy"),

  destinationsList: () => call("destinations_list"),
  destinationsInspect: (paths: string[]) => call("destinations_inspect", { paths }),
  destinationsBrowse: (path: string, includeEmpty = true) =>
    call("destinations_browse", { path, includeEmpty }),
  destinationsPin: (path: string, label?: string | null) =>
    call("destinations_pin", { path, label: label ?? null }),
  destinationsUnpin: (path: string) => call("destinations_unpin", { path }),
  foldersCreate: (parent: string, name: string) => call("folders_create", { parent, name }),

  personsPage: (request: Records["PersonsPageRequest"]) => call("persons_page", { request }),
  personRename: (personId: number, name: string) =>
    call("person_rename", { personId, name }),
  personMerge: (targetId: number, sourceIds: number[]) =>
    call("person_merge", { targetId, sourceIds }),
  personSplit: (personId: number, faceIds: number[], name?: string | null) =>
    call("person_split", { personId, faceIds, name: name ?? null }),
  personDelete: (personId: number) => call("person_delete", { personId }),
  facesForAsset: (assetId: number) => call("faces_for_asset", { assetId }),
  unassignedFaces: (cursor: number | null, limit = 200) =>
    call("unassigned_faces_page", { cursor, limit }),
  personFaces: (personId: number, cursor: number | null, limit = 200) =>
    call("person_faces_page", { personId, cursor, limit }),
  personFacesRemove: (personId: number, faceIds: number[]) =>
    call("person_faces_remove", { personId, faceIds }),
  facesAssign: (personId: number, faceIds: number[]) =>
    call("faces_assign", { personId, faceIds }),
  personCreate: (name: string | null, faceIds: number[]) =>
    call("person_create", { name, faceIds }),
  personUndo: (journalId: number) => call("person_undo", { journalId }),
  facesStats: () => call("faces_stats"),
  facesStatus: () => call("faces_status"),
  facesCancel: () => call("faces_cancel"),
  facesReset: () => call("faces_reset"),
  facesIndexStart: <M>(onProgress: (message: M) => void, force = false) =>
    withChannel("faces_index_start", onProgress, { force }),

  assetsBrowse: (request: BrowseRequest) => call("assets_browse", { request }),
  assetsSearchSemantic: (query: string, request: Records["SemanticRequest"]) =>
    call("assets_search_semantic", { query, request }),
  semanticStatus: () => call("semantic_status"),
  assetsIds: (request: BrowseRequest, limit?: number) => call("assets_ids", { request, limit }),
  assetsQuery: (cursor: Records["GalleryCursor"] | null | undefined, limit: number) =>
    call("assets_query", { cursor: cursor ?? null, limit }),
  assetGet: (assetId: number) => call("asset_get", { assetId }),
  assetsSetFavorite: (assetIds: number[], favorite: boolean) =>
    call("assets_set_favorite", { assetIds, favorite }),
  assetsSetCull: (assetIds: number[], state: CullState) =>
    call("assets_set_cull", { assetIds, state }),
  cullStats: (scope?: BrowseScope | null, filters?: BrowseFilters | null, search?: string | null) =>
    call("cull_stats", { scope: scope ?? null, filters: filters ?? null, search: search ?? null }),
  cullClear: (scope: BrowseScope, filters?: BrowseFilters | null, search?: string | null) =>
    call("cull_clear", { scope, filters: filters ?? null, search: search ?? null }),

  foldersChildren: (rootId: number, parentPath?: string | null) =>
    call("folders_children", { rootId, parentPath: parentPath ?? null }),
  foldersRenamePreview: (path: string, name: string) =>
    call("folders_rename_preview", { path, name }),
  foldersRename: (path: string, name: string) => call("folders_rename", { path, name }),
  foldersRenameUndo: (id: number) => call("folders_rename_undo", { id }),
  timeTree: () => call("time_tree"),
  cameras: () => call("assets_cameras"),
  libraryIssues: () => call("library_issues"),
  assetsMap: (request: BrowseRequest, precision: number, bounds: [number, number, number, number] | null) =>
    call("assets_map", { request, precision, bounds }),
  assetsMapCluster: (
    request: BrowseRequest,
    precision: number,
    cellLat: number,
    cellLon: number,
    limit: number,
  ) => call("assets_map_cluster", { request, precision, cellLat, cellLon, limit }),
  assetOpenExternal: (assetId: number) => call("asset_open_external", { assetId }),
  assetsDetails: (assetIds: number[]) => call("assets_details", { assetIds }),
  dateSuggestions: (assetIds: number[]) => call("assets_date_suggestions", { assetIds }),
  applyDates: (changes: Records["DateChange"][]) => call("metadata_apply_dates", { changes }),
  applyPlaces: (assetIds: number[], place: string) =>
    call("metadata_apply_places", { assetIds, place }),
  undoMetadata: (batchId: string, confirm?: Records["UndoConfirm"]) =>
    call("metadata_undo", confirm ? { batchId, confirm } : { batchId }),
  waitingDateUndos: () => call("metadata_undo_waiting", {}),
  geocodePlaces: (assetIds: number[] | null | undefined, limit: number) =>
    call("metadata_geocode_places", { assetIds: assetIds ?? null, limit }),
  placesRefresh: () => call("places_refresh"),
  placesEnglishNames: () => call("places_english_names"),
  revealPath: (path: string) => call("reveal_path", { path }),

  editGet: (assetId: number) => call("edit_get", { assetId }),
  editApply: (assetId: number, recipe: EditRecipe) => call("edit_apply", { assetId, recipe }),
  editApplyMany: (assetIds: number[], recipe: EditRecipe) =>
    call("edit_apply_many", { assetIds, recipe }),
  editSave: (assetId: number, recipe: EditRecipe) => call("edit_save", { assetId, recipe }),
  editSaveMany: (assetIds: number[], recipe: EditRecipe) =>
    call("edit_save_many", { assetIds, recipe }),
  editReset: (assetId: number) => call("edit_reset", { assetId }),
  editUndo: (assetId: number) => call("edit_undo", { assetId }),
  editUndoMany: (assetIds: number[]) => call("edit_undo_many", { assetIds }),

  dedupeStatus: () => call("dedupe_status"),
  dedupeAnalyze: async <M>(onProgress: (message: M) => void) => {
    await withChannel("dedupe_analyze", onProgress, {});
  },
  dedupeCancel: () => call("dedupe_cancel"),
  dedupeGroups: (threshold?: number) => call("dedupe_groups", { threshold }),
  dedupeIgnore: (groupKey: string) => call("dedupe_ignore", { groupKey }),
  dedupeUnignore: (groupKey: string) => call("dedupe_unignore", { groupKey }),
  dedupeTrashPreview: (assetIds: number[]) => call("dedupe_trash_preview", { assetIds }),
  dedupeTrash: (assetIds: number[]) => call("dedupe_trash", { assetIds }),
  dedupeTrashUndo: <M>(batchId: number, onProgress: (message: M) => void) =>
    withChannel("dedupe_trash_undo", onProgress, { batchId }),
  dedupeTrashRecent: (limit: number) => call("dedupe_trash_recent", { limit }),

  trashPreview: (assetIds: number[]) => call("trash_preview", { assetIds }),
  trashAssets: (assetIds: number[]) => call("trash_assets", { assetIds }),
  trashUndo: <M>(batchId: number, onProgress: (message: M) => void) =>
    withChannel("trash_undo", onProgress, { batchId }),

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
