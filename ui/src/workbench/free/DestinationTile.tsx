// One destination folder at the right of the board: a drop target for dragged
// photos, a number-key slot, and a "move here" button for the selection.
import { ExternalLink, Folder, FolderOpen, FolderX } from "lucide-react";
import { translate } from "../../i18n";
import { formatBytes } from "../../browse/format";
import { unavailableReason, type FreeTarget, type MovePlan } from "./model";

export type DestinationTileProps = {
  target: FreeTarget;
  slot: number | null;
  hovered: boolean;
  /** The hovered target's preflight says it lacks space. */
  short: boolean;
  preflight: MovePlan | null;
  dragging: boolean;
  selectionSize: number;
  onHover: (path: string) => void;
  onMoveHere: (target: FreeTarget) => void;
  onReveal: (path: string) => void;
};

export function DestinationTile(p: DestinationTileProps) {
  const { target, hovered, short } = p;
  const reason = unavailableReason(target);
  const hoverShort = hovered && short;
  const summary = p.preflight?.summary;
  let line: React.ReactNode;
  if (reason) {
    line = (
      <span className="free-tile-bad">{translate(reason === "offline" ? "workbench.free.offline" : "workbench.free.notWritable")}</span>
    );
  } else if (hoverShort && summary) {
    line = (
      <span className="free-tile-bad">
        {translate("workbench.free.spaceShort")} ·{" "}
        {translate("workbench.free.spaceShortDetail", {
          need: formatBytes(summary.bytesNeeded),
          free: formatBytes(summary.freeBytes ?? 0),
        })}
      </span>
    );
  } else {
    const parts: string[] = [];
    if (target.count !== null) parts.push(translate("workbench.free.targetCount", { count: target.count }));
    if (target.freeBytes !== null) parts.push(translate("workbench.free.freeSpace", { size: formatBytes(target.freeBytes) }));
    line = <span>{parts.join(" · ")}</span>;
  }
  const showMove = p.selectionSize > 0 && !p.dragging && !reason && !(hovered && short) && hovered;
  const Icon = reason === "offline" ? FolderX : hovered ? FolderOpen : Folder;
  const cls = ["free-tile", reason ? "is-unavailable" : "", hovered && !reason ? "is-hovered" : "", hoverShort ? "is-short" : ""]
    .filter(Boolean)
    .join(" ");
  return (
    <div
      className={cls}
      data-drop-path={target.path}
      data-testid="free-tile"
      aria-disabled={reason ? true : undefined}
      onPointerEnter={() => {
        if (!reason && (p.dragging || p.selectionSize > 0)) p.onHover(target.path);
      }}
    >
      <div className="free-tile-top">
        <span className="free-tile-slot">{p.slot ?? ""}</span>
        <Icon size={15} className="free-tile-icon" aria-hidden="true" />
        <span className="free-tile-name" title={target.path}>
          {target.name}
        </span>
        <button
          type="button"
          className="icon-button free-tile-reveal"
          title={translate("workbench.reveal")}
          aria-label={translate("workbench.reveal")}
          onClick={(e) => {
            e.stopPropagation();
            p.onReveal(target.path);
          }}
        >
          <ExternalLink size={12} />
        </button>
      </div>
      <div className="free-tile-line">{line}</div>
      {showMove && (
        <button type="button" className="btn btn-primary btn-xs free-tile-move" onClick={() => p.onMoveHere(target)}>
          {translate("workbench.free.moveHere")} · {p.selectionSize}
        </button>
      )}
    </div>
  );
}
