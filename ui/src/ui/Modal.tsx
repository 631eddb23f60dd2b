import { X } from "lucide-react";
import { useEffect, useId, useRef, type ReactNode } from "react";
import { translate } from "../i18n";
import { registerModal } from "./modalStack";

export type ModalWidth = "md" | "lg" | "4xl" | "xl" | "2xl";

const WIDTHS: Record<ModalWidth, number> = { md: 576, lg: 768, "4xl": 896, xl: 1024, "2xl": 1376 };

const FOCUSABLE =
  'a[href], button:not([disabled]), input:not([disabled]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';

function focusables(root: HTMLElement): HTMLElement[] {
  return [...root.querySelectorAll<HTMLElement>(FOCUSABLE)];
}

// Displayed means laid out: hidden elements and those inside hidden parents
// have no client rects.
function displayed(el: HTMLElement): boolean {
  return el.getClientRects().length > 0;
}

export type ModalProps = {
  title: string;
  description?: ReactNode;
  onClose: () => void;
  children?: ReactNode;
  footer?: ReactNode;
  width?: ModalWidth;
  bodyClassName?: string;
  footerClassName?: string;
  layerClassName?: string;
  closeOnEscape?: boolean;
  closeOnBackdrop?: boolean;
  zIndex?: number;
};

/** The frame of every dialog: a backdrop, a labelled dialog with a header,
 * a scrolling body and an optional footer; focus stays inside while open. */
export function Modal({
  title,
  description,
  onClose,
  children,
  footer,
  width = "lg",
  bodyClassName,
  footerClassName,
  layerClassName,
  closeOnEscape = true,
  closeOnBackdrop = true,
  zIndex = 50,
}: ModalProps) {
  const dialogRef = useRef<HTMLDivElement>(null);
  const closeRef = useRef(onClose);
  closeRef.current = onClose;
  const titleId = useId();

  useEffect(
    () => registerModal({ close: () => closeRef.current(), closeOnEscape }),
    [closeOnEscape],
  );

  useEffect(() => {
    const previous = document.activeElement as HTMLElement | null;
    const dialog = dialogRef.current;
    if (dialog) (focusables(dialog)[0] ?? dialog).focus();
    const overflow = document.body.style.overflow;
    document.body.style.overflow = "hidden";
    return () => {
      document.body.style.overflow = overflow;
      previous?.focus?.();
    };
  }, []);

  const onKeyDown = (event: React.KeyboardEvent) => {
    if (event.key !== "Tab") return;
    const dialog = dialogRef.current;
    if (!dialog) return;
    const items = focusables(dialog).filter(displayed);
    if (items.length === 0) {
      event.preventDefault();
      dialog.focus();
      return;
    }
    const first = items[0];
    const last = items[items.length - 1];
    const active = document.activeElement;
    if (event.shiftKey && (active === first || active === dialog)) {
      event.preventDefault();
      last.focus();
    } else if (!event.shiftKey && active === last) {
      event.preventDefault();
      first.focus();
    }
  };

  return (
    <div className={`modal-layer ${layerClassName ?? ""}`} style={{ zIndex }}>
      <button
        type="button"
        className="modal-backdrop"
        aria-label={translate("common.close")}
        tabIndex={-1}
        onClick={() => {
          if (closeOnBackdrop) onClose();
        }}
      />
      <div
        ref={dialogRef}
        role="dialog"
        aria-modal="true"
        aria-labelledby={titleId}
        tabIndex={-1}
        className="modal-dialog"
        style={{ maxWidth: WIDTHS[width] }}
        onKeyDown={onKeyDown}
      >
        <div className="modal-header">
          <div style={{ minWidth: 0 }}>
            <h2 id={titleId} className="modal-title">
              {title}
            </h2>
            {description && <div className="modal-description">{description}</div>}
          </div>
          <button type="button" className="icon-button" aria-label={translate("common.close")} onClick={onClose}>
            <X size={16} />
          </button>
        </div>
        <div className={`modal-body ${bodyClassName ?? ""}`}>{children}</div>
        {footer && <div className={`modal-footer ${footerClassName ?? ""}`}>{footer}</div>}
      </div>
    </div>
  );
}
