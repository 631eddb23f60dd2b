// The collapsed sidebar: a column of icon buttons whose flyouts keep every
// entry of the list within reach.
import { AlertTriangle, Loader2, PanelLeftOpen, Settings } from "lucide-react";
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";
import { createPortal } from "react-dom";
import { numberFormat, translate, useLanguage } from "../i18n";
import { usePlaceName } from "../library/placeNames";
import { railButtons, type Flyout, type RailButton, type RailProps } from "./railButtons";

const OPEN_FLYOUT_MS = 120;
const OPEN_TIP_MS = 320;
const CLOSE_MS = 100;

/** Fades that tell that the column scrolls further. */
function useScrollFades() {
const scrollRef = useRef<HTMLDivElement>(null);
const [fade, setFade] = useState({ top: false, bottom: false });
const measure = useCallback(() => {
  const el = scrollRef.current;
  if (!el) return;
  setFade({ top: el.scrollTop > 1, bottom: el.scrollTop + el.clientHeight < el.scrollHeight - 1 });
}, []);
useEffect(() => {
  measure();
  window.addEventListener("resize", measure);
  return () => window.removeEventListener("resize", measure);
}, [measure]);
  return { scrollRef, fade, measure };
}

export function SidebarRail(props: RailProps) {
  useLanguage();
  const placeLabel = usePlaceName();
  const groups = railButtons(props, placeLabel);
  const { scrollRef, fade, measure } = useScrollFades();

  return (
    <div className="sidebar-rail" data-testid="sidebar-rail">
      <div className="rail-drag" data-drag-region="deep" />
      <RailIcon
        button={{ id: "expand", icon: <PanelLeftOpen size={17} />, label: translate("library.sidebarExpand"), active: false, onClick: props.onExpand }}
      />
      <div className={`rail-scroll ${fade.top ? "fade-top" : ""} ${fade.bottom ? "fade-bottom" : ""}`} ref={scrollRef} onScroll={measure}>
        {groups.map((b, i) => (b === "divider" ? <div key={`d${i}`} className="rail-divider" /> : <RailIcon key={b.id} button={b} />))}
      </div>
      <div className="rail-foot">
        {props.scanning && (
          <RailIcon
            button={{
              id: "scan",
              icon: <Loader2 size={17} className="animate-spin" />,
              label: props.scanLabel ?? translate("library.scanning"),
              active: false,
              onClick: props.size.expand,
            }}
          />
        )}
        <RailIcon button={{ id: "settings", icon: <Settings size={17} />, label: translate("library.settings"), active: false, onClick: props.openSettings }} />
      </div>
    </div>
  );
}

