// Formatting shared by the browse views. A capture time is a wall-clock reading
// without zone, carried as seconds as if it were UTC: it is always formatted
// at UTC, so the user sees what the camera's clock said whatever this
// machine's zone.

import { dateTimeFormat, translate } from "../i18n";
import type { TimeTreeRow } from "../ipc/browse";

export type { TimeTreeRow };

const UNITS = ["B", "KB", "MB", "GB", "TB"];

export function formatBytes(bytes: number): string {
  let value = Math.abs(bytes);
  let unit = 0;
  while (value >= 1024 && unit < UNITS.length - 1) {
    value /= 1024;
    unit++;
  }
  const sign = bytes < 0 ? "-" : "";
  if (unit === 0) return `${sign}${Math.round(value)} B`;
  return `${sign}${value.toFixed(1)} ${UNITS[unit]}`;
}

const two = (n: number) => String(n).padStart(2, "0");

export function formatDuration(ms: number | null | undefined): string {
  if (ms === null || ms === undefined || !Number.isFinite(ms) || ms < 0) return "--:--";
  const total = Math.round(ms / 1000);
  const hours = Math.floor(total / 3600);
  const minutes = Math.floor((total % 3600) / 60);
  const seconds = total % 60;
  if (hours > 0) return `${hours}:${two(minutes)}:${two(seconds)}`;
  return `${minutes}:${two(seconds)}`;
}

export function formatDimensions(width?: number | null, height?: number | null): string {
  return width && height ? `${width}×${height}` : "";
}

const wall = (seconds: number) => new Date(seconds * 1000);

export function formatCaptureDate(seconds: number): string {
  return dateTimeFormat({ year: "numeric", month: "2-digit", day: "2-digit", timeZone: "UTC" }).format(
    wall(seconds),
  );
}

export function formatCaptureTime(seconds: number): string {
  return dateTimeFormat({ hour: "2-digit", minute: "2-digit", hourCycle: "h23", timeZone: "UTC" }).format(
    wall(seconds),
  );
}

export function formatCaptureDateTime(seconds: number): string {
  return `${formatCaptureDate(seconds)} ${formatCaptureTime(seconds)}`;
}

// Calendar boundaries on the wall clock, as UTC midnights.
export const startOfYear = (year: number) => Date.UTC(year, 0, 1) / 1000;
export const startOfMonth = (year: number, month: number) => Date.UTC(year, month - 1, 1) / 1000;
export const startOfNextMonth = (year: number, month: number) => Date.UTC(year, month, 1) / 1000;
export const startOfNextYear = (year: number) => Date.UTC(year + 1, 0, 1) / 1000;

const DATE_INPUT = /^(\d{4})-(\d{2})-(\d{2})(?:[ T](\d{2}):(\d{2}))?$/;

/** "2024-03-15" or "2024-03-15 08:30" (or with T) as wall-clock seconds;
 * null for anything else, a day that does not exist included. */
export function parseDateInput(text: string): number | null {
  const m = DATE_INPUT.exec(text.trim());
  if (!m) return null;
  const [year, month, day] = [Number(m[1]), Number(m[2]), Number(m[3])];
  const [hour, minute] = m[4] === undefined ? [0, 0] : [Number(m[4]), Number(m[5])];
  if (month < 1 || month > 12 || day < 1 || hour > 23 || minute > 59) return null;
  const ms = Date.UTC(year, month - 1, day, hour, minute);
  if (new Date(ms).getUTCDate() !== day) return null;
  return ms / 1000;
}

/** The value of a date-and-time input for wall-clock seconds. */
export function toDateTimeInput(seconds: number): string {
  const d = wall(seconds);
  return (
    `${String(d.getUTCFullYear()).padStart(4, "0")}-${two(d.getUTCMonth() + 1)}-${two(d.getUTCDate())}` +
    `T${two(d.getUTCHours())}:${two(d.getUTCMinutes())}`
  );
}

export function isReliableDateSource(source: string | null | undefined): boolean {
  return source === "exif_original" || source === "user_override";
}

export function dateSourceLabel(source: string): string {
  return translate(`dateSource.${source}`);
}

/** The label of where a date comes from, as the inspector shows it: a video's
 * own metadata date reads as such rather than as an EXIF time. */
export function dateSourceLabelOf(row: { kind?: string | null; dateSource?: string | null }): string {
  const source = row.dateSource ?? "file_modified";
  return row.kind === "video" && source === "exif_original" ? translate("dateSource.video_metadata") : dateSourceLabel(source);
}

/** Why the library doubts a row's capture date, in the inspector's words, or
 * null when it does not (or there is no date): a date from a weak source says
 * where it comes from; a video dated by its own metadata whose time zone was
 * taken from this computer's says that. The same rule decides which rows the
 * doubtful-date list holds. */
export function doubtfulDateReason(
  row: {
    capturedAtLocal?: number | null;
    dateSource?: string | null;
    kind?: string | null;
    tzSource?: string | null;
  },
  { brief = false }: { brief?: boolean } = {},
): string | null {
  if (row.capturedAtLocal === null || row.capturedAtLocal === undefined) return null;
  if (!isReliableDateSource(row.dateSource)) return dateSourceLabelOf(row);
  // Under a date in a narrow column, the same in fewer words.
  if (row.kind === "video" && row.tzSource === "system") return translate(brief ? "browser.zoneAssumed" : "inspector.tz.system");
  return null;
}

/** A capture time as shown: one the library does not trust says where it comes
 * from, so that a file's own time never passes for the moment the photo was
 * taken; `browser.dateUnknown` without one. */
export function captureDateText(seconds: number | null | undefined, source: string | null | undefined): string {
  if (seconds === null || seconds === undefined) return translate("browser.dateUnknown");
  const text = formatCaptureDateTime(seconds);
  if (isReliableDateSource(source)) return text;
  return translate("browser.dateWithSource", { date: text, source: dateSourceLabel(source ?? "file_modified") });
}

export function personLabel(person: { id: number; name?: string | null } | null | undefined): string {
  if (!person) return translate("people.unassigned");
  return person.name ? person.name : translate("people.unnamed", { id: person.id });
}

export function lastSegment(path: string): string {
  const trimmed = path.replace(/\/+$/, "");
  return trimmed.slice(trimmed.lastIndexOf("/") + 1);
}

/** The parts of a folder below its root, each with the path up to it. */
export function folderSegments(rootPath: string, path: string): { name: string; path: string }[] {
  const root = rootPath.replace(/\/+$/, "");
  if (path.replace(/\/+$/, "") === root || !path.startsWith(`${root}/`)) return [];
  const out: { name: string; path: string }[] = [];
  let at = root;
  for (const part of path.slice(root.length + 1).split("/")) {
    if (!part) continue;
    at = `${at}/${part}`;
    out.push({ name: part, path: at });
  }
  return out;
}

export type YearNode = { year: number; count: number; months: { month: number; count: number }[] };

/** The sidebar's years, newest first, each with its months in the given order. */
export function yearTree(rows: TimeTreeRow[]): YearNode[] {
  const years = new Map<number, YearNode>();
  for (const row of rows) {
    let node = years.get(row.year);
    if (!node) years.set(row.year, (node = { year: row.year, count: 0, months: [] }));
    node.count += row.count;
    node.months.push({ month: row.month, count: row.count });
  }
  return [...years.values()].sort((a, b) => b.year - a.year);
}
