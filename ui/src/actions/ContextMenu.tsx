// The popup of the shared actions: at the pointer for a right click, at the
// more-actions button otherwise.
import { Ellipsis } from "lucide-react";
import { createContext, useCallback, useContext, useEffect, useLayoutEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { createPortal } from "react-dom";
import { translate } from "../i18n";
import { useShortcutMap } from "../shortcuts/shortcuts";
import { contextActions, type ActionHandlers, type ContextTarget, type MenuEntry } from "./contextActions";
import "./menu.css";

const ActionsContext = createContext<ActionHandlers | null>(null);

export function ActionsProvider({ handlers, children }: { handlers: ActionHandlers; children: ReactNode }) {
  return <ActionsContext.Provider value={handlers}>{children}</ActionsContext.Provider>;
}

/** The entries for a target; none without a provider above. */
export function useContextActions(target: ContextTarget | null): MenuEntry[] {
  const handlers = useContext(ActionsContext);
  const map = useShortcutMap();
  return useMemo(() => (target && handlers ? contextActions(target, handlers, map) : []), [target, handlers, map]);
}

export type MenuAnchor = { x: number; y: number; align: "start" | "end" };

const EDGE = 8;

/** Where a measured menu goes: at the anchor, above it near the bottom edge,
 * and always 8 px inside the window. */
export function placeMenu(
  anchor: MenuAnchor,
  size: { width: number; height: number },
  view: { width: number; height: number },
): { left: number; top: number } {
  let left = anchor.align === "end" ? anchor.x - size.width : anchor.x;
  let top = anchor.y;
  if (top + size.height > view.height - EDGE) top = anchor.y - size.height - 4;
  left = Math.max(EDGE, Math.min(left, view.width - size.width - EDGE));
  top = Math.max(EDGE, Math.min(top, view.height - size.height - EDGE));
  return { left, top };
}

export function ContextMenu({
  target,
  anchor,
  exclude,
  onClose,
}: {
  target: ContextTarget;
  anchor: MenuAnchor;
  exclude?: string[];
  onClose: () => void;
}) {
  const all = useContextActions(target);
  const entries = useMemo(() => (exclude ? all.filter((e) => !exclude.includes(e.id)) : all), [all, exclude]);
  const menuRef = useRef<HTMLDivElement>(null);
  const [place, setPlace] = useState<{ left: number; top: number } | null>(null);
  const closeRef = useRef(onClose);
  closeRef.current = onClose;

  useLayoutEffect(() => {
    const el = menuRef.current;
    if (!el) return;
    const r = el.getBoundingClientRect();
    setPlace(placeMenu(anchor, { width: r.width, height: r.height }, { width: window.innerWidth, height: window.innerHeight }));
  }, [anchor, entries.length]);

  const items = () =>
    [...(menuRef.current?.querySelectorAll<HTMLButtonElement>('[role="menuitem"]') ?? [])].filter((b) => !b.disabled);

  useEffect(() => {
    const frame = requestAnimationFrame(() => items()[0]?.focus({ preventScroll: true }));
    return () => cancelAnimationFrame(frame);
  }, []);

  useEffect(() => {
    const close = () => closeRef.current();
    const onPointer = (e: PointerEvent) => {
      if (!menuRef.current?.contains(e.target as Node)) close();
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape" || e.key === "Tab") {
        e.preventDefault();
        e.stopImmediatePropagation();
        close();
        return;
      }
      const list = items();
      if (list.length === 0) return;
      const at = list.indexOf(document.activeElement as HTMLButtonElement);
      let next: number | null = null;
      if (e.key === "Home") next = 0;
      else if (e.key === "End") next = list.length - 1;
      else if (e.key === "ArrowDown") next = at < 0 ? 0 : (at + 1) % list.length;
      else if (e.key === "ArrowUp") next = at < 0 ? list.length - 1 : (at - 1 + list.length) % list.length;
      if (next === null) return;
      e.preventDefault();
      e.stopImmediatePropagation();
      list[next].focus({ preventScroll: true });
    };
    window.addEventListener("pointerdown", onPointer, true);
    window.addEventListener("keydown", onKey, true);
    window.addEventListener("resize", close);
    window.addEventListener("scroll", close, true);
    return () => {
      window.removeEventListener("pointerdown", onPointer, true);
      window.removeEventListener("keydown", onKey, true);
      window.removeEventListener("resize", close);
      window.removeEventListener("scroll", close, true);
    };
  }, []);

  if (entries.length === 0) return null;
  const count = target.kind === "assets" && target.ids.length > 1 ? target.ids.length : 0;
  const stop = (e: React.SyntheticEvent) => e.stopPropagation();

  return createPortal(
    <div
      ref={menuRef}
      role="menu"
      aria-label={translate("actions.menu")}
      className={`context-menu ${place ? "is-placed" : ""}`}
      data-testid="context-menu"
      style={place ? { left: place.left, top: place.top } : { left: anchor.x, top: anchor.y }}
      onPointerDown={stop}
      onMouseDown={stop}
      onClick={stop}
      onDoubleClick={stop}
      onKeyDown={stop}
      onContextMenu={(e) => {
        e.preventDefault();
        e.stopPropagation();
      }}
    >
      {count > 0 && <div className="context-menu-heading">{translate("actions.selectionCount", { count })}</div>}
      {entries.map((entry, i) => {
        const Icon = entry.icon;
        return (
          <div key={entry.id} className="context-menu-entry" title={entry.disabledReason}>
            {entry.separatorBefore && i > 0 && <div className="context-menu-rule" role="separator" />}
            <button
              type="button"
              role="menuitem"
              className={`context-menu-item ${entry.tone === "danger" ? "is-danger" : ""}`}
              data-action={entry.id}
              disabled={entry.disabledReason !== undefined}
              title={entry.disabledReason}
              onClick={() => {
                closeRef.current();
                entry.run();
              }}
            >
              <Icon size={15} className="context-menu-icon" />
              <span className="context-menu-label">{entry.label}</span>
              {entry.shortcut && <span className="context-menu-shortcut">{entry.shortcut}</span>}
            </button>
          </div>
        );
      })}
    </div>,
    document.body,
  );
}

