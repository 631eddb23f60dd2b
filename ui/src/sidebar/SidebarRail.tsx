// The collapsed sidebar: a column of icon buttons whose flyouts keep every
// entry of the list within reach.
import {
  AlertTriangle,
  Calendar,
  Camera,
  Film,
  Folder,
  Heart,
  House,
  Images,
  LayoutDashboard,
  Loader2,
  MapPin,
  PanelLeftOpen,
  Settings,
  Shapes,
  Users,
} from "lucide-react";
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";
import { createPortal } from "react-dom";
import { lastSegment, personLabel, yearTree } from "../browse/format";
import type { Location } from "../browse/location";
import { numberFormat, translate, useLanguage } from "../i18n";
import { categories, categoryGroups } from "../library/categories";
import { usePlaceName } from "../library/placeNames";
import { formatShortcutText } from "../shortcuts/shortcuts";
import { PersonAvatar, type SidebarProps } from "./Sidebar";
import { entryOf, yearLocation, type Panel } from "./sidebarModel";

type RailProps = SidebarProps & { onExpand: () => void; onOpenPanel: (panel: Panel) => void };

type FlyoutEntry = {
  key: string;
  label: string;
  count?: number;
  icon?: React.ReactNode;
  warn?: boolean;
  onChoose: () => void;
};
type Flyout = {
  title: string;
  count?: number;
  entries: FlyoutEntry[];
  empty?: string;
  link?: { label: string; onChoose: () => void };
};

type RailButton = {
  id: string;
  icon: React.ReactNode;
  label: string;
  count?: number;
  shortcut?: string;
  active: boolean;
  onClick: () => void;
  flyout?: () => Flyout | null;
};

const OPEN_FLYOUT_MS = 120;
const OPEN_TIP_MS = 320;
const CLOSE_MS = 100;
const MAX_ENTRIES = 8;

