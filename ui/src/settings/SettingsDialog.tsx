// The settings overlay: categories in four groups on the left, the chosen
// page on the right, and the save status and reset-all in the footer.
// Every change is saved at once, one key per change.
import {
  AlertCircle,
  CirclePlay,
  HardDrive,
  Info,
  Keyboard,
  LayoutGrid,
  LifeBuoy,
  Loader2,
  PencilLine,
  RefreshCw,
  SlidersHorizontal,
  type LucideIcon,
} from "lucide-react";
import { useEffect, useState, type ReactNode } from "react";
import { translate } from "../i18n";
import "./settings.css";
import type { Library } from "../library/useLibrary";
import { useSettingsStore } from "../stores/settings";
import { ConfirmDialog } from "../ui/ConfirmDialog";
import { Modal } from "../ui/Modal";
import { SettingsShortcuts } from "./SettingsShortcuts";
import { SettingsAbout, SettingsBrowsing, SettingsDiagnostics, SettingsGeneral, SettingsOrganize, SettingsPlayback, SettingsSources, SettingsUpdates } from "./pages";

export type SettingsCategory =
  | "general"
  | "browsing"
  | "playback"
  | "sources"
  | "organize"
  | "shortcuts"
  | "updates"
  | "diagnostics"
  | "about";

type CategoryInfo = { id: SettingsCategory; titleKey: string; hintKey: string; icon: LucideIcon };

export const settingsGroups: { titleKey: string; categories: CategoryInfo[] }[] = [
  {
    titleKey: "settings.navGroup.app",
    categories: [{ id: "general", titleKey: "settings.generalTitle", hintKey: "settings.generalHint", icon: SlidersHorizontal }],
  },
  {
    titleKey: "settings.navGroup.library",
    categories: [
      { id: "browsing", titleKey: "settings.browsingTitle", hintKey: "settings.browsingHint", icon: LayoutGrid },
      { id: "playback", titleKey: "settings.playbackTitle", hintKey: "settings.playbackHint", icon: CirclePlay },
      { id: "sources", titleKey: "settings.nav.sources", hintKey: "settings.sourcesHint", icon: HardDrive },
      { id: "organize", titleKey: "settings.organizeTitle", hintKey: "settings.organizeHint", icon: PencilLine },
    ],
  },
  {
    titleKey: "settings.navGroup.system",
    categories: [
      { id: "shortcuts", titleKey: "settings.shortcutsTitle", hintKey: "settings.shortcutsHint", icon: Keyboard },
      { id: "updates", titleKey: "settings.updatesTitle", hintKey: "settings.updatesHint", icon: RefreshCw },
      { id: "diagnostics", titleKey: "settings.diagnosticsTitle", hintKey: "settings.diagnosticsHint", icon: LifeBuoy },
    ],
  },
  {
    titleKey: "settings.navGroup.about",
    categories: [{ id: "about", titleKey: "settings.aboutTitle", hintKey: "settings.aboutHint", icon: Info }],
  },
];

export type SettingsDialogProps = {
  library: Library;
  onClose: () => void;
  onLibraryChanged: () => void;
  onBrowseSettingsChanged: () => void;
  initialCategory?: SettingsCategory;
};

