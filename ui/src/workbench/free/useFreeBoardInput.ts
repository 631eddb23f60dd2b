// The freeform board's input beside the grid's own: dragging photos onto a
// destination tile, the keys of the mode, and the grid's tile size and search.
import { useEffect, useRef, useState, type RefObject } from "react";
import { isAnyModalOpen } from "../../ui/modalStack";
import type { AssetSummary } from "../../browse/types";
import type { FreeBoardProps, SourceAssets } from "../types";
import { nextTileSize, readTileSize, targetForSlot, TILE_KEY, unavailableReason, type TargetSection } from "./model";
import type { FreeBoardState } from "./useFreeDestinations";

const DRAG_START_PX = 5;
const SEARCH_WAIT_MS = 220;

function storedTileSize(): number {
  try {
    return readTileSize(localStorage.getItem(TILE_KEY));
  } catch {
    return readTileSize(null);
  }
}

/** Keys typed into a field are the field's. */
function typingTarget(el: EventTarget | null): boolean {
  if (!(el instanceof HTMLElement)) return false;
  const tag = el.tagName;
  if (tag === "INPUT" || tag === "TEXTAREA" || tag === "SELECT") return true;
  if (el.isContentEditable) return true;
  return !!el.closest('[role="listbox"]');
}

type Armed = { ids: number[]; x: number; y: number; pointerId: number; started: boolean };

/** The tile size (kept in local storage) and the search field, typed ahead of
 * the source's query; a new source starts with an empty query. */
export function useFreeBoardQuery(assets: SourceAssets, sourceId: string | null) {
  const assetsRef = useRef(assets);
  assetsRef.current = assets;
  const [tileSize, setTileSize] = useState(storedTileSize);
  const cycleTileSize = () => {
    const next = nextTileSize(tileSize);
    setTileSize(next);
    try {
      localStorage.setItem(TILE_KEY, String(next));
    } catch {
      // The size is a convenience; a full storage keeps the default next time.
    }
  };
  const [search, setSearch] = useState(assets.query.search);
  const searchTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const typeSearch = (text: string) => {
    setSearch(text);
    if (searchTimer.current) clearTimeout(searchTimer.current);
    searchTimer.current = setTimeout(() => assetsRef.current.setQuery({ search: text }), SEARCH_WAIT_MS);
  };
  useEffect(() => () => void (searchTimer.current && clearTimeout(searchTimer.current)), []);
  const firstSource = useRef(true);
  useEffect(() => {
    if (firstSource.current) {
      firstSource.current = false;
      return;
    }
    if (searchTimer.current) clearTimeout(searchTimer.current);
    setSearch("");
    assetsRef.current.resetQuery();
  }, [sourceId]);
  return { tileSize, cycleTileSize, search, typeSearch };
}

/** Dragging photos from the grid onto a destination: the bubble that follows the
 * pointer, and the click that ends a drag, which the grid must not take as one. */
