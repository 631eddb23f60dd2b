// The shell's viewer: which list it walks and where, the photo the grid returns
// to when it closes, and the ways in (a card, a list of faces' photos, the open key).
import { useCallback, useEffect, useRef, useState, type RefObject } from "react";
import type { BrowserState } from "../browse/useBrowserState";
import type { AssetSummary } from "../browse/types";
import { api } from "../ipc/api";
import { newestFirst } from "../ipc/browse";
import type { Location } from "../browse/location";
import type { NotifyOptions } from "../ui/toasts";
import { failureText } from "../shared/failureText";

export type ViewerState = { list: AssetSummary[]; index: number; explicit: boolean; faceId: number | null };

const FACE_PHOTOS = 500;

/** The ids the viewer walks for the photos of faces: the first 500, or the 500
 * ending with the focus photo when it lies further down. */
export function facePhotoIds(ids: number[], focusId: number): number[] {
  const head = ids.slice(0, FACE_PHOTOS);
  if (head.includes(focusId)) return head;
  const at = ids.indexOf(focusId);
  return at < 0 ? head : ids.slice(Math.max(0, at + 1 - FACE_PHOTOS), at + 1);
}

type ShellViewerDeps = {
  browser: BrowserState;
  navigateTo: (target: Location) => void;
  locationRef: RefObject<Location>;
  /** The caller's latest `notify`, for failures that come after a wait. */
  depsRef: RefObject<{ notify: (message: string, options?: NotifyOptions) => void }>;
};

export function useShellViewer({ browser, navigateTo, locationRef, depsRef }: ShellViewerDeps) {
  const [viewer, setViewer] = useState<ViewerState | null>(null);
  const remembered = useRef<number | null>(null);
  const { setActiveId } = browser;
  const rows = browser.page.rows;
  const rowsRef = useRef(rows);
  rowsRef.current = rows;

  const openViewerAt = useCallback(
    (id: number) => {
      const list = rowsRef.current;
      const index = list.findIndex((r) => r.id === id);
      if (index < 0) return;
      remembered.current = id;
      setActiveId(id);
      setViewer({ list: list.slice(), index, explicit: false, faceId: null });
    },
    [setActiveId],
  );
  const openViewerInList = useCallback(
    (list: AssetSummary[], id: number, faceId: number | null = null) => {
      const index = list.findIndex((r) => r.id === id);
      if (index < 0) return;
      remembered.current = id;
      setActiveId(id);
      setViewer({ list, index, explicit: true, faceId });
    },
    [setActiveId],
  );

  const openFacePhotos = useCallback(
    async (assetIds: number[], focusId: number, faceId: number | null) => {
      const ids = facePhotoIds(assetIds, focusId);
      if (ids.length === 0) return;
      try {
        const page = await api.assetsBrowse(newestFirst({ kind: "assets", ids }, ids.length));
        const byId = new Map(page.rows.map((r) => [r.id, r]));
        const list = ids.map((id) => byId.get(id)).filter((r): r is AssetSummary => !!r);
        if (list.length === 0) return;
        openViewerInList(list, focusId, faceId);
      } catch (e) {
        depsRef.current.notify(failureText(e), { tone: "error" });
      }
    },
    [openViewerInList, depsRef],
  );

  // A person's name on a face box leads to that person (or to the unassigned faces).
  const openPerson = useCallback(
    (personId: number, name: string) => {
      setViewer(null);
      navigateTo({ kind: "person", personId, name });
    },
    [navigateTo],
  );
  const openUnassigned = useCallback(() => {
    setViewer(null);
    if (locationRef.current.kind !== "unassigned-faces") navigateTo({ kind: "unassigned-faces" });
  }, [navigateTo, locationRef]);

  // A snapshot follows the rows it came from (new flags, names), keeping its
  // order, and walks on into the pages loaded after its last photo.
  useEffect(() => {
    setViewer((v) => {
      if (!v || v.explicit) return v;
      const byId = new Map(rows.map((r) => [r.id, r]));
      let changed = false;
      const list = v.list.map((r) => {
        const fresh = byId.get(r.id);
        if (fresh && fresh !== r) {
          changed = true;
          return fresh;
        }
        return r;
      });
      const last = list.length > 0 ? rows.findIndex((r) => r.id === list[list.length - 1].id) : -1;
      if (last >= 0 && last < rows.length - 1) {
        const known = new Set(list.map((r) => r.id));
        const later = rows.slice(last + 1).filter((r) => !known.has(r.id));
        if (later.length > 0) {
          list.push(...later);
          changed = true;
        }
      }
      return changed ? { ...v, list } : v;
    });
  }, [rows]);
  useEffect(() => {
    if (viewer && !viewer.list[viewer.index]) setViewer(null);
  }, [viewer]);

  // A list of the viewer's own (a person's photos) is read again after a write
  // into a file, so that it shows the file as it is now.
  const viewerRef = useRef(viewer);
  viewerRef.current = viewer;
  const reloadOwnList = useCallback(async () => {
    const v = viewerRef.current;
    if (!v || !v.explicit) return;
    const ids = v.list.map((r) => r.id);
    try {
      const page = await api.assetsBrowse(newestFirst({ kind: "assets", ids }, ids.length));
      const byId = new Map(page.rows.map((r) => [r.id, r]));
      setViewer((now) => (now && now.list === v.list ? { ...now, list: now.list.map((r) => byId.get(r.id) ?? r) } : now));
    } catch (e) {
      depsRef.current.notify(failureText(e), { tone: "error" });
    }
  }, [depsRef]);

  const onViewerIndex = useCallback(
    (index: number) => {
      setViewer((v) => {
        if (!v || !v.list[index]) return v;
        remembered.current = v.list[index].id;
        setActiveId(v.list[index].id);
        return { ...v, index };
      });
    },
    [setActiveId],
  );
  const closeViewer = useCallback(() => {
    const id = remembered.current;
    if (id !== null && rowsRef.current.some((r) => r.id === id)) setActiveId(id);
    setViewer(null);
  }, [setActiveId]);

  const forgetRemembered = useCallback(() => {
    remembered.current = null;
  }, []);

  /** The open key: the remembered photo while still loaded, else the active,
   * else the first selected. False when there is nothing to open. */
  const openFromKey = useCallback((): boolean => {
    const loaded = (id: number | null) => id !== null && rowsRef.current.some((r) => r.id === id);
    const sel = browser.selection;
    const id = loaded(remembered.current)
      ? remembered.current
      : sel.activeId !== null
        ? sel.activeId
        : (sel.ids[0] ?? null);
    if (id === null || !loaded(id)) return false;
    openViewerAt(id);
    return true;
  }, [browser.selection, openViewerAt]);

  return {
    viewer,
    rowsRef,
    openViewerAt,
    openViewerInList,
    openFacePhotos,
    reloadOwnList,
    openPerson,
    openUnassigned,
    onViewerIndex,
    closeViewer,
    forgetRemembered,
    openFromKey,
  };
}
