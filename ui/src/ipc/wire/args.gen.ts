// Generated from src/commands/table.cpp by `npm run wire:args`; do not edit.
// Each command's arguments as the back end reads them (an optional one may
// also be null).

import type { ChannelArg, Records } from "./records";

export const commandNames = [
  "app_info",
  "app_quit",
  "app_open_website",
  "reveal_path",
  "library_stats",
  "assets_query",
  "settings_get",
  "settings_patch",
  "settings_reset",
  "settings_reset_all",
  "settings_update",
  "roots_list",
  "roots_add",
  "roots_remove",
  "roots_suggest",
  "roots_discover",
  "roots_discover_cancel",
  "detached_marks_stats",
  "detached_marks_clear",
  "scan_start",
  "scan_cancel",
  "scan_status",
  "edit_get",
  "edit_save",
  "edit_save_many",
  "edit_undo",
  "edit_undo_many",
  "edit_reset",
  "edit_apply",
  "edit_apply_many",
  "thumb_prefetch",
  "assets_browse",
  "assets_ids",
  "assets_map",
  "assets_map_cluster",
  "assets_cameras",
  "assets_details",
  "asset_get",
  "asset_open_external",
  "assets_date_suggestions",
  "assets_set_favorite",
  "assets_set_cull",
  "cull_stats",
  "cull_clear",
  "time_tree",
  "folders_children",
  "home_summary",
  "home_places",
  "library_issues",
  "metadata_apply_dates",
  "metadata_apply_places",
  "metadata_geocode_places",
  "metadata_undo",
  "metadata_undo_waiting",
  "places_refresh",
  "places_english_names",
  "plan_preview",
  "plan_create",
  "plan_confirm",
  "plan_execute",
  "plan_undo",
  "plans_recent",
  "plans_undo_session",
  "plan_cancel",
  "plan_busy",
  "organize_profile",
  "assets_groups",
  "assets_scope_summary",
  "scope_asset_ids",
  "destinations_list",
  "destinations_inspect",
  "destinations_browse",
  "destinations_pin",
  "destinations_unpin",
  "folders_create",
  "folders_rename_preview",
  "folders_rename",
  "folders_rename_undo",
  "trash_preview",
  "trash_assets",
  "trash_undo",
  "dedupe_status",
  "dedupe_analyze",
  "dedupe_cancel",
  "dedupe_groups",
  "dedupe_ignore",
  "dedupe_unignore",
  "dedupe_trash_preview",
  "dedupe_trash",
  "dedupe_trash_undo",
  "dedupe_trash_recent",
  "faces_index_start",
  "faces_cancel",
  "faces_status",
  "faces_stats",
  "faces_reset",
  "faces_assign",
  "faces_for_asset",
  "persons_page",
  "person_create",
  "person_rename",
  "person_delete",
  "person_merge",
  "person_split",
  "person_undo",
  "person_faces_page",
  "person_faces_remove",
  "unassigned_faces_page",
  "theme_index_start",
  "theme_index_cancel",
  "theme_status",
  "theme_counts",
  "theme_clear",
  "semantic_status",
  "assets_search_semantic",
  "diagnostics_record",
  "diagnostics_preview",
  "diagnostics_save",
  "diagnostics_send",
  "diagnostics_history",
  "update_status",
  "update_check",
  "update_download",
  "update_cancel",
  "update_install",
  "update_local_state",
] as const;

export type CommandName = (typeof commandNames)[number];

