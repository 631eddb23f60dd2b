import { Unplug } from "lucide-react";
import { memo } from "react";
import { translate, useLanguage } from "../i18n";
import type { FolderEntry } from "../browse/types";
import { FolderIcon } from "../shared/FolderIcon";
import { useContextMenu } from "../actions/ContextMenu";

/** A focused folder's keys: Enter opens it, Space selects it (not when a button inside has the focus). */
export function folderKeys(folder: FolderEntry, onOpen: (folder: FolderEntry) => void, onSelect: (folder: FolderEntry) => void) {
  return (e: React.KeyboardEvent) => {
    if (e.target !== e.currentTarget) return;
    if (e.key === "Enter") {
      e.preventDefault();
      onOpen(folder);
    } else if (e.key === " ") {
      e.preventDefault();
      onSelect(folder);
    }
  };
}

function FolderTileView({
  folder,
  size,
  selected,
  onSelect,
  onOpen,
}: {
  folder: FolderEntry;
  size: number;
  selected: boolean;
  onSelect: (folder: FolderEntry) => void;
  onOpen: (folder: FolderEntry) => void;
}) {
  useLanguage(); // memoised: re-render when the language changes
  const offline = !!folder.offline;
  const { onContextMenu, menu } = useContextMenu(() => ({ kind: "folder", folder, isRoot: false }));
  return (
    <div
      role="button"
      tabIndex={0}
      data-grid-cell=""
      data-testid="folder-tile"
      className={`folder-tile ${selected ? "is-selected" : ""}`}
      style={{ width: size, height: size, opacity: offline ? 0.8 : 1 }}
      title={offline ? translate("browser.folderOffline") : folder.path}
      onClick={() => onSelect(folder)}
      onDoubleClick={() => onOpen(folder)}
      onContextMenu={onContextMenu}
      onKeyDown={folderKeys(folder, onOpen, onSelect)}
    >
      <FolderIcon variant={offline ? "offline" : "closed"} size={Math.min(size * 0.52, 112)} />
      <div className="folder-name">{folder.name}</div>
      <div className="folder-count">
        {offline && (
          <span className="folder-offline">
            <Unplug size={11} />
            {translate("browser.folderOffline")}
          </span>
        )}
        {translate("browser.folderCount", { count: folder.count })}
      </div>
      {menu}
    </div>
  );
}

export const FolderTile = memo(FolderTileView);
