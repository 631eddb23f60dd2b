// The inline panels under the inspector's capture-time and place rows.
import { Loader2 } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { translate } from "../i18n";
import { api } from "../ipc/api";
import { toIpcError } from "../ipc/client";
import type { DateChange, DateSuggestion } from "../ipc/wire";
import { dateSourceLabel, formatCaptureDateTime, isReliableDateSource } from "../browse/format";
import { dateFieldText, parseDateField } from "./values";

export type MetadataResult = {
  field: "date" | "place";
  batchId: string;
  count: number;
  written?: number;
  skipped?: number;
  failures?: { assetId?: number; message?: string }[];
};

type Suggestion = DateSuggestion;

const failed = (e: unknown) => toIpcError(e).message || translate("metadata.error");

// The field is plain text in one form for both languages: a date-and-time input
// would follow the web view's own locale (month/day/year in an English one)
// instead of the page's language.
const FIELD_FORM = "YYYY-MM-DD HH:MM";
const fieldText = (seconds: number | null | undefined) => dateFieldText(seconds).replace("T", " ");

/**
 * An opened panel takes the focus into its first field (its text selected);
 * once it closes (Escape, cancel, applied), the focus goes back to what opened
 * it, unless the user has put it somewhere else meanwhile.
 */
function usePanelFocus() {
  const panel = useRef<HTMLDivElement | null>(null);
  const field = useRef<HTMLInputElement | null>(null);
  useEffect(() => {
    const opener = document.activeElement instanceof HTMLElement && document.activeElement !== document.body ? document.activeElement : null;
    field.current?.focus();
    field.current?.select();
    const root = panel.current;
    return () => {
      const now = document.activeElement;
      const lost = !now || now === document.body || (root !== null && root.contains(now));
      if (lost && opener?.isConnected) opener.focus();
    };
  }, []);
  return { panel, field };
}

/** A panel's last lines: the failure, if any, then the hint, the spinner and the cancel. */
function PanelFoot({ error, hint, busy, onClose }: { error: string | null; hint: string; busy: boolean; onClose: () => void }) {
  return (
    <>
      {error && (
        <p className="meta-error" role="alert">
          {error}
        </p>
      )}
      <div className="meta-foot">
        <span className="meta-hint">{hint}</span>
        {busy && <Loader2 size={13} className="animate-spin" />}
        <button type="button" className="btn btn-ghost btn-sm" disabled={busy} onClick={onClose}>
          {translate("common.cancel")}
        </button>
      </div>
    </>
  );
}

export function DateEditDialog({
  assets,
  onApplied,
  onClose,
}: {
  assets: { id: number; capturedAtLocal: number | null; dateSource?: string | null }[];
  onApplied: (result: MetadataResult) => void;
  onClose: () => void;
}) {
  const [prefilled] = useState(() => {
    const first = assets[0]?.capturedAtLocal ?? null;
    return first !== null && assets.every((a) => a.capturedAtLocal === first) ? fieldText(first) : "";
  });
  const [text, setText] = useState(prefilled);
  // Where the pre-filled time comes from, said as the inspector says it while the
  // field still holds it: a file's own time must not pass for a confirmed date.
  const prefilledSources = [...new Set(assets.map((a) => a.dateSource).filter((v): v is string => !!v))];
  const [hours, setHours] = useState("0");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [suggestions, setSuggestions] = useState<Suggestion[]>([]);
  const { panel, field } = usePanelFocus();
  const idKey = assets.map((a) => a.id).join(",");
  useEffect(() => {
    let live = true;
    const ids = idKey ? idKey.split(",").map(Number) : [];
    api.dateSuggestions(ids).then(
      (list) => {
        if (!live || !Array.isArray(list)) return;
        setSuggestions(list.filter((s) => s.suggested !== null && s.suggested !== undefined && s.suggested !== s.current));
      },
      () => {},
    );
    return () => {
      live = false;
    };
  }, [idKey]);

  const apply = async (changes: DateChange[]) => {
    setError(null);
    setBusy(true);
    try {
      const r = await api.applyDates(changes);
      onApplied({ ...r, field: "date" });
    } catch (e) {
      setError(failed(e));
      setBusy(false);
    }
  };
  const setDate = () => {
    const value = parseDateField(text);
    if (value === null) {
      setError(translate("metadata.dateInvalid"));
      return;
    }
    void apply(assets.map((a) => ({ assetId: a.id, capturedAtLocal: value, source: "user_override" })));
  };
  const shift = () => {
    const h = Number(hours.trim() === "" ? NaN : hours);
    if (!Number.isFinite(h) || h === 0) {
      setError(translate("metadata.shiftInvalid"));
      return;
    }
    const dated = assets.filter((a) => a.capturedAtLocal !== null);
    if (dated.length === 0) {
      setError(translate("metadata.shiftEmpty"));
      return;
    }
    const by = Math.round(h * 3600);
    void apply(dated.map((a) => ({ assetId: a.id, capturedAtLocal: a.capturedAtLocal! + by, source: "user_override" })));
  };
  const escape = (e: React.KeyboardEvent) => {
    if (e.key === "Escape") {
      e.stopPropagation();
      onClose();
    }
  };
  const first = suggestions[0];

  return (
    <div className="meta-panel" data-testid="date-panel" ref={panel}>
      <div className="meta-line">
        <span className="meta-label">{translate("metadata.setDate")}</span>
        <input
          type="text"
          className="meta-input meta-date-input"
          data-testid="date-field"
          ref={field}
          inputMode="numeric"
          spellCheck={false}
          placeholder={FIELD_FORM}
          aria-label={translate("metadata.setDate")}
          value={text}
          onChange={(e) => setText(e.target.value)}
          onKeyDown={escape}
        />
        {prefilled !== "" && text === prefilled && prefilledSources.length > 0 && (
          <span
            className={prefilledSources.every(isReliableDateSource) ? "insp-badge" : "insp-badge warn"}
            data-testid="date-field-source"
          >
            {prefilledSources.map(dateSourceLabel).join(" / ")}
          </span>
        )}
        <button type="button" className="btn btn-primary btn-sm" disabled={busy || text.trim() === ""} onClick={setDate}>
          {translate("metadata.apply")}
        </button>
      </div>
      {/* A shift moves a date there is; without one there is nothing to move. */}
      {assets.some((a) => a.capturedAtLocal !== null) && (
        <div className="meta-line" data-testid="date-shift">
          <span className="meta-label">{translate("metadata.shift")}</span>
          <input
            type="number"
            className="meta-input"
            style={{ width: 56 }}
            value={hours}
            onChange={(e) => setHours(e.target.value)}
            onKeyDown={escape}
          />
          <span>{translate("metadata.shiftHours")}</span>
          <button type="button" className="btn btn-secondary btn-sm" disabled={busy} onClick={shift}>
            {translate("metadata.shiftApply")}
          </button>
        </div>
      )}
      {first && first.suggested !== null && (
        <div className="meta-line">
          <span className="meta-label">{translate("metadata.suggestion")}</span>
          <span data-testid="date-suggestion">{formatCaptureDateTime(first.suggested)}</span>
          {/* Where it comes from: a file's own time is only a guess. */}
          <span className="insp-badge" data-testid="date-suggestion-source">
            {dateSourceLabel(first.suggestedSource)}
          </span>
          <button type="button" className="btn btn-ghost btn-sm" title={first.reason} onClick={() => setText(fieldText(first.suggested))}>
            {translate("metadata.useSuggestion")}
          </button>
          {suggestions.length > 1 && (
            <button
              type="button"
              className="btn btn-ghost btn-sm"
              title={first.reason}
              disabled={busy}
              onClick={() =>
                void apply(suggestions.map((s) => ({ assetId: s.assetId, capturedAtLocal: s.suggested!, source: s.suggestedSource })))
              }
            >
              {translate("metadata.useAllSuggestions", { count: suggestions.length })}
            </button>
          )}
        </div>
      )}
      <PanelFoot error={error} hint={translate("metadata.dateHint")} busy={busy} onClose={onClose} />
    </div>
  );
}

