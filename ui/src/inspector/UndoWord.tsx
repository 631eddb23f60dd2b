// A photo saved again by another program since its date was written (or
// another picture put at its name), whose undo waits for the user's word: the
// photo as it is now beside what the journal remembers of it (the date and
// size written, and the small picture of it kept when the date was written),
// why the program could not tell on its own, and the word that gives the old
// date back anyway.
import { Hourglass, Undo2 } from "lucide-react";
import { formatBytes, formatCaptureDateTime } from "../browse/format";
import { translate } from "../i18n";
import type { ListedWaitingPhoto, Records, UndoCompare as Compare } from "../ipc/wire";
import { thumbUrl, writtenPictureUrl } from "../ipc/urls";
import "./inspector.css";

/** A waiting photo the page can compare: one that waits for the user's word. */
export type PhotoForWord = ListedWaitingPhoto & { compare: Compare };

export const forWord = (p: ListedWaitingPhoto | null | undefined): p is PhotoForWord =>
  !!p && p.reason === "changed" && !!p.compare;

// The date and the size, one line each.
function Facts({ date, size }: { date: number | null; size: number | null }) {
  return (
    <>
      {date != null && <span>{formatCaptureDateTime(date)}</span>}
      {size != null && <span>{formatBytes(size)}</span>}
    </>
  );
}

/** The two pictures side by side, each with its date and size. */
export function UndoCompare({ photo }: { photo: PhotoForWord }) {
  const c = photo.compare;
  const now = { id: photo.assetId, mtime: c.nowMtime ?? 0, fileVersion: c.nowFileVersion ?? 0 };
  return (
    <div className="undo-compare" data-testid="undo-compare">
      <figure className="undo-compare-side">
        <img src={thumbUrl(now, 256)} alt="" loading="lazy" draggable={false} data-testid="undo-compare-now" />
        <figcaption>
          <b>{translate("metadata.compareNow")}</b>
          <Facts date={c.nowDate} size={c.nowSize} />
        </figcaption>
      </figure>
      <figure className="undo-compare-side">
        {c.pictureVersion != null ? (
          <img
            src={writtenPictureUrl(photo.assetId, c.pictureVersion)}
            alt=""
            loading="lazy"
            draggable={false}
            data-testid="undo-compare-written"
          />
        ) : (
          <div className="undo-compare-none">{translate("metadata.compareNoPicture")}</div>
        )}
        <figcaption>
          <b>{translate("metadata.compareWritten")}</b>
          <Facts date={c.writtenDate} size={c.writtenSize} />
        </figcaption>
      </figure>
      {c.oldDate != null && (
        <div className="undo-compare-old">{translate("metadata.compareOldDate", { date: formatCaptureDateTime(c.oldDate) })}</div>
      )}
    </div>
  );
}

/** The word for this photo, and for all of its batch's photos that wait for it. */
export function UndoWordButtons({
  photo,
  batchCount,
  onWord,
}: {
  photo: PhotoForWord;
  batchCount: number;
  onWord: (confirm: Records["UndoConfirm"]) => void;
}) {
  return (
    <div className="undo-word-buttons">
      <button type="button" className="btn btn-sm" data-testid="undo-word-one" onClick={() => onWord([photo.assetId])}>
        <Undo2 size={13} />
        {translate("metadata.giveBackAnyway")}
      </button>
      {batchCount > 1 && (
        <button type="button" className="btn btn-ghost btn-sm" data-testid="undo-word-all" onClick={() => onWord("all")}>
          {translate("metadata.giveBackAllAnyway", { count: batchCount })}
        </button>
      )}
    </div>
  );
}

/** Why the program could not tell on its own: the photo saved again, or
 * another picture (of another shape) at its name. */
export const changedWhyText = (photo: PhotoForWord) =>
  translate(photo.compare.otherShape ? "metadata.changedWhyOther" : "metadata.changedWhy");

/** The inspector's note of a photo whose undo waits for the user's word. The
 * note goes once the word is given: the focus goes to `afterWord`'s element. */
export function UndoWordNote({
  photo,
  batchCount,
  onWord,
  afterWord,
}: {
  photo: PhotoForWord;
  batchCount: number;
  onWord?: (confirm: Records["UndoConfirm"]) => void;
  afterWord?: () => HTMLElement | null;
}) {
  const word = onWord
    ? (confirm: Records["UndoConfirm"]) => {
        onWord(confirm);
        afterWord?.()?.focus();
      }
    : undefined;
  return (
    <div className="insp-issue error insp-undo-waiting insp-undo-word" data-testid="inspector-undo-waiting">
      <Hourglass size={13} />
      <span>{changedWhyText(photo)}</span>
      <UndoCompare photo={photo} />
      {word && <UndoWordButtons photo={photo} batchCount={batchCount} onWord={word} />}
    </div>
  );
}
