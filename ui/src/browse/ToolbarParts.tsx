// The toolbar's controls, each drawn the same in the bar and, when the bar has
// no room for it, in its overflow menu.
import {
  ArrowDownWideNarrow,
  ArrowUpNarrowWide,
  Check,
  ChevronLeft,
  ChevronRight,
  GalleryHorizontal,
  Hourglass,
  LayoutGrid,
  List,
  Map as MapIcon,
  Sparkles,
  Undo2,
  X,
} from "lucide-react";
import { numberFormat, translate } from "../i18n";
import { formatShortcutText } from "../shortcuts/shortcuts";
import { SelectMenu } from "../ui/controls";
import { CAPTIONS, CaptionsMenu, type MoreAction } from "./ToolbarMenus";
import type { Direction, Display, SortField, ViewMode } from "./useBrowserState";

export const SORT_FIELDS: SortField[] = ["captured", "name", "place", "camera", "mtime", "size", "duration"];
export const VIEWS: ViewMode[] = ["grid", "list", "gallery", "map"];

const viewIcons: Record<ViewMode, React.ReactNode> = {
  grid: <LayoutGrid size={14} />,
  list: <List size={14} />,
  gallery: <GalleryHorizontal size={14} />,
  map: <MapIcon size={14} />,
};

type HistoryProps = { canBack: boolean; canForward: boolean; onBack: () => void; onForward: () => void };

export function HistoryButtons({ canBack, canForward, onBack, onForward }: HistoryProps) {
  return (
    <div className="toolbar-history">
      <button type="button" className="icon-button" aria-label={translate("browser.back")} title={translate("browser.back")} disabled={!canBack} onClick={onBack}>
        <ChevronLeft size={16} />
      </button>
      <button type="button" className="icon-button" aria-label={translate("browser.forward")} title={translate("browser.forward")} disabled={!canForward} onClick={onForward}>
        <ChevronRight size={16} />
      </button>
    </div>
  );
}

/** What is selected, in words or, short of room, as a count alone; and a way to let go of it. */
export function SelectionChip({ count, named, onClear }: { count: number; named: boolean; onClear: () => void }) {
  const text = translate("common.selected", { count });
  return (
    <span className="selection-chip" data-testid="selection-chip" title={text}>
      {named ? (
        text
      ) : (
        <>
          <Check size={12} aria-hidden="true" />
          <span aria-label={text}>{numberFormat().format(count)}</span>
        </>
      )}
      <button type="button" aria-label={translate("browser.actions.clear")} title={translate("browser.actions.clear")} onClick={onClear}>
        <X size={12} />
      </button>
    </span>
  );
}

type ViewSwitchProps = {
  viewMode: ViewMode;
  semanticActive: boolean;
  /** The views' names in words; without, their pictures. */
  named: boolean;
  setViewMode: (v: ViewMode) => void;
  onMapHover: () => void;
};

export function ViewSwitch({ viewMode, semanticActive, named, setViewMode, onMapHover }: ViewSwitchProps) {
  const views = VIEWS.filter((v) => !(v === "map" && semanticActive));
  return (
    <div className="view-switch" role="group" aria-label={translate("browser.viewMode")} data-testid="view-switch">
      {views.map((v) => (
        <button
          key={v}
          type="button"
          className={`view-button ${viewMode === v ? "is-on" : ""}`}
          aria-pressed={viewMode === v}
          aria-label={translate(`browser.view.${v}`)}
          title={translate(`browser.view.${v}`)}
          onClick={() => setViewMode(v)}
          onPointerEnter={v === "map" ? onMapHover : undefined}
        >
          {/* With their names the buttons need no pictures: the room goes to the search. */}
          {named ? <span>{translate(`browser.view.${v}`)}</span> : viewIcons[v]}
        </button>
      ))}
    </div>
  );
}

type SortControlsProps = {
  semanticActive: boolean;
  sort: SortField;
  direction: Direction;
  setSort: (v: SortField) => void;
  setDirection: (v: Direction) => void;
};

