// The one screen: the main panel (onboarding, Home or the browser), the
// overlays on top, the automatic scan at launch and the one refresh of
// everything.
import { useMemo, useRef } from "react";
import { translate } from "../i18n";
import "../browse/toolbar.css";
import { SidebarColumn } from "../sidebar/Sidebar";
import { formatShortcut } from "../shortcuts/shortcuts";
import { OnboardingView } from "../onboarding/OnboardingView";
import { HomeScreen } from "../home/HomeScreen";
import { Inspector } from "../inspector/Inspector";
import { SettingsDialog } from "../settings/SettingsDialog";
import { UpdateNotesDialog } from "../update/UpdateNotesDialog";
import { ToastStack } from "../ui/ToastStack";
import { ActionsProvider } from "../actions/ContextMenu";
// The viewer's and the dialogs' style sheets load ahead of the views' and the
// workbench's, so the cascade keeps its order.
import "./useShellActions";
import { BrowsePanel } from "./BrowsePanel";
import { NO_SEARCH } from "../browse/useBrowserState";
import { Spinner, type EmptyProps } from "./ShellParts";
import { useShellState } from "./useShellState";
import { forWordOf, waitText } from "./undoWords";
import { useShellSelection } from "./useShellSelection";
import { useShellKeys } from "./useShellKeys";
import { useReviewBar } from "./useReviewBar";
import { useSidebarEdits } from "./useSidebarEdits";
import { browseEmptyState } from "./emptyState";
import "../people/people.css";