export function PlaceEditDialog({
  assetIds,
  initial,
  onApplied,
  onRefresh,
  onClose,
}: {
  assetIds: number[];
  initial: string;
  onApplied: (result: MetadataResult) => void;
  onRefresh: () => void;
  onClose: () => void;
}) {
  const [text, setText] = useState(initial);
  const [busy, setBusy] = useState(false);
  const [geocoding, setGeocoding] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [notice, setNotice] = useState<string | null>(null);
  const { panel, field } = usePanelFocus();

  const apply = async (place: string) => {
    setError(null);
    setBusy(true);
    try {
      const r = await api.applyPlaces(assetIds, place);
      onApplied({ batchId: r.batchId, count: r.count, field: "place" });
    } catch (e) {
      setError(failed(e));
      setBusy(false);
    }
  };
  const geocode = async () => {
    setError(null);
    setNotice(null);
    setGeocoding(true);
    try {
      const r = await api.geocodePlaces(assetIds, 5000);
      const n = Number(r?.updated ?? 0);
      setNotice(n > 0 ? translate("metadata.geocoded", { count: n }) : translate("metadata.geocodeEmpty"));
      onRefresh();
    } catch (e) {
      setError(failed(e));
    } finally {
      setGeocoding(false);
    }
  };

  return (
    <div className="meta-panel" data-testid="place-panel" ref={panel}>
      <div className="meta-line">
        <input
          ref={field}
          className="meta-input"
          data-testid="place-field"
          value={text}
          placeholder={translate("metadata.placePlaceholder")}
          onChange={(e) => setText(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === "Enter" && !busy) void apply(text);
            if (e.key === "Escape") {
              e.stopPropagation();
              onClose();
            }
          }}
        />
        <button type="button" className="btn btn-primary btn-sm" disabled={busy} onClick={() => void apply(text)}>
          {translate("metadata.apply")}
        </button>
      </div>
      <div className="meta-line">
        <button type="button" className="btn btn-secondary btn-sm" disabled={geocoding || busy} onClick={() => void geocode()}>
          {geocoding && <Loader2 size={12} className="animate-spin" />}
          {translate(geocoding ? "metadata.geocoding" : "metadata.geocode")}
        </button>
        <button type="button" className="btn btn-ghost btn-sm" disabled={busy} onClick={() => void apply("")}>
          {translate("metadata.clearPlace")}
        </button>
      </div>
      {notice && <p className="meta-notice">{notice}</p>}
      <PanelFoot error={error} hint={translate("metadata.placeHint")} busy={busy} onClose={onClose} />
    </div>
  );
}
