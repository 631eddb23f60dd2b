// The settings pages other than the shortcuts page. Each saves one key per
// change and disables the control whose key is being saved.
import { AlertCircle, FolderOpen, HardDrive, Loader2, Trash2, WifiOff } from "lucide-react";
import { useEffect, useState, type ReactNode } from "react";
import { formatBytes } from "../browse/format";
import { snapTileSize, DEFAULT_TILE_SIZE } from "../browse/layout";
import { dateTimeFormat, translate } from "../i18n";
import { api } from "../ipc/api";
import { rootStateOf, shortenHome, type Library } from "../library/useLibrary";
import type { RootState } from "../ipc/wire";
import { useReportDialogStore } from "../stores/reportDialog";
import { useSettingsStore, type SettingsPatch } from "../stores/settings";
import { ConfirmDialog } from "../ui/ConfirmDialog";
import { SegmentedChoice, SelectMenu, ToggleSwitch } from "../ui/controls";
import { UpdateStatusCard } from "../update/UpdatePanel";
import { DiscoverPanel } from "./DiscoverPanel";
import { RootSuggestions } from "./RootSuggestions";
import { failureText } from "../shared/failureText";

// A source's badge and what to do about it, by what its folder is now.
const ROOT_STATE_LABEL: Record<RootState, string> = {
  online: "settings.online",
  offline: "settings.offline",
  other_disk: "settings.rootOtherDisk",
  changed: "settings.rootChanged",
  scanning: "settings.rootScanning",
};
const ROOT_STATE_HINT: Record<RootState, string> = {
  online: "settings.offlineHint",
  offline: "settings.offlineHint",
  other_disk: "settings.rootOtherDiskHint",
  changed: "settings.rootChangedHint",
  scanning: "settings.rootScanningHint",
};

function useSaver() {
  const patch = useSettingsStore((s) => s.patch);
  const [saving, setSaving] = useState<string | null>(null);
  const [failed, setFailed] = useState(false);
  const save = async (key: string, value: unknown) => {
    setSaving(key);
    setFailed(false);
    try {
      await patch({ [key]: value } as SettingsPatch);
    } catch {
      setFailed(true);
    } finally {
      setSaving(null);
    }
  };
  return { saving, failed, save };
}

function Section({ label, note, action, children }: { label?: string; note?: string; action?: ReactNode; children: ReactNode }) {
  return (
    <section className="settings-section">
      {(label || action) && (
        <div className="settings-section-head">
          {label && <span className="settings-section-label">{label}</span>}
          {note && <span className="settings-section-note">{note}</span>}
          {action && <span className="settings-section-action">{action}</span>}
        </div>
      )}
      <div className="settings-card">{children}</div>
    </section>
  );
}

function Row({ label, hint, settingKey, children }: { label: string; hint?: string; settingKey?: string; children?: ReactNode }) {
  const modified = useSettingsStore((s) => !!settingKey && !!s.snapshot?.explicit.includes(settingKey));
  return (
    <div className="settings-row">
      <div className="settings-row-text">
        <span className="settings-row-label">
          {label}
          {modified && <span className="settings-badge">{translate("settings.modified")}</span>}
        </span>
        {hint && <span className="settings-row-hint">{hint}</span>}
      </div>
      <div className="settings-row-control">{children}</div>
    </div>
  );
}

function SaveFailed({ failed }: { failed: boolean }) {
  return failed ? (
    <p className="settings-error" role="alert">
      {translate("settings.saveFailed")}
    </p>
  ) : null;
}

export function SettingsGeneral() {
  const appearance = useSettingsStore((s) => s.snapshot?.settings.appearance);
  const { saving, failed, save } = useSaver();
  const language = appearance?.language ?? "system";
  const theme = appearance?.theme ?? "system";
  return (
    <div className="settings-sections">
      <Section>
        <Row label={translate("settings.language")} hint={translate("settings.languageHint")} settingKey="appearance.language">
          <SegmentedChoice
            name="settings-language"
            label={translate("settings.language")}
            value={language}
            disabled={!!saving}
            options={[
              { value: "system", label: translate("settings.languageSystem") },
              { value: "zh-Hans", label: translate("settings.languageChinese") },
              { value: "en", label: translate("settings.languageEnglish") },
            ]}
            onChange={(v) => v !== language && void save("appearance.language", v)}
          />
        </Row>
        <Row label={translate("settings.theme")} hint={translate("settings.themeHint")} settingKey="appearance.theme">
          <SegmentedChoice
            name="settings-theme"
            label={translate("settings.theme")}
            value={theme}
            disabled={!!saving}
            options={[
              { value: "system", label: translate("settings.themeSystem") },
              { value: "light", label: translate("settings.themeLight") },
              { value: "dark", label: translate("settings.themeDark") },
            ]}
            onChange={(v) => v !== theme && void save("appearance.theme", v)}
          />
        </Row>
      </Section>
      <SaveFailed failed={failed} />
    </div>
  );
}

