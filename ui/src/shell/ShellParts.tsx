// The browser's views: the map, made once and then only hidden, and the grid,
// the list or the gallery over the same rows.
import { Loader2 } from "lucide-react";
import { translate } from "../i18n";
import { PhotoGrid } from "../grid/PhotoGrid";
import { MapPane } from "../map/MapPane";
import { GalleryView } from "../views/GalleryView";
import { PhotoList } from "../views/PhotoList";
import type { ShellState } from "./useShellState";
import type { ShellSelection } from "./useShellSelection";

type CommonViewProps = Omit<
  React.ComponentProps<typeof GalleryView>,
  "total" | "emptyTitle" | "emptyHint" | "emptyAction" | "onOpenPerson" | "onOpenUnassigned"
>;

export type EmptyProps = Pick<React.ComponentProps<typeof GalleryView>, "emptyTitle" | "emptyHint" | "emptyAction">;

/** The browse view of the chosen mode over the same rows; the grid is the default. */
function BrowseView({
  mode,
  common,
  empty,
  grid,
  list,
  total,
}: {
  mode: string;
  common: CommonViewProps;
  empty: EmptyProps;
  grid: () => React.ReactNode;
  list: Pick<
    React.ComponentProps<typeof PhotoList>,
    "sort" | "direction" | "group" | "display" | "initialScrollTop" | "onScrollTop" | "onSort" | "onMarqueeSelect"
  >;
  total: number | null;
}) {
  if (mode === "list") return <PhotoList {...common} {...empty} {...list} />;
  if (mode === "gallery") return <GalleryView {...common} {...empty} total={total} />;
  return <>{grid()}</>;
}

export function Spinner({ text }: { text: string }) {
  return (
    <div className="panel-spinner" role="status">
      <Loader2 size={18} className="animate-spin" />
      <span>{text}</span>
    </div>
  );
}

export type BrowseViewsProps = {
  shell: ShellState;
  picks: ShellSelection;
  browsing: boolean;
  mapMade: boolean;
  mapShown: boolean;
  selectedSet: Set<number>;
  emptyProps: EmptyProps;
  visualNoModel: boolean;
};

export function BrowseViews({ shell, picks, browsing, mapMade, mapShown, selectedSet, emptyProps, visualNoModel }: BrowseViewsProps) {
  const { browser, location, refreshKey, selectedFolder, scrollMemory, scrollReset, settingsOpen, actions, organize } = shell;
  const { onSelect, openPhoto, onToggleFavorite, onArrowSelect, onBlankClick, onSelectFolder, onOpenFolder } = picks;
  const { onMarqueeSelect, cullPulse } = picks;
  const page = browser.page;
  const cullMode = browser.cullMode;
  return (
    <>
      {mapMade && (
        <MapPane browser={browser} refreshKey={refreshKey} hidden={!mapShown} onSelect={(id) => onSelect(id, { meta: false, shift: false })} onOpen={(id) => openPhoto(id)} />
      )}
      {mapShown || location.kind === "unassigned-faces" || visualNoModel ? null : !page.ready && page.loading ? (
        <Spinner text={translate("browser.loading")} />
      ) : (
        <BrowseView
          mode={browser.viewMode}
          common={{
            folders: browser.folders,
            photos: page.rows,
            selected: selectedSet,
            activeId: browser.selection.activeId,
            loading: page.loading,
            ready: page.ready,
            leavingIds: browser.leavingIds,
            showCull: cullMode,
            cullPulse,
            selectedFolderPath: selectedFolder?.path ?? null,
            resetKey: scrollReset,
            arrowKeysEnabled: browsing && !settingsOpen && !actions.overlayOpen && !organize.open,
            onOpen: openPhoto,
            onSelect,
            onToggleFavorite,
            onArrowSelect,
            onBlankClick,
            onSelectFolder,
            onOpenFolder,
            onLoadMore: browser.loadMore,
          }}
          empty={emptyProps}
          grid={() => (
            <PhotoGrid
              {...emptyProps}
              folders={browser.folders}
              photos={page.rows}
              group={browser.semanticActive ? "none" : browser.group}
              minTile={browser.tileSize}
              selected={selectedSet}
              activeId={browser.selection.activeId}
              loading={page.loading}
              ready={page.ready}
              total={page.total}
              leavingIds={browser.leavingIds}
              showFaces={shell.showFaces}
              showCull={cullMode}
              cullPulse={cullPulse}
              selectedFolderPath={selectedFolder?.path ?? null}
              initialScrollTop={scrollMemory.current.grid}
              resetKey={scrollReset}
              arrowKeysEnabled={browsing && !settingsOpen && !actions.overlayOpen && !organize.open}
              onOpen={openPhoto}
              onSelect={onSelect}
              onToggleFavorite={onToggleFavorite}
              onMarqueeSelect={onMarqueeSelect}
              onArrowSelect={onArrowSelect}
              onBlankClick={onBlankClick}
              onSelectFolder={onSelectFolder}
              onOpenFolder={onOpenFolder}
              onLoadMore={browser.loadMore}
              onScrollTop={picks.rememberGridScroll}
            />
          )}
          list={{
            sort: browser.sort,
            direction: browser.direction,
            group: browser.semanticActive ? "none" : browser.group,
            display: browser.display,
            initialScrollTop: scrollMemory.current.list,
            onScrollTop: picks.rememberListScroll,
            onSort: browser.setSort,
            onMarqueeSelect,
          }}
          total={page.total}
        />
      )}
    </>
  );
}
