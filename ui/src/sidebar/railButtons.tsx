// The rail's buttons and what their flyouts list, built from the sidebar's data.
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
  MapPin,
  Shapes,
  Users,
} from "lucide-react";
import { lastSegment, personLabel, yearTree } from "../browse/format";
import type { Location } from "../browse/location";
import { translate } from "../i18n";
import { categories, categoryGroups } from "../library/categories";
import { formatShortcutText } from "../shortcuts/shortcuts";
import { PersonAvatar, type SidebarProps } from "./Sidebar";
import { entryOf, yearLocation, type Panel } from "./sidebarModel";

export type RailProps = SidebarProps & { onExpand: () => void; onOpenPanel: (panel: Panel) => void };

export type FlyoutEntry = {
  key: string;
  label: string;
  count?: number;
  icon?: React.ReactNode;
  warn?: boolean;
  onChoose: () => void;
};
export type Flyout = {
  title: string;
  count?: number;
  entries: FlyoutEntry[];
  empty?: string;
  link?: { label: string; onChoose: () => void };
};

export type RailButton = {
  id: string;
  icon: React.ReactNode;
  label: string;
  count?: number;
  shortcut?: string;
  active: boolean;
  onClick: () => void;
  flyout?: () => Flyout | null;
};

const MAX_ENTRIES = 8;

type RailContext = {
  props: RailProps;
  entry: ReturnType<typeof entryOf>;
  go: (l: Location) => () => void;
  placeLabel: (name: string) => string;
};

/** Home, the whole library, the two smart lists, the workbench and the people. */
function libraryButtons({ props, entry, go }: RailContext): RailButton[] {
  const { data, stats, onOpenPanel } = props;
  const favorites = typeof stats?.favorites === "number" ? stats.favorites : 0;
  const videos = typeof stats?.listedVideos === "number" ? stats.listedVideos : 0;
  return [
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
  ];
}

/** The ways through the library: folders, time, places, cameras and themes. */
function collectionButtons({ props, entry, go, placeLabel }: RailContext): RailButton[] {
  const { data, onOpenPanel } = props;
  return [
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
  ];
}

/** What needs a look: photos without a date or a place, doubtful dates, errors. */
function cleanupButton({ props, go }: RailContext): RailButton {
  const { location } = props;
  const issues = props.data.issues;
  const cleanupKinds = ["missing-date", "missing-place", "low-confidence", "errors"];
  const cleanupEntries = (): FlyoutEntry[] =>
    (
      [
        ["missing-date", "library.missingDate", issues?.missingDate],
        ["missing-place", "library.missingPlace", issues?.missingPlace],
        ["low-confidence", "library.lowConfidence", issues?.lowConfidenceDate],
        ["errors", "library.errors", issues?.errors],
      ] as const
    ).map(([kind, key, count]) => ({ key: kind, label: translate(key), count: count ?? 0, onChoose: go({ kind }) }));

  // No count of its own: one photo may sit in several of the lists, and their
  // sum would count it as often (more photos than the library holds).
  return {
    id: "cleanup",
    icon: <AlertTriangle size={17} />,
    label: translate("library.cleanup"),
    active: cleanupKinds.includes(location.kind),
    onClick: props.size.expand,
    flyout: () => ({ title: translate("library.cleanup"), entries: cleanupEntries() }),
  };
}

export function railButtons(props: RailProps, placeLabel: (name: string) => string): (RailButton | "divider")[] {
  const c: RailContext = { props, entry: entryOf(props.location), go: (l) => () => props.navigate(l), placeLabel };
  return [...libraryButtons(c), "divider", ...collectionButtons(c), "divider", cleanupButton(c)];
}
