// The browser tests' files, written by ffmpeg: small JPEGs with an Exif block
// of their own (capture time and, when given, a GPS position), runs of test
// pattern frames, and short clips.

import { spawnSync } from "node:child_process";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";

/** Runs ffmpeg quietly with `args`; throws with its message when it fails. */
export function ffmpeg(args) {
  const r = spawnSync("ffmpeg", ["-nostdin", "-v", "error", "-y", ...args], { encoding: "utf8" });
  if (r.status !== 0) throw new Error(`ffmpeg failed: ${r.stderr || r.error}`);
}

/**
 * `count` JPEGs `<prefix>_0001.jpg`… in `folder` (made), each a different frame
 * of the test pattern, written by one ffmpeg run.
 */
export function makePhotos(folder, count, { prefix = "IMG", size = "320x240", quality } = {}) {
  mkdirSync(folder, { recursive: true });
  ffmpeg([
    "-f", "lavfi", "-i", `testsrc2=size=${size}:rate=25`,
    "-frames:v", String(count), ...(quality ? ["-q:v", String(quality)] : []),
    join(folder, `${prefix}_%04d.jpg`),
  ]);
}

/**
 * A camera-like clip at `path`: H.264 (yuv420p) in MP4 (or MOV) with the index
 * up front as phones write them, with an AAC sound track when `audio`.
 */
export function makeClip(path, { seconds = 2, size = "320x240", audio = false, format } = {}) {
  ffmpeg([
    "-f", "lavfi", "-i", `testsrc=size=${size}:rate=25:duration=${seconds}`,
    ...(audio ? ["-f", "lavfi", "-i", `sine=frequency=440:duration=${seconds}`] : []),
    "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p",
    ...(audio ? ["-c:a", "aac", "-b:a", "64k", "-shortest"] : []),
    "-movflags", "+faststart",
    ...(format ? ["-f", format] : []),
    path,
  ]);
}

function tiffBlock({ taken, lat, lon }) {
  // Little-endian TIFF: IFD0 points at the Exif IFD and, with a position, the GPS IFD.
  const gps = lat !== undefined && lon !== undefined;
  const ifd0Count = gps ? 2 : 1;
  const ifd0Size = 2 + ifd0Count * 12 + 4;
  const exifAt = 8 + ifd0Size;
  const exifSize = 2 + 12 + 4;
  const dateAt = exifAt + exifSize;
  const gpsAt = dateAt + 20;
  const gpsSize = 2 + 4 * 12 + 4;
  const ratAt = gpsAt + gpsSize;
  const buf = Buffer.alloc(ratAt + 48);
  buf.write("II", 0, "latin1");
  buf.writeUInt16LE(42, 2);
  buf.writeUInt32LE(8, 4);
  let o = 8;
  const entry = (tag, type, count, value) => {
    buf.writeUInt16LE(tag, o);
    buf.writeUInt16LE(type, o + 2);
    buf.writeUInt32LE(count, o + 4);
    if (typeof value === "string") buf.write(value, o + 8, "latin1");
    else buf.writeUInt32LE(value, o + 8);
    o += 12;
  };
  buf.writeUInt16LE(ifd0Count, o);
  o += 2;
  entry(0x8769, 4, 1, exifAt);
  if (gps) entry(0x8825, 4, 1, gpsAt);
  buf.writeUInt32LE(0, o);
  o = exifAt;
  buf.writeUInt16LE(1, o);
  o += 2;
  entry(0x9003, 2, 20, dateAt);
  buf.writeUInt32LE(0, o);
  buf.write(`${taken}\0`, dateAt, "latin1");
  if (gps) {
    o = gpsAt;
    buf.writeUInt16LE(4, o);
    o += 2;
    entry(0x0001, 2, 2, lat >= 0 ? "N\0" : "S\0");
    entry(0x0002, 5, 3, ratAt);
    entry(0x0003, 2, 2, lon >= 0 ? "E\0" : "W\0");
    entry(0x0004, 5, 3, ratAt + 24);
    buf.writeUInt32LE(0, o);
    const dms = (v, at) => {
      const a = Math.abs(v);
      const d = Math.floor(a);
      const m = Math.floor((a - d) * 60);
      const s = Math.round(((a - d) * 60 - m) * 60 * 100);
      [d, 1, m, 1, s, 100].forEach((n, i) => buf.writeUInt32LE(n, at + i * 4));
    };
    dms(lat, ratAt);
    dms(lon, ratAt + 24);
  }
  return buf;
}

// Three located photos far apart (Beijing, Paris, Sydney) and one without a
// position, taken in three years.
export const PLACES_AND_NOWHERE = [
  { name: "beijing.jpg", taken: "2021:05:01 10:00:00", lat: 39.9042, lon: 116.4074 },
  { name: "paris.jpg", taken: "2022:06:02 11:00:00", lat: 48.8566, lon: 2.3522 },
  { name: "sydney.jpg", taken: "2023:07:03 12:00:00", lat: -33.8688, lon: 151.2093 },
  { name: "nowhere.jpg", taken: "2023:08:04 13:00:00" },
];

/** A JPEG of `size` (WxH) at `path`; `taken` is "YYYY:MM:DD HH:MM:SS". */
export function makePhoto(path, { size = "320x240", taken, lat, lon, seed = 0 }) {
  ffmpeg([
    "-f", "lavfi", "-i", `testsrc2=size=${size}:rate=25`,
    "-vf", `select=eq(n\\,${seed})`,
    "-frames:v", "1", "-q:v", "5", path,
  ]);
  addExif(path, { taken, lat, lon });
}

/** Puts an Exif block with `taken` (and, when given, a position) into the JPEG at `path`, which has none. */
export function addExif(path, { taken, lat, lon }) {
  const jpeg = readFileSync(path);
  const tiff = tiffBlock({ taken, lat, lon });
  const header = Buffer.from("Exif\0\0", "latin1");
  const length = Buffer.alloc(2);
  length.writeUInt16BE(2 + header.length + tiff.length);
  const app1 = Buffer.concat([Buffer.from([0xff, 0xe1]), length, header, tiff]);
  writeFileSync(path, Buffer.concat([jpeg.subarray(0, 2), app1, jpeg.subarray(2)]));
}
