import { AlertTriangle, Loader2 } from "lucide-react";
import { translate } from "../i18n";
import { Modal } from "./Modal";

export type ConfirmDialogProps = {
  title: string;
  message: string;
  confirmLabel: string;
  cancelLabel?: string;
  tone?: "default" | "danger";
  busy?: boolean;
  onCancel: () => void;
  onConfirm: () => void;
};

/** A question with a cancel and a confirm button; while busy nothing closes it. */
export function ConfirmDialog({
  title,
  message,
  confirmLabel,
  cancelLabel,
  tone = "default",
  busy = false,
  onCancel,
  onConfirm,
}: ConfirmDialogProps) {
  const danger = tone === "danger";
  return (
    <Modal
      title={title}
      width="md"
      onClose={onCancel}
      closeOnEscape={!busy}
      closeOnBackdrop={!busy}
      footer={
        <div style={{ display: "flex", gap: 8, marginLeft: "auto" }}>
          <button type="button" className="btn btn-secondary" disabled={busy} onClick={onCancel}>
            {cancelLabel ?? translate("common.cancel")}
          </button>
          <button
            type="button"
            className={`btn ${danger ? "btn-danger-outline" : "btn-primary"}`}
            disabled={busy}
            onClick={onConfirm}
          >
            {busy && <Loader2 size={14} className="animate-spin" />}
            {confirmLabel}
          </button>
        </div>
      }
    >
      <div style={{ display: "flex", gap: 10, alignItems: "flex-start" }}>
        {danger && <AlertTriangle size={16} style={{ color: "var(--destructive)", flex: "none", marginTop: 1 }} />}
        <p style={{ margin: 0, fontSize: 12, color: "var(--muted-foreground)", lineHeight: 1.6 }}>{message}</p>
      </div>
    </Modal>
  );
}
