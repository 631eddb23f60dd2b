import { X } from "lucide-react";
import { useEffect, useRef } from "react";
import { translate } from "../i18n";
import type { Toast } from "./toasts";

const PLAIN_MS = 5000;
const WITH_ACTION_MS = 10000;

function ToastCard({ toast, onClose }: { toast: Toast; onClose: (id: number) => void }) {
  const closeRef = useRef(onClose);
  closeRef.current = onClose;
  const hasAction = !!(toast.actionLabel && toast.onAction);
  // Started once when first shown; later renders do not restart it.
  useEffect(() => {
    const timer = setTimeout(() => closeRef.current(toast.id), hasAction ? WITH_ACTION_MS : PLAIN_MS);
    return () => clearTimeout(timer);
    // eslint-disable-next-line react-hooks/exhaustive-deps -- a toast's timer starts once, when it is first shown
  }, [toast.id]);
  const error = toast.tone === "error";
  return (
    <div
      className={`toast ${error ? "toast-error" : ""}`}
      role={error ? "alert" : "status"}
      aria-live={error ? "assertive" : "polite"}
      data-testid="toast"
    >
      <span className="toast-message">{toast.message}</span>
      {hasAction && (
        <button
          type="button"
          className="toast-action"
          onClick={() => {
            toast.onAction?.();
            onClose(toast.id);
          }}
        >
          {toast.actionLabel}
        </button>
      )}
      <button
        type="button"
        className="toast-dismiss"
        aria-label={translate("toast.dismiss")}
        title={translate("toast.dismiss")}
        onClick={() => onClose(toast.id)}
      >
        <X size={14} />
      </button>
    </div>
  );
}

export function ToastStack({ toasts, onClose }: { toasts: Toast[]; onClose: (id: number) => void }) {
  return (
    <div className="toast-stack">
      {toasts.map((t) => (
        <ToastCard key={t.id} toast={t} onClose={onClose} />
      ))}
    </div>
  );
}
