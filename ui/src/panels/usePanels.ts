// The sidebar's and the inspector's size, kept in local storage, with the
// handlers of their resize handles (pointer drag, double-click, keys).
import { useCallback, useEffect, useRef, useState } from "react";
import {
  INSPECTOR_DEFAULT,
  INSPECTOR_KEY,
  SIDEBAR_DEFAULT,
  SIDEBAR_KEY,
  inspectorDrag,
  inspectorResizeBy,
  parseInspectorState,
  parseSidebarState,
  sidebarDrag,
  sidebarResizeBy,
  sidebarShownWidth,
  type InspectorState,
  type SidebarState,
} from "./panels";

function readStored(key: string): string | null {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

function useStoredState<T>(key: string, parse: (text: string | null) => T) {
  const [state, setState] = useState<T>(() => parse(readStored(key)));
  useEffect(() => {
    try {
      window.localStorage.setItem(key, JSON.stringify(state));
    } catch {
      // A full or refused storage only costs the remembered size.
    }
  }, [key, state]);
  return [state, setState] as const;
}

const STEP = 16;

/** While a handle is dragged the page shows the column cursor and selects no text. */
function setDragLook(on: boolean) {
  const s = document.body.style;
  s.cursor = on ? "col-resize" : "";
  s.userSelect = on ? "none" : "";
}

function useHandle<T>(
  state: T,
  setState: React.Dispatch<React.SetStateAction<T>>,
  drag: (start: T, dx: number) => T,
  step: (s: T, d: number) => T,
  keyStep: { left: number; right: number },
  toggle: () => void,
  reset: () => void,
) {
  const [dragging, setDragging] = useState(false);
  const start = useRef<{ x: number; state: T } | null>(null);
  const stateRef = useRef(state);
  stateRef.current = state;

  const onPointerDown = useCallback((e: React.PointerEvent<HTMLElement>) => {
    if (e.button !== 0) return;
    e.preventDefault();
    start.current = { x: e.clientX, state: stateRef.current };
    try {
      e.currentTarget.setPointerCapture(e.pointerId);
    } catch {
      // Capture is a comfort; the moves still arrive while over the handle.
    }
    setDragging(true);
    setDragLook(true);
  }, []);
  const onPointerMove = useCallback(
    (e: React.PointerEvent<HTMLElement>) => {
      const s = start.current;
      if (!s) return;
      setState(drag(s.state, e.clientX - s.x));
    },
    [drag, setState],
  );
  const end = useCallback(() => {
    if (!start.current) return;
    start.current = null;
    setDragging(false);
    setDragLook(false);
  }, []);
  useEffect(() => () => setDragLook(false), []);
  const onKeyDown = useCallback(
    (e: React.KeyboardEvent<HTMLElement>) => {
      if (e.key === "ArrowLeft" || e.key === "ArrowRight") {
        e.preventDefault();
        const d = e.key === "ArrowLeft" ? keyStep.left : keyStep.right;
        setState((s) => step(s, d));
      } else if (e.key === "Enter" || e.key === " ") {
        e.preventDefault();
        toggle();
      }
    },
    [keyStep.left, keyStep.right, setState, step, toggle],
  );
  return {
    dragging,
    handlers: {
      onPointerDown,
      onPointerMove,
      onPointerUp: end,
      onPointerCancel: end,
      onLostPointerCapture: end,
      onDoubleClick: reset,
      onKeyDown,
    },
  };
}

export function useSidebarPanel() {
  const [state, setState] = useStoredState<SidebarState>(SIDEBAR_KEY, parseSidebarState);
  const toggle = useCallback(() => setState((s) => ({ ...s, collapsed: !s.collapsed })), [setState]);
  const expand = useCallback(() => setState((s) => (s.collapsed ? { ...s, collapsed: false } : s)), [setState]);
  const resetWidth = useCallback(() => setState({ width: SIDEBAR_DEFAULT, collapsed: false }), [setState]);
  const resizeBy = useCallback((d: number) => setState((s) => sidebarResizeBy(s, d)), [setState]);
  const { dragging, handlers } = useHandle(
    state,
    setState,
    sidebarDrag,
    sidebarResizeBy,
    { left: -STEP, right: STEP },
    toggle,
    resetWidth,
  );
  return {
    state,
    width: sidebarShownWidth(state),
    collapsed: state.collapsed,
    dragging,
    toggle,
    expand,
    resetWidth,
    resizeBy,
    handlers,
  };
}

export type SidebarPanel = ReturnType<typeof useSidebarPanel>;

export function useInspectorPanel() {
  const [state, setState] = useStoredState<InspectorState>(INSPECTOR_KEY, parseInspectorState);
  const open = useCallback(() => setState((s) => (s.open ? s : { ...s, open: true })), [setState]);
  const close = useCallback(() => setState((s) => (s.open ? { ...s, open: false } : s)), [setState]);
  const toggle = useCallback(() => setState((s) => ({ ...s, open: !s.open })), [setState]);
  const resetWidth = useCallback(() => setState({ width: INSPECTOR_DEFAULT, open: true }), [setState]);
  const resizeBy = useCallback((d: number) => setState((s) => inspectorResizeBy(s, d)), [setState]);
  const { dragging, handlers } = useHandle(
    state,
    setState,
    inspectorDrag,
    inspectorResizeBy,
    { left: STEP, right: -STEP },
    toggle,
    resetWidth,
  );
  return { state, width: state.width, isOpen: state.open, dragging, open, close, toggle, resetWidth, resizeBy, handlers };
}

export type InspectorPanel = ReturnType<typeof useInspectorPanel>;
