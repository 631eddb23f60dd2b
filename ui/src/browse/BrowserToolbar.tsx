// The bar above the browse views: history, where we are, what is selected,
// and how the photos are shown. Controls appear as the bar's width allows, and
// what it has no room for waits in its overflow menu.
import { ClipboardCheck, PanelRight, RefreshCw } from "lucide-react";
import { useLayoutEffect, useRef, useState } from "react";
import { translate, useLanguage } from "../i18n";
import type { LibraryRoot } from "../library/useLibrary";
import { Breadcrumbs, breadcrumbParts } from "./Breadcrumbs";
import type { GroupBy } from "./grouping";
import { MAX_TILE_SIZE, MIN_TILE_SIZE } from "./layout";
import type { Location } from "./location";
import { GROUPS, MoreMenu, SearchChip, SearchField, type MoreAction } from "./ToolbarMenus";
import {
  ActionButtons,
  Captions,
  HistoryButtons,
  SelectionChip,
  SortControls,
  undoEntries,
  UndoButtons,
  ViewSwitch,
  type UndoOffers,
} from "./ToolbarParts";
import type { Direction, Display, SearchMode, SortField, ViewMode } from "./useBrowserState";
import { SelectMenu } from "../ui/controls";

export { Breadcrumbs, breadcrumbParts } from "./Breadcrumbs";
export { CAPTIONS, GROUPS } from "./ToolbarMenus";
export { SORT_FIELDS, VIEWS } from "./ToolbarParts";

/** The toolbar's width steps: each control needs at least this much room. */
export const STEPS = { search: 740, captions: 900, viewLabels: 1000, actions: 1100, slider: 1250 };

export type BrowserToolbarProps = UndoOffers & {
  location: Location;
  roots: LibraryRoot[];
  canBack: boolean;
  canForward: boolean;
  onBack: () => void;
  onForward: () => void;
  viewMode: ViewMode;
  sort: SortField;
  direction: Direction;
  group: GroupBy;
  display: Display;
  tileSize: number;
  setViewMode: (v: ViewMode) => void;
  /** The pointer came over the map view's button: the map may open soon. */
  onMapHover: () => void;
  setSort: (v: SortField) => void;
  setDirection: (v: Direction) => void;
  setGroup: (v: GroupBy) => void;
  setDisplay: (v: Display) => void;
  setTileSize: (v: number) => void;
  flushBrowse: () => void;
  searchInput: string;
  searchMode: SearchMode;
  setSearchInput: (v: string) => void;
  setSearchMode: (v: SearchMode) => void;
  semanticActive: boolean;
  inspectorOpen: boolean;
  onToggleInspector: () => void;
  onRefresh: () => void;
  navigate: (l: Location) => void;
  selectedCount: number;
  onClearSelection: () => void;
  cullMode: boolean;
  cullShortcut: string;
  onToggleCull: () => void;
  unassignedWall: boolean;
};

function useWidth<T extends HTMLElement>() {
  const ref = useRef<T>(null);
  const [width, setWidth] = useState(0);
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    setWidth(el.getBoundingClientRect().width);
    // The steps count the bar's whole width, its side margins included.
    const ro = new ResizeObserver(() => setWidth(el.getBoundingClientRect().width));
    ro.observe(el);
    return () => ro.disconnect();
  }, []);
  return [ref, width] as const;
}

/**
 * What the bar gives up, in this order, when what it holds besides its width
 * steps (a selection, the captions menu, an undo, a longer hint, a search
 * named, a longer language) leaves too little room: the view names, the
 * undo's words, the search field (from the captions' step: a narrower bar
 * keeps its search), the grouping, the selection's words for its count alone,
 * then into the overflow menu the sort, the view switch, the undos, and last
 * the actions of the widest bar. The overflow menu's own button never goes.
 */
type GiveUp = "viewNames" | "undoText" | "search" | "group" | "selectionWords" | "sort" | "view" | "undos" | "actions";

function giveUpOrder(p: BrowserToolbarProps, wide: (step: number) => boolean, grouping: boolean): GiveUp[] {
  const wall = p.unassignedWall;
  const undos = !!p.undoLabel || !!p.waitingUndo;
  const order: [GiveUp, boolean][] = [
    ["viewNames", !wall && wide(STEPS.viewLabels)],
    ["undoText", undos],
    ["search", !wall && wide(STEPS.captions)],
    ["group", grouping],
    ["selectionWords", p.selectedCount > 0],
    ["sort", !wall],
    ["view", !wall],
    ["undos", undos],
    ["actions", wide(STEPS.actions)],
  ];
  return order.filter(([, applies]) => applies).map(([g]) => g);
}