export function SettingsDialog({
  library,
  onClose,
  onLibraryChanged,
  onBrowseSettingsChanged,
  initialCategory = "general",
}: SettingsDialogProps) {
  const snapshot = useSettingsStore((s) => s.snapshot);
  const storeLoading = useSettingsStore((s) => s.loading);
  const storeError = useSettingsStore((s) => s.error);
  const load = useSettingsStore((s) => s.load);
  const resetAll = useSettingsStore((s) => s.resetAll);
  const [category, setCategory] = useState<SettingsCategory>(initialCategory);
  const [confirming, setConfirming] = useState(false);
  const [resetting, setResetting] = useState(false);
  const [resetError, setResetError] = useState<string | null>(null);

  useEffect(() => void load(), [load]);
  useEffect(() => setCategory(initialCategory), [initialCategory]);

  const canReset = !!snapshot && snapshot.explicit.length > 0 && !resetting;
  const runReset = async () => {
    if (!canReset) return setConfirming(false);
    setResetting(true);
    setResetError(null);
    try {
      await resetAll();
      onBrowseSettingsChanged();
    } catch {
      setResetError(translate("settings.resetFailed"));
    } finally {
      setResetting(false);
      setConfirming(false);
    }
  };

  const info = settingsGroups.flatMap((g) => g.categories).find((c) => c.id === category)!;
  const Icon = info.icon;
  let page: ReactNode;
  switch (category) {
    case "general":
      page = <SettingsGeneral />;
      break;
    case "browsing":
      page = <SettingsBrowsing />;
      break;
    case "playback":
      page = <SettingsPlayback />;
      break;
    case "sources":
      page = <SettingsSources library={library} onLibraryChanged={onLibraryChanged} />;
      break;
    case "organize":
      page = <SettingsOrganize />;
      break;
    case "shortcuts":
      page = <SettingsShortcuts />;
      break;
    case "updates":
      page = <SettingsUpdates />;
      break;
    case "diagnostics":
      page = <SettingsDiagnostics />;
      break;
    case "about":
      page = <SettingsAbout library={library} />;
      break;
  }

  const status = resetError ?? storeError;
  return (
    <>
      <Modal
        title={translate("settings.title")}
        onClose={onClose}
        width="4xl"
        bodyClassName="settings-body"
        footerClassName="settings-footer"
        footer={
          <>
            <div className="settings-status" data-testid="settings-status">
              {status ? (
                <span className="settings-error">{status}</span>
              ) : (
                <>
                  <span className="settings-dot" />
                  {translate("settings.savedAutomatically")}
                </>
              )}
            </div>
            <button
              type="button"
              className="btn btn-secondary"
              disabled={!canReset}
              onClick={() => setConfirming(true)}
            >
              {resetting && <Loader2 size={14} className="animate-spin" />}
              {translate("settings.resetAll")}
            </button>
            <button type="button" className="btn btn-primary" onClick={onClose}>
              {translate("settings.done")}
            </button>
          </>
        }
      >
        <nav className="settings-nav" aria-label={translate("settings.title")}>
          {settingsGroups.map((group) => (
            <div key={group.titleKey} className="settings-nav-group" role="group" aria-label={translate(group.titleKey)}>
              <div className="settings-nav-title">{translate(group.titleKey)}</div>
              {group.categories.map((c) => {
                const NavIcon = c.icon;
                const current = c.id === category;
                return (
                  <button
                    key={c.id}
                    type="button"
                    className={`settings-nav-item ${current ? "settings-nav-current" : ""}`}
                    aria-current={current ? "page" : undefined}
                    onClick={() => setCategory(c.id)}
                  >
                    <span className="settings-nav-icon">
                      <NavIcon size={14} />
                    </span>
                    {translate(`settings.nav.${c.id}`)}
                  </button>
                );
              })}
            </div>
          ))}
        </nav>
        <div className="settings-page" data-testid={`settings-page-${category}`}>
          {snapshot ? (
            <>
              <header className="settings-page-header">
                <span className="settings-page-icon">
                  <Icon size={18} />
                </span>
                <div>
                  <h3 className="settings-page-title">{translate(info.titleKey)}</h3>
                  <p className="settings-page-hint">{translate(info.hintKey)}</p>
                </div>
              </header>
              {page}
            </>
          ) : storeLoading ? (
            <div className="panel-spinner" role="status">
              <Loader2 size={18} className="animate-spin" />
              <span>{translate("settings.loading")}</span>
            </div>
          ) : (
            <div className="settings-load-error">
              <div className="library-error" role="alert">
                <AlertCircle size={14} />
                {storeError ?? translate("settings.loadFailed")}
              </div>
              <button type="button" className="btn btn-secondary" onClick={() => void load()}>
                {translate("settings.retry")}
              </button>
            </div>
          )}
        </div>
      </Modal>
      {confirming && (
        <ConfirmDialog
          title={translate("settings.resetAll")}
          message={translate("settings.resetAllConfirm")}
          confirmLabel={translate("settings.resetAll")}
          tone="danger"
          busy={resetting}
          onCancel={() => setConfirming(false)}
          onConfirm={() => void runReset()}
        />
      )}
    </>
  );
}
