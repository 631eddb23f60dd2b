// Every organize action of the page ends in one plan request. These builders
// read an in-memory recipe and answer a request or null; they never call the
// back end, so a recipe that cannot make a request simply shows no preview.
import type { AssetScope, FolderSegment, PlanRequest, PlanTarget, WorkbenchSource } from "./types";

export type StructurePreset = {
  id: "year_month_day" | "year_month" | "year" | "date_compact" | "flat";
  labelKey: string;
  hintKey: string;
  /** Literal text, or a dictionary key when `exampleIsKey`. */
  example: string;
  exampleIsKey?: boolean;
  segments: readonly FolderSegment[];
};

export const structurePresets: readonly StructurePreset[] = [
  {
    id: "year_month_day",
    labelKey: "organize.structure.yearMonthDay",
    hintKey: "organize.structure.yearMonthDayHint",
    example: "2024/03/15/",
    segments: ["year", "month", "day"],
  },
  {
    id: "year_month",
    labelKey: "organize.structure.yearMonth",
    hintKey: "organize.structure.yearMonthHint",
    example: "2024/03/",
    segments: ["year", "month"],
  },
  {
    id: "year",
    labelKey: "organize.structure.year",
    hintKey: "organize.structure.yearHint",
    example: "2024/",
    segments: ["year"],
  },
  {
    id: "date_compact",
    labelKey: "organize.structure.dateCompact",
    hintKey: "organize.structure.dateCompactHint",
    example: "2024-03-15/",
    segments: ["date_compact"],
  },
  {
    id: "flat",
    labelKey: "organize.structure.flat",
    hintKey: "organize.structure.flatHint",
    example: "organize.structure.flatExample",
    exampleIsKey: true,
    segments: [],
  },
];

export const DEFAULT_PRESET_ID = "year_month_day";
export const defaultRenameTemplate = "{date:yyyy-MM-dd}_{time:HHmmss}";

export function presetById(id: string | null | undefined): StructurePreset {
  return structurePresets.find((p) => p.id === id) ?? structurePresets[0];
}

export const presetHasFolders = (preset: StructurePreset) => preset.segments.length > 0;

/** Dated share of a profile in whole percent; 0 without a profile or photos. */
export function dateCoverage(profile: { total: number; dated: number } | null | undefined): number {
  if (!profile || !(profile.total > 0)) return 0;
  return Math.round((profile.dated / profile.total) * 100);
}

/** Unique, positive, finite ids in the order given (first occurrence kept). */
export function normalizeIds(ids: Iterable<unknown>): number[] {
  const seen = new Set<number>();
  const out: number[] = [];
  for (const raw of ids) {
    if (typeof raw !== "number" || !Number.isFinite(raw) || raw <= 0 || seen.has(raw)) continue;
    seen.add(raw);
    out.push(raw);
  }
  return out;
}

/** Where a source's files stay when organized in place. */
export function sourceDestination(source: WorkbenchSource): string | null {
  return source.kind === "subtree" ? source.path : source.defaultDestination;
}

export function sourcePlanScope(source: WorkbenchSource): AssetScope {
  if (source.kind === "subtree") return { kind: "subtree", path: source.path ?? "", includeChildren: source.includeChildren };
  return { kind: "assets", ids: normalizeIds(source.assetIds ?? []) };
}

/** Date or time placeholders, once the escaped braces are taken out. */
export function templateUsesDate(template: string): boolean {
  const bare = template.replace(/\{\{|\}\}/g, "");
  return /\{(date|time)(:[^}]*)?\}/i.test(bare);
}

export type IdsBySource = ReadonlyMap<string, readonly number[]> | Record<string, readonly number[]>;

function idLists(idsBySource: IdsBySource): (readonly number[])[] {
  return idsBySource instanceof Map ? [...idsBySource.values()] : Object.values(idsBySource);
}

function idsOf(idsBySource: IdsBySource, sourceId: string): readonly number[] | undefined {
  return idsBySource instanceof Map
    ? idsBySource.get(sourceId)
    : Object.prototype.hasOwnProperty.call(idsBySource, sourceId)
      ? (idsBySource as Record<string, readonly number[]>)[sourceId]
      : undefined;
}