/**
 * How much the bar gives up: measured before the bar is painted, one step at
 * a time, until it holds whole what must read in full and every control
 * inside its edges.
 */
function useToolbarFit(p: BrowserToolbarProps) {
  const language = useLanguage();
  const [ref, width] = useWidth<HTMLDivElement>();
  const wide = (step: number) => width >= step;
  const wall = p.unassignedWall;
  const grouping = !wall && !p.semanticActive && (p.viewMode === "grid" || p.viewMode === "list");
  const order = giveUpOrder(p, wide, grouping);
  const fitKey = [
    Math.round(width), language, p.selectedCount > 0, p.viewMode, p.semanticActive, p.searchMode, p.undoLabel ?? "", wall,
    p.waitingUndo?.text ?? "", order.join(","),
    breadcrumbParts(p.location, p.roots).map((c) => c.label).join("/"),
  ].join("|");
  const [fit, setFit] = useState({ key: "", level: 0 });
  const level = fit.key === fitKey ? fit.level : 0;
  const given = new Set(order.slice(0, level));
  // Too narrow for the search field: it moves into the overflow menu, and a
  // search that narrows the view stays named in the bar by its chip.
  const searchInBar = !wall && wide(STEPS.search) && !given.has("search");
  const searchChip = !wall && !searchInBar && p.searchInput.trim() !== "";
  useLayoutEffect(() => {
    const bar = ref.current;
    if (level >= order.length || !bar) return;
    // The bar is measured at the width its steps were chosen for: while that
    // width is stale (the inspector opened or closed in this very render) the
    // new width is on its way, and with it a new key and a new measurement.
    if (Math.round(bar.getBoundingClientRect().width) !== Math.round(width)) return;
    if (crowded(bar)) setFit({ key: fitKey, level: level + 1 });
    // A search named in the bar is measured from where the bar stands: taking
    // the field back into the bar while one types in it would lose the typing.
  }, [level, order.length, fitKey, ref, width, searchChip]);
  return { ref, width, wide, given, grouping, searchInBar, searchChip };
}