const DEFAULT_DISPLAY = { filename: false, date: true, place: false, camera: false, size: false };

export function SettingsBrowsing() {
  const browse = useSettingsStore((s) => s.snapshot?.settings.browse);
  const { saving, failed, save } = useSaver();
  const stored = snapTileSize(browse?.tileSize ?? DEFAULT_TILE_SIZE);
  const [tile, setTile] = useState(stored);
  useEffect(() => setTile(stored), [stored]);
  const display = { ...DEFAULT_DISPLAY, ...(browse?.display ?? {}) };

  const select = (labelKey: string, key: string, value: string, options: [string, string][]) => (
    <Row label={translate(labelKey)} hint={translate(`${labelKey}Hint`)} settingKey={key}>
      <SelectMenu
        label={translate(labelKey)}
        value={value}
        disabled={saving === key}
        options={options.map(([v, k]) => ({ value: v, label: translate(k) }))}
        onChange={(v) => v !== value && void save(key, v)}
      />
    </Row>
  );

  const commitTile = () => {
    const snapped = snapTileSize(tile);
    setTile(snapped);
    if (snapped !== stored) void save("browse.tile_size", snapped);
  };

  return (
    <div className="settings-sections">
      <Section label={translate("settings.groupDefaults")}>
        {select("settings.browseView", "browse.view", browse?.view ?? "grid", [
          ["grid", "browser.view.grid"],
          ["list", "browser.view.list"],
          ["gallery", "browser.view.gallery"],
          ["map", "browser.view.map"],
        ])}
        {select("settings.browseSort", "browse.sort", browse?.sort ?? "captured", [
          ["captured", "browser.sort.captured"],
          ["name", "browser.sort.name"],
          ["place", "browser.sort.place"],
          ["camera", "browser.sort.camera"],
          ["mtime", "browser.sort.mtime"],
          ["size", "browser.sort.size"],
          ["duration", "browser.sort.duration"],
        ])}
        {select(
          "settings.browseGroup",
          "browse.group",
          browse?.group ?? "none",
          ["none", "folder", "kind", "day", "month", "year", "place", "camera", "favorite", "cull"].map(
            (g) => [g, `browser.group.${g}`] as [string, string],
          ),
        )}
        {select("settings.browseDirection", "browse.direction", browse?.direction ?? "desc", [
          ["desc", "browser.desc"],
          ["asc", "browser.asc"],
        ])}
      </Section>
      <Section label={translate("settings.groupDisplay")}>
        <Row label={translate("settings.browseTileSize")} hint={translate("settings.browseTileSizeHint")} settingKey="browse.tile_size">
          <input
            type="range"
            min={96}
            max={360}
            step={8}
            value={tile}
            aria-label={translate("settings.browseTileSize")}
            disabled={saving === "browse.tile_size"}
            onChange={(e) => setTile(Number(e.target.value))}
            onPointerUp={commitTile}
            onKeyUp={commitTile}
            onBlur={commitTile}
          />
          <span className="settings-value tabular-nums" data-testid="tile-size-value">
            {tile} px
          </span>
        </Row>
        <Row label={translate("settings.browseDisplay")} hint={translate("settings.browseDisplayHint")} settingKey="browse.display">
          <div className="settings-checks">
            {(["date", "place", "camera", "size"] as const).map((field) => (
              <label key={field} className="settings-check">
                <input
                  type="checkbox"
                  checked={display[field]}
                  disabled={saving === "browse.display"}
                  onChange={() => void save("browse.display", { ...display, [field]: !display[field] })}
                />
                {translate(`browser.display.${field}`)}
              </label>
            ))}
          </div>
        </Row>
      </Section>
      <SaveFailed failed={failed} />
    </div>
  );
}

