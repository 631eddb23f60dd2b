// Every face of one person, a page at a time: pick out the faces that are not
// this person and move them out, or split them off into a new person.
import { Images, Loader2 } from "lucide-react";
import { translate } from "../i18n";
import { Modal } from "../ui/Modal";
import { FaceGrid, FaceLoadMore } from "./FaceGrid";
import { usePersonFaces, type PersonFacesDialogProps, type PersonFacesState } from "./usePersonFaces";

export { selectAllState, type FacesUndo, type PersonFacesDialogProps } from "./usePersonFaces";

/** The name field and confirmation of a split into a new person. */
function SplitBar({ s }: { s: PersonFacesState }) {
  const { busy, count } = s;
  return (
    <form
      className="faces-split"
      data-testid="faces-split"
      onSubmit={(e) => {
        e.preventDefault();
        void s.split();
      }}
    >
      <span className="faces-split-label">{translate("people.facesSplitOpen", { count })}</span>
      <input
        ref={s.splitInput}
        autoFocus
        value={s.splitName}
        placeholder={translate("people.facesSplitName")}
        aria-label={translate("people.facesSplitName")}
        disabled={busy}
        onChange={(e) => s.setSplitName(e.target.value)}
      />
      <button type="submit" className="btn btn-primary btn-sm" disabled={busy || count === 0}>
        {busy && <Loader2 size={14} className="animate-spin" />}
        {translate("people.facesSplitConfirm")}
      </button>
      <button type="button" className="btn btn-ghost btn-sm" disabled={busy} onClick={s.closeSplit}>
        {translate("common.cancel")}
      </button>
    </form>
  );
}

function FacesFooter({ s, onClose, canOpen }: { s: PersonFacesState; onClose: () => void; canOpen: boolean }) {
  const { busy, count, pages } = s;
  return (
    <div className="faces-footer" data-testid="faces-footer">
      {s.splitOpen && <SplitBar s={s} />}
      <div className="faces-footer-row">
        <span
          className={pages.error ? "people-error faces-status" : "people-hint faces-status"}
          role={pages.error ? "alert" : undefined}
          data-testid="faces-status"
        >
          {s.status}
        </span>
        <button type="button" className="btn btn-ghost btn-sm" disabled={busy} onClick={onClose}>
          {translate("common.done")}
        </button>
        {canOpen && count > 0 && (
          <button type="button" className="btn btn-secondary btn-sm" onClick={s.peek}>
            <Images size={14} />
            {translate("people.peekPhotos", { count: s.peekCount })}
          </button>
        )}
        <button
          type="button"
          className="btn btn-secondary btn-sm"
          data-testid="faces-split-open"
          disabled={busy || count === 0}
          onClick={() => s.setSplitOpen(true)}
        >
          {translate("people.facesSplit")}
        </button>
        <button
          type="button"
          className="btn btn-primary btn-sm"
          data-testid="faces-remove"
          disabled={busy || count === 0}
          onClick={() => void s.remove()}
        >
          {busy && !s.splitOpen && <Loader2 size={14} className="animate-spin" />}
          {translate("people.facesRemove")}
        </button>
      </div>
    </div>
  );
}

function FacesBody({ s }: { s: PersonFacesState }) {
  const { pages, faces, all } = s;
  return (
    <div className="faces-dialog" data-testid="faces-dialog">
      {!pages.loaded ? (
        <div className="people-loading" role="status">
          <Loader2 size={18} className="animate-spin" />
          {translate("people.wallLoading")}
        </div>
      ) : faces.length === 0 ? (
        <div className="face-wall-empty" data-testid="faces-empty">
          <div className="face-wall-empty-title">{translate("people.facesEmpty")}</div>
          <div className="people-hint">{translate("people.facesEmptyHint")}</div>
        </div>
      ) : (
        <>
          <div className="faces-select-row">
            <button
              type="button"
              className="btn btn-ghost btn-xs"
              data-testid="faces-select-all"
              disabled={s.busy}
              onClick={() => s.setSelection(all.next)}
            >
              {translate(all.label)}
            </button>
            {all.partial && (
              <span className="people-hint" data-testid="faces-partial">
                {all.partial}
              </span>
            )}
          </div>
          <FaceGrid faces={faces} selected={s.selected} onClick={s.onClick} onOpen={s.openAll} />
          <FaceLoadMore hasMore={pages.hasMore} loading={pages.loading} onLoadMore={pages.loadMore} />
        </>
      )}
    </div>
  );
}

export function PersonFacesDialog(props: PersonFacesDialogProps) {
  const { name, onClose } = props;
  const s = usePersonFaces(props);
  return (
    <Modal
      width="lg"
      title={translate("people.facesTitle", { name })}
      description={translate("people.facesDescription")}
      onClose={() => {
        if (s.busyRef.current) return;
        // Escape in the name field belongs to the split bar, not the dialog.
        if (s.splitOpen && document.activeElement === s.splitInput.current) {
          s.closeSplit();
          return;
        }
        onClose();
      }}
      closeOnEscape={!s.busy}
      closeOnBackdrop={!s.busy}
      footer={<FacesFooter s={s} onClose={onClose} canOpen={!!props.onOpenPhotos} />}
    >
      <FacesBody s={s} />
    </Modal>
  );
}
