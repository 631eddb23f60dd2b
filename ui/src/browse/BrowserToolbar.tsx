// The bar above the browse views: history, where we are, what is selected,
// and how the photos are shown. Controls appear as the bar's width allows.
import {
  ArrowDownWideNarrow,
  ArrowUpNarrowWide,
  Check,
  ChevronLeft,
  ChevronRight,
  ClipboardCheck,
  Ellipsis,
  Hourglass,
  GalleryHorizontal,
  LayoutGrid,
  List,
  Map as MapIcon,
  PanelRight,
  RefreshCw,
  Search,
  Sparkles,
  Type,
  Undo2,
  X,
} from "lucide-react";
import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { createPortal } from "react-dom";
import { numberFormat, translate, useLanguage } from "../i18n";
import type { LibraryRoot } from "../library/useLibrary";
import { SelectMenu } from "../ui/controls";
import { lastSegment, folderSegments } from "./format";
import type { GroupBy } from "./grouping";
import { MAX_TILE_SIZE, MIN_TILE_SIZE } from "./layout";
import type { Location } from "./location";
import type { Direction, Display, SearchMode, SortField, ViewMode } from "./useBrowserState";
import { formatShortcutText } from "../shortcuts/shortcuts";
import { FitInput } from "../ui/FitInput";
import { focusBrowserSearch, onRevealSearch } from "./searchFocus";

export const SORT_FIELDS: SortField[] = ["captured", "name", "place", "camera", "mtime", "size", "duration"];
export const GROUPS: GroupBy[] = ["none", "folder", "kind", "day", "month", "year", "place", "camera", "favorite", "cull"];
export const VIEWS: ViewMode[] = ["grid", "list", "gallery", "map"];
export const CAPTIONS: (keyof Display)[] = ["filename", "date", "place", "camera", "size"];

/** The toolbar's width steps: each control needs at least this much room. */
export const STEPS = { search: 740, captions: 900, viewLabels: 1000, actions: 1100, slider: 1250 };

