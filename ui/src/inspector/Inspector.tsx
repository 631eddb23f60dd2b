// The right-hand panel of the browser: one photo, a selection or a folder in
// full, with the inline panels that correct capture times and places.
import L from "leaflet";
import {
  AlertTriangle,
  ChevronDown,
  Copy,
  ExternalLink,
  FileImage,
  Folder,
  FolderOpen,
  FolderPlus,
  Heart,
  Hourglass,
  Loader2,
  MapPin,
  Pencil,
  PenLine,
  Undo2,
  User,
} from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { dateTimeFormat, listText, translate } from "../i18n";
import { api } from "../ipc/api";
import { faceUrl, previewUrl } from "../ipc/urls";
import { dateSourceLabelOf, doubtfulDateReason, formatBytes, formatCaptureDateTime, formatDuration, isReliableDateSource } from "../browse/format";
import type { CullState } from "../browse/location";
import { VERDICTS } from "../review/cull";
import { useAssetFaces } from "../views/useAssetFaces";
import { FaceOverlay, useElementBox, type AssetFace } from "../viewer/FaceOverlay";
import { CullStamp } from "../review/marks";
import type { MarkPulse } from "../review/useMarkPulse";
import { useSettingsStore } from "../stores/settings";
import { MoreActionsButton } from "../actions/ContextMenu";
import type { ContextTarget } from "../actions/contextActions";
import { FolderIcon } from "../shared/FolderIcon";
import { scanNoteText } from "../shared/scanNote";
import type { FolderEntry } from "../browse/types";
import { MapAttribution, MapZoomButtons } from "../map/MapChrome";
import { useLeafletMap, useMapStyle } from "../map/useLeafletMap";
import "../map/map.css";
import { DateEditDialog, PlaceEditDialog, type MetadataResult } from "./CorrectionPanels";
import {
  apertureText,
  biasText,
  colorSpaceKey,
  dimensionsText,
  exposureProgramKey,
  flashKey,
  focalText,
  formatLabel,
  lensText,
  meteringKey,
  relativeAge,
  shutterText,
  utcOffsetText,
  whiteBalanceKey,
} from "./values";
import { usePlaceName } from "../library/placeNames";
import "./inspector.css";
import type { AssetDetailAnswer, ListedWaitingPhoto, Records } from "../ipc/wire";
import { forWord, UndoWordNote } from "./UndoWord";
import { failureText } from "../shared/failureText";
import { offlineWords } from "../library/rootStates";

export type AssetDetail = AssetDetailAnswer;

type Props = {
  selected: number[];
  activeId: number | null;
  /** The last review mark, replayed as a stamp over the preview. */
  cullPulse?: MarkPulse | null;
  folder: FolderEntry | null;
  open: boolean;
  width: number;
  refreshKey: number;
  onOpen: (id: number) => void;
  onOpenFolder?: (folder: FolderEntry) => void;
  onRename?: () => void;
  onRenameFolder?: (folder: FolderEntry) => void;
  onNewFolder?: (folder: FolderEntry) => void;
  onMetadataApplied: (result: MetadataResult) => void;
  onRefresh: () => void;
  onToggleFavorite: (ids: number[], favorite: boolean) => void;
  onSetCull?: (ids: number[], state: CullState) => void;
  onOpenPerson?: (personId: number, name: string) => void;
  onOpenUnassigned?: () => void;
  onNotify: (text: string) => void;
  /** The date undo that waits for this photo, with why (in the page's words), if any. */
  waitingUndoOf?: (assetId: number) => WaitingUndoOf | null;
  /** Undoes a waiting date batch again, with the user's word where given. */
  onUndoWaiting?: (batchId: string, confirm?: Records["UndoConfirm"]) => void;
};

/** A photo's waiting date undo: its batch, why it waits, and, where it waits
 * for the user's word, the photo as listed and how many of its batch do. */
export type WaitingUndoOf = { batchId: string; reason: string; photo?: ListedWaitingPhoto; forWord?: number };

const SECTIONS_KEY = "tavrin.inspector-sections";
type Sections = { file: boolean; metadata: boolean };
function readSections(): Sections {
  try {
    const v = JSON.parse(window.localStorage.getItem(SECTIONS_KEY) ?? "{}") as Partial<Sections> | null;
    return { file: v?.file !== false || typeof v?.file !== "boolean", metadata: v?.metadata !== false || typeof v?.metadata !== "boolean" };
  } catch {
    return { file: true, metadata: true };
  }
}
function useSections() {
  const [s, setS] = useState(readSections);
  const toggle = (k: keyof Sections) =>
    setS((old) => {
      const next = { ...old, [k]: !old[k] };
      try {
        window.localStorage.setItem(SECTIONS_KEY, JSON.stringify(next));
      } catch {
        // Only the remembered state is lost.
      }
      return next;
    });
  return [s, toggle] as const;
}

async function copyText(text: string): Promise<boolean> {
  try {
    await navigator.clipboard.writeText(text);
    return true;
  } catch {
    // Where the clipboard interface is refused, the older copy of a selected field still works.
    const field = document.createElement("textarea");
    field.value = text;
    field.style.position = "fixed";
    field.style.opacity = "0";
    document.body.appendChild(field);
    field.select();
    let ok: boolean;
    try {
      ok = document.execCommand("copy");
    } catch {
      ok = false;
    }
    field.remove();
    return ok;
  }
}

