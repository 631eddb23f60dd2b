// The faces clustering placed in no person: select some, give them to a person
// (or a new one), or look at the photos they come from.
import { Images, Loader2, ScanFace, UserPlus, X } from "lucide-react";
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { EMPTY_SELECTION, updateSelection, type Selection } from "../browse/selection";
import { translate } from "../i18n";
import { api } from "../ipc/api";
import type { Person } from "../library/useLibraryData";
import { FaceGrid, FaceLoadMore, type FaceClick } from "./FaceGrid";
import { FACE_MODELS_COMMAND, ModelCommand } from "./ModelCommand";
import { distinctAssets, FACES_PAGE, peekFace, restoreFaces, useFacePages, type Face } from "./faces";
import { PersonPicker } from "./PersonPicker";

export type AssignUndo = () => Promise<{ faces: Face[]; personDeleted: boolean }>;
export type AssignedReport = {
  count: number;
  person: { id: number; name: string | null };
  created: boolean;
  undo: AssignUndo;
};

type AssignAnswer = { personId?: number; assigned?: number; journalId?: number | null };

export function UnassignedFacesWall({
  modelMissing = false,
  onAssigned,
  onOpenPhotos,
}: {
  /** No face was ever found for want of the face models: an empty wall says how to install them. */
  modelMissing?: boolean;
  onAssigned: (report: AssignedReport) => void;
  onOpenPhotos: (assetIds: number[], focusId: number, faceId: number) => void;
}) {
  const pages = useFacePages(
    useCallback((cursor: number | null) => api.unassignedFaces(cursor, FACES_PAGE), []),
  );
  const { faces, setFaces, loadFirst, loadMore } = pages;
  const [selection, setSelection] = useState<Selection>(EMPTY_SELECTION);
  const [picking, setPicking] = useState(false);
  const [notice, setNotice] = useState<string | null>(null);
  const facesRef = useRef(faces);
  facesRef.current = faces;

  useEffect(() => {
    void loadFirst();
  }, [loadFirst]);

  const selected = useMemo(() => new Set(selection.ids), [selection.ids]);
  const onClick = useCallback((id: number, mods: FaceClick) => {
    setSelection((s) => updateSelection(s, facesRef.current, id, mods));
    setNotice(null);
  }, []);
  const openAll = useCallback(
    (face: Face) => onOpenPhotos(distinctAssets(facesRef.current), face.assetId, face.id),
    [onOpenPhotos],
  );
  const peekCount = distinctAssets(faces, selection.ids).length;
  const peek = () => {
    const face = peekFace(faces, selection.ids, selection.activeId);
    if (face) onOpenPhotos(distinctAssets(faces, selection.ids), face.assetId, face.id);
  };

  /** Takes the assigned faces off the wall and hands the shell an undo that brings back what it can. */
  const finish = (answer: AssignAnswer | null, person: { id: number; name: string | null }, created: boolean) => {
    const ids = new Set(selection.ids);
    const removed = facesRef.current.filter((f) => ids.has(f.id));
    setFaces((list) => list.filter((f) => !ids.has(f.id)));
    setSelection(EMPTY_SELECTION);
    setPicking(false);
    const count = answer?.assigned ?? 0;
    setNotice(count === 0 ? translate("people.assignNothing") : null);
    const journalId = answer?.journalId ?? null;
    const undo: AssignUndo = async () => {
      if (journalId === null) return { faces: [], personDeleted: false };
      const r = await api.personUndo(journalId);
      const back = restoreFaces([], removed, r?.restoredIds).back;
      if (back.length > 0) {
        setFaces((list) => restoreFaces(list, removed, r?.restoredIds).list);
        setNotice(null);
      }
      return { faces: back, personDeleted: !!r?.personDeleted };
    };
    onAssigned({ count, person, created, undo });
  };

  const assignTo = async (person: Person) => {
    const answer = await api.facesAssign(person.id, selection.ids);
    finish(answer, { id: person.id, name: person.name ?? null }, false);
  };
  const create = async (name: string | null) => {
    const answer = await api.personCreate(name, selection.ids);
    finish(answer, { id: answer?.personId ?? 0, name }, true);
  };

  const count = selection.ids.length;
  // Without the models there are no faces to pick: the guide alone, no hint to
  // select faces and no assign button that could never be used.
  const guideOnly = modelMissing && pages.loaded && faces.length === 0;
  return (
    <div className="face-wall" data-testid="face-wall">
      {!guideOnly && (
        <div className="face-wall-header">
          {count > 0 ? (
            <div className="face-wall-selected">
              <span data-testid="wall-selected">{translate("people.wallSelected", { count })}</span>
              <button type="button" className="btn btn-ghost btn-xs" onClick={() => setSelection(EMPTY_SELECTION)}>
                <X size={12} />
                {translate("people.wallClear")}
              </button>
            </div>
          ) : (
            <span className="face-wall-hint">{translate("people.wallHint")}</span>
          )}
          <div className="face-wall-actions">
            {count > 0 && (
              <button type="button" className="btn btn-secondary btn-sm" data-testid="wall-peek" onClick={peek}>
                <Images size={14} />
                {translate("people.peekPhotos", { count: peekCount })}
              </button>
            )}
            <button
              type="button"
              className="btn btn-primary btn-sm"
              data-testid="wall-assign"
              disabled={count === 0}
              onClick={() => setPicking(true)}
            >
              <UserPlus size={14} />
              {translate("people.wallAssign")}
            </button>
          </div>
        </div>
      )}
      <div className="people-notice" aria-live="polite" data-testid="wall-notice">
        {notice}
      </div>
      {pages.error && (
        <div className="people-error face-wall-error" role="alert" data-testid="wall-error">
          {pages.error}
        </div>
      )}
      <div className="face-wall-body">
        {!pages.loaded ? (
          <div className="people-loading" role="status">
            <Loader2 size={18} className="animate-spin" />
            {translate("people.wallLoading")}
          </div>
        ) : faces.length === 0 && modelMissing ? (
          <div className="face-wall-empty" data-testid="faces-model-missing">
            <ScanFace size={28} />
            <div className="face-wall-empty-title">{translate("people.modelMissingTitle")}</div>
            <div className="people-hint face-wall-empty-text">{translate("people.modelMissingHint")}</div>
            <ModelCommand command={FACE_MODELS_COMMAND} />
          </div>
        ) : faces.length === 0 ? (
          <div className="face-wall-empty" data-testid="wall-empty">
            <ScanFace size={28} />
            <div className="face-wall-empty-title">{translate("people.wallEmpty")}</div>
            <div className="people-hint">{translate("people.wallEmptyHint")}</div>
          </div>
        ) : (
          <>
            <FaceGrid faces={faces} selected={selected} onClick={onClick} onOpen={openAll} />
            <FaceLoadMore hasMore={pages.hasMore} loading={pages.loading} onLoadMore={loadMore} />
          </>
        )}
      </div>
      {picking && (
        <PersonPicker
          mode="assign"
          faceCount={count}
          onPick={assignTo}
          onCreate={create}
          onClose={() => setPicking(false)}
        />
      )}
    </div>
  );
}
