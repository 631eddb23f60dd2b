// The left column: the way into every place of the library, as a list with
// panels when expanded, as a 72 px rail of icons when collapsed.
import {
  AlertTriangle,
  Calendar,
  Camera,
  ChevronLeft,
  ChevronRight,
  Film,
  Folder,
  Heart,
  House,
  Images,
  LayoutDashboard,
  Loader2,
  MapPin,
  PanelLeftClose,
  Plus,
  Search,
  Settings,
  Shapes,
  UserRound,
  X,
} from "lucide-react";
import { useCallback, useEffect, useMemo, useState } from "react";
import { lastSegment, personLabel, startOfMonth, startOfNextMonth, yearTree } from "../browse/format";
import type { Location } from "../browse/location";
import type { FolderEntry } from "../browse/types";
import { currentLanguage, dateTimeFormat, monthName, numberFormat, translate, useLanguage } from "../i18n";
import { FACE_MODELS_COMMAND, ModelCommand, VISUAL_MODEL_COMMAND } from "../people/ModelCommand";
import { PersonAvatar } from "../people/PersonAvatar";
import { PersonRow } from "../people/PersonRow";
import { categories, categoryGroups } from "../library/categories";
import type { IndexProgress, LibraryDataState, ThemeIndex } from "../library/useLibraryData";
import { rootNotOnlineHint, type LibraryStats } from "../library/useLibrary";
import type { SidebarPanel } from "../panels/usePanels";
import { avatarStrip, SIDEBAR_MAX, SIDEBAR_RAIL } from "../panels/panels";
import { useContextMenuHost } from "../actions/ContextMenu";
import { FolderTreeNode } from "./FolderTreeNode";
import { usePlaceName } from "../library/placeNames";
import { SidebarRail } from "./SidebarRail";
import { dateWithinYear, entryOf, matchesFilter, panelKeeps, yearLocation, type Panel } from "./sidebarModel";
import "./sidebar.css";
import { CutText } from "../ui/CutText";

export type SidebarProps = {
  data: LibraryDataState;
  stats: LibraryStats | null;
  faceIndex: { running: boolean; progress: IndexProgress | null };
  themeIndex: ThemeIndex;
  location: Location;
  scanning: boolean;
  scanLabel: string | null;
  refreshKey: number;
  size: SidebarPanel;
  navigate: (location: Location) => void;
  renamePerson: (personId: number, name: string) => Promise<void>;
  openHome: () => void;
  addFolder: () => void;
  openSettings: () => void;
  openWorkbench: () => void;
  startFaces: () => void;
  cancelFaces: () => void;
  startThemes: (force: boolean) => void;
  cancelThemes: () => void;
};

const statNumber = (stats: LibraryStats | null, key: string) => {
  const v = stats?.[key];
  return typeof v === "number" ? v : 0;
};

export function SidebarColumn(props: SidebarProps) {
  const { size } = props;
  const [openPanel, setOpenPanel] = useState<Panel | null>(null);
  const [filter, setFilter] = useState("");
  const showPanel = (p: Panel) => {
    setOpenPanel(p);
    setFilter("");
    size.expand();
  };
  // A location that the open panel does not hold closes it.
  const { location } = props;
  useEffect(() => {
    setOpenPanel((p) => (p && !panelKeeps(p, location) ? null : p));
  }, [location]);

  return (
    <div
      className={`sidebar-column ${size.dragging ? "is-dragging" : ""}`}
      style={{ width: size.width }}
      data-testid="sidebar"
      data-width={size.width}
    >
      {size.collapsed ? (
        <SidebarRail {...props} onExpand={size.expand} onOpenPanel={showPanel} />
      ) : (
        <Sidebar {...props} openPanel={openPanel} setOpenPanel={showPanel} closePanel={() => setOpenPanel(null)} filter={filter} setFilter={setFilter} />
      )}
      <div
        role="separator"
        aria-orientation="vertical"
        aria-label={translate("library.sidebarResize")}
        title={translate("library.sidebarResizeHint")}
        aria-valuemin={SIDEBAR_RAIL}
        aria-valuemax={SIDEBAR_MAX}
        aria-valuenow={size.width}
        tabIndex={0}
        className="sidebar-handle"
        data-testid="sidebar-handle"
        {...size.handlers}
      />
    </div>
  );
}

