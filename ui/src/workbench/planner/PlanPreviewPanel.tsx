// The live preview of the plan: filter chips, search, and the items as a
// grouped folder tree, a flat list or (renaming) a table of old and new names.
import { ArrowRight, ChevronRight, ListTree, List, Loader2, Search, X } from "lucide-react";
import { memo, useEffect, useMemo, useState } from "react";
import { formatBytes } from "../../browse/format";
import { translate, useLanguage } from "../../i18n";
import { thumbUrl } from "../../ipc/urls";
import type { Plan, PlanItem } from "../types";
import {
  buildPreviewTree,
  fileNameOf,
  filterItems,
  folderName,
  folderPathName,
  initiallyOpen,
  parentOf,
  planItemCount,
  previewRoots,
  primaryRoot,
  relativeFolder,
  UNDATED_FOLDER,
  type FolderFigures,
  type ItemFilter,
  type TreeNode,
} from "./previewModel";
import { narrowingOf, useNarrowedPreview, type NarrowedView } from "./plannerData";
import type { Planner } from "./usePlanner";
import { FitInput } from "../../ui/FitInput";

const TREE_ITEMS = 40;
const LIST_ITEMS = 200;

function Thumb({ item, version }: { item: PlanItem; version: number }) {
  return (
    <img
      className="wb-thumb"
      src={thumbUrl({ id: item.assetId, mtime: version, fileVersion: 0 })}
      alt=""
      loading="lazy"
      draggable={false}
    />
  );
}

const TreeItem = memo(function TreeItem({
  item,
  version,
  roots,
  primary,
}: {
  item: PlanItem;
  version: number;
  roots: string[];
  primary: string;
}) {
  useLanguage(); // memoised: re-render when the language changes
  const rel = relativeFolder(item.destination, roots, primary);
  return (
    <div className="wb-item-row" title={`${item.source}\n→ ${item.destination}`} data-testid="preview-item">
      <Thumb item={item} version={version} />
      <span className={`wb-item-name${item.already ? " wb-dim" : ""}`}>{fileNameOf(item.destination)}</span>
      {item.already && <span className="wb-tag">{translate("workbench.preview.alreadyTag")}</span>}
      {item.live && <span className="wb-tag">{translate("workbench.free.livePair")}</span>}
      {item.conflict && <span className="wb-tag wb-tag-warn">{translate("workbench.preview.conflictTag")}</span>}
      {rel.startsWith(UNDATED_FOLDER) && <span className="wb-tag wb-tag-warn">{translate("workbench.preview.unknown")}</span>}
      <span className="wb-grow" />
      <span className="wb-dim wb-small wb-nowrap">{formatBytes(item.size ?? 0)} ·</span>
      {/* Where it comes from gives way before the name does, a part of it kept in sight (the row's tooltip holds it). */}
      <span className="wb-dim wb-small wb-item-from">
        {item.renamed ? `← ${fileNameOf(item.source)}` : parentOf(item.source)}
      </span>
    </div>
  );
});

