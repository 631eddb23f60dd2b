// The sources of the session: the library roots as a tree whose rows can be
// ticked as sources, and the photo lists below it.
import { ChevronRight, FolderPlus, Images, Plus, X } from "lucide-react";
import { useEffect, useState } from "react";
import { FolderIcon } from "../shared/FolderIcon";
import { translate } from "../i18n";
import { api } from "../ipc/api";
import { folderSource, isCovered, lastPathSegment, rootSource } from "./sources";
import type { WorkbenchSource } from "./types";

export type SourceRoot = { id: number; path: string; assetCount?: number | null; online?: boolean };
type FolderChild = { path: string; name: string; count: number; hasChildren: boolean; offline: boolean };

type TreeContext = {
  sources: WorkbenchSource[];
  activeSourceId: string | null;
  onAdd: (source: WorkbenchSource) => void;
  onRemove: (id: string) => void;
  onSelect: (id: string) => void;
  onSetChildren: (id: string, includeChildren: boolean) => void;
};

type NodeProps = {
  root: SourceRoot;
  rootId: number;
  path: string;
  name: string;
  count: number | null;
  offline: boolean;
  hasChildren: boolean;
  depth: number;
  ctx: TreeContext;
};

export function SourceFolderNode({ root, rootId, path, name, count, offline, hasChildren, depth, ctx }: NodeProps) {
  const [open, setOpen] = useState(false);
  const [children, setChildren] = useState<FolderChild[] | null>(null);
  const [loading, setLoading] = useState(false);
  const source = ctx.sources.find((s) => s.kind === "subtree" && s.path === path) ?? null;
  const covered = isCovered(path, ctx.sources);
  const active = source !== null && source.id === ctx.activeSourceId;

  const loadChildren = () => {
    if (children !== null || loading) return;
    setLoading(true);
    api
      .foldersChildren(rootId, path)
      .then((list) => setChildren(Array.isArray(list) ? list : []))
      .catch(() => setChildren([]))
      .finally(() => setLoading(false));
  };
  const toggleOpen = () => {
    const next = !open;
    setOpen(next);
    if (next) loadChildren();
  };
  // A root always offers to open, but whether it holds folders is known only
  // from its listing: a ticked one is listed, so that the choice of taking
  // its subfolders along is offered only where there are some.
  const subfolders = children !== null ? children.length > 0 : depth > 0 && hasChildren;
  const tickedRoot = source !== null && depth === 0;
  useEffect(() => {
    if (tickedRoot) loadChildren();
    // eslint-disable-next-line react-hooks/exhaustive-deps -- listed once per tick
  }, [tickedRoot]);
  const tick = () => {
    if (covered) return;
    if (source) ctx.onRemove(source.id);
    else if (depth === 0) ctx.onAdd(rootSource(root));
    else ctx.onAdd(folderSource(rootId, path, name, count));
  };
  return (
    <li>
      <div
        className={`wb-tree-row${covered ? " wb-covered" : ""}${active ? " wb-active" : ""}`}
        style={{ paddingLeft: 6 + 13 * depth }}
        data-testid="source-node"
        data-path={path}
      >
        <button
          type="button"
          className="wb-chevron"
          aria-label={translate("workbench.source.expand")}
          style={{ visibility: hasChildren ? "visible" : "hidden" }}
          onClick={toggleOpen}
        >
          <ChevronRight size={13} className={open ? "wb-rot" : undefined} />
        </button>
        <input
          type="checkbox"
          aria-label={translate("workbench.source.select")}
          checked={source !== null}
          disabled={covered}
          onChange={tick}
          data-testid="source-check"
        />
        <FolderIcon size={16} variant={offline ? "offline" : "closed"} />
        <button
          type="button"
          className="wb-tree-name"
          title={path}
          onClick={() => (source ? ctx.onSelect(source.id) : tick())}
          disabled={covered && !source}
        >
          {name}
        </button>
        {count !== null && <span className="wb-dim wb-small">{count}</span>}
        {offline && <span className="wb-tag-danger">{translate("workbench.source.offline")}</span>}
        {active && <span className="wb-dot" aria-hidden="true" />}
      </div>
      {source && subfolders && (
        // Its own line under the name, where both have their room.
        <div className="wb-tree-sub" style={{ paddingLeft: 6 + 13 * depth + 41 }}>
          <button
            type="button"
            className="wb-chip"
            onClick={() => ctx.onSetChildren(source.id, !source.includeChildren)}
            data-testid="source-children"
            data-path={path}
          >
            {translate(source.includeChildren ? "workbench.source.includeChildren" : "workbench.source.onlyFolder")}
          </button>
        </div>
      )}
      {open && (
        <ul>
          {loading && (
            <li className="wb-dim wb-small" style={{ paddingLeft: 6 + 13 * (depth + 1) + 20 }}>
              {translate("workbench.source.loading")}
            </li>
          )}
          {(children ?? []).map((c) => (
            <SourceFolderNode
              key={c.path}
              root={root}
              rootId={rootId}
              path={c.path}
              name={c.name}
              count={c.count ?? null}
              offline={!!c.offline}
              hasChildren={!!c.hasChildren}
              depth={depth + 1}
              ctx={ctx}
            />
          ))}
        </ul>
      )}
    </li>
  );
}

