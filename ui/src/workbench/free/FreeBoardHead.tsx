// The head of the freeform board's photo area: the source's name and count,
// the selection buttons, and the search, filter, sort and density tools.
import { ArrowDownAZ, ArrowUpAZ, Folder, Grid2x2, Search, X } from "lucide-react";
import { translate } from "../../i18n";
import { SelectMenu } from "../../ui/controls";
import type { SourceAssetFilter, SourceAssets, SourceAssetSort, WorkbenchSource } from "../types";

export type FreeBoardHeadProps = {
  source: WorkbenchSource | null;
  assets: SourceAssets;
  selectionSize: number;
  allLoadedSelected: boolean;
  onClearSelection: () => void;
  onSelectAllLoaded: () => void;
  search: string;
  onSearch: (text: string) => void;
  tileSize: number;
  onCycleTileSize: () => void;
};

export function FreeBoardHead({
  source,
  assets,
  selectionSize,
  allLoadedSelected,
  onClearSelection,
  onSelectAllLoaded,
  search,
  onSearch,
  tileSize,
  onCycleTileSize,
}: FreeBoardHeadProps) {
  const countShown = assets.total ?? assets.rows.length;
  const sortOptions: { value: SourceAssetSort; label: string }[] = [
    { value: "name", label: translate("workbench.free.sortName") },
    { value: "captured", label: translate("workbench.free.sortCaptured") },
    { value: "size", label: translate("workbench.free.sortSize") },
  ];
  const filters: { value: SourceAssetFilter; key: string }[] = [
    { value: "all", key: "workbench.free.filterAll" },
    { value: "image", key: "workbench.free.filterImage" },
    { value: "video", key: "workbench.free.filterVideo" },
  ];
  return (
    <>
      <header className="free-head">
        <Folder size={15} className="free-head-icon" aria-hidden="true" />
        <span className="free-head-label">{source?.label ?? translate("workbench.free.title")}</span>
        <span className="free-head-count" data-testid="free-count">
          {translate("workbench.free.assets", { count: countShown })}
        </span>
        {source?.path && (
          <span className="free-head-path" title={source.path}>
            {source.path}
          </span>
        )}
        <span className="free-spacer" />
        {selectionSize > 0 && (
          <button type="button" className="btn btn-ghost btn-xs" onClick={onClearSelection}>
            {translate("workbench.free.clearSelection")}
          </button>
        )}
        <button
          type="button"
          className="btn btn-ghost btn-xs"
          disabled={assets.rows.length === 0}
          onClick={() => (allLoadedSelected ? onClearSelection() : onSelectAllLoaded())}
        >
          {translate("workbench.free.selectAll")}
        </button>
      </header>
      <div className="free-tools">
        <label className="free-search">
          <Search size={13} aria-hidden="true" />
          <input
            value={search}
            placeholder={translate("workbench.free.search")}
            aria-label={translate("workbench.free.search")}
            onChange={(e) => onSearch(e.target.value)}
          />
          {search && (
            <button
              type="button"
              className="free-search-clear"
              aria-label={translate("library.clearSearch")}
              onClick={() => onSearch("")}
            >
              <X size={12} />
            </button>
          )}
        </label>
        <div className="free-filters" role="group">
          {filters.map((f) => (
            <button
              key={f.value}
              type="button"
              className={`free-filter ${assets.query.filter === f.value ? "is-on" : ""}`}
              aria-pressed={assets.query.filter === f.value}
              onClick={() => assets.setQuery({ filter: f.value })}
            >
              {translate(f.key)}
            </button>
          ))}
        </div>
        <span className="free-spacer" />
        <SelectMenu
          variant="pill"
          label={translate("workbench.free.sort")}
          value={assets.query.sort}
          options={sortOptions}
          onChange={(sort) => assets.setQuery({ sort })}
        />
        <button
          type="button"
          className="icon-button"
          title={translate("workbench.free.sort")}
          aria-label={translate("workbench.free.sort")}
          onClick={() => assets.setQuery({ direction: assets.query.direction === "asc" ? "desc" : "asc" })}
        >
          {assets.query.direction === "asc" ? <ArrowDownAZ size={15} /> : <ArrowUpAZ size={15} />}
        </button>
        <button
          type="button"
          className="icon-button"
          title={translate("workbench.free.density")}
          aria-label={translate("workbench.free.density")}
          data-size={tileSize}
          onClick={onCycleTileSize}
        >
          <Grid2x2 size={15} />
        </button>
      </div>
    </>
  );
}