function Section({ title, open, onToggle, actions, children }: { title: string; open: boolean; onToggle: () => void; actions?: React.ReactNode; children: React.ReactNode }) {
  return (
    <section className="insp-section">
      <header>
        <button type="button" className="insp-section-toggle" aria-expanded={open} onClick={onToggle}>
          <ChevronDown size={13} style={{ transform: open ? undefined : "rotate(-90deg)" }} />
          {title}
        </button>
        <span className="insp-actions">{actions}</span>
      </header>
      {open && <div className="insp-section-body">{children}</div>}
    </section>
  );
}

function Row({ label, children, action, testId }: { label: string; children: React.ReactNode; action?: React.ReactNode; testId?: string }) {
  return (
    <div className="insp-row" data-testid={testId}>
      <span className="insp-label">{label}</span>
      <span className="insp-value">{children}</span>
      {action}
    </div>
  );
}

function IconButton({
  label,
  onClick,
  children,
  disabled,
  reason,
  testId,
}: {
  label: string;
  onClick: () => void;
  children: React.ReactNode;
  disabled?: boolean;
  /** Why it is disabled; shown as its title then. */
  reason?: string;
  testId?: string;
}) {
  return (
    <button
      type="button"
      className="insp-icon"
      aria-label={label}
      title={disabled && reason ? reason : label}
      disabled={disabled}
      onClick={onClick}
      data-testid={testId}
    >
      {children}
    </button>
  );
}

// The panel offers these itself; the menu leaves them out.
const PANEL_HAS = ["open", "reveal", "rename"];

function assetsTarget(ids: number[], records: AssetDetail[]): ContextTarget {
  const first = records[0];
  return {
    kind: "assets",
    ids,
    activeId: first?.id ?? ids[0] ?? 0,
    offline: records.length > 0 && records.every((r) => r.offline),
    favorite: records.length > 0 && records.every((r) => r.favorite),
    cullState: records.length === 1 ? first.cullState : undefined,
    path: records.length === 1 ? first.path : undefined,
  };
}

const dateOf = (d: AssetDetail) => d.capturedAtLocal ?? null;

// The mini map's zoom, shared by every mini map while the page lives.
let miniZoom = 11;

function MiniMap({ lat, lon, place }: { lat: number; lon: number; place: string | null }) {
  const [container, setContainer] = useState<HTMLDivElement | null>(null);
  const styleId = useMapStyle();
  const { map, onlineFailed } = useLeafletMap(container, styleId, {
    center: [lat, lon],
    zoom: miniZoom,
    minZoom: 2,
    wheelZoom: "click",
    tileUpdateWhenIdle: true,
    offline: { countries: true, admin1: false, cityLabels: false },
  });
  useEffect(() => {
    if (!map) return;
    const marker = L.marker([lat, lon], {
      icon: L.divIcon({ className: "map-location-dot-icon", html: '<div class="map-location-dot"></div>', iconSize: [12, 12], iconAnchor: [6, 6] }),
      interactive: false,
      keyboard: false,
      pane: "mapClusters",
    }).addTo(map);
    map.setView([lat, lon], map.getZoom(), { animate: false });
    const remember = () => (miniZoom = map.getZoom());
    map.on("zoomend", remember);
    return () => {
      marker.remove();
      map.off("zoomend", remember);
    };
  }, [map, lat, lon]);
  return (
    <section className="insp-minimap" aria-label={translate("map.photoLocation")}>
      <div ref={setContainer} className="map-canvas" />
      <span className="map-chip insp-minimap-place">
        <MapPin size={11} />
        {place || translate("map.unknownPlace")} · {lat.toFixed(5)}, {lon.toFixed(5)}
      </span>
      <MapZoomButtons map={map} />
      <MapAttribution styleId={styleId} offline={onlineFailed} />
    </section>
  );
}

/** The review buttons: the pressed one is the common state (none when mixed). */
function CullButtons({ ids, state, onSetCull }: { ids: number[]; state: CullState | null; onSetCull?: Props["onSetCull"] }) {
  const set = (s: CullState) => onSetCull?.(ids, s);
  const clearDisabled = state === "unreviewed";
  return (
    <span className="insp-cull" data-testid="inspector-cull">
      {VERDICTS.map((v) => (
        <button key={v} type="button" className={`insp-cull-button cull-${v}`} aria-pressed={state === v} onClick={() => set(v)}>
          {translate(`cull.${v}`)}
        </button>
      ))}
      <button
        type="button"
        className="insp-cull-button"
        disabled={clearDisabled}
        title={clearDisabled ? translate("cull.unreviewed") : translate("inspector.clearCull")}
        onClick={() => set("unreviewed")}
      >
        {translate("inspector.clearCull")}
      </button>
    </span>
  );
}

const MAX_FACE_CHIPS = 8;

function faceLabel(f: AssetFace): string {
  if (f.personId === null) return translate("people.unassigned");
  return f.personName || translate("people.unnamed", { id: f.personId });
}