export function SettingsPlayback() {
  const preview = useSettingsStore((s) => s.snapshot?.settings.preview);
  const { saving, failed, save } = useSaver();
  const sw = (labelKey: string, key: string, on: boolean, disabled = false) => (
    <Row key={key} label={translate(labelKey)} hint={translate(`${labelKey}Hint`)} settingKey={key}>
      <ToggleSwitch
        label={translate(labelKey)}
        checked={on}
        disabled={disabled || saving === key}
        onChange={(next) => void save(key, next)}
      />
    </Row>
  );
  const showFaces = preview?.showFaces ?? true;
  return (
    <div className="settings-sections">
      <Section label={translate("settings.liveTitle")}>
        {sw("settings.liveAutoplay", "preview.live.autoplay", preview?.live?.autoplay ?? false)}
        {sw("settings.liveLoop", "preview.live.loop", preview?.live?.loop ?? false)}
        {sw("settings.liveMuted", "preview.live.muted", preview?.live?.muted ?? true)}
      </Section>
      <Section label={translate("settings.videoTitle")}>
        {sw("settings.videoAutoplay", "preview.video.autoplay", preview?.video?.autoplay ?? false)}
        {sw("settings.videoLoop", "preview.video.loop", preview?.video?.loop ?? false)}
      </Section>
      <Section label={translate("settings.previewBehaviorTitle")}>
        {sw("settings.preloadNeighbors", "preview.preload_neighbors", preview?.preloadNeighbors ?? true)}
        {sw("settings.showFilmstrip", "preview.show_filmstrip", preview?.showFilmstrip ?? false)}
        {sw("settings.showFaces", "preview.show_faces", showFaces)}
        {sw("settings.showFaceNames", "preview.show_face_names", preview?.showFaceNames ?? true, !showFaces)}
      </Section>
      <SaveFailed failed={failed} />
    </div>
  );
}

export function SettingsOrganize() {
  const on = useSettingsStore((s) => s.snapshot?.settings.organize?.autoAddDestinationRoot ?? true);
  const { saving, failed, save } = useSaver();
  const key = "organize.auto_add_destination_root";
  return (
    <div className="settings-sections">
      <Section>
        <Row label={translate("settings.organizeAutoAddRoot")} hint={translate("settings.organizeAutoAddRootHint")} settingKey={key}>
          <ToggleSwitch
            label={translate("settings.organizeAutoAddRoot")}
            checked={on}
            disabled={saving === key}
            onChange={(next) => void save(key, next)}
          />
        </Row>
      </Section>
      <SaveFailed failed={failed} />
    </div>
  );
}

const scanTime = (seconds: number) =>
  dateTimeFormat({ year: "numeric", month: "2-digit", day: "2-digit", hour: "2-digit", minute: "2-digit", hour12: false }).format(
    new Date(seconds * 1000),
  );