function TreeView({ plan, items, figures }: { plan: Plan; items: PlanItem[]; figures: FolderFigures[] | null }) {
  const tree = useMemo(() => buildPreviewTree(plan, items, figures), [plan, items, figures]);
  // A new preview starts the tree again; the toggles belong to the preview they were made on.
  const [toggled, setToggled] = useState<{ plan: Plan; open: Set<string> } | null>(null);
  const open = toggled && toggled.plan === plan ? toggled.open : initiallyOpen(tree);
  const roots = useMemo(() => previewRoots(plan), [plan]);
  const primary = primaryRoot(plan);
  const toggle = (key: string) => {
    const next = new Set(open);
    if (next.has(key)) next.delete(key);
    else next.add(key);
    setToggled({ plan, open: next });
  };
  const renderNode = (node: TreeNode): React.ReactNode => {
    const isOpen = open.has(node.key);
    const expandable = node.children.length > 0 || node.own > 0;
    return (
      <li key={node.key}>
        <div
          className="wb-node-row"
          style={{ paddingLeft: 14 + 14 * node.depth }}
          onClick={() => expandable && toggle(node.key)}
          data-testid="preview-node"
          data-label={node.label}
          data-depth={node.depth}
        >
          <ChevronRight size={13} className={isOpen ? "wb-rot" : undefined} style={{ visibility: expandable ? "visible" : "hidden" }} />
          <span className={node.undated ? "wb-amber" : undefined}>{folderName(node.label)}</span>
          <span className="wb-dim wb-small">
            {translate("workbench.preview.folderCount", { count: node.count })} · {formatBytes(node.bytes)}
          </span>
          {node.conflicts > 0 && (
            <span className="wb-tag wb-tag-warn">{translate("workbench.preview.conflicts", { count: node.conflicts })}</span>
          )}
        </div>
        {isOpen && (
          <ul>
            {node.children.map(renderNode)}
            {node.items.slice(0, TREE_ITEMS).map((item) => (
              <li key={`${item.assetId}:${item.destination}`} style={{ paddingLeft: 28 + 14 * node.depth }}>
                <TreeItem item={item} version={plan.createdAt} roots={roots} primary={primary} />
              </li>
            ))}
            {node.own > Math.min(node.items.length, TREE_ITEMS) && (
              <li className="wb-more" style={{ paddingLeft: 28 + 14 * node.depth }}>
                {translate("workbench.preview.more", { count: node.own - Math.min(node.items.length, TREE_ITEMS) })}
              </li>
            )}
          </ul>
        )}
      </li>
    );
  };
  return (
    <div className="wb-tree-view" data-testid="preview-tree">
      <ul>{tree.map(renderNode)}</ul>
      <p className="wb-note wb-center">{translate("workbench.preview.immutable")}</p>
    </div>
  );
}

function FlatView({ plan, items, total }: { plan: Plan; items: PlanItem[]; total: number }) {
  const roots = previewRoots(plan);
  const primary = primaryRoot(plan);
  const shown = items.slice(0, LIST_ITEMS);
  const destination =
    roots.length > 1 ? (
      <span title={roots.join("\n")}>{translate("workbench.preview.toTargets", { count: roots.length })}</span>
    ) : (
      <span>{primary || translate("workbench.status.inPlace")}</span>
    );
  return (
    <div className="wb-flat" data-testid="preview-flat">
      <div className="wb-flat-head">
        <span>{translate("workbench.preview.to")}</span>
        {destination}
        <span className="wb-grow" />
        <span className="wb-dim">{translate("workbench.preview.showing", { shown: shown.length, total })}</span>
      </div>
      {shown.map((item) => {
        const rel = relativeFolder(item.destination, roots, primary);
        return (
          <div key={`${item.assetId}:${item.destination}`} className="wb-flat-row" data-testid="preview-item">
            <Thumb item={item} version={plan.createdAt} />
            <div className="wb-flat-main">
              <div className={item.already ? "wb-dim" : undefined}>
                {fileNameOf(item.destination)}
                {item.renamed && <span className="wb-dim"> ← {fileNameOf(item.source)}</span>}
              </div>
              <div className={`wb-small ${rel.startsWith(UNDATED_FOLDER) ? "wb-amber" : "wb-dim"}`}>{rel ? folderPathName(rel) : parentOf(item.destination)}</div>
            </div>
            {item.already && <span className="wb-tag">{translate("workbench.preview.alreadyTag")}</span>}
            {item.conflict && <span className="wb-tag wb-tag-warn">{translate("workbench.preview.conflictTag")}</span>}
            {rel.startsWith(UNDATED_FOLDER) && <span className="wb-tag wb-tag-warn">{translate("workbench.preview.unknown")}</span>}
            <span className="wb-dim wb-small wb-nowrap">{formatBytes(item.size ?? 0)}</span>
          </div>
        );
      })}
      {total > shown.length && <div className="wb-more">{translate("workbench.preview.more", { count: total - shown.length })}</div>}
    </div>
  );
}