function FaceChips({ faces, props }: { faces: AssetFace[]; props: Props }) {
  // Named faces first; otherwise the order the back end gave.
  const ordered = [...faces.filter((f) => f.personId !== null), ...faces.filter((f) => f.personId === null)];
  const shown = ordered.slice(0, MAX_FACE_CHIPS);
  const more = ordered.length - shown.length;
  return (
    <span className="insp-faces" data-testid="inspector-faces">
      {shown.map((f) => {
        const label = faceLabel(f);
        return (
          <button
            key={f.id}
            type="button"
            className="insp-face"
            title={f.personId === null ? label : `${label} · ${translate("inspector.openPerson")}`}
            onClick={() => (f.personId === null ? props.onOpenUnassigned?.() : props.onOpenPerson?.(f.personId, label))}
          >
            <FaceCrop faceId={f.id} />
            <span className="insp-face-label">{label}</span>
          </button>
        );
      })}
      {more > 0 && (
        <span className="insp-face-more" title={translate("inspector.peopleMore", { count: more })}>
          +{more}
        </span>
      )}
    </span>
  );
}

function FaceCrop({ faceId }: { faceId: number }) {
  const [failed, setFailed] = useState(false);
  if (failed) return <User size={14} className="insp-face-img" />;
  return <img className="insp-face-img" src={faceUrl(faceId)} alt="" onError={() => setFailed(true)} />;
}

const TZ_SOURCES: Record<string, string> = { metadata: "inspector.tz.metadata", filename: "inspector.tz.filename", system: "inspector.tz.system" };

function ExposureRows({ d }: { d: AssetDetail }) {
  const code = (key: string | null) => (key ? translate(key) : null);
  const rows: [string, string | null][] = [
    ["inspector.focalLength", focalText(d.focalLengthMm)],
    ["inspector.focalLength35mm", typeof d.focalLength35mm === "number" ? `${d.focalLength35mm} mm` : null],
    ["inspector.aperture", apertureText(d.fNumber)],
    ["inspector.shutter", shutterText(d.exposureTimeS)],
    ["inspector.iso", typeof d.iso === "number" ? String(d.iso) : null],
    ["inspector.exposureBias", biasText(d.exposureBiasEv)],
    ["inspector.exposureProgram", code(exposureProgramKey(d.exposureProgram))],
    ["inspector.meteringMode", code(meteringKey(d.meteringMode))],
    ["inspector.whiteBalance", code(whiteBalanceKey(d.whiteBalance))],
    ["inspector.flash", typeof d.flash === "number" ? translate(flashKey(d.flash)) : null],
  ];
  const present = rows.filter((r): r is [string, string] => r[1] !== null);
  if (present.length === 0) return null;
  return (
    <div data-testid="inspector-exposure">
      <h4 className="insp-sub">{translate("inspector.sectionExposure")}</h4>
      {present.map(([label, value]) => (
        <Row key={label} label={translate(label)}>
          {value}
        </Row>
      ))}
    </div>
  );
}

function VideoRows({ d }: { d: AssetDetail }) {
  const codec = [d.videoCodec, typeof d.videoFps === "number" && Number.isFinite(d.videoFps) ? `${Math.round(d.videoFps)} fps` : null]
    .filter(Boolean)
    .join(" · ");
  const audio = d.audioCodec ? d.audioCodec : d.hasAudio ? translate("common.yes") : translate("inspector.noAudio");
  const tz = d.tzSource ? TZ_SOURCES[d.tzSource] : undefined;
  return (
    <div data-testid="inspector-video">
      <h4 className="insp-sub">{translate("inspector.sectionVideo")}</h4>
      <Row label={translate("inspector.duration")}>{formatDuration(d.durationMs)}</Row>
      <Row label={translate("inspector.videoCodec")}>{codec || translate("inspector.unknown")}</Row>
      <Row label={translate("inspector.audioCodec")}>{audio}</Row>
      {typeof d.videoRotation === "number" && d.videoRotation !== 0 && <Row label={translate("inspector.rotation")}>{d.videoRotation}°</Row>}
      <Row label={translate("inspector.tzSource")}>{tz ? translate(tz) : translate("inspector.unknown")}</Row>
    </div>
  );
}

function AttributionRows({ d }: { d: AssetDetail }) {
  const space = colorSpaceKey(d.colorSpace);
  const rows: [string, string | null | undefined][] = [
    ["inspector.colorSpace", space ? translate(space) : null],
    ["inspector.software", d.software],
    ["inspector.artist", d.artist],
    ["inspector.copyright", d.copyright],
  ];
  const present = rows.filter((r): r is [string, string] => !!r[1]);
  if (present.length === 0) return null;
  return (
    <>
      <h4 className="insp-sub">{translate("inspector.sectionAttribution")}</h4>
      {present.map(([label, value]) => (
        <Row key={label} label={translate(label)}>
          {value}
        </Row>
      ))}
    </>
  );
}

const localDateTime = (seconds: number) =>
  dateTimeFormat({ year: "numeric", month: "2-digit", day: "2-digit", hour: "2-digit", minute: "2-digit", hour12: false }).format(
    new Date(seconds * 1000),
  );