export function SettingsSources({ library, onLibraryChanged }: { library: Library; onLibraryChanged: () => void }) {
  const [removing, setRemoving] = useState<{ id: number; name: string } | null>(null);
  const [removeBusy, setRemoveBusy] = useState(false);
  const { refresh } = library;
  useEffect(() => void refresh(), [refresh]);

  const add = async () => {
    if (await library.addRoot()) {
      await library.startScan();
      onLibraryChanged();
    }
  };
  const remove = async () => {
    if (!removing) return;
    setRemoveBusy(true);
    try {
      await library.removeRoot(removing.id);
      onLibraryChanged();
    } finally {
      setRemoveBusy(false);
      setRemoving(null);
    }
  };

  return (
    <div className="settings-sections">
      <Section
        label={translate("settings.sources")}
        action={
          <button type="button" className="btn btn-secondary btn-sm" disabled={library.busy || library.scanning} onClick={() => void add()}>
            {library.busy && <Loader2 size={12} className="animate-spin" />}
            {translate("settings.add")}
          </button>
        }
      >
        {library.roots.length === 0 ? (
          <div className="settings-row">
            <div className="settings-row-text">
              <span className="settings-row-label">{translate("settings.noRoots")}</span>
              <span className="settings-row-hint">{translate("settings.addHint")}</span>
            </div>
          </div>
        ) : (
          library.roots.map((root) => {
            const name = root.path.split("/").filter(Boolean).pop() ?? root.path;
            const state = rootStateOf(root, library.scanning);
            let line = translate("common.photos", { count: root.assetCount });
            if (root.lastScannedAt) line += " · " + scanTime(root.lastScannedAt);
            if (state !== "online") line += " · " + translate(ROOT_STATE_HINT[state]);
            return (
              <div key={root.id} className="settings-row" data-testid="settings-root" data-state={state}>
                <div className="settings-row-text">
                  <span className="settings-row-label">
                    {state === "online" ? (
                      <HardDrive size={14} />
                    ) : state === "scanning" ? (
                      <Loader2 size={14} className="animate-spin" />
                    ) : (
                      <WifiOff size={14} className="text-amber" />
                    )}
                    {name}
                    <span className={`settings-badge ${state === "online" ? "badge-online" : "badge-offline"}`}>
                      {translate(ROOT_STATE_LABEL[state])}
                    </span>
                  </span>
                  <span className="settings-row-hint">{root.path}</span>
                  <span className="settings-row-hint">{line}</span>
                </div>
                <div className="settings-row-control">
                  <button
                    type="button"
                    className="icon-button"
                    title={translate("settings.revealRoot")}
                    onClick={() => api.revealPath(root.path).catch(() => {})}
                  >
                    <FolderOpen size={14} />
                  </button>
                  <button
                    type="button"
                    className="icon-button"
                    title={translate("settings.removeHint")}
                    disabled={removeBusy || library.scanning}
                    onClick={() => setRemoving({ id: root.id, name })}
                  >
                    <Trash2 size={14} />
                  </button>
                </div>
              </div>
            );
          })
        )}
      </Section>
      <RootSuggestions library={library} variant="chips" onAdded={onLibraryChanged} />
      <DiscoverPanel library={library} />
      {library.roots.length > 0 && (
        <div className="settings-scan">
          <button type="button" className="btn btn-primary btn-sm" disabled={library.scanning} onClick={() => void library.startScan()}>
            {library.scanning && <Loader2 size={12} className="animate-spin" />}
            {translate(library.scanning ? "settings.scanning" : "settings.scan")}
          </button>
          {library.scanning && (
            <button type="button" className="btn btn-secondary btn-sm" onClick={() => void library.cancelScan()}>
              {translate("settings.cancelScan")}
            </button>
          )}
          <span className="settings-note">{translate("settings.offlineHint")}</span>
        </div>
      )}
      {library.error && (
        <div className="library-error" role="alert">
          <AlertCircle size={14} />
          {library.error.message}
        </div>
      )}
      {library.notice && !library.error && (
        <div className="settings-note" role="status" data-testid="library-notice">
          {library.notice}
        </div>
      )}
      {removing && (
        <ConfirmDialog
          title={`${translate("settings.removeAction")} · ${removing.name}`}
          message={translate("settings.removeConfirm")}
          confirmLabel={translate("settings.removeAction")}
          tone="danger"
          busy={removeBusy}
          onCancel={() => setRemoving(null)}
          onConfirm={() => void remove()}
        />
      )}
    </div>
  );
}

export function SettingsUpdates() {
  const autoCheck = useSettingsStore((s) => s.snapshot?.settings.updates?.autoCheck ?? true);
  const { saving, failed, save } = useSaver();
  const key = "updates.auto_check";
  return (
    <div className="settings-sections">
      <Section>
        <Row label={translate("settings.updateAutoCheck")} hint={translate("settings.updateAutoCheckHint")} settingKey={key}>
          <ToggleSwitch
            label={translate("settings.updateAutoCheck")}
            checked={autoCheck}
            disabled={saving === key}
            onChange={(next) => void save(key, next)}
          />
        </Row>
      </Section>
      <SaveFailed failed={failed} />
      <UpdateStatusCard />
    </div>
  );
}

// The send history comes newest first.
type HistoryEntry = { at: number; reportId: string; bytes?: number };

export function SettingsDiagnostics() {
  const open = useReportDialogStore((s) => s.open);
  const openReport = useReportDialogStore((s) => s.openReport);
  const [last, setLast] = useState<HistoryEntry | null>(null);
  useEffect(() => {
    if (open) return;
    let live = true;
    api
      .diagnosticsHistory()
      .then((h) => {
        const newest = [...h].sort((a, b) => (b.at ?? 0) - (a.at ?? 0))[0] ?? null;
        if (live) setLast(newest);
      })
      .catch(() => live && setLast(null));
    return () => {
      live = false;
    };
  }, [open]);
  const when = last
    ? dateTimeFormat({ dateStyle: "medium", timeStyle: "short" }).format(new Date(last.at * 1000))
    : "";
  return (
    <div className="settings-sections">
      <Section label={translate("diagnostics.groupReport")}>
        <Row label={translate("diagnostics.sendReport")} hint={translate("diagnostics.sendReportHint")}>
          <button type="button" className="btn btn-primary btn-sm" onClick={openReport}>
            {translate("diagnostics.send")}
          </button>
        </Row>
        <Row
          label={translate("diagnostics.lastSent")}
          hint={last ? translate("diagnostics.lastSentDetail", { date: when, id: last.reportId }) : translate("diagnostics.lastSentEmpty")}
        />
      </Section>
    </div>
  );
}

type AppInfo = {
  productName?: string;
  version?: string;
  schemaVersion?: number;
  website?: string;
  databasePath?: string;
  homePath?: string | null;
};