function RenameTable({ plan, items, total }: { plan: Plan; items: PlanItem[]; total: number }) {
  const shown = items.slice(0, LIST_ITEMS);
  const folders = new Set((plan.items ?? []).map((i) => parentOf(i.source)));
  const several = folders.size > 1;
  return (
    <div className="wb-rename-table" data-testid="preview-rename">
      <div className="wb-flat-head">
        <span className="wb-col-old">{translate("workbench.rename.token.original")}</span>
        <span className="wb-col-arrow" />
        <span className="wb-col-new">{translate("workbench.rename.newName")}</span>
      </div>
      {shown.map((item) => (
        <div key={`${item.assetId}:${item.destination}`} className="wb-flat-row" data-testid="preview-item">
          <Thumb item={item} version={plan.createdAt} />
          <span className="wb-col-old wb-ellipsis" title={item.source}>
            {several && <span className="wb-dim">{fileNameOf(parentOf(item.source))} / </span>}
            {fileNameOf(item.source)}
          </span>
          <ArrowRight size={12} className="wb-col-arrow wb-dim" />
          <span className={`wb-col-new wb-ellipsis${item.already ? " wb-dim" : ""}`} title={item.destination}>
            {fileNameOf(item.destination)}
          </span>
          {item.already && <span className="wb-tag">{translate("workbench.rename.unchanged")}</span>}
          {item.live && <span className="wb-tag">{translate("workbench.free.livePair")}</span>}
          {item.conflict && <span className="wb-tag wb-tag-warn">{translate("workbench.preview.conflictTag")}</span>}
          <span className="wb-dim wb-small wb-nowrap">{formatBytes(item.size ?? 0)}</span>
        </div>
      ))}
      {total > shown.length && <div className="wb-more">{translate("workbench.preview.more", { count: total - shown.length })}</div>}
    </div>
  );
}

/**
 * What the panel lists for a filter and a search: the items, how many there
 * are in full, and the folders' figures in full when they are known. A whole
 * preview counts from its summary; a narrowed one cut short, from the back
 * end's narrowed answer (the items the page has meanwhile).
 */
function shownItems(preview: Plan, filter: ItemFilter, search: string, narrowed: NarrowedView | null) {
  const whole = narrowingOf(filter, search) === null;
  if (narrowed?.plan) {
    const items = narrowed.plan.items ?? [];
    const matched = narrowed.plan.matched;
    return { items, total: matched?.count ?? items.length, figures: matched?.groups ?? null };
  }
  const items = filterItems(preview, filter, search);
  const groups = preview.summary?.groups ?? [];
  return whole
    ? { items, total: planItemCount(preview), figures: groups.length > 0 ? groups : null }
    : { items, total: items.length, figures: null };
}

export type PlanPreviewPanelProps = {
  planner: Planner;
  filter: ItemFilter;
  search: string;
  onFilter: (filter: ItemFilter) => void;
  onSearch: (search: string) => void;
};

