// Size rules of the two side panels: the sidebar on the left (collapsible to a
// rail) and the inspector on the right. Pure, so the drag and key arithmetic
// can be checked without a page.

export const SIDEBAR_KEY = "tavrin.sidebar";
export const SIDEBAR_DEFAULT = 224;
export const SIDEBAR_MIN = 176;
export const SIDEBAR_MAX = 360;
export const SIDEBAR_RAIL = 72;
/** How far a collapsed rail must be dragged before it opens. */
const DRAG_DEAD_ZONE = 24;

export type SidebarState = { width: number; collapsed: boolean };

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

export function clampSidebarWidth(width: unknown): number {
  if (typeof width !== "number" || !Number.isFinite(width)) return SIDEBAR_DEFAULT;
  return clamp(width, SIDEBAR_MIN, SIDEBAR_MAX);
}

/** The stored state; anything unreadable falls back field by field. */
export function parseSidebarState(text: string | null): SidebarState {
  let raw: unknown;
  try {
    raw = text === null ? null : JSON.parse(text);
  } catch {
    raw = null;
  }
  const o = raw && typeof raw === "object" ? (raw as Record<string, unknown>) : {};
  return { width: clampSidebarWidth(o.width), collapsed: o.collapsed === true };
}

export const sidebarShownWidth = (s: SidebarState) => (s.collapsed ? SIDEBAR_RAIL : clampSidebarWidth(s.width));

export function sidebarResizeBy(s: SidebarState, step: number): SidebarState {
  if (s.collapsed) return step > 0 ? { width: SIDEBAR_MIN, collapsed: false } : s;
  if (step < 0 && s.width <= SIDEBAR_MIN) return { ...s, collapsed: true };
  return { width: clampSidebarWidth(s.width + step), collapsed: false };
}

/** The state while the handle is dragged `dx` px from where it was taken. */
export function sidebarDrag(start: SidebarState, dx: number): SidebarState {
  if (start.collapsed) {
    if (dx <= DRAG_DEAD_ZONE) return start;
    return { width: clampSidebarWidth(SIDEBAR_MIN + (dx - DRAG_DEAD_ZONE)), collapsed: false };
  }
  const width = start.width + dx;
  if (width <= SIDEBAR_RAIL) return { width: start.width, collapsed: true };
  return { width: clampSidebarWidth(width), collapsed: false };
}

export const INSPECTOR_KEY = "tavrin.inspector";
export const INSPECTOR_DEFAULT = 300;
export const INSPECTOR_MIN = 240;
export const INSPECTOR_MAX = 480;
const INSPECTOR_CLOSE_AT = 144;

export type InspectorState = { width: number; open: boolean };

export function clampInspectorWidth(width: unknown): number {
  if (typeof width !== "number" || !Number.isFinite(width)) return INSPECTOR_DEFAULT;
  return Math.round(clamp(width, INSPECTOR_MIN, INSPECTOR_MAX));
}

export function parseInspectorState(text: string | null): InspectorState {
  let raw: unknown;
  try {
    raw = text === null ? null : JSON.parse(text);
  } catch {
    raw = null;
  }
  const o = raw && typeof raw === "object" ? (raw as Record<string, unknown>) : {};
  return { width: clampInspectorWidth(o.width), open: o.open === true };
}

/** A key step on the inspector's handle: positive widens (the panel is on the right). */
export function inspectorResizeBy(s: InspectorState, step: number): InspectorState {
  if (!s.open) return step > 0 ? { width: INSPECTOR_MIN, open: true } : s;
  if (step < 0 && s.width <= INSPECTOR_MIN) return { ...s, open: false };
  return { width: clampInspectorWidth(s.width + step), open: true };
}

/** Dragging the inspector's handle; `dx` is the pointer's offset (right positive). */
export function inspectorDrag(start: InspectorState, dx: number): InspectorState {
  if (!start.open) {
    const t = -dx;
    if (t <= DRAG_DEAD_ZONE) return start;
    return { width: clampInspectorWidth(INSPECTOR_MIN + (t - DRAG_DEAD_ZONE)), open: true };
  }
  const width = start.width - dx;
  if (width <= INSPECTOR_CLOSE_AT) return { width: start.width, open: false };
  return { width: clampInspectorWidth(width), open: true };
}

/** Avatars of the people strip: how many places fit, and whether the last is "+N". */
export function avatarStrip(sidebarWidth: number, persons: number): { avatars: number; more: number } {
  const places = Math.max(0, Math.floor((sidebarWidth - 25 + 6) / 30));
  if (persons <= places) return { avatars: persons, more: 0 };
  const avatars = Math.max(0, places - 1);
  return { avatars, more: persons - avatars };
}