/** The parent folder's last three segments, "…" first when some were cut. */
function FolderCrumbs({ path, onClick }: { path: string; onClick: () => void }) {
  const parent = parentOf(path);
  const segments = parent.split("/").filter(Boolean);
  const shown = segments.slice(-3);
  return (
    <button type="button" className="insp-crumbs" title={parent} onClick={onClick} data-testid="inspector-crumbs">
      {segments.length === 0 ? (
        <span className="insp-crumb last">{parent}</span>
      ) : (
        <>
          {segments.length > shown.length && (
            <>
              <span className="insp-crumb">…</span>
              <span className="insp-crumb-sep">›</span>
            </>
          )}
          {shown.map((seg, i) => (
            <span key={i} className="insp-crumb-part">
              {i > 0 && <span className="insp-crumb-sep">›</span>}
              <span className={i === shown.length - 1 ? "insp-crumb last" : "insp-crumb"}>{seg}</span>
            </span>
          ))}
        </>
      )}
    </button>
  );
}

// The photo's date undo waits: why, and the undo offered again (or, for a
// photo saved again since, what it is beside what was written, and the word).
function WaitingUndoNote({ waiting, props }: { waiting: WaitingUndoOf; props: Props }) {
  const { batchId, reason, photo } = waiting;
  if (forWord(photo)) {
    const onWord = props.onUndoWaiting ? (confirm: Records["UndoConfirm"]) => props.onUndoWaiting?.(batchId, confirm) : undefined;
    // The note goes with the word: the focus stays by the photo's date.
    const dateEdit = () => document.querySelector<HTMLElement>('[data-testid="inspector-date-edit"]');
    return <UndoWordNote photo={photo} batchCount={waiting.forWord ?? 1} onWord={onWord} afterWord={dateEdit} />;
  }
  return (
    <div className="insp-issue error insp-undo-waiting" data-testid="inspector-undo-waiting">
      <Hourglass size={13} />
      <span>{translate("inspector.undoWaiting", { reason })}</span>
      {props.onUndoWaiting && (
        <button type="button" className="btn btn-ghost btn-sm" onClick={() => props.onUndoWaiting?.(batchId)}>
          <Undo2 size={13} />
          {translate("inspector.undoWaitingAction")}
        </button>
      )}
    </div>
  );
}

function IssueNote({ text, error }: { text: string; error: boolean }) {
  return (
    <div className={error ? "insp-issue error" : "insp-issue"} data-testid="inspector-issue">
      <AlertTriangle size={13} />
      <span>{text}</span>
    </div>
  );
}

const revealQuietly = (path: string) => void api.revealPath(path).catch(() => {});

function typeText(d: AssetDetail): string {
  const kind =
    d.hasLiveMotion ? translate("inspector.typeLive") : d.kind === "video" ? translate("inspector.typeVideo") : translate("inspector.typeImage");
  return `${formatLabel(d.filename, d.mime) || translate("inspector.typeUnknown")} ${kind}`;
}

const parentOf = (path: string) => path.slice(0, Math.max(0, path.lastIndexOf("/"))) || path;

/** Copies a text and says whether it went to the clipboard. */
const copyAndTell = async (onNotify: Props["onNotify"], text: string) =>
  onNotify(translate((await copyText(text)) ? "inspector.copied" : "inspector.copyFailed"));

type SectionState = { open: boolean; onToggle: () => void };

/** The photo with its faces and the review stamp, or the note that its folder is offline. */
function SinglePreview({ d, faces, props }: { d: AssetDetail; faces: AssetFace[]; props: Props }) {
  const showFaces = useSettingsStore((s) => s.snapshot?.settings.preview?.showFaces ?? true);
  const image = useElementBox<HTMLImageElement>();
  const stamp = props.cullPulse && props.cullPulse.ids.has(d.id) ? props.cullPulse : null;
  if (d.offline) return <div className="insp-offline">{offlineWords(d.path, "inspector.offline")}</div>;
  return (
    <div className="insp-preview-wrap">
      <button type="button" className="insp-preview" title={translate("browser.actions.open")} onClick={() => props.onOpen(d.id)}>
        <img ref={image.ref} src={previewUrl(d, 1024)} alt="" draggable={false} />
      </button>
      {showFaces && faces.length > 0 && (
        <FaceOverlay
          faces={faces}
          box={image.box}
          labels={false}
          onOpenPerson={props.onOpenPerson}
          onOpenUnassigned={props.onOpenUnassigned}
        />
      )}
      {stamp && <CullStamp key={stamp.token} state={stamp.state} variant="panel" />}
    </div>
  );
}

