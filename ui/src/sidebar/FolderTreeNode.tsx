// One folder of the sidebar's tree, with its sub-folders loaded on first opening.
import { AlertTriangle, ChevronRight, Loader2 } from "lucide-react";
import { useEffect, useState } from "react";
import type { Location } from "../browse/location";
import type { FolderEntry } from "../browse/types";
import { translate } from "../i18n";
import { api } from "../ipc/api";
import { FolderIcon } from "../shared/FolderIcon";

export type FolderTreeNodeProps = {
  rootId: number;
  path: string;
  name: string;
  count: number;
  offline: boolean;
  /** What an offline folder says of itself (a disk away, by default). */
  offlineHint?: string;
  hasChildren: boolean;
  isRoot: boolean;
  location: Location;
  navigate: (location: Location) => void;
  depth: number;
  refreshKey: number;
  /** The folder's context menu, when a menu is offered. */
  onContextMenu?: (folder: FolderEntry & { isRoot: boolean }, event: React.MouseEvent) => void;
};

const within = (path: string, location: Location) =>
  location.kind === "folder" && (location.path === path || location.path.startsWith(`${path.replace(/\/+$/, "")}/`));

export function FolderTreeNode(props: FolderTreeNodeProps) {
  const { rootId, path, name, count, offline, hasChildren, isRoot, location, navigate, depth, refreshKey } = props;
  const offlineHint = props.offlineHint ?? translate("library.offlineHint");
  const selected = location.kind === "folder" && location.path === path;
  const onPath = within(path, location);
  const [expanded, setExpanded] = useState(onPath);
  const [children, setChildren] = useState<FolderEntry[] | null>(null);
  const [loading, setLoading] = useState(false);

  useEffect(() => {
    if (onPath) setExpanded(true);
  }, [onPath]);

  // Children load on the first opening and again whenever the library changes.
  const loaded = children !== null;
  useEffect(() => {
    if (!expanded) return;
    let live = true;
    setLoading(!loaded);
    api.foldersChildren(rootId, path).then(
      (list) => {
        if (!live) return;
        setChildren(Array.isArray(list) ? list : []);
        setLoading(false);
      },
      () => {
        if (!live) return;
        setChildren([]);
        setLoading(false);
      },
    );
    return () => {
      live = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps -- a reload is asked for by the refresh key, not by the children arriving
  }, [expanded, rootId, path, refreshKey]);

  const showChevron = hasChildren || (children !== null && children.length > 0);
  const menu = (e: React.MouseEvent) => {
    if (!props.onContextMenu) return;
    e.preventDefault();
    props.onContextMenu({ rootId, path, name, count, coverIds: [], hasChildren, offline, isRoot }, e);
  };

  return (
    <div className="tree-node" role="treeitem" aria-expanded={showChevron ? expanded : undefined} aria-selected={selected}>
      <div
        className={`tree-row ${selected ? "is-current" : ""}`}
        style={{ paddingLeft: 4 + depth * 10 }}
        onContextMenu={menu}
      >
        <button
          type="button"
          className="tree-toggle"
          aria-label={translate(expanded ? "library.collapse" : "library.expand")}
          tabIndex={showChevron ? 0 : -1}
          disabled={!showChevron && !loading}
          onClick={() => setExpanded((x) => !x)}
        >
          {loading ? (
            <Loader2 size={12} className="animate-spin" />
          ) : showChevron ? (
            <ChevronRight size={12} className={`tree-chevron ${expanded ? "is-open" : ""}`} />
          ) : null}
        </button>
        <button
          type="button"
          className="tree-name"
          title={offline ? offlineHint : path}
          onClick={() => navigate({ kind: "folder", rootId, path, name })}
          onDoubleClick={() => setExpanded(true)}
        >
          <FolderIcon variant={offline ? "offline" : expanded ? "open" : "closed"} size={16} />
          <span className="side-label">{name}</span>
          {offline ? (
            <AlertTriangle size={12} className="tree-offline" aria-hidden="true" />
          ) : (
            count > 0 && <span className="side-count tabular-nums">{count}</span>
          )}
        </button>
      </div>
      {expanded && offline && (
        <div className="tree-offline-line" style={{ paddingLeft: 18 + depth * 10 }}>
          {offlineHint}
        </div>
      )}
      {expanded && children && children.length > 0 && (
        <div role="group">
          {children.map((c) => (
            <FolderTreeNode
              key={c.path}
              rootId={c.rootId ?? rootId}
              path={c.path}
              name={c.name}
              count={c.count}
              offline={c.offline === true}
              hasChildren={c.hasChildren === true}
              isRoot={false}
              location={location}
              navigate={navigate}
              depth={depth + 1}
              refreshKey={refreshKey}
              onContextMenu={props.onContextMenu}
            />
          ))}
        </div>
      )}
    </div>
  );
}
