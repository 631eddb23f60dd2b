// How the inspector writes values: sizes, exposure, formats, and the text form
// of a capture time in the date field.

const FORMATS: Record<string, string> = { jpg: "JPEG", jpeg: "JPEG", jpe: "JPEG", heic: "HEIF", heif: "HEIF" };

export function formatLabel(filename: string, mime?: string | null): string {
  const m = /\.([A-Za-z0-9]{1,5})$/.exec(filename);
  if (m) {
    const ext = m[1].toLowerCase();
    return FORMATS[ext] ?? ext.toUpperCase();
  }
  if (mime && mime.includes("/")) return mime.slice(mime.lastIndexOf("/") + 1).toUpperCase();
  return "";
}

const pad = (n: number, w = 2) => String(n).padStart(w, "0");

const gcd = (a: number, b: number): number => (b === 0 ? a : gcd(b, a % b));

/** "6000 × 4000 · 3:2 · 24.0 MP"; null without both sides. */
export function dimensionsText(width?: number | null, height?: number | null): string | null {
  if (!width || !height) return null;
  const w = Math.round(width);
  const h = Math.round(height);
  const g = gcd(w, h) || 1;
  const ratio = w / g <= 40 && h / g <= 40 ? `${w / g}:${h / g}` : `${(width / height).toFixed(2)}:1`;
  return `${width} × ${height} · ${ratio} · ${((width * height) / 1_000_000).toFixed(1)} MP`;
}

/** One decimal, a trailing ".0" dropped. */
export const oneDecimal = (v: number) => String(Math.round(v * 10) / 10);

export function shutterText(seconds: number | null | undefined): string | null {
  if (seconds === null || seconds === undefined || !Number.isFinite(seconds) || seconds <= 0) return null;
  return seconds < 1 ? `1/${Math.round(1 / seconds)} s` : `${oneDecimal(seconds)} s`;
}

export function biasText(ev: number | null | undefined): string | null {
  if (ev === null || ev === undefined || !Number.isFinite(ev)) return null;
  const r = Math.round(ev * 10) / 10;
  if (r === 0) return "0 EV";
  return `${r > 0 ? "+" : ""}${r} EV`;
}

/** A positive finite length, aperture or time; anything else is not shown. */
const positive = (v: number | null | undefined): v is number => typeof v === "number" && Number.isFinite(v) && v > 0;

export const focalText = (mm: number | null | undefined) => (positive(mm) ? `${oneDecimal(mm)} mm` : null);
export const apertureText = (f: number | null | undefined) => (positive(f) ? `f/${oneDecimal(f)}` : null);

const PROGRAMS = ["undefined", "manual", "program", "aperture", "shutter", "creative", "action", "portrait", "landscape"];
const METERING: Record<number, string> = {
  0: "unknown",
  1: "average",
  2: "centerWeighted",
  3: "spot",
  4: "multiSpot",
  5: "pattern",
  6: "partial",
  255: "other",
};
const WHITE_BALANCE = ["auto", "manual"];
const COLOR_SPACES: Record<number, string> = { 1: "srgb", 2: "adobeRgb", 65535: "uncalibrated" };

// A code the camera wrote that none of the tables knows hides its row.
const known = (table: Record<number, string> | string[], code: number | null | undefined) =>
  typeof code === "number" && Object.prototype.hasOwnProperty.call(table, code) ? (table as Record<number, string>)[code] : null;

export function exposureProgramKey(code: number | null | undefined): string | null {
  const name = known(PROGRAMS, code);
  return name && `inspector.exposureProgram.${name}`;
}
export function meteringKey(code: number | null | undefined): string | null {
  const name = known(METERING, code);
  return name && `inspector.metering.${name}`;
}
export function whiteBalanceKey(code: number | null | undefined): string | null {
  const name = known(WHITE_BALANCE, code);
  return name && `inspector.whiteBalance.${name}`;
}
export function colorSpaceKey(code: number | null | undefined): string | null {
  const name = known(COLOR_SPACES, code);
  return name && `inspector.colorSpace.${name}`;
}

/** "UTC+09:00" for an offset in minutes east of UTC. */
export function utcOffsetText(minutes: number): string {
  const sign = minutes < 0 ? "-" : "+";
  const a = Math.abs(Math.round(minutes));
  return `UTC${sign}${pad(Math.floor(a / 60))}:${pad(a % 60)}`;
}

/** The key and count of an age in seconds; null once it is 30 days or older. */
export function relativeAge(ageSeconds: number): { key: string; count?: number } | null {
  if (ageSeconds < 60) return { key: "inspector.justNow" };
  if (ageSeconds < 3600) return { key: "inspector.minutesAgo", count: Math.floor(ageSeconds / 60) };
  if (ageSeconds < 86400) return { key: "inspector.hoursAgo", count: Math.floor(ageSeconds / 3600) };
  if (ageSeconds < 30 * 86400) return { key: "inspector.daysAgo", count: Math.floor(ageSeconds / 86400) };
  return null;
}

/** The lens as one name: the model alone when it already names the maker. */
export function lensText(make?: string | null, model?: string | null): string | null {
  const mk = make?.trim() ?? "";
  const md = model?.trim() ?? "";
  if (!mk && !md) return null;
  if (!mk) return md;
  if (!md) return mk;
  return md.toLowerCase().includes(mk.toLowerCase()) ? md : `${mk} ${md}`;
}

export function flashKey(flash: number): string {
  if (flash & 0x20) return "inspector.flash.noFunction";
  if (flash & 0x01) return "inspector.flash.fired";
  return "inspector.flash.notFired";
}


/** Wall-clock seconds as the date field's text ("YYYY-MM-DDTHH:MM"). */
export function dateFieldText(seconds: number | null | undefined): string {
  if (seconds === null || seconds === undefined || !Number.isFinite(seconds)) return "";
  const d = new Date(seconds * 1000);
  return `${pad(d.getUTCFullYear(), 4)}-${pad(d.getUTCMonth() + 1)}-${pad(d.getUTCDate())}T${pad(d.getUTCHours())}:${pad(
    d.getUTCMinutes(),
  )}`;
}

/** The date field's text as wall-clock seconds, or null when it is not a real
 * date: a month, day, hour or minute out of range is refused rather than
 * rolled into another date, since the value is written into the file. */
export function parseDateField(text: string): number | null {
  const m = /^(\d{4})-(\d{2})-(\d{2})(?: (\d{2}):(\d{2}))?$/.exec(text.trim().replace("T", " "));
  if (!m) return null;
  const [year, month, day] = [Number(m[1]), Number(m[2]), Number(m[3])];
  const hours = m[4] === undefined ? 0 : Number(m[4]);
  const minutes = m[5] === undefined ? 0 : Number(m[5]);
  if (month < 1 || month > 12 || day < 1 || hours > 23 || minutes > 59) return null;
  const last = new Date(0);
  last.setUTCFullYear(year, month, 0);
  if (day > last.getUTCDate()) return null;
  const d = new Date(0);
  d.setUTCFullYear(year, month - 1, day);
  d.setUTCHours(hours, minutes, 0, 0);
  return d.getTime() / 1000;
}