/** The sort and its direction, or, for a picture search, that it goes by likeness. */
export function SortControls({ semanticActive, sort, direction, setSort, setDirection }: SortControlsProps) {
  if (semanticActive)
    return (
      <span className="relevance-chip" title={translate("browser.semanticSortHint")}>
        <Sparkles size={12} />
        {translate("browser.semanticSort")}
      </span>
    );
  const directionLabel = translate(direction === "asc" ? "browser.asc" : "browser.desc");
  return (
    <>
      <SelectMenu
        variant="pill"
        label={translate("browser.sort")}
        value={sort}
        options={SORT_FIELDS.map((s) => ({ value: s, label: translate(`browser.sort.${s}`) }))}
        onChange={setSort}
      />
      <button
        type="button"
        className="icon-button"
        data-testid="direction"
        aria-label={directionLabel}
        title={directionLabel}
        onClick={() => setDirection(direction === "asc" ? "desc" : "asc")}
      >
        {direction === "asc" ? <ArrowUpNarrowWide size={15} /> : <ArrowDownWideNarrow size={15} />}
      </button>
    </>
  );
}

/** The captions of the list, in the bar behind their menu, in the overflow menu as they are. */
export function Captions({ display, setDisplay, inMenu }: { display: Display; setDisplay: (d: Display) => void; inMenu: boolean }) {
  if (!inMenu) return <CaptionsMenu display={display} setDisplay={setDisplay} />;
  return (
    <div role="group" aria-label={translate("browser.display")}>
      <div className="popover-heading">{translate("browser.display")}</div>
      {CAPTIONS.map((c) => (
        <label key={c} className="popover-check">
          <input type="checkbox" checked={display[c]} onChange={(e) => setDisplay({ ...display, [c]: e.target.checked })} />
          {translate(`browser.display.${c}`)}
        </label>
      ))}
    </div>
  );
}

export type UndoOffers = {
  undoLabel: string | null;
  /** Why the undo the button offers waits, when it is a waiting date undo. */
  undoHint?: string | null;
  onUndo: () => void;
  /** Date undos that wait while another change is the last one: their count and why. */
  waitingUndo?: { text: string; hint: string } | null;
  onUndoWaiting?: () => void;
};

const undoText = (o: UndoOffers) => (o.undoLabel ? translate("browser.undoButton", { label: o.undoLabel }) : "");
const undoTitle = (o: UndoOffers) =>
  translate("browser.withShortcut", {
    label: o.undoHint ? `${undoText(o)} · ${o.undoHint}` : undoText(o),
    shortcut: formatShortcutText("meta+z"),
  });

/** The undo of the last change and the undo that waits, with their words or, short of room, their pictures alone. */
export function UndoButtons({ offers, named }: { offers: UndoOffers; named: boolean }) {
  const text = undoText(offers);
  return (
    <>
      {offers.undoLabel && (
        <button
          type="button"
          className="btn btn-ghost btn-sm undo-button"
          title={undoTitle(offers)}
          aria-label={text}
          aria-keyshortcuts="Meta+Z"
          data-testid="undo-button"
          onClick={offers.onUndo}
        >
          <Undo2 size={14} />
          {named && <span className="undo-text">{text}</span>}
        </button>
      )}
      {offers.waitingUndo && (
        <button
          type="button"
          className="btn btn-ghost btn-sm undo-button undo-waiting"
          title={offers.waitingUndo.hint}
          aria-label={`${offers.waitingUndo.text} · ${offers.waitingUndo.hint}`}
          data-testid="undo-waiting"
          onClick={offers.onUndoWaiting}
        >
          <Hourglass size={14} />
          {named && <span className="undo-text">{offers.waitingUndo.text}</span>}
        </button>
      )}
    </>
  );
}

/** The same two undos as entries of the overflow menu. */
export function undoEntries(offers: UndoOffers): MoreAction[] {
  const out: MoreAction[] = [];
  if (offers.undoLabel)
    out.push({ id: "undo", label: undoText(offers), icon: <Undo2 size={14} />, active: false, run: offers.onUndo, title: undoTitle(offers) });
  if (offers.waitingUndo) {
    const waiting = offers.waitingUndo;
    out.push({
      id: "undo-waiting",
      label: waiting.text,
      icon: <Hourglass size={14} className="undo-waiting" />,
      active: false,
      run: () => offers.onUndoWaiting?.(),
      title: waiting.hint,
    });
  }
  return out;
}

/** Review mode, refresh and the inspector, in the bar from its widest step. */
export function ActionButtons({ actions, cullTitle }: { actions: MoreAction[]; cullTitle: string }) {
  return actions.map((a) => (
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
  ));
}