/** The file: where it lies, its size and type, and the favourite and review marks. */
function FileSection({ d, props, section }: { d: AssetDetail; props: Props; section: SectionState }) {
  const [fullPath, setFullPath] = useState(false);
  const isVideo = d.kind === "video";
  const dims = dimensionsText(d.width, d.height);
  const age = d.updatedAt && d.updatedAt > 0 ? relativeAge(Date.now() / 1000 - d.updatedAt) : null;
  const offlineReason = translate("actions.offline");
  return (
    <Section
      title={translate("inspector.sectionFile")}
      open={section.open}
      onToggle={section.onToggle}
      actions={
        <>
          {props.onRename && (
            <IconButton label={translate("actions.rename")} disabled={d.offline} reason={offlineReason} onClick={props.onRename}>
              <PenLine size={13} />
            </IconButton>
          )}
          <IconButton label={translate("actions.reveal")} disabled={d.offline} reason={offlineReason} onClick={() => revealQuietly(d.path)}>
            <FolderOpen size={13} />
          </IconButton>
          {isVideo && (
            <IconButton
              label={translate("inspector.actions.openExternal")}
              disabled={d.offline}
              reason={offlineReason}
              onClick={() => void api.assetOpenExternal(d.id).catch(() => {})}
            >
              <ExternalLink size={13} />
            </IconButton>
          )}
          <MoreActionsButton className="is-visible" target={assetsTarget([d.id], [d])} exclude={PANEL_HAS} />
        </>
      }
    >
      <Row label={translate("inspector.folderPath")}>
        <FolderCrumbs path={d.path} onClick={() => revealQuietly(d.path)} />
      </Row>
      <Row label={translate("inspector.size")}>{formatBytes(d.size)}</Row>
      <Row label={translate("inspector.dimensions")} testId="inspector-dimensions">
        {dims ?? translate("inspector.unknown")}
      </Row>
      <Row label={translate("inspector.type")}>
        {typeText(d)}
        {d.mime && <span className="insp-muted insp-block">{d.mime}</span>}
      </Row>
      <Row label={translate("inspector.modified")}>{d.mtime > 0 ? localDateTime(d.mtime) : translate("inspector.unknown")}</Row>
      {d.updatedAt !== undefined && d.updatedAt > 0 && (
        <Row label={translate("inspector.indexed")}>{age ? translate(age.key, { count: age.count ?? 0 }) : localDateTime(d.updatedAt)}</Row>
      )}
      <Row
        label={translate("inspector.path")}
        action={
          <IconButton label={translate("inspector.copyPath")} onClick={() => void copyAndTell(props.onNotify, d.path)}>
            <Copy size={12} />
          </IconButton>
        }
      >
        <span className={fullPath ? "insp-path full" : "insp-path"} title={d.path}>
          {d.path}
        </span>
        <button type="button" className="insp-link" onClick={() => setFullPath((v) => !v)}>
          {translate(fullPath ? "inspector.hidePath" : "inspector.showPath")}
        </button>
      </Row>
      <hr className="insp-rule" />
      <Row label={translate("inspector.favorite")}>
        <button
          type="button"
          className="insp-toggle"
          aria-pressed={!!d.favorite}
          aria-label={translate(d.favorite ? "actions.unfavorite" : "actions.favorite")}
          onClick={() => props.onToggleFavorite([d.id], !d.favorite)}
        >
          <Heart size={12} fill={d.favorite ? "currentColor" : "none"} />
          {translate(d.favorite ? "inspector.favorited" : "inspector.notFavorited")}
        </button>
      </Row>
      <Row label={translate("inspector.cull")}>
        <CullButtons ids={[d.id]} state={d.cullState ?? "unreviewed"} onSetCull={props.onSetCull} />
      </Row>
    </Section>
  );
}

type MetadataProps = { d: AssetDetail; faces: AssetFace[]; shownPlace: string | null | undefined; props: Props; section: SectionState };

