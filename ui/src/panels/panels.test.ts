import { describe, expect, it } from "vitest";
import {
  avatarStrip,
  inspectorDrag,
  inspectorResizeBy,
  parseInspectorState,
  parseSidebarState,
  sidebarDrag,
  sidebarResizeBy,
  sidebarShownWidth,
} from "./panels";

describe("sidebar size", () => {
  it.each([
    [null, 224, false],
    ["not json", 224, false],
    ['{"width":1000}', 360, false],
    ['{"width":10,"collapsed":true}', 176, true],
    ['{"width":"300","collapsed":"true"}', 224, false],
    ["[1,2]", 224, false],
  ])("reads %s", (text, width, collapsed) => {
    expect(parseSidebarState(text)).toEqual({ width, collapsed });
  });

  it("drags and steps", () => {
    const open = { width: 224, collapsed: false };
    expect(sidebarDrag(open, -160)).toEqual({ width: 224, collapsed: true });
    expect(sidebarDrag(open, -100)).toEqual({ width: 176, collapsed: false });
    const rail = { width: 224, collapsed: true };
    expect(sidebarDrag(rail, 24)).toBe(rail);
    expect(sidebarDrag(rail, 30)).toEqual({ width: 182, collapsed: false });
    expect(sidebarResizeBy({ width: 176, collapsed: false }, -16).collapsed).toBe(true);
    expect(sidebarResizeBy(rail, 16)).toEqual({ width: 176, collapsed: false });
    expect(sidebarResizeBy(rail, -16)).toBe(rail);
    expect(sidebarResizeBy({ width: 352, collapsed: false }, 16).width).toBe(360);
    expect(sidebarShownWidth(rail)).toBe(72);
  });

  it.each([
    [224, 20, 5, 15],
    [224, 6, 6, 0],
    [224, 7, 5, 2],
    [360, 3, 3, 0],
  ])("a %i px strip with %i persons shows %i avatars and +%i", (width, persons, avatars, more) => {
    expect(avatarStrip(width, persons)).toEqual({ avatars, more });
  });
});

describe("inspector size", () => {
  it("reads, drags and steps", () => {
    expect(parseInspectorState('{"width":1000,"open":true}')).toEqual({ width: 480, open: true });
    expect(parseInspectorState("{")).toEqual({ width: 300, open: false });
    const closed = { width: 300, open: false };
    expect(inspectorDrag(closed, -24)).toBe(closed);
    expect(inspectorDrag(closed, -40)).toEqual({ width: 256, open: true });
    expect(inspectorDrag({ width: 300, open: true }, 156)).toEqual({ width: 300, open: false });
    expect(inspectorResizeBy({ width: 240, open: true }, -16).open).toBe(false);
    expect(inspectorResizeBy(closed, 16)).toEqual({ width: 240, open: true });
    expect(inspectorResizeBy(closed, -16)).toBe(closed);
  });
});