export function AppShell() {
  const shell = useShellState();
  const picks = useShellSelection(shell);
  const { onboarding, atHome, browsing } = useShellKeys(shell, picks);
  const { library, browser, libraryData, location, searchTerm, refreshKey, refreshAll, navigateTo } = shell;
  const { inspector, actions, organize, people, notify, faceIndex, themeIndex, selectedFolder } = shell;
  const { setSettingsOpen, setSettingsCategory } = shell;
  const { openPhoto, onOpenFolder, onToggleFavorite, setCull, cullPulse, inspectorSelection } = picks;

  // The map is made the first time it is shown and then only hidden, so it
  // keeps its position.
  const mapMade = useRef(false);
  const mapShown = browsing && browser.viewMode === "map";
  if (mapShown) mapMade.current = true;

  const selectedSet = useMemo(() => new Set(browser.selection.ids), [browser.selection.ids]);
  const page = browser.page;

  const review = useReviewBar(shell, browsing);
  const cullShortcut = formatShortcut(shell.shortcuts["cull.toggle"]);
  const scanLabel = library.progress ? `${library.progress.indexed} / ${library.progress.candidates}` : null;
  const { renamePerson, addFolder } = useSidebarEdits(shell);

  const emptyState = browseEmptyState({
    location,
    searchTerm,
    visual: browser.semanticActive,
    cullFilter: browser.cullMode ? browser.cullFilter : null,
  });
  const { setSearchInput } = browser;
  const emptyProps: EmptyProps = {
    emptyTitle: emptyState.title,
    emptyHint: emptyState.hint,
    emptyAction: emptyState.clearSearch ? (
      <button type="button" className="btn btn-secondary btn-sm" data-testid="empty-clear-search" onClick={() => setSearchInput("")}>
        {translate("library.clearSearch")}
      </button>
    ) : undefined,
  };
  // A visual search that cannot run for want of a model: the search notice
  // says what to install, and no empty view pretends that nothing matched.
  const visualNoModel =
    browser.semanticActive && page.ready && page.rows.length === 0 && browser.semanticStatus?.modelAvailable === false;

  let content: React.ReactNode;
  if (!library.ready) content = <Spinner text={translate("common.loading")} />;
  else if (onboarding) content = <OnboardingView library={library} onRefresh={refreshAll} active={!organize.workbenchOpen} />;
  else if (atHome)
    content = (
      <HomeScreen
        library={library}
        libraryData={libraryData}
        refreshKey={refreshKey}
        onRefresh={refreshAll}
        navigate={navigateTo}
        onOpenMap={() => {
          navigateTo({ kind: "all" });
          browser.setViewMode("map");
        }}
        onOpenPhoto={(photo) => {
          navigateTo({ kind: "all" });
          openPhoto(photo.id);
        }}
        onSearch={(text) => navigateTo({ kind: "all" }, { ...NO_SEARCH, input: text })}
        onAddFolder={() => void addFolder()}
      />
    );
  else
    content = (
      <BrowsePanel
        shell={shell}
        picks={picks}
        browsing={browsing}
        mapMade={mapMade.current}
        mapShown={mapShown}
        selectedSet={selectedSet}
        emptyProps={emptyProps}
        visualNoModel={visualNoModel}
        review={review}
        cullShortcut={cullShortcut}
      />
    );

  return (
    <div className="app-shell">
      <ActionsProvider handlers={picks.actionHandlers}>
        <SidebarColumn
          data={libraryData}
          stats={library.stats}
          faceIndex={faceIndex}
          themeIndex={themeIndex}
          location={location}
          scanning={library.scanning}
          scanLabel={scanLabel}
          refreshKey={refreshKey}
          size={shell.sidebarSize}
          navigate={navigateTo}
          renamePerson={renamePerson}
          openHome={() => navigateTo({ kind: "home" })}
          addFolder={() => void addFolder()}
          openSettings={() => setSettingsOpen(true)}
          openWorkbench={() => organize.openWorkbench()}
          startFaces={() => void faceIndex.start()}
          cancelFaces={faceIndex.cancel}
          startThemes={(force) => void themeIndex.start(force)}
          cancelThemes={() => void themeIndex.cancel()}
        />
        <main className="main-panel">{content}</main>
        {browsing && (
          <div
            role="separator"
            aria-orientation="vertical"
            aria-label={translate("inspector.resize")}
            title={translate("inspector.resizeHint")}
            aria-valuemin={240}
            aria-valuemax={480}
            aria-valuenow={inspector.width}
            tabIndex={0}
            className="inspector-handle"
            data-testid="inspector-handle"
            {...inspector.handlers}
          />
        )}
        {browsing && (
          <Inspector
            selected={inspectorSelection.selected}
            activeId={inspectorSelection.activeId}
            cullPulse={cullPulse}
            folder={selectedFolder}
            open={inspector.isOpen}
            width={inspector.width}
            refreshKey={refreshKey}
            onOpen={openPhoto}
            onOpenFolder={onOpenFolder}
            onRename={() => organize.requestRename()}
            onRenameFolder={actions.renameFolder}
            onNewFolder={(f) => actions.newFolder(f.path)}
            onMetadataApplied={(r) => {
              refreshAll();
              actions.metadataApplied(r);
            }}
            onRefresh={refreshAll}
            onToggleFavorite={(ids, favorite) => void onToggleFavorite(ids, favorite)}
            onSetCull={(ids, state) => void setCull(ids, state)}
            onOpenPerson={(personId, name) => navigateTo({ kind: "person", personId, name })}
            onOpenUnassigned={() => navigateTo({ kind: "unassigned-faces" })}
            onNotify={(text) => notify(text)}
            waitingUndoOf={(assetId) => {
              for (const b of actions.waitingUndos) {
                const w = b.waiting.find((p) => p.assetId === assetId);
                if (w) return { batchId: b.batchId, reason: waitText(w), photo: w, forWord: forWordOf(b).length };
              }
              return null;
            }}
            onUndoWaiting={actions.undoWaiting}
          />
        )}
      </ActionsProvider>
      {shell.settingsOpen && (
        <SettingsDialog
          library={library}
          initialCategory={shell.settingsCategory}
          onClose={() => {
            setSettingsOpen(false);
            setSettingsCategory(undefined);
          }}
          onLibraryChanged={refreshAll}
          onBrowseSettingsChanged={refreshAll}
        />
      )}
      {actions.overlays(review.viewerReview)}
      {organize.overlay}
      {people.overlays()}
      <UpdateNotesDialog
        onOpenSettings={() => {
          setSettingsCategory("updates");
          setSettingsOpen(true);
        }}
      />
      {shell.toasts.length > 0 && <ToastStack toasts={shell.toasts} onClose={shell.dismiss} />}
    </div>
  );
}