export function PlanPreviewPanel({ planner, filter, search, onFilter, onSearch }: PlanPreviewPanelProps) {
  const { preview, previewing, previewError, mode } = planner;
  const [grouped, setGrouped] = useState(mode === "rule");
  // The panel's view starts again when the mode changes.
  useEffect(() => {
    setGrouped(mode === "rule");
    onFilter("all");
    onSearch("");
    // eslint-disable-next-line react-hooks/exhaustive-deps -- only a new mode resets the view, not new handlers
  }, [mode]);
  const narrowed = useNarrowedPreview(preview ?? null, filter, search);
  const shown = useMemo(
    () => (preview ? shownItems(preview, filter, search, narrowed) : { items: [], total: 0, figures: null }),
    [preview, filter, search, narrowed],
  );
  const items = shown.items;
  // The answer whose items are listed: a narrowed one lists all it matched when they are few enough.
  const listed = narrowed?.plan ?? preview;
  const summary = preview?.summary;
  const undated = summary ? (summary.unknown ?? 0) + (summary.skipped ?? 0) : 0;
  const chip = (f: ItemFilter, text: string) => (
    <button
      key={f}
      type="button"
      className={`wb-chip${filter === f ? " wb-chip-on" : ""}`}
      onClick={() => onFilter(f)}
      data-testid={`filter-${f}`}
    >
      {text}
    </button>
  );
  const filtered = filter !== "all" || search.trim() !== "";
  const clear = () => {
    onFilter("all");
    onSearch("");
  };

  let body: React.ReactNode;
  if (previewing && !preview && !previewError)
    body = (
      <div className="wb-center-note">
        <Loader2 size={16} className="animate-spin" />
        {translate("workbench.preview.loading")}
      </div>
    );
  else if (previewError)
    body = (
      <div className="wb-center-note" data-testid="preview-error">
        <div className="wb-danger">{previewError}</div>
        <div className="wb-dim wb-small">{translate("workbench.preview.noPreviewHint")}</div>
      </div>
    );
  else if (preview && (preview.items ?? []).length === 0) {
    const already = (summary?.already ?? 0) > 0;
    body = (
      <div className="wb-center-note" data-testid="preview-empty">
        <div>{translate(already ? "workbench.preview.alreadyEmpty" : "workbench.preview.empty")}</div>
        <div className="wb-dim wb-small">
          {translate(
            already ? "workbench.commit.noChanges" : mode === "rename" ? "workbench.rename.emptyHint" : "workbench.preview.emptyHint",
          )}
        </div>
      </div>
    );
  } else if (!preview)
    body = (
      <div className="wb-center-note" data-testid="preview-none">
        <div>{translate("workbench.preview.noPreview")}</div>
        <div className="wb-dim wb-small">
          {translate(planner.destinationPaths.length === 0 ? "workbench.recipe.needDestination" : "workbench.preview.noPreviewHint")}
        </div>
      </div>
    );
  else if (shown.total === 0 && !narrowed?.loading)
    body = (
      <div className="wb-center-note">
        <div>{translate(filter === "already" ? "workbench.preview.alreadyEmpty" : "workbench.preview.empty")}</div>
        {filtered && (
          <button type="button" className="btn btn-secondary btn-xs" onClick={clear}>
            {translate("workbench.preview.clearFilter")}
          </button>
        )}
      </div>
    );
  else if (mode === "rename") body = <RenameTable plan={preview} items={items} total={shown.total} />;
  else if (grouped) body = <TreeView plan={preview} items={items} figures={shown.figures} />;
  else body = <FlatView plan={preview} items={items} total={shown.total} />;

  return (
    <section className={`wb-preview${(previewing && preview) || narrowed?.loading ? " wb-updating" : ""}`} data-testid="preview-panel">
      <div className="wb-preview-head">
        <span className="wb-panel-title">{translate("workbench.preview")}</span>
        {preview && summary && (
          <div className="wb-chips">
            {chip("all", translate("workbench.preview.all", { count: planItemCount(preview) }))}
            {undated > 0 && chip("undated", translate("workbench.preview.undated", { count: undated }))}
            {summary.conflicts > 0 && chip("conflicts", translate("workbench.preview.conflicts", { count: summary.conflicts }))}
            {summary.already > 0 && chip("already", translate("workbench.preview.already", { count: summary.already }))}
            {summary.copying > 0 && chip("copying", translate("workbench.preview.copying", { count: summary.copying }))}
          </div>
        )}
        <span className="wb-grow" />
        {((previewing && preview) || narrowed?.loading) && (
          <span className="wb-dim wb-small wb-row" data-testid="preview-updating">
            <Loader2 size={12} className="animate-spin" />
            {translate("workbench.preview.updating")}
          </span>
        )}
        <label className="wb-search">
          <Search size={12} />
          <FitInput
            value={search}
            placeholder={translate("workbench.preview.search")}
            onChange={(e) => onSearch(e.target.value)}
            data-testid="preview-search"
          />
          {filtered && (
            <button type="button" className="icon-button" aria-label={translate("workbench.preview.clearFilter")} onClick={clear}>
              <X size={11} />
            </button>
          )}
        </label>
        {mode === "rule" && (
          <div className="wb-seg">
            <button
              type="button"
              className={grouped ? "wb-seg-on" : undefined}
              onClick={() => setGrouped(true)}
              title={translate("workbench.preview.grouped")}
              aria-pressed={grouped}
            >
              <ListTree size={12} />
              {translate("workbench.preview.grouped")}
            </button>
            <button
              type="button"
              className={!grouped ? "wb-seg-on" : undefined}
              onClick={() => setGrouped(false)}
              title={translate("workbench.preview.flat")}
              aria-pressed={!grouped}
            >
              <List size={12} />
              {translate("workbench.preview.flat")}
            </button>
          </div>
        )}
      </div>
      {listed?.itemsTruncated && (
        <div className="wb-truncated">{translate("workbench.preview.truncated", { limit: (listed.items ?? []).length })}</div>
      )}
      <div className="wb-preview-body">{body}</div>
    </section>
  );
}