function RailIcon({ button }: { button: RailButton }) {
  const ref = useRef<HTMLButtonElement>(null);
  const flyRef = useRef<HTMLDivElement>(null);
  const [shown, setShown] = useState<"flyout" | "tip" | null>(null);
  const [flyout, setFlyout] = useState<Flyout | null>(null);
  const [place, setPlace] = useState<{ left: number; top: number } | null>(null);
  const openTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const closeTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  const clearTimers = () => {
    if (openTimer.current) clearTimeout(openTimer.current);
    if (closeTimer.current) clearTimeout(closeTimer.current);
    openTimer.current = closeTimer.current = null;
  };
  const close = useCallback(() => {
    clearTimers();
    setShown(null);
  }, []);
  const enter = () => {
    if (closeTimer.current) clearTimeout(closeTimer.current);
    closeTimer.current = null;
    if (shown || openTimer.current) return;
    const f = button.flyout?.() ?? null;
    openTimer.current = setTimeout(
      () => {
        openTimer.current = null;
        setFlyout(f);
        setShown(f ? "flyout" : "tip");
      },
      f ? OPEN_FLYOUT_MS : OPEN_TIP_MS,
    );
  };
  const leave = () => {
    if (openTimer.current) clearTimeout(openTimer.current);
    openTimer.current = null;
    if (closeTimer.current) clearTimeout(closeTimer.current);
    closeTimer.current = setTimeout(() => setShown(null), CLOSE_MS);
  };
  useEffect(() => clearTimers, []);

  useLayoutEffect(() => {
    if (!shown || !ref.current) return;
    const r = ref.current.getBoundingClientRect();
    if (shown === "tip") {
      setPlace({ left: r.right + 8, top: r.top + r.height / 2 });
      return;
    }
    const height = Math.min(360, flyRef.current?.offsetHeight ?? 0);
    const top = Math.max(8, Math.min(r.top, window.innerHeight - 8 - height));
    setPlace({ left: r.right + 8, top });
  }, [shown, flyout]);

  useEffect(() => {
    if (!shown) return;
    const onKey = (e: KeyboardEvent) => e.key === "Escape" && close();
    const onScroll = (e: Event) => {
      if (flyRef.current && e.target instanceof Node && flyRef.current.contains(e.target)) return;
      close();
    };
    window.addEventListener("keydown", onKey);
    window.addEventListener("resize", close);
    window.addEventListener("scroll", onScroll, true);
    return () => {
      window.removeEventListener("keydown", onKey);
      window.removeEventListener("resize", close);
      window.removeEventListener("scroll", onScroll, true);
    };
  }, [shown, close]);

  const count = button.count ?? 0;
  const name = count > 0 ? `${button.label} · ${numberFormat().format(count)}` : button.label;
  return (
    <>
      <button
        ref={ref}
        type="button"
        className={`rail-button ${button.active ? "is-current" : ""}`}
        aria-label={name}
        aria-current={button.active ? "page" : undefined}
        aria-haspopup={button.flyout ? "menu" : undefined}
        data-rail={button.id}
        onPointerEnter={enter}
        onPointerLeave={leave}
        onFocus={enter}
        onBlur={(e) => {
          if (flyRef.current && e.relatedTarget instanceof Node && flyRef.current.contains(e.relatedTarget)) return;
          leave();
        }}
        onClick={() => {
          close();
          button.onClick();
        }}
      >
        {button.icon}
        {button.flyout && <span className="rail-dot" aria-hidden="true" />}
      </button>
      {shown === "tip" &&
        place &&
        createPortal(
          <div className="rail-tip" role="tooltip" style={{ left: place.left, top: place.top }}>
            {button.label}
            {button.shortcut && <span className="rail-tip-key">{button.shortcut}</span>}
          </div>,
          document.body,
        )}
      {shown === "flyout" &&
        flyout &&
        createPortal(
          <div
            ref={flyRef}
            className="rail-flyout"
            role="menu"
            aria-label={flyout.title}
            style={{ left: place?.left ?? -9999, top: place?.top ?? -9999 }}
            onPointerEnter={() => {
              if (closeTimer.current) clearTimeout(closeTimer.current);
              closeTimer.current = null;
            }}
            onPointerLeave={leave}
            onBlur={(e) => {
              if (e.relatedTarget instanceof Node && (flyRef.current?.contains(e.relatedTarget) || ref.current === e.relatedTarget)) return;
              leave();
            }}
          >
            <div className="rail-flyout-head">
              <span>{flyout.title}</span>
              {flyout.count !== undefined && flyout.count > 0 && (
                <span className="side-count tabular-nums">{numberFormat().format(flyout.count)}</span>
              )}
            </div>
            {flyout.entries.map((e) => (
              <button
                key={e.key}
                type="button"
                role="menuitem"
                className="rail-flyout-item"
                onClick={() => {
                  close();
                  e.onChoose();
                }}
              >
                {e.icon}
                <span className="side-label">{e.label}</span>
                {e.warn ? (
                  <AlertTriangle size={12} className="tree-offline" />
                ) : (
                  e.count !== undefined && <span className="side-count tabular-nums">{numberFormat().format(e.count)}</span>
                )}
              </button>
            ))}
            {flyout.entries.length === 0 && flyout.empty && <p className="side-note">{flyout.empty}</p>}
            {flyout.link && (
              <button
                type="button"
                role="menuitem"
                className="rail-flyout-link"
                onClick={() => {
                  close();
                  flyout.link!.onChoose();
                }}
              >
                {flyout.link.label}
              </button>
            )}
          </div>,
          document.body,
        )}
    </>
  );
}
