// The browser in the main panel: its toolbar, the bars and notices over the
// rows of the place shown, and the views.
import { AlertCircle, Shapes } from "lucide-react";
import { BrowserToolbar } from "../browse/BrowserToolbar";
import { CullBar, LocationHint, VideoFilterBar, type VideoStats } from "../browse/LocationBars";
import { preconnectChosenStyle } from "../map/mapCore";
import { translate } from "../i18n";
import { VISUAL_MODEL_COMMAND } from "../people/ModelCommand";
import { ModelGuide } from "../people/ModelGuide";
import { UnassignedFacesWall } from "../people/UnassignedFacesWall";
import { SearchNotice } from "../people/SearchNotice";
import { BrowseViews, type BrowseViewsProps } from "./ShellParts";
import { forWordOf, waitingHint } from "./undoWords";
import type { ReviewBar } from "./useReviewBar";

export type BrowsePanelProps = BrowseViewsProps & { review: ReviewBar; cullShortcut: string };

export function BrowsePanel(props: BrowsePanelProps) {
  const { shell, review, cullShortcut, visualNoModel } = props;
  const { browser, library, libraryData, location, refreshKey, inspector, actions, people, themeIndex } = shell;
  const { sort, direction, group, searchTerm, refreshAll, navigateTo } = shell;
  const { setCullMode } = browser;
  const page = browser.page;
  // A date undo that waits: offered by the undo button when nothing else is the
  // last change, else beside it.
  const waiting = actions.waitingUndos;
  const lastId = actions.lastAction ? `${actions.lastAction.kind}:${actions.lastAction.id}` : null;
  const waitingShown = waiting.find((w) => `meta:${w.batchId}` === lastId) ?? null;
  const waitingElse = waitingShown ? null : (waiting[0] ?? null);
  // The unassigned faces have no search box: nothing there was searched for.
  const searched = browser.semanticActive && location.kind !== "unassigned-faces";
  // A category of a library whose categories cannot be made: what they are and
  // how to get their model, not the advice for an empty folder.
  const categoriesWithoutModel =
    location.kind === "theme" &&
    themeIndex.status?.modelAvailable === false &&
    searchTerm === "" &&
    page.ready &&
    page.rows.length === 0;
  return (
    <div className="browser" data-testid="browser" data-refresh-key={refreshKey}>
      <BrowserToolbar
        location={location}
        roots={library.roots}
        canBack={browser.canBack}
        canForward={browser.canForward}
        onBack={shell.goBack}
        onForward={shell.goForward}
        viewMode={browser.viewMode}
        sort={sort}
        direction={direction}
        group={group}
        display={browser.display}
        tileSize={browser.tileSize}
        setViewMode={browser.setViewMode}
        onMapHover={preconnectChosenStyle}
        setSort={browser.setSort}
        setDirection={browser.setDirection}
        setGroup={browser.setGroup}
        setDisplay={browser.setDisplay}
        setTileSize={browser.setTileSize}
        flushBrowse={browser.flushBrowse}
        searchInput={browser.searchInput}
        searchMode={browser.searchMode}
        setSearchInput={browser.setSearchInput}
        setSearchMode={browser.setSearchMode}
        semanticActive={browser.semanticActive}
        inspectorOpen={inspector.isOpen}
        onToggleInspector={inspector.toggle}
        onRefresh={refreshAll}
        navigate={navigateTo}
        selectedCount={browser.selection.ids.length}
        onClearSelection={browser.clearSelection}
        undoLabel={actions.lastAction?.label() ?? null}
        undoHint={waitingShown ? waitingHint(waitingShown) : null}
        onUndo={actions.undoLast}
        waitingUndo={
          waitingElse
            ? { text: translate("metadata.undoWaitingCount", { count: actions.waitingUndos.length }), hint: waitingHint(waitingElse) }
            : null
        }
        onUndoWaiting={() =>
          waitingElse && (forWordOf(waitingElse).length > 0 ? actions.openUndoWord(waitingElse.batchId) : actions.undoWaiting(waitingElse.batchId))
        }
        cullMode={browser.cullMode}
        cullShortcut={cullShortcut}
        onToggleCull={() => setCullMode(!browser.cullMode)}
        unassignedWall={location.kind === "unassigned-faces"}
      />
      {people.header(location, libraryData.persons, page.total)}
      {location.kind === "videos" && (
        <VideoFilterBar
          stats={library.stats as VideoStats | null}
          filter={browser.mediaFilter}
          total={page.total}
          setFilter={browser.setMediaFilter}
        />
      )}
      {review.reviewBar && (
        <CullBar
          counts={review.cullCounts}
          filter={browser.cullFilter}
          setFilter={browser.setCullFilter}
          fetchTrashIds={review.fetchTrashIds}
          onTrash={actions.openTrash}
          clearMarks={review.clearMarks}
          onCleared={review.onMarksCleared}
          onExit={() => setCullMode(false)}
        />
      )}
      <LocationHint location={location} roots={library.roots} />
      {page.error && (
        <div className="browse-error" role="alert" data-testid="browse-error">
          <AlertCircle size={14} style={{ flex: "none" }} />
          {page.error.message}
        </div>
      )}
      <SearchNotice
        term={searchTerm}
        count={page.total ?? page.rows.length}
        fallback={browser.semanticFallback}
        visual={searched}
        noModel={searched && visualNoModel}
        noIndex={
          browser.semanticStatus?.modelAvailable === true && !((browser.semanticStatus.stats?.embeddedAssets ?? 0) > 0)
        }
        indexing={themeIndex.status?.running === true}
        onTextOnly={browser.dismissSemanticFallback}
        onStartIndex={() => void themeIndex.start((themeIndex.status?.stats?.processedAssets ?? 0) > 0)}
      />
      {location.kind === "unassigned-faces" && (
        <UnassignedFacesWall
          modelMissing={libraryData.faceStats?.modelAvailable === false && !(libraryData.faceStats.totalFaces ?? 0)}
          onAssigned={people.onAssigned}
          onOpenPhotos={(ids, focus, face) => void actions.openFacePhotos(ids, focus, face)}
        />
      )}
      {categoriesWithoutModel ? (
        <ModelGuide
          icon={<Shapes size={28} />}
          title={translate("theme.noModelTitle")}
          hint={translate("theme.noModelHint")}
          command={VISUAL_MODEL_COMMAND}
          testId="themes-model-guide"
        />
      ) : (
        <BrowseViews {...props} />
      )}
    </div>
  );
}
