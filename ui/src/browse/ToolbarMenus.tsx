// The toolbar's boxes: the captions menu, the overflow menu that holds what the
// bar has no room for, and the search (its field, and the chip that names a
// search whose field waits in the overflow menu).
import { Check, Ellipsis, Search, Sparkles, Type, X } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { createPortal } from "react-dom";
import { translate } from "../i18n";
import { FitInput } from "../ui/FitInput";
import type { GroupBy } from "./grouping";
import { focusBrowserSearch, onRevealSearch } from "./searchFocus";
import type { Display, SearchMode } from "./useBrowserState";

export const GROUPS: GroupBy[] = ["none", "folder", "kind", "day", "month", "year", "place", "camera", "favorite", "cull"];
export const CAPTIONS: (keyof Display)[] = ["filename", "date", "place", "camera", "size"];

export function CaptionsMenu({ display, setDisplay }: { display: Display; setDisplay: (d: Display) => void }) {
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
      // The list of a select inside the box opens beside it, yet belongs to it.
      const inList = t instanceof Element && !!t.closest(".select-list");
      if (!buttonRef.current?.contains(t) && !boxRef.current?.contains(t) && !inList) closeRef.current();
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

export type MoreAction = {
  id: string;
  label: string;
  icon: React.ReactNode;
  active: boolean;
  run: () => void;
  hint?: string;
  /** The entry's tooltip, when it says more than its label. */
  title?: string;
};

export type MoreMenuProps = {
  /** The review mode, refresh and the inspector, when the bar has no room for them. */
  actions: MoreAction[];
  /** The search field the bar is too narrow to show, at the top of the menu. */
  search: React.ReactNode;
  searching: boolean;
  /** The view switch and the sort the bar gave up, as the bar draws them. */
  controls: React.ReactNode;
  /** The grouping the bar had no room for. */
  group: { value: GroupBy; set: (g: GroupBy) => void } | null;
  /** The undos the bar had no room for. */
  undos: MoreAction[];
};

// What the bar has no room for. The menu's own button never leaves the bar.
export function MoreMenu({ actions, search, searching, controls, group, undos }: MoreMenuProps) {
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
  const item = (a: MoreAction, role: "menuitem" | "menuitemcheckbox") => (
    <button
      key={a.id}
      type="button"
      role={role}
      aria-checked={role === "menuitemcheckbox" ? a.active : undefined}
      className="popover-item"
      data-action={a.id}
      title={a.title}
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
  );
  return (
    <>
      <button
        ref={buttonRef}
        type="button"
        className={`icon-button toolbar-more ${hasSearch && searching ? "toolbar-action is-on" : ""}`}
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
            className="toolbar-popover toolbar-more-menu"
            style={{
              top: rect.bottom + 4,
              right: Math.max(8, window.innerWidth - rect.right),
              minWidth: 200,
              maxHeight: `calc(100vh - ${Math.round(rect.bottom + 12)}px)`,
            }}
          >
            {hasSearch && (
              <div className="popover-search" role="search">
                {search}
              </div>
            )}
            {controls && <div className="popover-controls">{controls}</div>}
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
              {undos.map((a) => item(a, "menuitem"))}
              {actions.map((a) => item(a, "menuitemcheckbox"))}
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
export function SearchChip({ text, visual, onClear }: { text: string; visual: boolean; onClear: () => void }) {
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

export function SearchField({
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