export function SidebarRail(props: RailProps) {
  useLanguage();
  const placeLabel = usePlaceName();
  const { data, stats, location, navigate, onOpenPanel } = props;
  const entry = entryOf(location);
  const issues = data.issues;
  const cleanupKinds = ["missing-date", "missing-place", "low-confidence", "errors"];
  const attention =
    (issues?.missingDate ?? 0) + (issues?.missingPlace ?? 0) + (issues?.lowConfidenceDate ?? 0) + (issues?.errors ?? 0);
  const favorites = typeof stats?.favorites === "number" ? stats.favorites : 0;
  const videos = typeof stats?.videos === "number" ? stats.videos : 0;
  const go = (l: Location) => () => navigate(l);

  const cleanupEntries = (): FlyoutEntry[] =>
    (
      [
        ["missing-date", "library.missingDate", issues?.missingDate],
        ["missing-place", "library.missingPlace", issues?.missingPlace],
        ["low-confidence", "library.lowConfidence", issues?.lowConfidenceDate],
        ["errors", "library.errors", issues?.errors],
      ] as const
    ).map(([kind, key, count]) => ({ key: kind, label: translate(key), count: count ?? 0, onChoose: go({ kind }) }));

  const groups: (RailButton | "divider")[] = [
    { id: "home", icon: <House size={17} />, label: translate("library.home"), shortcut: formatShortcutText("meta+1"), active: entry === "home", onClick: props.openHome },
    { id: "all", icon: <Images size={17} />, label: translate("library.all"), shortcut: formatShortcutText("meta+2"), active: entry === "all", onClick: go({ kind: "all" }) },
    { id: "favorites", icon: <Heart size={17} />, label: translate("library.favorites"), count: favorites, active: entry === "favorites", onClick: go({ kind: "favorites" }) },
    { id: "videos", icon: <Film size={17} />, label: translate("library.videos"), count: videos, active: entry === "videos", onClick: go({ kind: "videos" }) },
    {
      id: "workbench",
      icon: <LayoutDashboard size={17} />,
      label: translate("library.workbench"),
      shortcut: formatShortcutText("meta+shift+o"),
      active: false,
      onClick: props.openWorkbench,
    },
    {
      id: "people",
      icon: <Users size={17} />,
      label: translate("people.title"),
      active: entry === "people",
      onClick: () => onOpenPanel("persons"),
      flyout: () =>
        data.persons.length === 0
          ? null
          : {
              title: translate("people.title"),
              count: data.persons.length,
              entries: data.persons.slice(0, MAX_ENTRIES).map((p) => ({
                key: String(p.id),
                label: personLabel(p),
                count: p.photoCount,
                icon: <PersonAvatar person={p} size={20} />,
                onChoose: go({ kind: "person", personId: p.id, name: p.name ?? "" }),
              })),
              link: { label: translate("people.viewAll"), onChoose: () => onOpenPanel("persons") },
            },
    },
    "divider",
    {
      id: "folders",
      icon: <Folder size={17} />,
      label: translate("library.folders"),
      count: data.roots.length,
      active: entry === "folders",
      onClick: () => onOpenPanel("folders"),
      flyout: () => ({
        title: translate("library.folders"),
        count: data.roots.length,
        entries: [
          ...data.roots.slice(0, MAX_ENTRIES).map((r) => ({
            key: String(r.id),
            label: lastSegment(r.path) || r.path,
            count: r.assetCount,
            warn: !r.online,
            onChoose: go({ kind: "folder", rootId: r.id, path: r.path, name: lastSegment(r.path) || r.path }),
          })),
          { key: "__add", label: translate("library.addFolder"), onChoose: props.addFolder },
        ],
        link: { label: translate("library.allFolders"), onChoose: () => onOpenPanel("folders") },
      }),
    },
    {
      id: "time",
      icon: <Calendar size={17} />,
      label: translate("library.time"),
      count: new Set(data.time.map((r) => r.year)).size,
      active: entry === "time",
      onClick: () => onOpenPanel("time"),
      flyout: () => {
        const years = yearTree(data.time);
        return {
          title: translate("library.time"),
          count: years.length,
          entries: years.slice(0, MAX_ENTRIES).map((y) => ({
            key: String(y.year),
            label: String(y.year),
            count: y.count,
            onChoose: go(yearLocation(y.year)),
          })),
          empty: translate("browser.emptyTitle"),
          link: { label: translate("library.allTime"), onChoose: () => onOpenPanel("time") },
        };
      },
    },
    {
      id: "places",
      icon: <MapPin size={17} />,
      label: translate("library.place"),
      count: data.places.length,
      active: entry === "places",
      onClick: () => onOpenPanel("places"),
      flyout: () => ({
        title: translate("library.place"),
        count: data.places.length,
        entries: data.places.slice(0, MAX_ENTRIES).map((f) => {
          const label = f.key === "" ? translate("library.missingPlace") : placeLabel(f.label || f.key);
          return {
            key: f.key,
            label,
            count: f.count,
            onChoose: go(f.key === "" ? { kind: "missing-place" } : { kind: "place", place: f.key, label }),
          };
        }),
        link: { label: translate("library.allPlaces"), onChoose: () => onOpenPanel("places") },
      }),
    },
    {
      id: "cameras",
      icon: <Camera size={17} />,
      label: translate("library.camera"),
      count: data.cameras.length,
      active: entry === "cameras",
      onClick: () => onOpenPanel("cameras"),
      flyout: () => ({
        title: translate("library.camera"),
        count: data.cameras.length,
        entries: data.cameras.slice(0, MAX_ENTRIES).map((f) => {
          const label = f.key === "" ? translate("browser.group.unknownCamera") : f.label || f.key;
          return { key: f.key, label, count: f.count, onChoose: go({ kind: "camera", camera: f.key, label }) };
        }),
        link: { label: translate("library.allCameras"), onChoose: () => onOpenPanel("cameras") },
      }),
    },
    {
      id: "themes",
      icon: <Shapes size={17} />,
      label: translate("library.themes"),
      active: entry === "themes",
      onClick: () => onOpenPanel("themes"),
      flyout: () => {
        const counts = new Map(data.themes.map((t) => [t.theme, t.count]));
        return {
          title: translate("library.themes"),
          entries: categoryGroups.flatMap((g) =>
            categories
              .filter((c) => c.group === g.id)
              .map((c) => {
                const Icon = c.icon;
                const label = translate(c.labelKey);
                return {
                  key: c.id,
                  label,
                  count: counts.get(c.id) ?? 0,
                  icon: <Icon size={14} />,
                  onChoose: go({ kind: "theme", theme: c.id, label }),
                };
              }),
          ),
        };
      },
    },
    "divider",
    {
      id: "cleanup",
      icon: <AlertTriangle size={17} />,
      label: translate("library.cleanup"),
      count: attention,
      active: cleanupKinds.includes(location.kind),
      onClick: props.size.expand,
      flyout: () => ({ title: translate("library.cleanup"), count: attention, entries: cleanupEntries() }),
    },
  ];

  // Fades tell that the column scrolls further.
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