type ExpandedProps = SidebarProps & {
  openPanel: Panel | null;
  setOpenPanel: (p: Panel) => void;
  closePanel: () => void;
  filter: string;
  setFilter: (text: string) => void;
};

function Count({ value, dim }: { value: number; dim?: boolean }) {
  return <span className={`side-count tabular-nums ${dim ? "is-dim" : ""}`}>{numberFormat().format(value)}</span>;
}

function Row({
  icon,
  label,
  count,
  showZero,
  current,
  onClick,
  indent,
  title,
}: {
  icon?: React.ReactNode;
  label: string;
  count?: number;
  showZero?: boolean;
  current?: boolean;
  onClick: () => void;
  indent?: boolean;
  title?: string;
}) {
  return (
    <button
      type="button"
      className={`side-row ${current ? "is-current" : ""} ${indent ? "is-indented" : ""}`}
      aria-current={current ? "page" : undefined}
      title={title}
      onClick={onClick}
    >
      {icon && <span className="side-icon">{icon}</span>}
      <CutText className="side-label" text={label} />
      {count !== undefined && (count > 0 ? <Count value={count} /> : showZero ? <Count value={0} dim /> : null)}
    </button>
  );
}

export { PersonAvatar };

function Sidebar(props: ExpandedProps) {
  useLanguage();
  const { data, stats, location, size, openPanel, navigate } = props;
  const entry = entryOf(location);
  const issues = data.issues;
  const strip = avatarStrip(size.width, data.persons.length);
  const nav = (target: Location) => {
    navigate(target);
  };

  return (
    <div className="sidebar">
      <div className="header-frame sidebar-header" data-drag-region="deep">
        <span className="product-mark" aria-hidden="true" />
        <span className="product-name">{translate("app.name")}</span>
        <button
          type="button"
          className="icon-button sidebar-collapse"
          aria-label={translate("library.sidebarCollapse")}
          title={translate("library.sidebarCollapse")}
          onClick={size.toggle}
        >
          <PanelLeftClose size={15} />
        </button>
      </div>
      <div className="sidebar-scroll">
        {openPanel ? (
          <PanelView {...props} panel={openPanel} />
        ) : (
          <nav className="side-list" aria-label={translate("app.name")}>
            <Row icon={<House size={15} />} label={translate("library.home")} current={entry === "home"} onClick={props.openHome} />
            <Row
              icon={<Images size={15} />}
              label={translate("library.all")}
              // A file moved to the Trash (or lost) keeps its row, marked missing, for
              // its undo; "all items" counts what the library still holds.
              count={Math.max(0, (issues?.total ?? 0) - (issues?.missing ?? 0))}
              current={entry === "all"}
              onClick={() => nav({ kind: "all" })}
            />
            <Row
              icon={<Heart size={15} />}
              label={translate("library.favorites")}
              count={statNumber(stats, "favorites")}
              current={entry === "favorites"}
              onClick={() => nav({ kind: "favorites" })}
            />
            <Row
              icon={<Film size={15} />}
              label={translate("library.videos")}
              count={statNumber(stats, "listedVideos")}
              current={entry === "videos"}
              onClick={() => nav({ kind: "videos" })}
            />
            <Row icon={<LayoutDashboard size={15} />} label={translate("library.workbench")} onClick={props.openWorkbench} />

            <div className="side-section">
              <span className="side-section-title">{translate("people.title")}</span>
              <button type="button" className="side-section-action" onClick={() => props.setOpenPanel("persons")}>
                {translate("people.viewAll")}
              </button>
            </div>
            {data.persons.length === 0 && data.faceStats?.modelAvailable === false ? (
              <button
                type="button"
                className="side-model-missing side-model-missing-link"
                data-testid="faces-model-missing-entry"
                onClick={() => props.setOpenPanel("persons")}
              >
                <span className="side-model-missing-title">{translate("people.modelMissingTitle")}</span>
                <ModelCommand command={FACE_MODELS_COMMAND} />
              </button>
            ) : data.persons.length > 0 ? (
              <button
                type="button"
                className="avatar-strip"
                data-testid="avatar-strip"
                aria-label={translate("people.viewAll")}
                onClick={() => props.setOpenPanel("persons")}
              >
                {data.persons.slice(0, strip.avatars).map((p) => (
                  <PersonAvatar key={p.id} person={p} size={24} />
                ))}
                {strip.more > 0 && <span className="avatar-more">+{strip.more}</span>}
              </button>
            ) : (
              <p className="side-note">{translate("people.empty")}</p>
            )}

            <div className="side-gap" />
            <Row
              icon={<Folder size={15} />}
              label={translate("library.folders")}
              count={data.roots.length}
              current={entry === "folders"}
              onClick={() => props.setOpenPanel("folders")}
            />
            <div className="side-section">
              <span className="side-section-title">{translate("library.smart")}</span>
            </div>
            <Row
              indent
              icon={<Calendar size={15} />}
              label={translate("library.time")}
              count={new Set(data.time.map((r) => r.year)).size}
              current={entry === "time"}
              onClick={() => props.setOpenPanel("time")}
            />
            <Row
              indent
              icon={<MapPin size={15} />}
              label={translate("library.place")}
              count={data.places.length}
              current={location.kind === "place"}
              onClick={() => props.setOpenPanel("places")}
            />
            <Row
              indent
              icon={<Camera size={15} />}
              label={translate("library.camera")}
              count={data.cameras.length}
              current={entry === "cameras"}
              onClick={() => props.setOpenPanel("cameras")}
            />
            <Row
              icon={<Shapes size={15} />}
              label={translate("library.themes")}
              current={entry === "themes"}
              onClick={() => props.setOpenPanel("themes")}
            />
            <div className="side-section">
              <span className="side-section-title">{translate("library.cleanup")}</span>
            </div>
            {(
              [
                ["missing-date", "library.missingDate", issues?.missingDate],
                ["missing-place", "library.missingPlace", issues?.missingPlace],
                ["low-confidence", "library.lowConfidence", issues?.lowConfidenceDate],
                ["errors", "library.errors", issues?.errors],
              ] as const
            ).map(([kind, key, count]) => (
              <Row
                key={kind}
                indent
                label={translate(key)}
                count={count ?? 0}
                showZero
                current={location.kind === kind}
                onClick={() => nav({ kind })}
              />
            ))}
          </nav>
        )}
      </div>
      <div className="sidebar-foot">
        {props.scanning && (
          <div className="side-scan" role="status">
            <Loader2 size={13} className="animate-spin" />
            <span className="side-label">{props.scanLabel ?? translate("library.scanning")}</span>
          </div>
        )}
        <Row icon={<Settings size={15} />} label={translate("library.settings")} onClick={props.openSettings} />
      </div>
    </div>
  );
}

