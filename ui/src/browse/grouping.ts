// Grouping of browse rows. Rows arrive sorted so that equal keys are adjacent;
// a run of equal keys is headed by its first row.

import { dateTimeFormat, translate } from "../i18n";
import { placeName } from "../library/placeNames";

export type GroupBy =
  | "none"
  | "folder"
  | "kind"
  | "day"
  | "month"
  | "year"
  | "place"
  | "camera"
  | "favorite"
  | "cull";

/** The fields of an asset row that grouping reads. */
export type GroupedRow = {
  id: number;
  path: string;
  kind: string;
  capturedAtLocal?: number | null;
  place?: string | null;
  camera?: string | null;
  favorite?: boolean;
  cullState?: string;
};

// Lower-cases A–Z only, as the back end's sort does; other letters stay.
const foldAscii = (s: string) => s.replace(/[A-Z]/g, (c) => c.toLowerCase());
// Sorts after every real value.
const NO_VALUE = "\u{10FFFF}";

const KIND_ORDER: Record<string, string> = { image: "0", video: "1", live_pair: "2" };
const CULL_ORDER: Record<string, string> = { keep: "0", maybe: "1", reject: "2", unreviewed: "3" };

function captureDate(row: GroupedRow): Date | null {
  const t = row.capturedAtLocal;
  if (t === null || t === undefined || !Number.isFinite(t) || t < 0) return null;
  return new Date(t * 1000);
}

const pad = (n: number, width: number) => String(n).padStart(width, "0");

function folderOf(path: string): string {
  const cut = path.lastIndexOf("/");
  return cut < 0 ? "" : path.slice(0, cut);
}

export function groupKey(row: GroupedRow, group: GroupBy): string {
  switch (group) {
    case "none":
      return "";
    case "folder":
      return foldAscii(folderOf(row.path));
    case "kind":
      return KIND_ORDER[row.kind] ?? "3";
    case "year": {
      const d = captureDate(row);
      return d ? pad(d.getUTCFullYear(), 4) : "0000";
    }
    case "month": {
      const d = captureDate(row);
      return d ? `${pad(d.getUTCFullYear(), 4)}-${pad(d.getUTCMonth() + 1, 2)}` : "0000-00";
    }
    case "day": {
      const d = captureDate(row);
      return d
        ? `${pad(d.getUTCFullYear(), 4)}-${pad(d.getUTCMonth() + 1, 2)}-${pad(d.getUTCDate(), 2)}`
        : "0000-00-00";
    }
    case "place":
      return row.place ? foldAscii(row.place) : NO_VALUE;
    case "camera":
      return row.camera ? foldAscii(row.camera) : NO_VALUE;
    case "favorite":
      return row.favorite ? "0" : "1";
    case "cull":
      return CULL_ORDER[row.cullState ?? "unreviewed"] ?? "3";
  }
}

const heading = (label: string, count: number) => translate("browser.group.heading", { label, count });

/** The heading of a run headed by `row` with `count` rows; null without grouping. */
export function groupHeading(group: GroupBy, row: GroupedRow, count: number): string | null {
  switch (group) {
    case "none":
      return null;
    case "folder": {
      const folder = folderOf(row.path).replace(/\/+$/, "");
      const name = folder.slice(folder.lastIndexOf("/") + 1);
      return heading(name || "/", count);
    }
    case "kind":
      return heading(translate(`browser.group.kind.${row.kind}`), count);
    case "year": {
      const d = captureDate(row);
      if (!d) return heading(translate("browser.group.unknownDate"), count);
      return heading(dateTimeFormat({ year: "numeric", timeZone: "UTC" }).format(d), count);
    }
    case "month": {
      const d = captureDate(row);
      if (!d) return heading(translate("browser.group.unknownDate"), count);
      return heading(dateTimeFormat({ year: "numeric", month: "long", timeZone: "UTC" }).format(d), count);
    }
    case "day": {
      const d = captureDate(row);
      if (!d) return translate("browser.group.unknownDateHeading", { count });
      const date = dateTimeFormat({
        weekday: "short",
        day: "numeric",
        month: "long",
        year: "numeric",
        timeZone: "UTC",
      }).format(d);
      return translate("browser.group.dayHeading", { date, count });
    }
    case "place":
      return heading(row.place ? placeName(row.place) : translate("browser.group.unknownPlace"), count);
    case "camera":
      return heading(row.camera || translate("browser.group.unknownCamera"), count);
    case "favorite":
      return translate(row.favorite ? "browser.group.favorited" : "browser.group.notFavorited");
    case "cull":
      return translate(`cull.${row.cullState ?? "unreviewed"}`);
  }
}

export type GroupRun<R> = { key: string; start: number; rows: R[] };

export function groupRuns<R extends GroupedRow>(rows: R[], group: GroupBy): GroupRun<R>[] {
  const runs: GroupRun<R>[] = [];
  rows.forEach((row, index) => {
    const key = groupKey(row, group);
    const last = runs[runs.length - 1];
    if (last && last.key === key) last.rows.push(row);
    else runs.push({ key, start: index, rows: [row] });
  });
  return runs;
}
