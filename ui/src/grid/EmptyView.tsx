// What a browse view shows when it has nothing to show: the same title, hint
// and action in the grid, the list and the gallery. A null or empty hint
// leaves the hint out.
import { ImageIcon } from "lucide-react";
import type { ReactNode } from "react";
import { translate } from "../i18n";

export function EmptyView({
  className,
  testId,
  hintClassName = "grid-empty-hint",
  icon = true,
  title,
  hint,
  action,
}: {
  className: string;
  testId: string;
  hintClassName?: string;
  icon?: boolean;
  title?: string;
  /** null or "": no hint at all. */
  hint?: string | null;
  action?: ReactNode;
}) {
  return (
    <div className={className} data-testid={testId}>
      {icon && <ImageIcon size={28} />}
      <div className="grid-empty-title">{title ?? translate("browser.emptyTitle")}</div>
      {hint !== null && hint !== "" && <div className={hintClassName}>{hint ?? translate("browser.emptyHint")}</div>}
      {action}
    </div>
  );
}