function PanelHeader({
  title,
  count,
  onBack,
  action,
}: {
  title: string;
  count?: number;
  onBack: () => void;
  action?: React.ReactNode;
}) {
  return (
    <div className="panel-header">
      <button type="button" className="icon-button" aria-label={translate("library.back")} title={translate("library.back")} onClick={onBack}>
        <ChevronLeft size={15} />
      </button>
      <span className="panel-title">{title}</span>
      {count !== undefined && count > 0 && <Count value={count} />}
      <span className="panel-action">{action}</span>
    </div>
  );
}

function SearchBox({ value, onChange, label }: { value: string; onChange: (v: string) => void; label: string }) {
  return (
    <div className="side-search">
      <Search size={13} aria-hidden="true" />
      <input type="search" value={value} placeholder={label} aria-label={label} onChange={(e) => onChange(e.target.value)} />
      {value && (
        <button type="button" className="icon-button" aria-label={translate("library.clearSearch")} onClick={() => onChange("")}>
          <X size={12} />
        </button>
      )}
    </div>
  );
}

function PanelView(props: ExpandedProps & { panel: Panel }) {
  const { data, location, navigate, filter, setFilter, closePanel } = props;
  const locale = currentLanguage() === "en" ? "en-US" : "zh-CN";
  const match = (label: string) => matchesFilter(label, filter, locale);
  const noRows = filter.trim() ? translate("library.noResults") : null;
  const folderMenu = useContextMenuHost();
  const placeLabel = usePlaceName();
  const { show: showMenu } = folderMenu;
  const onFolderMenu = useCallback(
    ({ isRoot, ...folder }: FolderEntry & { isRoot: boolean }, e: React.MouseEvent) =>
      showMenu({ kind: "folder", folder, isRoot }, e),
    [showMenu],
  );

  switch (props.panel) {
    case "persons": {
      const running = props.faceIndex.running;
      const progress = props.faceIndex.progress;
      const rows = data.persons.filter((p) => match(personLabel(p)));
      // Without its models the index cannot run: no button starts it, and no
      // photos are said to wait for it; the guide says how to install them.
      const noModel = data.faceStats?.modelAvailable === false;
      const unprocessed = noModel ? 0 : (data.faceStats?.unprocessedAssets ?? 0);
      return (
        <div className="side-panel" data-testid="panel-persons">
          <PanelHeader
            title={translate("people.title")}
            count={data.faceStats?.totalPersons ?? data.persons.length}
            onBack={closePanel}
            action={
              noModel && !running ? undefined : (
                <button type="button" className="btn btn-ghost btn-xs" disabled={running} onClick={props.startFaces}>
                  {translate(running ? "people.indexing" : "people.index")}
                </button>
              )
            }
          />
          {data.persons.length > 8 && <SearchBox value={filter} onChange={setFilter} label={translate("library.searchPeople")} />}
          {running && progress && (
            <div className="side-progress">
              <span>
                {progress.phase === "clustering"
                  ? translate("people.clustering")
                  : translate("people.progress", {
                      current: numberFormat().format(progress.current ?? 0),
                      total: numberFormat().format(progress.total ?? 0),
                    })}
              </span>
              <button type="button" className="btn btn-ghost btn-xs" onClick={props.cancelFaces}>
                {translate("people.cancel")}
              </button>
            </div>
          )}
          {noModel && (
            <div className="side-model-missing" data-testid="faces-model-missing">
              <div className="side-model-missing-title">{translate("people.modelMissingTitle")}</div>
              <div>{translate("people.modelMissingHint")}</div>
              <ModelCommand command={FACE_MODELS_COMMAND} />
            </div>
          )}
          {rows.map((p) => (
            <PersonRow
              key={p.id}
              person={p}
              active={location.kind === "person" && location.personId === p.id}
              onOpen={() => navigate({ kind: "person", personId: p.id, name: p.name ?? "" })}
              onRename={(name) => props.renamePerson(p.id, name)}
            />
          ))}
          {rows.length === 0 && (noRows || !noModel) && (
            <p className="side-note">{noRows ?? translate("people.empty")}</p>
          )}
          <Row
            icon={<UserRound size={15} />}
            label={translate("people.unassigned")}
            count={data.faceStats?.unassignedFaces ?? 0}
            current={location.kind === "unassigned-faces"}
            onClick={() => navigate({ kind: "unassigned-faces" })}
          />
          {unprocessed > 0 && !running && <p className="side-note">{translate("people.pending", { count: unprocessed })}</p>}
        </div>
      );
    }
    case "folders":
      return (
        <div className="side-panel" data-testid="panel-folders">
          <PanelHeader
            title={translate("library.folders")}
            count={data.roots.length}
            onBack={closePanel}
            action={
              <button
                type="button"
                className="icon-button"
                aria-label={translate("library.addFolder")}
                title={translate("library.addFolder")}
                onClick={props.addFolder}
              >
                <Plus size={14} />
              </button>
            }
          />
          {data.roots.length === 0 ? (
            <p className="side-note">{translate("library.noFolders")}</p>
          ) : (
            <div role="tree" aria-label={translate("library.folders")}>
              {data.roots.map((r) => (
                <FolderTreeNode
                  key={r.id}
                  rootId={r.id}
                  path={r.path}
                  name={lastSegment(r.path) || r.path}
                  count={r.assetCount}
                  offline={!r.online}
                  offlineHint={rootNotOnlineHint(r)}
                  hasChildren
                  isRoot
                  location={location}
                  navigate={navigate}
                  depth={0}
                  refreshKey={props.refreshKey}
                  onContextMenu={onFolderMenu}
                />
              ))}
            </div>
          )}
          {folderMenu.menu}
        </div>
      );
    case "time":
      return <TimePanel {...props} />;
    case "places":
    case "cameras": {
      const places = props.panel === "places";
      const facets = places ? data.places : data.cameras;
      // The empty key is the back end's "no place" / "no camera" row.
      const label = (key: string, text: string) =>
        key === ""
          ? translate(places ? "library.missingPlace" : "browser.group.unknownCamera")
          : places
            ? placeLabel(text || key)
            : text || key;
      const rows = facets.filter((f) => match(label(f.key, f.label)));
      const current = (key: string) =>
        places
          ? key === ""
            ? location.kind === "missing-place"
            : location.kind === "place" && location.place === key
          : location.kind === "camera" && location.camera === key;
      return (
        <div className="side-panel" data-testid={`panel-${props.panel}`}>
          <PanelHeader title={translate(places ? "library.placeTitle" : "library.cameraTitle")} count={facets.length} onBack={closePanel} />
          {facets.length > 8 && (
            <SearchBox
              value={filter}
              onChange={setFilter}
              label={translate(places ? "library.searchPlaces" : "library.searchCameras")}
            />
          )}
          {rows.map((f) => (
            <Row
              key={f.key}
              icon={places ? <MapPin size={14} /> : <Camera size={14} />}
              label={label(f.key, f.label)}
              count={f.count}
              current={current(f.key)}
              onClick={() =>
                navigate(
                  places
                    ? f.key === ""
                      ? { kind: "missing-place" }
                      : { kind: "place", place: f.key, label: label(f.key, f.label) }
                    : { kind: "camera", camera: f.key, label: label(f.key, f.label) },
                )
              }
            />
          ))}
          {rows.length === 0 && <p className="side-note">{noRows ?? translate("browser.emptyTitle")}</p>}
        </div>
      );
    }
    case "themes":
      return <ThemesPanel {...props} />;
  }
}