export type BrowserToolbarProps = {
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
  undoLabel: string | null;
  /** Why the undo the button offers waits, when it is a waiting date undo. */
  undoHint?: string | null;
  onUndo: () => void;
  /** Date undos that wait while another change is the last one: their count and why. */
  waitingUndo?: { text: string; hint: string } | null;
  onUndoWaiting?: () => void;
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

const viewIcons: Record<ViewMode, React.ReactNode> = {
  grid: <LayoutGrid size={14} />,
  list: <List size={14} />,
  gallery: <GalleryHorizontal size={14} />,
  map: <MapIcon size={14} />,
};

export function BrowserToolbar(p: BrowserToolbarProps) {
  const language = useLanguage();
  const [ref, width] = useWidth<HTMLDivElement>();
  const wall = p.unassignedWall;
  const wide = (step: number) => width >= step;
  const views = VIEWS.filter((v) => !(v === "map" && p.semanticActive));
  const cullTitle = translate("browser.withShortcut", { label: translate("cull.modeHint"), shortcut: p.cullShortcut });
  const undoText = p.undoLabel ? translate("browser.undoButton", { label: p.undoLabel }) : "";
  const selectedText = translate("common.selected", { count: p.selectedCount });

  // What the bar holds besides its width steps (a selection, the captions
  // menu, an undo, a longer hint, a search named) can still leave too little
  // room: then, measured before the bar is painted, it gives up first the view
  // names, then the undo's text, then (from the captions' step: a narrower bar
  // keeps its search whatever it holds) the search field to the overflow menu,
  // then the grouping, and last the selection's words for its count alone, so
  // that neither the search's hint, the search named, nor where one is gets cut.
  const fitKey = [
    Math.round(width), language, p.selectedCount > 0, p.viewMode, p.semanticActive, p.searchMode, undoText, wall,
    p.waitingUndo?.text ?? "",
    breadcrumbParts(p.location, p.roots).map((c) => c.label).join("/"),
  ].join("|");
  const [fit, setFit] = useState({ key: "", level: 0 });
  const level = fit.key === fitKey ? fit.level : 0;
  const levels = width >= STEPS.captions ? CROWDED_LEVELS : CROWDED_LEVELS - 1;
  const selectionNamed = level < levels;
  const viewNames = wide(STEPS.viewLabels) && level < 1;
  const undoNamed = level < 2;

  // Too narrow for the search field: it moves into the overflow menu, and a
  // search that narrows the view stays named in the bar by its chip.
  const searchInBar = !wall && wide(STEPS.search) && (level < 3 || !wide(STEPS.captions));
  const searchChip = !wall && !searchInBar && p.searchInput.trim() !== "";
  useLayoutEffect(() => {
    const bar = ref.current;
    if (level >= levels || !bar) return;
    // The bar is measured at the width its steps were chosen for: while that
    // width is stale (the inspector opened or closed in this very render) the
    // new width is on its way, and with it a new key and a new measurement.
    if (Math.round(bar.getBoundingClientRect().width) !== Math.round(width)) return;
    if (crowded(bar)) setFit({ key: fitKey, level: level + 1 });
    // A search named in the bar is measured from where the bar stands: taking
    // the field back into the bar while one types in it would lose the typing.
  }, [level, levels, fitKey, ref, width, searchChip]);
  const grouping = !wall && !p.semanticActive && (p.viewMode === "grid" || p.viewMode === "list");
  const groupInBar = level < levels - 1;
  const search = (
    <SearchField value={p.searchInput} mode={p.searchMode} onChange={p.setSearchInput} onMode={p.setSearchMode} />
  );
  const actions: MoreAction[] = [];
  if (!wall)
    actions.push({ id: "cull", label: translate("cull.mode"), icon: <ClipboardCheck size={14} />, active: p.cullMode, run: p.onToggleCull, hint: p.cullShortcut });
  actions.push({ id: "refresh", label: translate("browser.refresh"), icon: <RefreshCw size={14} />, active: false, run: p.onRefresh });
  if (!wall)
    actions.push({ id: "inspector", label: translate("browser.inspector"), icon: <PanelRight size={14} />, active: p.inspectorOpen, run: p.onToggleInspector });

  return (
    <div className="toolbar" ref={ref} data-drag-region="deep" data-testid="toolbar" data-width={Math.round(width)}>
      <div className="toolbar-history">
        <button type="button" className="icon-button" aria-label={translate("browser.back")} title={translate("browser.back")} disabled={!p.canBack} onClick={p.onBack}>
          <ChevronLeft size={16} />
        </button>
        <button type="button" className="icon-button" aria-label={translate("browser.forward")} title={translate("browser.forward")} disabled={!p.canForward} onClick={p.onForward}>
          <ChevronRight size={16} />
        </button>
      </div>
      <Breadcrumbs location={p.location} roots={p.roots} navigate={p.navigate} />
      {searchChip && (
        <SearchChip text={p.searchInput.trim()} visual={p.searchMode === "visual"} onClear={() => p.setSearchInput("")} />
      )}
      {p.selectedCount > 0 && (
        <span className="selection-chip" data-testid="selection-chip" title={selectedText}>
          {selectionNamed ? (
            selectedText
          ) : (
            <>
              <Check size={12} aria-hidden="true" />
              <span aria-label={selectedText}>{numberFormat().format(p.selectedCount)}</span>
            </>
          )}
          <button type="button" aria-label={translate("browser.actions.clear")} title={translate("browser.actions.clear")} onClick={p.onClearSelection}>
            <X size={12} />
          </button>
        </span>
      )}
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
      {!wall && (
        <div className="view-switch" role="group" aria-label={translate("browser.view.grid")} data-testid="view-switch">
          {views.map((v) => (
            <button
              key={v}
              type="button"
              className={`view-button ${p.viewMode === v ? "is-on" : ""}`}
              aria-pressed={p.viewMode === v}
              aria-label={translate(`browser.view.${v}`)}
              title={translate(`browser.view.${v}`)}
              onClick={() => p.setViewMode(v)}
              onPointerEnter={v === "map" ? p.onMapHover : undefined}
            >
              {/* With their names the buttons need no pictures: the room goes to the search. */}
              {viewNames ? <span>{translate(`browser.view.${v}`)}</span> : viewIcons[v]}
            </button>
          ))}
        </div>
      )}
      {!wall &&
        (p.semanticActive ? (
          <span className="relevance-chip" title={translate("browser.semanticSortHint")}>
            <Sparkles size={12} />
            {translate("browser.semanticSort")}
          </span>
        ) : (
          <>
            <SelectMenu
              variant="pill"
              label={translate("browser.sort")}
              value={p.sort}
              options={SORT_FIELDS.map((s) => ({ value: s, label: translate(`browser.sort.${s}`) }))}
              onChange={p.setSort}
            />
            <button
              type="button"
              className="icon-button"
              data-testid="direction"
              aria-label={translate(p.direction === "asc" ? "browser.asc" : "browser.desc")}
              title={translate(p.direction === "asc" ? "browser.asc" : "browser.desc")}
              onClick={() => p.setDirection(p.direction === "asc" ? "desc" : "asc")}
            >
              {p.direction === "asc" ? <ArrowUpNarrowWide size={15} /> : <ArrowDownWideNarrow size={15} />}
            </button>
            {grouping && groupInBar && (
              <SelectMenu
                variant="pill"
                label={translate("browser.group")}
                value={p.group}
                options={GROUPS.map((g) => ({ value: g, label: translate(`browser.group.${g}`) }))}
                onChange={p.setGroup}
              />
            )}
            {p.viewMode === "list" && wide(STEPS.captions) && <CaptionsMenu display={p.display} setDisplay={p.setDisplay} />}
          </>
        ))}
      {searchInBar && search}
      {p.undoLabel && (
        <button
          type="button"
          className="btn btn-ghost btn-sm undo-button"
          title={translate("browser.withShortcut", {
            label: p.undoHint ? `${undoText} · ${p.undoHint}` : undoText,
            shortcut: formatShortcutText("meta+z"),
          })}
          aria-label={undoText}
          aria-keyshortcuts="Meta+Z"
          data-testid="undo-button"
          onClick={p.onUndo}
        >
          <Undo2 size={14} />
          {undoNamed && <span className="undo-text">{undoText}</span>}
        </button>
      )}
      {p.waitingUndo && (
        <button
          type="button"
          className="btn btn-ghost btn-sm undo-button undo-waiting"
          title={p.waitingUndo.hint}
          aria-label={`${p.waitingUndo.text} · ${p.waitingUndo.hint}`}
          data-testid="undo-waiting"
          onClick={p.onUndoWaiting}
        >
          <Hourglass size={14} />
          {undoNamed && <span className="undo-text">{p.waitingUndo.text}</span>}
        </button>
      )}
      {wide(STEPS.actions) &&
        actions.map((a) => (
          <button
            key={a.id}
            type="button"
            className={`icon-button toolbar-action ${a.active ? "is-on" : ""}`}
            data-action={a.id}
            aria-label={a.label}
            aria-pressed={a.id === "refresh" ? undefined : a.active}
            title={a.id === "cull" ? cullTitle : a.label}
            onClick={a.run}
          >
            {a.icon}
          </button>
        ))}
      {(!wide(STEPS.actions) || (!wall && !searchInBar) || (grouping && !groupInBar)) && (
        <MoreMenu
          actions={wide(STEPS.actions) ? [] : actions}
          search={wall || searchInBar ? null : search}
          searching={p.searchInput !== "" || p.searchMode === "visual"}
          group={grouping && !groupInBar ? { value: p.group, set: p.setGroup } : null}
        />
      )}
    </div>
  );
}

const CROWDED_LEVELS = 5;

/**
 * Whether the bar cuts what must read in full: the search field's hint (its
 * text once it has one), the search named by its chip, or a
 * part of where one is pressed below its own width limit (a long name cut at
 * that limit is by design, its tooltip holds it).
 */
function crowded(bar: HTMLElement): boolean {
  for (const crumb of bar.querySelectorAll<HTMLElement>(".breadcrumbs .crumb")) {
    const limit = parseFloat(getComputedStyle(crumb).maxWidth);
    if (crumb.scrollWidth > crumb.clientWidth + 1 && !(crumb.clientWidth >= limit - 1)) return true;
  }
  const chip = bar.querySelector<HTMLElement>(":scope > .search-chip .search-chip-text");
  if (chip && chip.scrollWidth > chip.clientWidth) return true;
  // The field's sizers hold its hint and its text on one line; pressed narrower
  // than the one it shows (the text once there is one), that one overflows.
  const field = bar.querySelector<HTMLElement>(":scope > .toolbar-search");
  if (!field) return false;
  const typed = (field.querySelector("input")?.value ?? "") !== "";
  const shown = field.querySelectorAll<HTMLElement>(".fit-input-sizer")[typed ? 1 : 0];
  return !!shown && shown.scrollWidth > shown.clientWidth;
}

function CaptionsMenu({ display, setDisplay }: { display: Display; setDisplay: (d: Display) => void }) {
  const { open, setOpen, buttonRef, boxRef, rect } = useToolbarPopover();
  return (
    <>
      <button
        ref={buttonRef}
        type="button"
        className="select-menu select-pill"
        aria-haspopup="true"
        aria-expanded={open}
        onClick={() => setOpen((o) => !o)}
      >
        <Type size={13} />
        <span className="select-value">{translate("browser.display")}</span>
      </button>
      {open &&
        rect &&
        createPortal(
          <div ref={boxRef} className="toolbar-popover" role="group" aria-label={translate("browser.display")} style={{ top: rect.bottom + 4, left: Math.max(8, rect.right - 180) }}>
            {CAPTIONS.map((c) => (
              <label key={c} className="popover-check">
                <input type="checkbox" checked={display[c]} onChange={(e) => setDisplay({ ...display, [c]: e.target.checked })} />
                {translate(`browser.display.${c}`)}
              </label>
            ))}
          </div>,
          document.body,
        )}
    </>
  );
}

// A toolbar button and the box it opens: whether it is open, the two elements,
// and where the button stands while the box is shown.
function useToolbarPopover() {
  const [open, setOpen] = useState(false);
  const buttonRef = useRef<HTMLButtonElement>(null);
  const boxRef = useRef<HTMLDivElement>(null);
  usePopoverClose(open, () => setOpen(false), buttonRef, boxRef);
  const rect = open ? buttonRef.current?.getBoundingClientRect() : null;
  return { open, setOpen, buttonRef, boxRef, rect };
}

function usePopoverClose(
  open: boolean,
  close: () => void,
  buttonRef: React.RefObject<HTMLElement | null>,
  boxRef: React.RefObject<HTMLElement | null>,
) {
  const closeRef = useRef(close);
  closeRef.current = close;
  useEffect(() => {
    if (!open) return;
    const onPointer = (e: PointerEvent) => {
      const t = e.target as Node;
      if (!buttonRef.current?.contains(t) && !boxRef.current?.contains(t)) closeRef.current();
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      e.stopPropagation();
      closeRef.current();
      buttonRef.current?.focus();
    };
    window.addEventListener("pointerdown", onPointer, true);
    window.addEventListener("keydown", onKey, true);
    window.addEventListener("resize", closeRef.current);
    return () => {
      window.removeEventListener("pointerdown", onPointer, true);
      window.removeEventListener("keydown", onKey, true);
      window.removeEventListener("resize", closeRef.current);
    };
  }, [open, buttonRef, boxRef]);
}

type MoreAction = { id: string; label: string; icon: React.ReactNode; active: boolean; run: () => void; hint?: string };

// The actions the bar has no room for; `search`, when given, is the search
// field the bar is too narrow to show, at the top of the menu, and `group` the
// grouping it had no room for, below.
function MoreMenu({
  actions,
  search,
  searching,
  group,
}: {
  actions: MoreAction[];
  search: React.ReactNode;
  searching: boolean;
  group: { value: GroupBy; set: (g: GroupBy) => void } | null;
}) {
  const { open, setOpen, buttonRef, boxRef, rect } = useToolbarPopover();
  const hasSearch = search !== null;
  // ⌘F opens the menu for its search field.
  const [revealed, setRevealed] = useState(0);
  useEffect(() => {
    if (!hasSearch) return;
    return onRevealSearch(() => {
      setOpen(true);
      setRevealed((n) => n + 1);
    });
  }, [hasSearch, setOpen]);
  useEffect(() => {
    if (revealed === 0 || !open) return;
    const field = document.getElementById("browser-search") as HTMLInputElement | null;
    field?.focus();
    field?.select();
  }, [revealed, open]);
  return (
    <>
      <button
        ref={buttonRef}
        type="button"
        className={`icon-button ${hasSearch && searching ? "toolbar-action is-on" : ""}`}
        aria-label={translate("browser.more")}
        title={translate("browser.more")}
        aria-haspopup="menu"
        aria-expanded={open}
        onClick={() => setOpen((o) => !o)}
      >
        <Ellipsis size={16} />
      </button>
      {open &&
        rect &&
        createPortal(
          <div
            ref={boxRef}
            className="toolbar-popover"
            style={{ top: rect.bottom + 4, right: Math.max(8, window.innerWidth - rect.right), minWidth: 200 }}
          >
            {hasSearch && (
              <div className="popover-search" role="search">
                {search}
              </div>
            )}
            {group && (
              <div role="group" aria-label={translate("browser.group")} className="popover-group">
                <div className="popover-heading">{translate("browser.group")}</div>
                {GROUPS.map((g) => (
                  <button
                    key={g}
                    type="button"
                    role="menuitemradio"
                    aria-checked={group.value === g}
                    className="popover-item"
                    onClick={() => {
                      setOpen(false);
                      group.set(g);
                    }}
                  >
                    <span className="side-label">{translate(`browser.group.${g}`)}</span>
                    {group.value === g && <Check size={13} />}
                  </button>
                ))}
              </div>
            )}
            <div role="menu" aria-label={translate("browser.more")}>
            {actions.map((a) => (
              <button
                key={a.id}
                type="button"
                role="menuitemcheckbox"
                aria-checked={a.active}
                className="popover-item"
                onClick={() => {
                  setOpen(false);
                  a.run();
                }}
              >
                {a.icon}
                <span className="side-label">{a.label}</span>
                {a.hint && <span className="popover-hint">{a.hint}</span>}
                {a.active && <Check size={13} />}
              </button>
            ))}
            </div>
          </div>,
          document.body,
        )}
    </>
  );
}

// The search of a bar too narrow for its field: what it looks for (the
// magnifier says it is a search; its name says so in words), which opens the
// field in the overflow menu, and a button that clears it.
function SearchChip({ text, visual, onClear }: { text: string; visual: boolean; onClear: () => void }) {
  const label = translate("browser.searchChip", { query: text });
  return (
    <span className="search-chip" data-testid="search-chip">
      <button type="button" className="search-chip-label" title={label} aria-label={label} onClick={focusBrowserSearch}>
        {visual ? <Sparkles size={12} aria-hidden="true" /> : <Search size={12} aria-hidden="true" />}
        <span className="search-chip-text">{text}</span>
      </button>
      <button type="button" aria-label={translate("browser.searchClear")} title={translate("browser.searchClear")} onClick={onClear}>
        <X size={12} />
      </button>
    </span>
  );
}

function SearchField({
  value,
  mode,
  onChange,
  onMode,
}: {
  value: string;
  mode: SearchMode;
  onChange: (v: string) => void;
  onMode: (m: SearchMode) => void;
}) {
  const visual = mode === "visual";
  const hint = translate(visual ? "browser.searchVisualHint" : "browser.searchHint");
  return (
    <div className={`toolbar-search ${visual ? "is-visual" : ""}`}>
      <Search size={13} aria-hidden="true" />
      <FitInput
        id="browser-search"
        type="search"
        value={value}
        placeholder={hint}
        aria-label={hint}
        title={hint}
        onChange={(e) => onChange(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === "Escape" && value) {
            e.stopPropagation();
            onChange("");
          }
        }}
      />
      {(value !== "" || visual) && (
        <button
          type="button"
          className={`search-mode ${visual ? "is-on" : ""}`}
          aria-pressed={visual}
          aria-label={translate(visual ? "browser.searchTextHint" : "browser.searchVisualHint")}
          title={translate(visual ? "browser.searchTextHint" : "browser.searchVisualHint")}
          onClick={() => onMode(visual ? "text" : "visual")}
        >
          <Sparkles size={12} />
        </button>
      )}
    </div>
  );
}