/** What the file says of the capture: time, camera, exposure, place and people, each correctable. */
function MetadataSection({ d, faces, shownPlace, props, section }: MetadataProps) {
  const [panel, setPanel] = useState<"date" | "place" | null>(null);
  const time = dateOf(d);
  const trusted = isReliableDateSource(d.dateSource);
  const applied = (r: MetadataResult) => {
    setPanel(null);
    props.onMetadataApplied(r);
  };
  const hasGps = typeof d.gpsLat === "number" && typeof d.gpsLon === "number";
  const isVideo = d.kind === "video";
  const lens = lensText(d.lensMake, d.lensModel);
  const machineOffset = -new Date().getTimezoneOffset();
  const showZone = typeof d.tzOffsetMin === "number" && d.tzOffsetMin !== machineOffset;
  return (
    <Section title={translate("inspector.sectionMetadata")} open={section.open} onToggle={section.onToggle}>
      <Row
        label={translate("inspector.date")}
        testId="inspector-date"
        action={
          <IconButton
            label={translate("inspector.editDate")}
            testId="inspector-date-edit"
            onClick={() => setPanel((p) => (p === "date" ? null : "date"))}
          >
            <Pencil size={12} />
          </IconButton>
        }
      >
        {time !== null ? (
          <>
            {formatCaptureDateTime(time)}{" "}
            {/* A date the library does not trust reads as a date from where it came, in amber. */}
            <span className={d.dateCustom ? "insp-badge accent" : trusted ? "insp-badge" : "insp-badge warn"} data-testid="inspector-date-source">
              {dateSourceLabelOf(d)}
            </span>
          </>
        ) : (
          <span className="insp-muted">{translate("browser.dateUnknown")}</span>
        )}
      </Row>
      {panel === "date" && (
        <DateEditDialog
          assets={[{ id: d.id, capturedAtLocal: d.capturedAtLocal, dateSource: d.dateSource }]}
          onApplied={applied}
          onClose={() => setPanel(null)}
        />
      )}
      {showZone && (
        <>
          <Row label={translate("inspector.captureTimezone")}>{utcOffsetText(d.tzOffsetMin!)}</Row>
          {typeof d.capturedAtUtc === "number" && <Row label={translate("inspector.localTime")}>{localDateTime(d.capturedAtUtc)}</Row>}
        </>
      )}
      <h4 className="insp-sub">{translate("inspector.sectionCamera")}</h4>
      <Row label={translate("inspector.camera")}>{d.camera || translate("inspector.unknown")}</Row>
      {lens && <Row label={translate("inspector.lens")}>{lens}</Row>}
      {d.bodySerial && <Row label={translate("inspector.serial")}>{d.bodySerial}</Row>}
      <ExposureRows d={d} />
      {isVideo && <VideoRows d={d} />}
      {(d.place || hasGps) && <h4 className="insp-sub">{translate("inspector.sectionLocation")}</h4>}
      <Row
        label={translate("inspector.place")}
        testId="inspector-place"
        action={
          <IconButton label={translate("inspector.editPlace")} onClick={() => setPanel((p) => (p === "place" ? null : "place"))}>
            <Pencil size={12} />
          </IconButton>
        }
      >
        {d.place ? (
          <>
            {shownPlace}{" "}
            <span className="insp-muted">
              {translate(d.placeSource === "override" ? "inspector.placeSource.override" : "inspector.placeSource.geocode")}
            </span>
          </>
        ) : (
          translate("inspector.unknown")
        )}
      </Row>
      {panel === "place" && (
        <PlaceEditDialog assetIds={[d.id]} initial={d.place ?? ""} onApplied={applied} onRefresh={props.onRefresh} onClose={() => setPanel(null)} />
      )}
      {hasGps && (
        <Row
          label={translate("inspector.gps")}
          action={
            <IconButton label={translate("inspector.copyCoordinates")} onClick={() => void copyAndTell(props.onNotify, `${d.gpsLat!.toFixed(5)}, ${d.gpsLon!.toFixed(5)}`)}>
              <Copy size={12} />
            </IconButton>
          }
        >
          {d.gpsLat!.toFixed(5)}, {d.gpsLon!.toFixed(5)}
        </Row>
      )}
      {faces.length > 0 && (
        <Row label={translate("inspector.people")}>
          <FaceChips faces={faces} props={props} />
        </Row>
      )}
      <AttributionRows d={d} />
    </Section>
  );
}

function SingleView({ d, props }: { d: AssetDetail; props: Props }) {
  const placeLabel = usePlaceName();
  // A place the user typed shows as typed; a looked-up city in the page's language.
  const shownPlace = d.place && d.placeSource !== "override" ? placeLabel(d.place) : d.place;
  const [sections, toggle] = useSections();
  const hasGps = typeof d.gpsLat === "number" && typeof d.gpsLon === "number";
  const isVideo = d.kind === "video";
  const faces = useAssetFaces(d.id, { refreshKey: props.refreshKey, enabled: !isVideo && !d.offline && !d.hasEdit });
  const issue = scanNoteText(d);
  const waitingUndo = props.waitingUndoOf?.(d.id) ?? null;
  return (
    <div className="insp-view" data-testid="inspector-single">
      <SinglePreview d={d} faces={faces} props={props} />
      <div className="insp-name">{d.filename}</div>
      <div className="insp-badges">
        {d.dateCustom && <span className="insp-badge accent">{translate("inspector.dateCustom")}</span>}
        {d.hasLiveMotion && <span className="insp-badge accent">{translate("inspector.live")}</span>}
        {isVideo && d.videoPlayable === false && <span className="insp-badge warn">{translate("inspector.videoExternal")}</span>}
        {d.offline && <span className="insp-badge warn">{offlineWords(d.path, "inspector.offline")}</span>}
        {d.status && d.status !== "ok" && (
          <span className="insp-badge warn">{translate(d.status === "missing" ? "stats.missing" : "stats.error")}</span>
        )}
      </div>
      {issue && <IssueNote text={issue} error={d.status === "error"} />}
      {waitingUndo && <WaitingUndoNote waiting={waitingUndo} props={props} />}
      <FileSection d={d} props={props} section={{ open: sections.file, onToggle: () => toggle("file") }} />
      <MetadataSection
        d={d}
        faces={faces}
        shownPlace={shownPlace}
        props={props}
        section={{ open: sections.metadata, onToggle: () => toggle("metadata") }}
      />
      {hasGps && <MiniMap lat={d.gpsLat!} lon={d.gpsLon!} place={shownPlace ?? null} />}
    </div>
  );
}