function TimePanel(props: ExpandedProps) {
  const { data, location, navigate, closePanel } = props;
  const years = useMemo(() => yearTree(data.time), [data.time]);
  const missing = data.issues?.missingDate ?? 0;
  return (
    <div className="side-panel" data-testid="panel-time">
      <PanelHeader title={translate("library.timeTitle")} count={years.length} onBack={closePanel} />
      {years.map((y) => (
        <YearRow key={y.year} year={y} location={location} navigate={navigate} />
      ))}
      {missing > 0 && (
        <Row
          icon={<AlertTriangle size={14} />}
          label={translate("library.missingDate")}
          count={missing}
          current={location.kind === "missing-date"}
          onClick={() => navigate({ kind: "missing-date" })}
        />
      )}
      {years.length === 0 && missing === 0 && <p className="side-note">{translate("browser.emptyTitle")}</p>}
    </div>
  );
}

function monthLabel(month: number) {
  return translate("library.month", { month, monthName: monthName(month, "long") });
}

function YearRow({
  year,
  location,
  navigate,
}: {
  year: ReturnType<typeof yearTree>[number];
  location: Location;
  navigate: (l: Location) => void;
}) {
  const inYear = dateWithinYear(location, year.year);
  const [open, setOpen] = useState(inYear);
  const months = [...year.months].sort((a, b) => a.month - b.month);
  return (
    <div className="year-block">
      <div className={`side-row year-row ${inYear ? "is-current" : ""}`}>
        {months.length > 1 ? (
          <button
            type="button"
            className="tree-toggle"
            aria-label={translate(open ? "library.collapse" : "library.expand")}
            aria-expanded={open}
            onClick={() => setOpen((o) => !o)}
          >
            <ChevronRight size={12} className={`tree-chevron ${open ? "is-open" : ""}`} />
          </button>
        ) : (
          <span className="tree-toggle" />
        )}
        <button type="button" className="year-open" onClick={() => navigate(yearLocation(year.year))}>
          <span className="side-label">{year.year}</span>
          <Count value={year.count} />
        </button>
      </div>
      {open &&
        months.length > 1 &&
        months.map((m) => {
          const start = startOfMonth(year.year, m.month);
          const end = startOfNextMonth(year.year, m.month);
          const exact = location.kind === "date" && location.start === start && location.end === end;
          const label = dateTimeFormat({ year: "numeric", month: "long", timeZone: "UTC" }).format(new Date(start * 1000));
          return (
            <Row
              key={m.month}
              indent
              label={monthLabel(m.month)}
              count={m.count}
              current={exact}
              onClick={() => navigate({ kind: "date", start, end, label })}
            />
          );
        })}
    </div>
  );
}