export type RulesRecipe = {
  sources: readonly WorkbenchSource[];
  idsBySource: IdsBySource;
  kind: "move" | "copy";
  presetId: string;
  destinationMode: "custom" | "inPlace";
  customDestination: string | null;
  template: string | null;
  unknownDate: "folder" | "stay";
};

/** The request of the rules (by date) mode, or null. */
export function buildPlanRequest(recipe: RulesRecipe): PlanRequest | null {
  const { sources, idsBySource, destinationMode, customDestination } = recipe;
  const segments = [...presetById(recipe.presetId).segments];
  const base = {
    kind: recipe.kind,
    grouping: "none" as const,
    structure: { segments },
    unknownDate: recipe.unknownDate,
    renameOverrides: null,
  };
  if (sources.length === 0) return null;
  if (sources.length === 1) {
    const source = sources[0];
    const destination = destinationMode === "custom" ? customDestination : sourceDestination(source);
    if (!destination) return null;
    return {
      ...base,
      scope: sourcePlanScope(source),
      template: recipe.template,
      destinationRoot: destination,
      targets: null,
    };
  }
  if (destinationMode === "custom") {
    if (!customDestination) return null;
    const ids = normalizeIds(idLists(idsBySource).flat());
    if (ids.length === 0) return null;
    return {
      ...base,
      scope: null,
      template: recipe.template,
      destinationRoot: null,
      targets: [{ destinationRoot: customDestination, assetIds: ids }],
    };
  }
  const byDestination = new Map<string, number[]>();
  for (const source of sources) {
    const destination = sourceDestination(source);
    const ids = idsOf(idsBySource, source.id);
    if (!destination || !ids || ids.length === 0) return null;
    const list = byDestination.get(destination);
    if (list) list.push(...ids);
    else byDestination.set(destination, [...ids]);
  }
  const targets: PlanTarget[] = [];
  for (const [destinationRoot, ids] of byDestination) {
    const assetIds = normalizeIds(ids);
    if (assetIds.length > 0) targets.push({ destinationRoot, assetIds });
  }
  if (targets.length === 0) return null;
  // Files keep their names when each source stays where it is.
  return { ...base, scope: null, template: null, destinationRoot: null, targets };
}

/** The request of the rename mode, or null. */
export function buildRenameRequest(
  sources: readonly WorkbenchSource[],
  idsBySource: IdsBySource,
  template: string,
  skipUndated: boolean,
): PlanRequest | null {
  const trimmed = template.trim();
  if (sources.length === 0 || trimmed === "") return null;
  let scope: AssetScope;
  if (sources.length === 1) scope = sourcePlanScope(sources[0]);
  else {
    const ids = normalizeIds(idLists(idsBySource).flat());
    if (ids.length === 0) return null;
    scope = { kind: "assets", ids };
  }
  return {
    kind: "rename",
    scope,
    template: trimmed,
    destinationRoot: null,
    grouping: "none",
    structure: { segments: [] },
    unknownDate: null,
    skipUndated: skipUndated && templateUsesDate(trimmed),
    renameOverrides: null,
    targets: null,
  };
}

/** The freeform board's move of photos straight into one folder. */
export function buildMoveRequest(ids: Iterable<unknown>, destination: string): PlanRequest {
  return {
    kind: "move",
    scope: { kind: "assets", ids: normalizeIds(ids) },
    template: null,
    destinationRoot: destination,
    grouping: "none",
    structure: { segments: [] },
    unknownDate: "folder",
    renameOverrides: null,
    targets: null,
  };
}

/** The rename-file dialog's request for one photo under a new name. */
export function buildFileRenameRequest(assetId: number, filename: string): PlanRequest {
  return {
    kind: "rename",
    scope: { kind: "assets", ids: [assetId] },
    template: null,
    destinationRoot: null,
    grouping: "none",
    renameOverrides: [{ assetId, filename }],
  };
}

/** A file name split at its last dot; a leading-only dot belongs to the base. */
export function splitFileName(name: string): { base: string; extension: string } {
  const dot = name.lastIndexOf(".");
  if (dot <= 0) return { base: name, extension: "" };
  return { base: name.slice(0, dot), extension: name.slice(dot) };
}