type Crumb = { label: string; go?: Location };

export function breadcrumbParts(location: Location, roots: LibraryRoot[]): Crumb[] {
  switch (location.kind) {
    case "home":
      return [];
    case "all":
      return [{ label: translate("browser.allPhotos") }];
    case "favorites":
      return [{ label: translate("library.favorites") }];
    case "videos":
      return [{ label: translate("video.header") }];
    case "folder": {
      const root = roots.find((r) => r.id === location.rootId);
      if (!root) return [{ label: location.name }];
      const rootName = lastSegment(root.path) || root.path;
      return [
        { label: rootName, go: { kind: "folder", rootId: root.id, path: root.path, name: rootName } },
        ...folderSegments(root.path, location.path).map((s) => ({
          label: s.name,
          go: { kind: "folder", rootId: root.id, path: s.path, name: s.name } as Location,
        })),
      ];
    }
    case "date":
    case "selection":
      return [{ label: location.label }];
    case "place":
      return [{ label: translate("browser.placeFilter", { place: location.label }) }];
    case "camera":
      return [{ label: translate("browser.cameraFilter", { camera: location.label }) }];
    case "theme":
      // Two parts, so that the category's own name keeps the room of the last one.
      return [{ label: translate("library.themes") }, { label: location.label }];
    case "missing-date":
      return [{ label: translate("browser.missingDateTitle") }];
    case "missing-place":
      return [{ label: translate("browser.missingPlaceTitle") }];
    case "low-confidence":
      return [{ label: translate("library.lowConfidence") }];
    case "errors":
      return [{ label: translate("library.errors") }];
    case "person":
      return [{ label: location.name || translate("people.title") }];
    case "unassigned-faces":
      return [{ label: translate("people.unassigned") }];
  }
}

export function Breadcrumbs({ location, roots, navigate }: { location: Location; roots: LibraryRoot[]; navigate: (l: Location) => void }) {
  const parts = breadcrumbParts(location, roots);
  return (
    <nav className="breadcrumbs" aria-label="breadcrumbs" data-testid="breadcrumbs">
      {parts.map((c, i) => {
        const last = i === parts.length - 1;
        return (
          <span key={i} className="crumb-wrap">
            {i > 0 && <span className="crumb-sep">›</span>}
            {last ? (
              <span className="crumb crumb-last" aria-current="page" title={c.label}>
                {c.label}
              </span>
            ) : c.go ? (
              <button type="button" className="crumb" title={c.label} onClick={() => navigate(c.go!)}>
                {c.label}
              </button>
            ) : (
              <span className="crumb" title={c.label}>
                {c.label}
              </span>
            )}
          </span>
        );
      })}
    </nav>
  );
}