function ThemesPanel(props: ExpandedProps) {
  const { data, location, navigate, closePanel, themeIndex } = props;
  const status = themeIndex.status;
  const running = status?.running === true;
  const model = status?.modelAvailable === true;
  const processed = status?.stats?.processedAssets ?? 0;
  const unprocessed = status?.stats?.unprocessedAssets ?? 0;
  const counts = new Map(data.themes.map((t) => [t.theme, t.count]));
  const progress = themeIndex.progress;
  let action: React.ReactNode = null;
  if (running)
    action = (
      <button type="button" className="btn btn-ghost btn-xs" onClick={props.cancelThemes}>
        {translate("theme.cancel")}
      </button>
    );
  else if (model)
    action = (
      <button type="button" className="btn btn-ghost btn-xs" onClick={() => props.startThemes(processed > 0)}>
        {translate(processed > 0 ? "theme.regenerate" : "theme.generate")}
      </button>
    );
  return (
    <div className="side-panel" data-testid="panel-themes">
      <PanelHeader title={translate("library.themes")} onBack={closePanel} action={action} />
      {running && (
        <p className="side-note">
          {progress && progress.total
            ? translate("theme.progress", { current: progress.current ?? 0, total: progress.total })
            : translate("theme.indexing")}
        </p>
      )}
      {themeIndex.error && <p className="side-note side-error">{themeIndex.error}</p>}
      {status && !model && (
        <div className="side-model-missing" data-testid="themes-model-missing">
          <div>{translate("theme.modelMissing")}</div>
          <ModelCommand command={VISUAL_MODEL_COMMAND} />
        </div>
      )}
      {categoryGroups.map((g) => (
        <div key={g.id}>
          <div className="side-section">
            <span className="side-section-title">{translate(g.titleKey)}</span>
          </div>
          {categories
            .filter((c) => c.group === g.id)
            .map((c) => {
              const Icon = c.icon;
              const label = translate(c.labelKey);
              return (
                <Row
                  key={c.id}
                  indent
                  icon={<Icon size={14} />}
                  label={label}
                  count={counts.get(c.id) ?? 0}
                  showZero
                  current={location.kind === "theme" && location.theme === c.id}
                  onClick={() => navigate({ kind: "theme", theme: c.id, label })}
                />
              );
            })}
        </div>
      ))}
      {model && unprocessed > 0 && !running && <p className="side-note">{translate("theme.pending", { count: unprocessed })}</p>}
    </div>
  );
}