export type CommandArgs = {
  app_info: Record<string, never>;
  app_quit: Record<string, never>;
  app_open_website: {
    page?: string | null;
    lang?: string | null;
  };
  reveal_path: {
    path: string;
  };
  library_stats: Record<string, never>;
  assets_query: {
    cursor?: Records["GalleryCursor"] | null;
    limit?: number | null;
  };
  settings_get: Record<string, never>;
  settings_patch: {
    patch: Record<string, unknown>;
  };
  settings_reset: {
    keys: string[];
  };
  settings_reset_all: {
    scope?: "app" | "library" | null;
  };
  settings_update: {
    timezoneMode: "auto" | "fixed" | "wall";
    cameraTzOffsetMin?: number | null;
  };
  roots_list: Record<string, never>;
  roots_add: {
    path: string;
  };
  roots_remove: {
    id: number;
  };
  roots_suggest: Record<string, never>;
  roots_discover: Record<string, never>;
  roots_discover_cancel: Record<string, never>;
  detached_marks_stats: Record<string, never>;
  detached_marks_clear: Record<string, never>;
  scan_start: {
    channel: ChannelArg;
    rootIds?: number[] | null;
  };
  scan_cancel: Record<string, never>;
  scan_status: Record<string, never>;
  edit_get: {
    assetId: number;
  };
  edit_save: {
    assetId: number;
    recipe: Records["EditRecipe"];
  };
  edit_save_many: {
    assetIds: number[];
    recipe: Records["EditRecipe"];
  };
  edit_undo: {
    assetId: number;
  };
  edit_undo_many: {
    assetIds: number[];
  };
  edit_reset: {
    assetId: number;
  };
  edit_apply: {
    assetId: number;
    recipe: Records["EditRecipe"];
  };
  edit_apply_many: {
    assetIds: number[];
    recipe: Records["EditRecipe"];
  };
  thumb_prefetch: {
    assetIds: number[];
  };
  assets_browse: {
    request: Records["BrowseRequest"];
  };
  assets_ids: {
    request: Records["BrowseRequest"];
    limit?: number | null;
  };
  assets_map: {
    request: Records["BrowseRequest"];
    precision?: number | null;
    bounds?: [number, number, number, number] | null;
  };
  assets_map_cluster: {
    request: Records["BrowseRequest"];
    precision: number;
    cellLat: number;
    cellLon: number;
    limit?: number | null;
  };
  assets_cameras: Record<string, never>;
  assets_details: {
    assetIds: number[];
  };
  asset_get: {
    assetId: number;
  };
  asset_open_external: {
    assetId: number;
  };
  assets_date_suggestions: {
    assetIds: number[];
  };
  assets_set_favorite: {
    assetIds: number[];
    favorite: boolean;
  };
  assets_set_cull: {
    assetIds: number[];
    state: "unreviewed" | "keep" | "maybe" | "reject";
  };
  cull_stats: {
    scope?: Records["BrowseScope"] | null;
    filters?: Records["BrowseFilters"] | null;
    search?: string | null;
  };
  cull_clear: {
    scope: Records["BrowseScope"];
    filters?: Records["BrowseFilters"] | null;
    search?: string | null;
  };
  time_tree: Record<string, never>;
  folders_children: {
    rootId: number;
    parentPath?: string | null;
  };
  home_summary: Record<string, never>;
  home_places: Record<string, never>;
  library_issues: Record<string, never>;
  metadata_apply_dates: {
    changes: Records["DateChange"][];
  };
  metadata_apply_places: {
    assetIds: number[];
    place: string;
  };
  metadata_geocode_places: {
    assetIds?: number[] | null;
    limit?: number | null;
  };
  metadata_undo: {
    batchId: string;
    confirm?: Records["UndoConfirm"] | null;
  };
  metadata_undo_waiting: Record<string, never>;
  places_refresh: Record<string, never>;
  places_english_names: Record<string, never>;
  plan_preview: {
    request: Records["PlanRequest"];
    filter?: "already" | "conflicts" | "undated" | null;
    search?: string | null;
  };
  plan_create: {
    request: Records["PlanRequest"];
    sessionId?: string | null;
  };
  plan_confirm: {
    planId: number;
  };
  plan_execute: {
    channel: ChannelArg;
    planId: number;
  };
  plan_undo: {
    channel: ChannelArg;
    planId: number;
  };
  plans_recent: {
    limit?: number | null;
  };
  plans_undo_session: {
    channel: ChannelArg;
    sessionId: string;
  };
  plan_cancel: Record<string, never>;
  plan_busy: Record<string, never>;
  organize_profile: {
    scope: Records["AssetScope"];
    destinationRoot?: string | null;
  };
  assets_groups: {
    kind: "day" | "place";
    limit?: number | null;
  };
  assets_scope_summary: {
    scope: Records["AssetScope"];
  };
  scope_asset_ids: {
    scope: Records["AssetScope"];
    limit?: number | null;
  };
  destinations_list: Record<string, never>;
  destinations_inspect: {
    paths: string[];
  };
  destinations_browse: {
    path: string;
    includeEmpty?: boolean | null;
  };
  destinations_pin: {
    path: string;
    label?: string | null;
  };
  destinations_unpin: {
    path: string;
  };
  folders_create: {
    parent: string;
    name: string;
  };
  folders_rename_preview: {
    path: string;
    name: string;
  };
  folders_rename: {
    path: string;
    name: string;
  };
  folders_rename_undo: {
    id: number;
  };
  trash_preview: {
    assetIds: number[];
  };
  trash_assets: {
    assetIds: number[];
  };
  trash_undo: {
    batchId: number;
    channel?: ChannelArg | null;
  };
  dedupe_status: Record<string, never>;
  dedupe_analyze: {
    channel: ChannelArg;
  };
  dedupe_cancel: Record<string, never>;
  dedupe_groups: {
    threshold?: number | null;
  };
  dedupe_ignore: {
    groupKey: string;
  };
  dedupe_unignore: {
    groupKey: string;
  };
  dedupe_trash_preview: {
    assetIds: number[];
  };
  dedupe_trash: {
    assetIds: number[];
  };
  dedupe_trash_undo: {
    batchId: number;
    channel?: ChannelArg | null;
  };
  dedupe_trash_recent: {
    limit?: number | null;
  };
  faces_index_start: {
    channel: ChannelArg;
    force?: boolean | null;
  };
  faces_cancel: Record<string, never>;
  faces_status: Record<string, never>;
  faces_stats: Record<string, never>;
  faces_reset: Record<string, never>;
  faces_assign: {
    personId: number;
    faceIds: number[];
  };
  faces_for_asset: {
    assetId: number;
  };
  persons_page: {
    request: Records["PersonsPageRequest"];
  };
  person_create: {
    name?: string | null;
    faceIds: number[];
  };
  person_rename: {
    personId: number;
    name: string;
  };
  person_delete: {
    personId: number;
  };
  person_merge: {
    targetId: number;
    sourceIds: number[];
  };
  person_split: {
    personId: number;
    faceIds: number[];
    name?: string | null;
  };
  person_undo: {
    journalId: number;
  };
  person_faces_page: {
    personId: number;
    cursor?: number | null;
    limit?: number | null;
  };
  person_faces_remove: {
    personId: number;
    faceIds: number[];
  };
  unassigned_faces_page: {
    cursor?: number | null;
    limit?: number | null;
  };
  theme_index_start: {
    channel: ChannelArg;
    force?: boolean | null;
  };
  theme_index_cancel: Record<string, never>;
  theme_status: Record<string, never>;
  theme_counts: Record<string, never>;
  theme_clear: Record<string, never>;
  semantic_status: Record<string, never>;
  assets_search_semantic: {
    query: string;
    request: Records["SemanticRequest"];
  };
  diagnostics_record: {
    events: Records["DiagnosticEvent"][];
  };
  diagnostics_preview: Record<string, never>;
  diagnostics_save: {
    reportId?: string | null;
    json?: string | null;
    email?: string | null;
    note?: string | null;
  };
  diagnostics_send: {
    reportId: string;
    json: string;
    email?: string | null;
    note?: string | null;
  };
  diagnostics_history: Record<string, never>;
  update_status: Record<string, never>;
  update_check: {
    manual: boolean;
    lang?: string | null;
  };
  update_download: {
    channel: ChannelArg;
  };
  update_cancel: Record<string, never>;
  update_install: Record<string, never>;
  update_local_state: Record<string, never>;
};
