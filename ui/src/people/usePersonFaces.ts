// The state of a person's faces dialog: the pages of faces, the selection, and
// the moves out of the person (removed, or split into a new person) with their undo.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { EMPTY_SELECTION, updateSelection, type Selection } from "../browse/selection";
import { translate } from "../i18n";
import { api } from "../ipc/api";
import type { FaceClick } from "./FaceGrid";
import {
  distinctAssets,
  failureText,
  FACES_PAGE,
  peekFace,
  restoreFaces,
  useFacePages,
  type Face,
} from "./faces";
/** Resolves to the number of faces that came back and whether the person is gone. */
export type FacesUndo = () => Promise<{ restored: number; personDeleted: boolean }>;

export type PersonFacesDialogProps = {
  personId: number;
  name: string;
  onClose: () => void;
  onRemoved: (count: number, undo: FacesUndo) => void;
  onSplit: (moved: number, personId: number, name: string | null, undo: FacesUndo) => void;
  onOpenPhotos?: (assetIds: number[], focusId: number, faceId: number) => void;
};

/** What the select-all button does and says over the loaded faces. */
export function selectAllState(loaded: Face[], selected: number[], hasMore: boolean) {
  const chosen = new Set(selected);
  const all = loaded.length > 0 && loaded.every((f) => chosen.has(f.id));
  return {
    label: all ? "people.facesSelectNone" : "people.facesSelectAll",
    next: all ? EMPTY_SELECTION : selectionOf(loaded.map((f) => f.id)),
    partial: hasMore ? translate("people.facesSelectAllPartial", { count: loaded.length }) : null,
  };
}

function selectionOf(ids: number[]): Selection {
  return ids.length === 0 ? EMPTY_SELECTION : { ids, activeId: ids[0], anchorId: ids[0] };
}


export function usePersonFaces({ personId, onRemoved, onSplit, onOpenPhotos }: PersonFacesDialogProps) {
  const pages = useFacePages(
    useCallback((cursor: number | null) => api.personFaces(personId, cursor, FACES_PAGE), [personId]),
  );
  const { faces, setFaces, loadFirst, setError } = pages;
  const [selection, setSelection] = useState<Selection>(EMPTY_SELECTION);
  const [busy, setBusy] = useState(false);
  const [notice, setNotice] = useState<string | null>(null);
  const [splitOpen, setSplitOpen] = useState(false);
  const [splitName, setSplitName] = useState("");
  const busyRef = useRef(false);
  const splitInput = useRef<HTMLInputElement>(null);
  const facesRef = useRef(faces);
  facesRef.current = faces;
  // Undo actions outlive the dialog; they touch its list only while it is open.
  const open = useRef(true);
  useEffect(() => {
    open.current = true;
    return () => {
      open.current = false;
    };
  }, []);

  useEffect(() => {
    void loadFirst();
  }, [loadFirst]);

  // The split bar closes with an empty selection.
  useEffect(() => {
    if (selection.ids.length === 0) {
      setSplitOpen(false);
      setSplitName("");
    }
  }, [selection.ids.length]);
  const closeSplit = () => {
    setSplitOpen(false);
    setSplitName("");
  };
  const selected = useMemo(() => new Set(selection.ids), [selection.ids]);
  const onClick = useCallback((id: number, mods: FaceClick) => {
    setSelection((s) => updateSelection(s, facesRef.current, id, mods));
    setNotice(null);
  }, []);
  const openAll = useMemo(
    () =>
      onOpenPhotos
        ? (face: Face) => onOpenPhotos(distinctAssets(facesRef.current), face.assetId, face.id)
        : undefined,
    [onOpenPhotos],
  );

  const undoOf = (journalId: number | null | undefined, removed: Face[]): FacesUndo => async () => {
    if (journalId === null || journalId === undefined) return { restored: 0, personDeleted: false };
    const r = await api.personUndo(journalId);
    const back = restoreFaces([], removed, r?.restoredIds).back;
    if (open.current && back.length > 0) setFaces((list) => restoreFaces(list, removed, r?.restoredIds).list);
    return { restored: back.length, personDeleted: !!r?.personDeleted };
  };

  const begin = () => {
    if (busyRef.current || selection.ids.length === 0) return false;
    busyRef.current = true;
    setBusy(true);
    setError(null);
    setNotice(null);
    return true;
  };
  const end = () => {
    busyRef.current = false;
    setBusy(false);
  };

  const remove = async () => {
    if (!begin()) return;
    const ids = selection.ids;
    try {
      const r = await api.personFacesRemove(personId, ids);
      const count = r?.removed ?? 0;
      setSelection(EMPTY_SELECTION);
      if (count === 0) {
        setNotice(translate("people.facesNothing"));
        end();
        void loadFirst();
        return;
      }
      const chosen = new Set(ids);
      const removed = facesRef.current.filter((f) => chosen.has(f.id));
      setFaces((list) => list.filter((f) => !chosen.has(f.id)));
      onRemoved(count, undoOf(r?.journalId, removed));
    } catch (e) {
      setError(failureText(e));
    }
    end();
  };

  const split = async () => {
    if (!begin()) return;
    const ids = selection.ids;
    const given = splitName.trim() || null;
    try {
      const r = await api.personSplit(personId, ids, given);
      const chosen = new Set(ids);
      const removed = facesRef.current.filter((f) => chosen.has(f.id));
      setFaces((list) => list.filter((f) => !chosen.has(f.id)));
      setSelection(EMPTY_SELECTION);
      setSplitOpen(false);
      setSplitName("");
      onSplit(r?.moved ?? 0, r?.personId ?? 0, given, undoOf(r?.journalId, removed));
    } catch (e) {
      setError(failureText(e));
    }
    end();
  };

  const count = selection.ids.length;
  const all = selectAllState(faces, selection.ids, pages.hasMore);
  const peekCount = distinctAssets(faces, selection.ids).length;
  const peek = () => {
    const face = peekFace(faces, selection.ids, selection.activeId);
    if (face && onOpenPhotos) onOpenPhotos(distinctAssets(faces, selection.ids), face.assetId, face.id);
  };
  const status = pages.error ?? notice ?? (splitOpen ? translate("people.facesSplitHint") : null) ??
    (count > 0 ? translate("people.facesSelected", { count }) : translate("people.facesHint"));

  return {
    pages,
    faces,
    selection,
    setSelection,
    selected,
    onClick,
    openAll,
    busy,
    busyRef,
    splitOpen,
    setSplitOpen,
    closeSplit,
    splitName,
    setSplitName,
    splitInput,
    remove,
    split,
    count,
    all,
    peekCount,
    peek,
    status,
  };
}

export type PersonFacesState = ReturnType<typeof usePersonFaces>;