function MultiView({ ids, records, props }: { ids: number[]; records: AssetDetail[]; props: Props }) {
  const placeLabel = usePlaceName();
  const [sections, toggle] = useSections();
  const [panel, setPanel] = useState<"date" | "place" | null>(null);
  const byId = new Map(records.map((r) => [r.id, r]));
  const times = records.map(dateOf).filter((t): t is number => t !== null);
  const distinct = [...new Set(times)].sort((a, b) => a - b);
  let range = translate("inspector.unknown");
  if (distinct.length === 1) range = formatCaptureDateTime(distinct[0]);
  else if (distinct.length > 1) range = `${formatCaptureDateTime(distinct[0])} → ${formatCaptureDateTime(distinct[distinct.length - 1])}`;
  // Without a date at all, and with one the library doubts (counted apart, by
  // the rule of the sidebar's doubtful-date list).
  const unknownCount = records.length - times.length;
  const doubtfulCount = records.filter((r) => doubtfulDateReason(r) !== null).length;
  const places = [...new Set(records.map((r) => (r.place ? placeLabel(r.place) : translate("inspector.unknown"))))];
  const common = records.length > 0 && records.every((r) => r.place && r.place === records[0].place) ? records[0].place ?? "" : "";
  const allFav = records.length > 0 && records.every((r) => r.favorite);
  const cullStates = [...new Set(records.map((r) => r.cullState ?? "unreviewed"))];
  const commonCull = cullStates.length === 1 ? cullStates[0] : null;
  const totalSize = formatBytes(records.reduce((t, r) => t + (r.size ?? 0), 0));
  const notes = records.map(scanNoteText).filter((n): n is string => !!n);
  const allOffline = records.length > 0 && records.every((r) => r.offline);
  const someFav = records.some((r) => r.favorite);
  const applied = (r: MetadataResult) => {
    setPanel(null);
    props.onMetadataApplied(r);
  };
  return (
    <div className="insp-view" data-testid="inspector-multi">
      <div className="insp-multi-head">
        <FileImage size={28} />
        <div>
          <div className="insp-name">{translate("inspector.multi", { count: ids.length })}</div>
          <div className="insp-muted">{translate("inspector.totalSize", { size: totalSize })}</div>
        </div>
      </div>
      {notes.length > 0 && (
        <IssueNote
          error={false}
          text={
            new Set(notes).size === 1
              ? translate("inspector.multiIssue", { count: notes.length, note: notes[0] })
              : translate("inspector.multiIssueMixed", { count: notes.length })
          }
        />
      )}
      <Section
        title={translate("inspector.sectionFile")}
        open={sections.file}
        onToggle={() => toggle("file")}
        actions={
          <>
            {props.onRename && (
              <IconButton label={translate("actions.rename")} disabled={allOffline} reason={translate("actions.offline")} onClick={props.onRename}>
                <PenLine size={13} />
              </IconButton>
            )}
            <MoreActionsButton className="is-visible" target={assetsTarget(ids, records)} exclude={PANEL_HAS} />
          </>
        }
      >
        <Row label={translate("inspector.totalSizeLabel")}>{totalSize}</Row>
        <Row label={translate("inspector.formats")}>
          <span className="insp-clamp3">{listText([...new Set(records.map(typeText))])}</span>
        </Row>
        <Row label={translate("inspector.folderPath")}>
          {new Set(records.map((r) => parentOf(r.path))).size === 1 && records.length > 0
            ? parentOf(records[0].path)
            : translate("inspector.multipleFolders")}
        </Row>
        <Row label={translate("inspector.favorite")}>
          <button type="button" className="insp-toggle" aria-pressed={allFav} onClick={() => props.onToggleFavorite(ids, !allFav)}>
            <Heart size={12} fill={allFav ? "currentColor" : "none"} />
            {translate(allFav ? "inspector.favorited" : someFav ? "inspector.favoriteMixed" : "inspector.notFavorited")}
          </button>
        </Row>
        <Row label={translate("inspector.cull")}>
          <CullButtons ids={ids} state={commonCull} onSetCull={props.onSetCull} />
        </Row>
      </Section>
      <Section title={translate("inspector.sectionMetadata")} open={sections.metadata} onToggle={() => toggle("metadata")}>
        <Row
          label={translate("inspector.dateRange")}
          action={
            <IconButton label={translate("inspector.editDate")} onClick={() => setPanel((p) => (p === "date" ? null : "date"))}>
              <Pencil size={12} />
            </IconButton>
          }
        >
          {range}
          {times.length > 0 && unknownCount > 0 && (
            <span className="insp-muted insp-block">{translate("inspector.unknownDateCount", { count: unknownCount })}</span>
          )}
          {doubtfulCount > 0 && (
            <span className="insp-amber insp-block" data-testid="inspector-doubtful-count">
              {translate("inspector.doubtfulDateCount", { count: doubtfulCount })}
            </span>
          )}
        </Row>
        {panel === "date" && (
          <DateEditDialog
            assets={ids.map((id) => ({
              id,
              capturedAtLocal: byId.get(id)?.capturedAtLocal ?? null,
              dateSource: byId.get(id)?.dateSource ?? null,
            }))}
            onApplied={applied}
            onClose={() => setPanel(null)}
          />
        )}
        <Row
          label={translate("inspector.places")}
          action={
            <IconButton label={translate("inspector.editPlace")} onClick={() => setPanel((p) => (p === "place" ? null : "place"))}>
              <Pencil size={12} />
            </IconButton>
          }
        >
          <span className="insp-clamp3">{listText(places)}</span>
        </Row>
        {panel === "place" && (
          <PlaceEditDialog assetIds={ids} initial={common} onApplied={applied} onRefresh={props.onRefresh} onClose={() => setPanel(null)} />
        )}
        <Row label={translate("inspector.cameras")}>{listText([...new Set(records.map((r) => r.camera || translate("inspector.unknown")))])}</Row>
      </Section>
    </div>
  );
}