/** A right-click handler for an element, and the menu to render while open.
 * The target may be given as a function, read at the moment of the click. */
export function useContextMenu(target: ContextTarget | null | (() => ContextTarget | null)) {
  const [open, setOpen] = useState<{ anchor: MenuAnchor; target: ContextTarget } | null>(null);
  const targetRef = useRef(target);
  targetRef.current = target;
  const onContextMenu = useCallback((e: React.MouseEvent) => {
    const t = targetRef.current;
    const resolved = typeof t === "function" ? t() : t;
    if (!resolved) return;
    e.preventDefault();
    e.stopPropagation();
    setOpen({ anchor: { x: e.clientX, y: e.clientY, align: "start" }, target: resolved });
  }, []);
  const close = useCallback(() => setOpen(null), []);
  const menu = open ? <ContextMenu target={open.target} anchor={open.anchor} onClose={close} /> : null;
  return { onContextMenu, menu };
}

/** A menu that a caller opens itself with a target and the pointer event
 * (the sidebar's folder rows). */
export function useContextMenuHost() {
  const [open, setOpen] = useState<{ anchor: MenuAnchor; target: ContextTarget } | null>(null);
  const show = useCallback((target: ContextTarget, e: { clientX: number; clientY: number; preventDefault?: () => void }) => {
    e.preventDefault?.();
    setOpen({ anchor: { x: e.clientX, y: e.clientY, align: "start" }, target });
  }, []);
  const close = useCallback(() => setOpen(null), []);
  const menu = open ? <ContextMenu target={open.target} anchor={open.anchor} onClose={close} /> : null;
  return { show, menu };
}

/** The target of a right click on a photo: the whole selection when the photo
 * is selected, else the photo alone. */
export function assetTarget(
  photo: { id: number; offline?: boolean; favorite?: boolean; cullState?: string; path?: string },
  selected: ReadonlySet<number>,
): ContextTarget {
  return {
    kind: "assets",
    ids: selected.has(photo.id) ? [...selected] : [photo.id],
    activeId: photo.id,
    offline: !!photo.offline,
    favorite: !!photo.favorite,
    cullState: photo.cullState,
    path: photo.path,
  };
}

const stopEvent = (e: React.SyntheticEvent) => e.stopPropagation();

/** A small button that opens the same menu at itself. */
export function MoreActionsButton({
  target,
  getTarget,
  className,
  label,
  exclude,
}: {
  target: ContextTarget;
  /** The target as it is when the menu opens (a selection that changed since the last render). */
  getTarget?: () => ContextTarget;
  className?: string;
  label?: string;
  exclude?: string[];
}) {
  const entries = useContextActions(target);
  const [anchor, setAnchor] = useState<MenuAnchor | null>(null);
  const [opened, setOpened] = useState<ContextTarget>(target);
  const left = exclude ? entries.filter((e) => !exclude.includes(e.id)) : entries;
  if (left.length === 0) return null;
  const text = label ?? translate("actions.more");
  return (
    <>
      <button
        type="button"
        className={`more-actions ${className ?? ""}`}
        aria-label={text}
        title={text}
        aria-haspopup="menu"
        aria-expanded={anchor !== null}
        data-testid="more-actions"
        onPointerDown={stopEvent}
        onKeyDown={stopEvent}
        onDoubleClick={stopEvent}
        onContextMenu={(e) => {
          e.preventDefault();
          e.stopPropagation();
        }}
        onClick={(e) => {
          e.stopPropagation();
          const r = e.currentTarget.getBoundingClientRect();
          setOpened(getTarget ? getTarget() : target);
          setAnchor({ x: r.right, y: r.bottom + 4, align: "end" });
        }}
      >
        <Ellipsis size={15} />
      </button>
      {anchor && <ContextMenu target={opened} anchor={anchor} exclude={exclude} onClose={() => setAnchor(null)} />}
    </>
  );
}