type MarksStats = { count: number; bytes: number };

// The backup of favourites and review marks kept when a source is removed.
function ArchiveSection() {
  const [marks, setMarks] = useState<MarksStats | null>(null);
  const [confirming, setConfirming] = useState(false);
  const [clearing, setClearing] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  const read = () =>
    api
      .detachedMarksStats()
      .then(setMarks)
      .catch(() => setMarks(null));
  useEffect(() => void read(), []);
  const clear = async () => {
    setClearing(true);
    setFailure(null);
    try {
      await api.detachedMarksClear();
      void read();
    } catch (e) {
      setFailure(translate("settings.archiveClearFailed", { message: failureText(e) }));
    } finally {
      setClearing(false);
      setConfirming(false);
    }
  };
  const value = !marks
    ? translate("settings.archiveMarksLoading")
    : marks.count === 0
      ? translate("settings.archiveMarksEmpty")
      : translate("settings.archiveMarksValue", { count: marks.count, size: formatBytes(marks.bytes) });
  return (
    <>
      <Section label={translate("settings.archive")}>
        <Row label={translate("settings.archiveMarks")} hint={translate("settings.archiveMarksHint")}>
          <span className="settings-value" data-testid="archive-marks">
            {value}
          </span>
          <button
            type="button"
            className="btn btn-secondary btn-sm"
            disabled={!marks || marks.count === 0 || clearing}
            onClick={() => setConfirming(true)}
          >
            {translate("settings.archiveClear")}
          </button>
        </Row>
      </Section>
      {failure && (
        <p className="settings-error" role="alert">
          {failure}
        </p>
      )}
      {confirming && marks && (
        <ConfirmDialog
          title={translate("settings.archiveClearTitle")}
          message={translate("settings.archiveClearMessage", { count: marks.count, size: formatBytes(marks.bytes) })}
          confirmLabel={translate("settings.archiveClear")}
          tone="danger"
          busy={clearing}
          onCancel={() => setConfirming(false)}
          onConfirm={() => void clear()}
        />
      )}
    </>
  );
}

export function SettingsAbout({ library }: { library: Library }) {
  const [info, setInfo] = useState<AppInfo | null>(null);
  useEffect(() => {
    let live = true;
    api
      .appInfo()
      .then((i) => live && setInfo(i))
      .catch(() => {});
    return () => {
      live = false;
    };
  }, []);
  const stats = library.stats;
  const cell = (key: string, value: number | undefined, warn = false) => (
    <div className="settings-stat" key={key}>
      <span className="settings-stat-label">{translate(key)}</span>
      <span className={`settings-stat-value tabular-nums ${warn && (value ?? 0) > 0 ? "text-amber" : ""}`}>{value ?? 0}</span>
    </div>
  );
  const db = info?.databasePath ?? "";
  const shortDb = shortenHome(db, info?.homePath);
  let domain: string;
  try {
    domain = info?.website ? new URL(info.website).host : "";
  } catch {
    domain = info?.website ?? "";
  }
  return (
    <div className="settings-sections">
      {stats && (
        <Section label={translate("settings.stats")}>
          <div className="settings-stats">
            {cell("settings.total", stats.total)}
            {cell("settings.images", stats.images)}
            {cell("settings.withGps", stats.withGps)}
            {cell("settings.trustedDate", stats.trustedDate)}
            {cell("settings.errors", stats.error, true)}
            {cell("settings.missing", stats.missing, true)}
          </div>
        </Section>
      )}
      <ArchiveSection />
      {info && (
        <Section label={translate("settings.about")}>
          <Row label={translate("settings.version")}>
            <span className="settings-value">{`${info.productName ?? ""} v${info.version ?? ""}`}</span>
          </Row>
          <Row label={translate("settings.schema")}>
            <span className="settings-value">{info.schemaVersion ?? ""}</span>
          </Row>
          {domain && (
            <Row label={translate("settings.website")}>
              <button type="button" className="btn btn-ghost btn-sm" title={translate("settings.websiteHint")} onClick={() => api.openWebsite().catch(() => {})}>
                {domain}
              </button>
            </Row>
          )}
          <Row label={translate("settings.placeData")}>
            <span className="settings-value">{translate("settings.placeDataValue")}</span>
          </Row>
          <Row label={translate("settings.database")}>
            <span className="settings-value" title={db} data-testid="about-database">
              {shortDb.length > 34 ? shortDb.slice(0, 33) + "…" : shortDb}
            </span>
          </Row>
        </Section>
      )}
    </div>
  );
}
