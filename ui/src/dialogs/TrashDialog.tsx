// Moving photos to the system Trash, after a preview of what goes: the files
// (a Live Photo's motion file goes with its still), their size, and anything
// that must stay, which holds back the whole set.
import { AlertCircle, AlertTriangle, Loader2, Trash2 } from "lucide-react";
import { useEffect, useState } from "react";
import { translate } from "../i18n";
import { api } from "../ipc/api";
import { formatBytes } from "../browse/format";
import { Modal } from "../ui/Modal";
import "./dialogs.css";
import type { TrashOutcomeAnswer, TrashPreviewAnswer } from "../ipc/wire";
import { failureText } from "../shared/failureText";
import { refusalWords } from "../ipc/refusalWords";

export type TrashPreviewItem = TrashPreviewAnswer["items"][number];
export type TrashBlocked = TrashPreviewAnswer["blocked"][number];
export type TrashPreview = TrashPreviewAnswer;
export type TrashOutcome = TrashOutcomeAnswer;

const BLOCKED_SHOWN = 8;

export type TrashDialogProps = {
  assetIds: number[];
  onClose: () => void;
  onTrashed: (outcome: TrashOutcome) => void;
};

/** What goes, by kind: photos (a Live Photo is one), videos, or both counted apart. */
function summaryText(preview: TrashPreview): string {
  const kinds = new Map(preview.items.filter((i) => i.role !== "motion").map((i) => [i.assetId, i.kind]));
  const videos = preview.assetIds.filter((id) => kinds.get(id) === "video").length;
  const photos = preview.assetIds.length - videos;
  if (videos === 0) return translate("trash.summary", { count: photos });
  if (photos === 0) return translate("trash.summaryVideos", { count: videos });
  return translate("trash.summaryMixed", { photos, videos });
}

export function TrashDialog({ assetIds, onClose, onTrashed }: TrashDialogProps) {
  const [preview, setPreview] = useState<TrashPreview | null>(null);
  const [loading, setLoading] = useState(true);
  const [running, setRunning] = useState(false);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    let live = true;
    setLoading(true);
    setPreview(null);
    setError(null);
    api.trashPreview(assetIds).then(
      (p) => {
        if (!live) return;
        setPreview(p);
        setLoading(false);
      },
      (e) => {
        if (!live) return;
        setError(failureText(e));
        setLoading(false);
      },
    );
    return () => {
      live = false;
    };
  }, [assetIds]);

  const items = preview?.items ?? [];
  const blocked = preview?.blocked ?? [];
  const canMove = !loading && !running && preview !== null && blocked.length === 0 && items.length > 0;

  const run = async () => {
    if (!canMove) return;
    setRunning(true);
    setError(null);
    try {
      const outcome = await api.trashAssets(assetIds);
      onTrashed(outcome);
    } catch (e) {
      setError(failureText(e));
      setRunning(false);
    }
  };

  const close = () => {
    if (!running) onClose();
  };

  return (
    <Modal
      title={translate("trash.title")}
      description={translate("trash.description")}
      width="md"
      onClose={close}
      closeOnEscape={!running}
      closeOnBackdrop={!running}
      footer={
        <>
          <span className="dialog-footnote">{translate("trash.irreversible")}</span>
          <div className="dialog-buttons">
            <button type="button" className="btn btn-secondary" disabled={running} onClick={close}>
              {translate("common.cancel")}
            </button>
            <button
              type="button"
              className="btn btn-danger"
              data-testid="trash-confirm"
              disabled={!canMove}
              onClick={() => void run()}
            >
              {running ? <Loader2 size={14} className="animate-spin" /> : <Trash2 size={14} />}
              {translate(running ? "trash.working" : "trash.confirm")}
            </button>
          </div>
        </>
      }
    >
      <div className="dialog-stack" data-testid="trash-dialog">
        {loading ? (
          <div className="dialog-muted">
            <Loader2 size={14} className="animate-spin" />
            {translate("common.loading")}
          </div>
        ) : (
          preview && (
            <>
              {(items.length > 0 || blocked.length > 0) && (
                <div className="trash-summary" data-testid="trash-summary">
                  <div className="trash-count" data-testid="trash-count">
                    {summaryText(preview)}
                  </div>
                  <div className="dialog-muted tabular-nums">
                    {translate("trash.filesLine", { files: items.length, size: formatBytes(preview.totalBytes) })}
                  </div>
                </div>
              )}
              {items.some((i) => i.role === "motion") && (
                <div className="dialog-note" data-testid="trash-live-note">
                  {translate("trash.livePair")}
                </div>
              )}
              {blocked.length > 0 && (
                <div className="dialog-warn" data-testid="trash-blocked">
                  <div className="dialog-warn-title">
                    <AlertTriangle size={14} />
                    {translate("trash.blockedTitle", { count: blocked.length })}
                  </div>
                  <ul>
                    {blocked.slice(0, BLOCKED_SHOWN).map((b) => (
                      <li key={b.assetId}>
                        {b.filename} · {refusalWords({ message: b.reason, reason: b.refusal, name: b.name })}
                      </li>
                    ))}
                  </ul>
                </div>
              )}
              {items.length === 0 && blocked.length === 0 && (
                <div className="dialog-muted">{translate("trash.empty")}</div>
              )}
            </>
          )
        )}
        {error && (
          <div className="dialog-error" role="alert" data-testid="dialog-error">
            <AlertCircle size={14} />
            {error}
          </div>
        )}
      </div>
    </Modal>
  );
}
