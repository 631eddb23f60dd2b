import { Loader2, X } from "lucide-react";
import { useEffect, useRef } from "react";
import { numberFormat, translate } from "../i18n";
import type { Toast, ToastProgress } from "./toasts";

const PLAIN_MS = 5000;
const WITH_ACTION_MS = 10000;

function ProgressMessage({ message, progress }: { message: string; progress: ToastProgress }) {
  const { done, total } = progress;
  const format = numberFormat();
  return (
    <span className="toast-message toast-progress" data-testid="toast-progress">
      <Loader2 size={13} className="animate-spin" aria-hidden="true" />
      <span className="toast-progress-text" title={message}>
        {message}
      </span>
      <span className="toast-progress-count">
        {format.format(done)} / {format.format(total)}
      </span>
      <span
        className="toast-progress-bar"
        role="progressbar"
        aria-valuemin={0}
        aria-valuemax={total}
        aria-valuenow={done}
        aria-label={message}
      >
        <span style={{ width: `${total > 0 ? Math.min(100, (done / total) * 100) : 0}%` }} />
      </span>
    </span>
  );
}

function ToastCard({ toast, onClose }: { toast: Toast; onClose: (id: number) => void }) {
  const closeRef = useRef(onClose);
  closeRef.current = onClose;
  const hasAction = !!(toast.actionLabel && toast.onAction);
  // Started once when first shown; later renders do not restart it. A toast of
  // work that runs stays until the work takes it away.
  const sticky = !!toast.progress;
  useEffect(() => {
    if (sticky) return;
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
      {toast.progress ? <ProgressMessage message={toast.message} progress={toast.progress} /> : <span className="toast-message">{toast.message}</span>}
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
