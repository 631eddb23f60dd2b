// Lists of faces paged from the back end, and the small rules the wall and the
// faces dialog share: appending a page, the photos of a selection, putting
// faces back after an undo.
import { useCallback, useEffect, useRef, useState } from "react";
import type { PersonUndone } from "../ipc/wire";
import { failureText } from "../shared/failureText";

export type Face = { id: number; assetId: number; filename?: string | null };
export type FacePage = { faces?: Face[]; nextCursor?: number | null };
export type PersonUndoResult = PersonUndone;

export const FACES_PAGE = 200;

export { failureText } from "../shared/failureText";

/** A first page replaces the list; a later one adds the faces not yet listed. */
export function mergePage(list: Face[], page: Face[], first: boolean): Face[] {
  if (first) return page.slice();
  const known = new Set(list.map((f) => f.id));
  return [...list, ...page.filter((f) => !known.has(f.id))];
}

/** The distinct photos of the faces with the given ids (all faces when none), in list order. */
export function distinctAssets(faces: Face[], ids?: Iterable<number>): number[] {
  const wanted = ids ? new Set(ids) : null;
  const out: number[] = [];
  const seen = new Set<number>();
  for (const f of faces) {
    if (wanted && !wanted.has(f.id)) continue;
    if (seen.has(f.assetId)) continue;
    seen.add(f.assetId);
    out.push(f.assetId);
  }
  return out;
}

/** The face a peek at the selection focuses: the active one when selected, else the first selected. */
export function peekFace(faces: Face[], selected: number[], activeId: number | null): Face | null {
  const id = activeId !== null && selected.includes(activeId) ? activeId : selected[0];
  return faces.find((f) => f.id === id) ?? null;
}

/** The faces an undo brought back are listed again, highest id first. */
export function restoreFaces(list: Face[], removed: Face[], restoredIds: number[] | undefined): { list: Face[]; back: Face[] } {
  const ids = new Set(restoredIds ?? []);
  const back = removed.filter((f) => ids.has(f.id));
  if (back.length === 0) return { list, back };
  const known = new Set(list.map((f) => f.id));
  const merged = [...list, ...back.filter((f) => !known.has(f.id))];
  merged.sort((a, b) => b.id - a.id);
  return { list: merged, back };
}

/** Pages of faces: one load at a time, a later page only while there is a cursor. */
export function useFacePages(load: (cursor: number | null) => Promise<FacePage>) {
  const [faces, setFaces] = useState<Face[]>([]);
  const [cursor, setCursor] = useState<number | null>(null);
  const [loading, setLoading] = useState(false);
  const [loaded, setLoaded] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const busy = useRef(false);
  const cursorRef = useRef<number | null>(null);
  const alive = useRef(true);
  const loadRef = useRef(load);
  loadRef.current = load;
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  const fetchPage = useCallback(async (first: boolean) => {
    if (busy.current) return;
    if (!first && cursorRef.current === null) return;
    busy.current = true;
    setLoading(true);
    try {
      const page = await loadRef.current(first ? null : cursorRef.current);
      if (!alive.current) return;
      const next = page?.nextCursor ?? null;
      cursorRef.current = next;
      setCursor(next);
      setFaces((list) => mergePage(list, Array.isArray(page?.faces) ? page.faces : [], first));
      setError(null);
    } catch (e) {
      if (alive.current) setError(failureText(e));
    } finally {
      busy.current = false;
      if (alive.current) {
        setLoading(false);
        setLoaded(true);
      }
    }
  }, []);

  return {
    faces,
    setFaces,
    hasMore: cursor !== null,
    loading,
    loaded,
    error,
    setError,
    loadFirst: useCallback(() => fetchPage(true), [fetchPage]),
    loadMore: useCallback(() => fetchPage(false), [fetchPage]),
  };
}
