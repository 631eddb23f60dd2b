import { describe, expect, it } from "vitest";
import {
  apertureText,
  biasText,
  colorSpaceKey,
  dateFieldText,
  dimensionsText,
  exposureProgramKey,
  flashKey,
  focalText,
  formatLabel,
  lensText,
  meteringKey,
  parseDateField,
  relativeAge,
  shutterText,
  utcOffsetText,
  whiteBalanceKey,
} from "./values";

const utc = (...p: [number, number, number, number?, number?]) => Date.UTC(p[0], p[1] - 1, p[2], p[3] ?? 0, p[4] ?? 0) / 1000;

describe("date field", () => {
  it.each([
    ["2020-01-02T03:04", utc(2020, 1, 2, 3, 4)],
    [" 2020-01-02 03:04 ", utc(2020, 1, 2, 3, 4)],
    ["2024-02-29", utc(2024, 2, 29)],
    ["1999-12-31T23:59", utc(1999, 12, 31, 23, 59)],
  ])("reads %s", (text, value) => {
    expect(parseDateField(text)).toBe(value);
  });

  // Each of these would otherwise roll into another date and be written into the file.
  it.each(["2020-13-01", "2020-00-10", "2021-02-29", "2021-02-31T10:00", "2021-04-31", "2020-01-01T25:00", "2020-01-01T10:60", "2020-1-2", "2020-01-02T3:04", "", "yesterday"])(
    "refuses %j",
    (text) => {
      expect(parseDateField(text)).toBeNull();
    },
  );

  it("writes wall-clock seconds back as the field's text", () => {
    expect(dateFieldText(utc(2020, 1, 2, 3, 4))).toBe("2020-01-02T03:04");
    expect(dateFieldText(null)).toBe("");
  });
});

describe("inspector values", () => {
  it.each([
    [6000, 4000, "6000 × 4000 · 3:2 · 24.0 MP"],
    [4000, 3001, "4000 × 3001 · 1.33:1 · 12.0 MP"],
    [1920, 1080, "1920 × 1080 · 16:9 · 2.1 MP"],
    [0, 1080, null],
  ])("dimensions %s × %s", (w, h, text) => {
    expect(dimensionsText(w, h)).toBe(text);
  });

  it.each([
    [0.004, "1/250 s"],
    [1.5, "1.5 s"],
    [2, "2 s"],
    [0, null],
    [-1, null],
  ])("shutter %s", (t, text) => {
    expect(shutterText(t)).toBe(text);
  });

  it.each([
    [-0.33, "-0.3 EV"],
    [0.04, "0 EV"],
    [0.7, "+0.7 EV"],
  ])("bias %s", (ev, text) => {
    expect(biasText(ev)).toBe(text);
  });

  it.each([
    [16, "inspector.flash.notFired"],
    [24, "inspector.flash.notFired"],
    [1, "inspector.flash.fired"],
    [32, "inspector.flash.noFunction"],
  ])("flash %s", (code, key) => {
    expect(flashKey(code)).toBe(key);
  });

  it.each([
    ["a.JPG", null, "JPEG"],
    ["b.heic", null, "HEIF"],
    ["c.cr3", null, "CR3"],
    ["d.mov", null, "MOV"],
    ["noext", "image/png", "PNG"],
    ["noext", null, ""],
  ])("format of %s", (name, mime, label) => {
    expect(formatLabel(name, mime)).toBe(label);
  });
});

describe("exposure values", () => {
  it.each([
    [focalText, 24, "24 mm"],
    [focalText, 4.25, "4.3 mm"],
    [focalText, 0, null],
    [focalText, -5, null],
    [focalText, Number.NaN, null],
    [focalText, null, null],
    [apertureText, 2.8, "f/2.8"],
    [apertureText, 8, "f/8"],
    [apertureText, 1.04, "f/1"],
    [apertureText, 0, null],
    [apertureText, Number.POSITIVE_INFINITY, null],
  ])("%o(%s)", (fn, value, text) => {
    expect((fn as (v: number | null) => string | null)(value)).toBe(text);
  });

  // Codes a camera may write that the tables do not know hide the row.
  it.each([
    [exposureProgramKey, 0, "inspector.exposureProgram.undefined"],
    [exposureProgramKey, 3, "inspector.exposureProgram.aperture"],
    [exposureProgramKey, 8, "inspector.exposureProgram.landscape"],
    [exposureProgramKey, 9, null],
    [exposureProgramKey, -1, null],
    [meteringKey, 0, "inspector.metering.unknown"],
    [meteringKey, 5, "inspector.metering.pattern"],
    [meteringKey, 6, "inspector.metering.partial"],
    [meteringKey, 7, null],
    [meteringKey, 255, "inspector.metering.other"],
    [whiteBalanceKey, 0, "inspector.whiteBalance.auto"],
    [whiteBalanceKey, 1, "inspector.whiteBalance.manual"],
    [whiteBalanceKey, 2, null],
    [colorSpaceKey, 1, "inspector.colorSpace.srgb"],
    [colorSpaceKey, 2, "inspector.colorSpace.adobeRgb"],
    [colorSpaceKey, 65535, "inspector.colorSpace.uncalibrated"],
    [colorSpaceKey, 0, null],
    [colorSpaceKey, null, null],
  ])("%o(%s)", (fn, code, key) => {
    expect((fn as (v: number | null) => string | null)(code)).toBe(key);
  });
});

describe("time and lens values", () => {
  it.each([
    [540, "UTC+09:00"],
    [0, "UTC+00:00"],
    [-210, "UTC-03:30"],
    [345, "UTC+05:45"],
  ])("offset %s", (minutes, text) => {
    expect(utcOffsetText(minutes)).toBe(text);
  });

  it.each([
    [-5, { key: "inspector.justNow" }],
    [59, { key: "inspector.justNow" }],
    [60, { key: "inspector.minutesAgo", count: 1 }],
    [3599, { key: "inspector.minutesAgo", count: 59 }],
    [3600, { key: "inspector.hoursAgo", count: 1 }],
    [86399, { key: "inspector.hoursAgo", count: 23 }],
    [86400 * 29.9, { key: "inspector.daysAgo", count: 29 }],
    [86400 * 30, null],
  ])("age %s s", (age, expected) => {
    expect(relativeAge(age)).toEqual(expected);
  });

  it.each([
    ["Canon", "Canon EF 50mm f/1.8", "Canon EF 50mm f/1.8"],
    ["SONY", "Sony FE 24-70mm", "Sony FE 24-70mm"],
    ["Sigma", "24mm F1.4 DG", "Sigma 24mm F1.4 DG"],
    [null, "XF23mm", "XF23mm"],
    ["Leica", null, "Leica"],
    [" ", "", null],
  ])("lens %s / %s", (make, model, text) => {
    expect(lensText(make, model)).toBe(text);
  });
});
