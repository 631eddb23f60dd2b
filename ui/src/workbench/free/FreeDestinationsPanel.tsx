// The column of destination folders at the right of the board, grouped as
// "in this folder", pinned and recently used, with a small new-folder form.
import { useState } from "react";
import { FolderPlus, Loader2, Plus } from "lucide-react";
import { translate } from "../../i18n";
import { DestinationTile } from "./DestinationTile";
import type { FreeTarget, MovePlan, TargetSection } from "./model";

export type FreeDestinationsPanelProps = {
  sections: TargetSection[];
  count: number;
  loading: boolean;
  error: string | null;
  hoverPath: string | null;
  hoverShort: boolean;
  preflight: MovePlan | null;
  dragging: boolean;
  selectionSize: number;
  onHover: (path: string | null) => void;
  onMoveHere: (target: FreeTarget) => void;
  onReveal: (path: string) => void;
  onAdd: () => void;
  onCreate: (name: string) => Promise<boolean>;
};

export function FreeDestinationsPanel(p: FreeDestinationsPanelProps) {
  const [formOpen, setFormOpen] = useState(false);
  const [name, setName] = useState("");
  const [creating, setCreating] = useState(false);

  const create = async () => {
    if (creating || !name.trim()) return;
    setCreating(true);
    const ok = await p.onCreate(name);
    setCreating(false);
    if (ok) {
      setName("");
      setFormOpen(false);
    }
  };

  let body: React.ReactNode;
  if (p.loading && p.count === 0) body = <div className="free-panel-note">{translate("workbench.loading")}</div>;
  else if (p.error) body = <div className="free-panel-error">{p.error}</div>;
  else if (p.count === 0)
    body = (
      <div className="free-panel-empty">
        <div className="free-panel-empty-title">{translate("workbench.free.noTargets")}</div>
        <div className="free-panel-note">{translate("workbench.free.noTargetsHint")}</div>
      </div>
    );
  else
    body = p.sections.map((s) => (
      <div key={s.group} className="free-group" data-group={s.group}>
        <div className="free-group-head">
          <span>{translate(s.labelKey)}</span>
          <span className="free-group-rule" />
          <span className="free-group-count">{s.items.length}</span>
        </div>
        {s.items.map(({ target, slot }) => (
          <DestinationTile
            key={target.path}
            target={target}
            slot={slot}
            hovered={p.hoverPath === target.path}
            short={p.hoverPath === target.path && p.hoverShort}
            preflight={p.hoverPath === target.path ? p.preflight : null}
            dragging={p.dragging}
            selectionSize={p.selectionSize}
            onHover={p.onHover}
            onMoveHere={p.onMoveHere}
            onReveal={p.onReveal}
          />
        ))}
      </div>
    ));

  return (
    <aside className="free-panel" data-testid="free-destinations" onPointerLeave={() => p.onHover(null)}>
      <header className="free-panel-head">
        <span className="free-panel-title">{translate("workbench.free.targets")}</span>
        <span className="free-panel-count">{p.count}</span>
        <button
          type="button"
          className="icon-button"
          title={translate("workbench.free.addTarget")}
          aria-label={translate("workbench.free.addTarget")}
          onClick={p.onAdd}
        >
          <Plus size={15} />
        </button>
      </header>
      {formOpen && (
        <div className="free-newfolder">
          <div className="free-newfolder-title">{translate("workbench.free.newFolder")}</div>
          <input
            className="free-input"
            autoFocus
            value={name}
            placeholder={translate("workbench.free.newFolderPlaceholder")}
            onChange={(e) => setName(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === "Enter") {
                e.preventDefault();
                void create();
              } else if (e.key === "Escape") {
                // The form's own Escape: the workbench must not close.
                e.preventDefault();
                e.stopPropagation();
                e.nativeEvent.stopImmediatePropagation();
                setFormOpen(false);
              }
            }}
          />
          <div className="free-newfolder-actions">
            <button
              type="button"
              className="btn btn-primary btn-xs"
              disabled={creating || !name.trim()}
              onClick={() => void create()}
            >
              {creating && <Loader2 size={12} className="animate-spin" />}
              {translate("workbench.free.create")}
            </button>
            <button type="button" className="btn btn-ghost btn-xs" onClick={() => setFormOpen(false)}>
              {translate("workbench.free.cancel")}
            </button>
          </div>
        </div>
      )}
      <div className="free-panel-body">
        {body}
        <button type="button" className="free-newfolder-open" onClick={() => setFormOpen(true)}>
          <FolderPlus size={14} />
          {translate("workbench.free.newFolder")}
        </button>
      </div>
    </aside>
  );
}