export type WorkbenchSourcesPanelProps = TreeContext & {
  roots: SourceRoot[];
  hasSelection: boolean;
  onPickFolders: () => void;
  onPickAssets: () => void;
  /** A root or folder ticked in the tree is remembered as recent. */
  onRemember: (path: string, name: string) => void;
};

export function WorkbenchSourcesPanel(props: WorkbenchSourcesPanelProps) {
  const { roots, sources, hasSelection } = props;
  const ctx: TreeContext = {
    ...props,
    onAdd: (source) => {
      props.onAdd(source);
      if (source.path) props.onRemember(source.path, source.label);
    },
  };
  const lists = sources.filter((s) => s.kind === "assets");
  const noSelection = hasSelection ? undefined : translate("workbench.source.noSelection");
  return (
    <aside className="wb-panel wb-sources" data-testid="workbench-sources">
      <div className="wb-panel-head">
        <span className="wb-panel-title" title={translate("workbench.sources")}>
          {translate("workbench.sources")}
        </span>
        <span className="wb-count">{sources.length}</span>
        <span className="wb-grow" />
        <button
          type="button"
          className="icon-button"
          title={translate("workbench.source.addFolder")}
          aria-label={translate("workbench.source.addFolder")}
          onClick={props.onPickFolders}
        >
          <Plus size={14} />
        </button>
      </div>
      <div className="wb-panel-body">
        {roots.length === 0 ? (
          <div className="wb-dashed-hint">{translate("workbench.source.emptyHint")}</div>
        ) : (
          <ul className="wb-tree">
            {roots.map((r) => (
              <SourceFolderNode
                key={r.id}
                root={r}
                rootId={r.id}
                path={r.path}
                name={lastPathSegment(r.path)}
                count={r.assetCount ?? null}
                offline={r.online === false}
                hasChildren
                depth={0}
                ctx={ctx}
              />
            ))}
          </ul>
        )}
        {lists.length > 0 && (
          <ul className="wb-lists">
            {lists.map((s) => (
              <li key={s.id} className={`wb-tree-row${s.id === props.activeSourceId ? " wb-active" : ""}`} data-testid="source-list">
                <input type="checkbox" checked readOnly aria-label={s.label} />
                <Images size={14} />
                <button type="button" className="wb-tree-name" title={s.subtitle ?? undefined} onClick={() => props.onSelect(s.id)}>
                  {s.label}
                </button>
                <button
                  type="button"
                  className="icon-button"
                  title={translate("workbench.source.remove")}
                  aria-label={translate("workbench.source.remove")}
                  onClick={() => props.onRemove(s.id)}
                >
                  <X size={13} />
                </button>
              </li>
            ))}
          </ul>
        )}
      </div>
      {sources.length > 0 && (
        <div className="wb-panel-foot">
          <button type="button" className="btn btn-secondary btn-xs" onClick={props.onPickFolders}>
            <FolderPlus size={13} />
            {translate("workbench.source.addFolder")}
          </button>
          <button
            type="button"
            className="btn btn-secondary btn-xs"
            onClick={props.onPickAssets}
            disabled={!hasSelection}
            title={noSelection}
          >
            <Images size={13} />
            {translate("workbench.source.pickAssets")}
          </button>
        </div>
      )}
    </aside>
  );
}