export function usePhotoDrag(boardRef: RefObject<FreeBoardState>, selectionRef: RefObject<ReadonlySet<number>>) {
  const [bubble, setBubble] = useState<{ x: number; y: number; count: number } | null>(null);
  const armed = useRef<Armed | null>(null);
  const swallowClick = useRef(false);
  const swallowed = () => {
    if (!swallowClick.current) return false;
    swallowClick.current = false;
    return true;
  };
  const onPhotoPointerDown = (id: number, e: React.PointerEvent) => {
    if (e.button !== 0 || armed.current) return;
    const b = boardRef.current;
    const moving = b.queue.movingIds;
    if (moving.has(id)) return;
    const ids = (selectionRef.current.has(id) ? [...selectionRef.current] : [id]).filter((x) => !moving.has(x));
    if (ids.length === 0) return;
    const a: Armed = { ids, x: e.clientX, y: e.clientY, pointerId: e.pointerId, started: false };
    armed.current = a;
    let hover: string | null = null;
    const finish = (dropIt: boolean) => {
      window.removeEventListener("pointermove", onMove);
      window.removeEventListener("pointerup", onUp);
      window.removeEventListener("pointercancel", onCancel);
      window.removeEventListener("blur", onBlur);
      armed.current = null;
      if (!a.started) return;
      document.body.classList.remove("free-dragging");
      setBubble(null);
      swallowClick.current = true;
      setTimeout(() => (swallowClick.current = false), 0);
      const cur = boardRef.current;
      const target = dropIt && hover ? cur.targets.find((t) => t.path === hover) : undefined;
      if (!target || cur.drop(a.ids, target) === null) cur.endDrag();
    };
    // The target under the pointer: the nearest element carrying a drop path.
    const track = (ev: PointerEvent) => {
      const el = document.elementFromPoint(ev.clientX, ev.clientY)?.closest<HTMLElement>("[data-drop-path]");
      let path = el?.dataset.dropPath ?? null;
      const t = path ? boardRef.current.targets.find((x) => x.path === path) : undefined;
      if (t && unavailableReason(t)) path = null;
      if (path !== hover) {
        hover = path;
        boardRef.current.setHoverPath(path);
      }
    };
    const onMove = (ev: PointerEvent) => {
      if (ev.pointerId !== a.pointerId) return;
      if (!a.started) {
        if (Math.hypot(ev.clientX - a.x, ev.clientY - a.y) < DRAG_START_PX) return;
        a.started = true;
        document.body.classList.add("free-dragging");
        window.getSelection()?.removeAllRanges();
        boardRef.current.beginDrag(a.ids);
      }
      setBubble({ x: ev.clientX, y: ev.clientY, count: a.ids.length });
      track(ev);
    };
    const onUp = (ev: PointerEvent) => {
      if (ev.pointerId !== a.pointerId) return;
      if (a.started) track(ev);
      finish(true);
    };
    const onCancel = (ev: PointerEvent) => {
      if (ev.pointerId === a.pointerId) finish(false);
    };
    const onBlur = () => finish(false);
    window.addEventListener("pointermove", onMove);
    window.addEventListener("pointerup", onUp);
    window.addEventListener("pointercancel", onCancel);
    window.addEventListener("blur", onBlur);
  };
  return { bubble, swallowed, onPhotoPointerDown };
}

export type FreeBoardKeyRefs = {
  props: RefObject<FreeBoardProps>;
  board: RefObject<FreeBoardState>;
  rows: RefObject<AssetSummary[]>;
  sections: RefObject<TargetSection[]>;
};

/** The keys of the freeform mode: Enter confirms a pending drop, the undo and
 * select-all chords, Space opens the viewer and 1–9 drop on a tile. */
export function useFreeBoardKeys(refs: FreeBoardKeyRefs, openAt: (index: number) => void) {
  const refsRef = useRef(refs);
  refsRef.current = refs;
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const { props, board, rows: rowsRef, sections } = refsRef.current;
      const b = board.current;
      if (props.current.viewerOpen || isAnyModalOpen() || typingTarget(e.target)) return;
      if (b.pending) {
        if (e.key === "Enter") {
          e.preventDefault();
          b.confirmPending();
        }
        return;
      }
      if (e.defaultPrevented) return;
      const mod = e.metaKey || e.ctrlKey;
      const key = e.key.toLowerCase();
      if (mod && !e.altKey && !e.shiftKey && key === "z") {
        e.preventDefault();
        void b.undoLast();
        return;
      }
      if (mod && !e.altKey && !e.shiftKey && key === "a") {
        e.preventDefault();
        b.selectMany(rowsRef.current.map((r) => r.id));
        return;
      }
      if (mod || e.altKey) return;
      if (e.key === " ") {
        const rows = rowsRef.current;
        let index = b.activeId !== null ? rows.findIndex((r) => r.id === b.activeId) : -1;
        if (index < 0) index = rows.findIndex((r) => b.selection.has(r.id));
        if (index < 0) return;
        e.preventDefault();
        openAt(index);
        return;
      }
      if (/^[1-9]$/.test(e.key) && b.selection.size > 0) {
        const target = targetForSlot(sections.current, Number(e.key));
        if (!target) return;
        e.preventDefault();
        b.requestDrop(b.selection, target);
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [openAt]);
}