function FolderView({ folder, props }: { folder: FolderEntry; props: Props }) {
  const [sections, toggle] = useSections();
  const offlineReason = translate("actions.offline");
  return (
    <div className="insp-view" data-testid="inspector-folder">
      <div className="insp-folder-head">
        <FolderIcon variant={folder.offline ? "offline" : "open"} size={92} />
        <div className="insp-name">{folder.name}</div>
        <div className="insp-badges">
          {folder.offline ? (
            <span className="insp-badge warn">{translate("inspector.folderOffline")}</span>
          ) : (
            <span className="insp-badge accent">{translate("inspector.folderOnline")}</span>
          )}
          {folder.count === 0 && <span className="insp-badge warn">{translate("browser.folderEmpty")}</span>}
        </div>
      </div>
      <Section
        title={translate("inspector.sectionFile")}
        open={sections.file}
        onToggle={() => toggle("file")}
        actions={
          <>
            {props.onOpenFolder && (
              <IconButton label={translate("actions.openFolder")} onClick={() => props.onOpenFolder?.(folder)}>
                <FolderOpen size={13} />
              </IconButton>
            )}
            <IconButton label={translate("actions.reveal")} disabled={folder.offline} reason={offlineReason} onClick={() => revealQuietly(folder.path)}>
              <ExternalLink size={13} />
            </IconButton>
            {props.onRenameFolder && (
              <IconButton label={translate("actions.rename")} disabled={folder.offline} reason={offlineReason} onClick={() => props.onRenameFolder?.(folder)}>
                <PenLine size={13} />
              </IconButton>
            )}
            {props.onNewFolder && (
              <IconButton label={translate("actions.newFolder")} disabled={folder.offline} reason={offlineReason} onClick={() => props.onNewFolder?.(folder)}>
                <FolderPlus size={13} />
              </IconButton>
            )}
          </>
        }
      >
        <Row label={translate("inspector.type")}>{translate("inspector.folderKind")}</Row>
        <Row label={translate("inspector.folderItems")}>{translate("browser.folderCount", { count: folder.count })}</Row>
        <Row label={translate("inspector.folderChildren")}>{translate(folder.hasChildren ? "common.yes" : "common.no")}</Row>
        <Row
          label={translate("inspector.path")}
          action={
            <IconButton
              label={translate("inspector.copyPath")}
              onClick={() => void copyAndTell(props.onNotify, folder.path)}
            >
              <Copy size={12} />
            </IconButton>
          }
        >
          <span className="insp-path" title={folder.path}>
            {folder.path}
          </span>
        </Row>
      </Section>
    </div>
  );
}

export function Inspector(props: Props) {
  const { selected, activeId, folder, open, width, refreshKey } = props;
  const [records, setRecords] = useState<AssetDetail[]>([]);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const number = useRef(0);
  const key = selected.join(",");

  useEffect(() => {
    const mine = ++number.current;
    if (!open || key === "") {
      setRecords([]);
      setLoading(false);
      setError(null);
      return;
    }
    setError(null);
    const ids = key.split(",").map(Number);
    const timer = window.setTimeout(() => {
      setLoading(true);
      api.assetsDetails(ids).then(
        (r) => {
          if (number.current !== mine) return;
          setRecords(Array.isArray(r) ? r : []);
          setLoading(false);
        },
        (e) => {
          if (number.current !== mine) return;
          setError(failureText(e));
          setLoading(false);
        },
      );
    }, 90);
    return () => window.clearTimeout(timer);
  }, [open, key, refreshKey]);

  let body: React.ReactNode = null;
  const single =
    records.find((r) => r.id === activeId) ?? (selected.length === 1 && records[0]?.id === selected[0] ? records[0] : undefined);
  if (!open) body = null;
  else if (folder) body = <FolderView key={folder.path} folder={folder} props={props} />;
  else if (selected.length === 0)
    body = (
      <div className="insp-empty">
        <Folder size={40} strokeWidth={1} />
        {translate("inspector.empty")}
      </div>
    );
  else if (loading && records.length === 0)
    body = (
      <div className="insp-empty">
        <Loader2 size={16} className="animate-spin" />
        {translate("common.loading")}
      </div>
    );
  else if (error) body = <p className="insp-error">{error}</p>;
  else if (selected.length > 1) body = <MultiView key={key} ids={selected} records={records} props={props} />;
  else if (single) body = <SingleView key={single.id} d={single} props={props} />;

  return (
    <aside
      className="inspector"
      data-testid="inspector"
      aria-hidden={!open}
      inert={!open}
      style={open ? { width } : { width: 0, marginLeft: -10 }}
    >
      {body}
    </aside>
  );
}