export function BrowserToolbar(p: BrowserToolbarProps) {
  const { ref, width, wide, given, grouping, searchInBar, searchChip } = useToolbarFit(p);
  const wall = p.unassignedWall;
  const cullTitle = translate("browser.withShortcut", { label: translate("cull.modeHint"), shortcut: p.cullShortcut });
  const search = (
    <SearchField value={p.searchInput} mode={p.searchMode} onChange={p.setSearchInput} onMode={p.setSearchMode} />
  );
  const actions: MoreAction[] = [];
  if (!wall)
    actions.push({ id: "cull", label: translate("cull.mode"), icon: <ClipboardCheck size={14} />, active: p.cullMode, run: p.onToggleCull, hint: p.cullShortcut });
  actions.push({ id: "refresh", label: translate("browser.refresh"), icon: <RefreshCw size={14} />, active: false, run: p.onRefresh });
  if (!wall)
    actions.push({ id: "inspector", label: translate("browser.inspector"), icon: <PanelRight size={14} />, active: p.inspectorOpen, run: p.onToggleInspector });
  const actionsInBar = wide(STEPS.actions) && !given.has("actions");
  const groupInBar = grouping && !given.has("group");
  const captions = !wall && !p.semanticActive && p.viewMode === "list" && wide(STEPS.captions);
  // The controls of how photos are shown, drawn alike in the bar and in the menu.
  const viewSwitch = (named: boolean) => (
    <ViewSwitch viewMode={p.viewMode} semanticActive={p.semanticActive} named={named} setViewMode={p.setViewMode} onMapHover={p.onMapHover} />
  );
  const sortControls = (
    <SortControls semanticActive={p.semanticActive} sort={p.sort} direction={p.direction} setSort={p.setSort} setDirection={p.setDirection} />
  );
  const menuControls = !wall && (given.has("view") || given.has("sort")) && (
    <>
      {given.has("view") && <MenuRow heading={translate("browser.viewMode")}>{viewSwitch(true)}</MenuRow>}
      {given.has("sort") && <MenuRow heading={translate(p.semanticActive ? "browser.semanticSort" : "browser.sort")}>{sortControls}</MenuRow>}
      {given.has("sort") && captions && <Captions display={p.display} setDisplay={p.setDisplay} inMenu />}
    </>
  );
  const undosInMenu = given.has("undos") ? undoEntries(p) : [];
  const menuActions = actionsInBar ? [] : actions;
  const menu = menuActions.length > 0 || !searchInBar || (grouping && !groupInBar) || !!menuControls || undosInMenu.length > 0;

  return (
    <div className="toolbar" ref={ref} data-drag-region="deep" data-testid="toolbar" data-width={Math.round(width)}>
      <HistoryButtons canBack={p.canBack} canForward={p.canForward} onBack={p.onBack} onForward={p.onForward} />
      <Breadcrumbs location={p.location} roots={p.roots} navigate={p.navigate} />
      {searchChip && (
        <SearchChip text={p.searchInput.trim()} visual={p.searchMode === "visual"} onClear={() => p.setSearchInput("")} />
      )}
      {p.selectedCount > 0 && <SelectionChip count={p.selectedCount} named={!given.has("selectionWords")} onClear={p.onClearSelection} />}
      <span className="toolbar-spacer" />
      {!wall && p.viewMode === "grid" && wide(STEPS.slider) && (
        <input
          type="range"
          className="tile-slider"
          min={MIN_TILE_SIZE}
          max={MAX_TILE_SIZE}
          step={8}
          value={p.tileSize}
          aria-label={translate("browser.gridSize")}
          aria-valuetext={translate("browser.gridSizeValue", { size: p.tileSize })}
          title={translate("browser.gridSizeHint")}
          onChange={(e) => p.setTileSize(Number(e.target.value))}
          onPointerUp={p.flushBrowse}
          onKeyUp={p.flushBrowse}
          onPointerLeave={p.flushBrowse}
        />
      )}
      {!wall && !given.has("view") && viewSwitch(wide(STEPS.viewLabels) && !given.has("viewNames"))}
      {!wall && !given.has("sort") && sortControls}
      {!given.has("sort") && groupInBar && (
        <SelectMenu
          variant="pill"
          label={translate("browser.group")}
          value={p.group}
          options={GROUPS.map((g) => ({ value: g, label: translate(`browser.group.${g}`) }))}
          onChange={p.setGroup}
        />
      )}
      {!given.has("sort") && captions && <Captions display={p.display} setDisplay={p.setDisplay} inMenu={false} />}
      {searchInBar && search}
      {!given.has("undos") && <UndoButtons offers={p} named={!given.has("undoText")} />}
      {actionsInBar && <ActionButtons actions={actions} cullTitle={cullTitle} />}
      {menu && (
        <MoreMenu
          actions={menuActions}
          search={wall || searchInBar ? null : search}
          searching={p.searchInput !== "" || p.searchMode === "visual"}
          controls={menuControls || null}
          group={grouping && !groupInBar ? { value: p.group, set: p.setGroup } : null}
          undos={undosInMenu}
        />
      )}
    </div>
  );
}

function MenuRow({ heading, children }: { heading: string; children: React.ReactNode }) {
  return (
    <div className="popover-row">
      <div className="popover-heading">{heading}</div>
      <div className="popover-row-controls">{children}</div>
    </div>
  );
}

/**
 * Whether the bar cuts what must read in full, or holds a control past its
 * edge: the search field's hint (its text once it has one), the search named
 * by its chip (below the chip's own width limit), a part of where one is
 * pressed below its own width limit (a long name cut at that limit is by
 * design, its tooltip holds it), or a control that does not fit inside.
 */
function crowded(bar: HTMLElement): boolean {
  for (const crumb of bar.querySelectorAll<HTMLElement>(".breadcrumbs .crumb")) {
    const limit = parseFloat(getComputedStyle(crumb).maxWidth);
    if (crumb.scrollWidth > crumb.clientWidth + 1 && !(crumb.clientWidth >= limit - 1)) return true;
  }
  const chip = bar.querySelector<HTMLElement>(":scope > .search-chip");
  const chipText = chip?.querySelector<HTMLElement>(".search-chip-text");
  if (chip && chipText && chipText.scrollWidth > chipText.clientWidth) {
    const limit = parseFloat(getComputedStyle(chip).maxWidth);
    if (!(chip.getBoundingClientRect().width >= limit - 1)) return true;
  }
  const edge = bar.getBoundingClientRect().right - parseFloat(getComputedStyle(bar).paddingRight);
  for (const child of bar.children)
    if (child.getBoundingClientRect().right > edge + 0.5) return true;
  // The field's sizers hold its hint and its text on one line; pressed narrower
  // than the one it shows (the text once there is one), that one overflows.
  const field = bar.querySelector<HTMLElement>(":scope > .toolbar-search");
  if (!field) return false;
  const typed = (field.querySelector("input")?.value ?? "") !== "";
  const shown = field.querySelectorAll<HTMLElement>(".fit-input-sizer")[typed ? 1 : 0];
  return !!shown && shown.scrollWidth > shown.clientWidth;
}
