// Home: the one-page overview of the library. Every element leads into the
// browser; nothing here changes the library.
import L from "leaflet";
import {
  AlertTriangle,
  Film,
  ImageOff,
  Loader2,
  MapPin,
  Plus,
  RefreshCw,
  Search,
  UserRound,
  WifiOff,
} from "lucide-react";
import { useEffect, useMemo, useRef, useState } from "react";
import { dateTimeFormat, numberFormat, translate, useLanguage } from "../i18n";
import { previewUrl, personUrl, thumbUrl } from "../ipc/urls";
import { dateSourceLabel, formatBytes, isReliableDateSource } from "../browse/format";
import type { AssetSummary } from "../browse/types";
import type { ThemeCountAnswer } from "../ipc/wire";
import { MapAttribution, MapZoomButtons } from "../map/MapChrome";
import { countText, markerSize, pointBounds } from "../map/mapCore";
import { useLayerGroup, useLeafletMap, useMapStyle } from "../map/useLeafletMap";
import "../map/map.css";
import { cameraRows, compositionSegments, spanText, type HomeData, type HomePlace } from "./homeData";
import { categories } from "../library/categories";
import { usePlaceName } from "../library/placeNames";
import "./home.css";
import { offlineNote } from "../library/rootStates";

export type HomeCamera = { key: string; label?: string | null; count: number };
export type HomePerson = { id: number; name?: string | null; photoCount?: number; hasImage?: boolean };
export type ThemeCount = ThemeCountAnswer;

export type HomeViewProps = {
  data: HomeData;
  scanning: boolean;
  scanLabel: string | null;
  favorites: number;
  cameras: HomeCamera[];
  persons: HomePerson[];
  totalPersons: number | null;
  themes: ThemeCount[];
  onRefresh: () => void;
  onAddFolder: () => void;
  onOpenAll: () => void;
  onOpenFavorites: () => void;
  onOpenDateRange: (start: number, end: number, label: string) => void;
  onOpenYear: (year: number) => void;
  onOpenMonth: (year: number, month: number) => void;
  onOpenPlace: (key: string, label: string) => void;
  onOpenMap: () => void;
  onOpenCamera: (camera: HomeCamera) => void;
  onOpenPerson: (person: HomePerson) => void;
  onOpenCategory: (id: string, label: string) => void;
  onOpenPhoto: (photo: AssetSummary, list: AssetSummary[]) => void;
  onSearch: (text: string) => void;
};

const num = (n: number) => numberFormat().format(n);

// Failed images are remembered by what they showed, so a new file or edit tries again.
const brokenImages = new Set<string>();

function Thumb({ photo, size, eager }: { photo: AssetSummary; size: number; eager?: boolean }) {
  const key = `${photo.id}:${photo.mtime}.${photo.fileVersion}:${photo.editRevision ?? 0}`;
  const [broken, setBroken] = useState(brokenImages.has(key));
  if (photo.offline)
    return (
      <span className="home-thumb-empty">
        <WifiOff size={16} />
      </span>
    );
  if (broken)
    return (
      <span className="home-thumb-empty">
        <ImageOff size={16} />
      </span>
    );
  return (
    <>
      <img
        className="home-thumb"
        src={previewUrl(photo, size)}
        loading={eager ? "eager" : "lazy"}
        draggable={false}
        alt={photo.filename}
        onError={() => {
          brokenImages.add(key);
          setBroken(true);
        }}
      />
      {(photo.hasLiveMotion || photo.kind === "video") && (
        <span className="home-badge">{photo.kind === "video" ? <Film size={9} /> : translate("browser.liveBadge")}</span>
      )}
    </>
  );
}

function Mosaic({ photos, onOpen }: { photos: AssetSummary[]; onOpen: HomeViewProps["onOpenPhoto"] }) {
  const cells = photos.slice(0, 5);
  return (
    <div className="home-mosaic">
      {Array.from({ length: 5 }, (_, i) =>
        cells[i] ? (
          <button key={cells[i].id} type="button" className="home-mosaic-cell" onClick={() => onOpen(cells[i], cells)}>
            <Thumb photo={cells[i]} size={i === 0 ? 1024 : 256} eager={i === 0} />
          </button>
        ) : (
          <span key={`empty-${i}`} className="home-mosaic-cell home-mosaic-empty" />
        ),
      )}
    </div>
  );
}

function Section({
  title,
  hint,
  meta,
  action,
  children,
  testId,
}: {
  title: string;
  hint?: React.ReactNode;
  meta?: string;
  action?: React.ReactNode;
  children: React.ReactNode;
  testId?: string;
}) {
  return (
    <section className="home-card" data-testid={testId}>
      <header className="home-card-head">
        <div>
          <h2>{title}</h2>
          {hint && <p className="home-hint">{hint}</p>}
        </div>
        {meta && <span className="home-meta">{meta}</span>}
        {action}
      </header>
      {children}
    </section>
  );
}

const longDate = (seconds: number) =>
  dateTimeFormat({ year: "numeric", month: "long", day: "numeric", timeZone: "UTC" }).format(new Date(seconds * 1000));

function OnThisDay({ data, onOpenAll, onOpenDateRange, onOpenPhoto }: HomeViewProps) {
  const placeLabel = usePlaceName();
  const otd = data.summary?.onThisDay;
  const years = (otd?.years ?? []).filter((y) => y.covers.length > 0);
  const [chosen, setChosen] = useState(0);
  if (years.length === 0 || !otd) {
    if (data.recent.length === 0) return null;
    return (
      <Section
        title={translate("home.recent")}
        hint={translate("home.recentHeroHint", { count: data.recent.length })}
        action={
          <button type="button" className="btn btn-ghost btn-sm" onClick={onOpenAll}>
            {translate("home.openAll")}
          </button>
        }
        testId="home-recent-hero"
      >
        <Mosaic photos={data.recent} onOpen={onOpenPhoto} />
      </Section>
    );
  }
  const entry = years[Math.min(chosen, years.length - 1)];
  const start = Date.UTC(entry.year, otd.month - 1, otd.day) / 1000;
  const date = longDate(start);
  return (
    <Section
      title={translate("home.onThisDay")}
      hint={
        entry.place ? (
          <>
            <MapPin size={11} /> {translate("home.dayMetaPlace", { date, place: placeLabel(entry.place), count: entry.count })}
          </>
        ) : (
          translate("home.dayMeta", { date, count: entry.count })
        )
      }
      action={
        <div className="home-head-actions">
          {years.length > 1 && (
            <div className="home-years" role="group">
              {years.map((y, i) => (
                <button key={y.year} type="button" aria-pressed={i === chosen} onClick={() => setChosen(i)}>
                  {y.year}
                </button>
              ))}
            </div>
          )}
          <button type="button" className="btn btn-ghost btn-sm" onClick={() => onOpenDateRange(start, start + 86400, date)}>
            {translate("home.reviewDay")}
          </button>
        </div>
      }
      testId="home-on-this-day"
    >
      <Mosaic photos={entry.covers} onOpen={onOpenPhoto} />
    </Section>
  );
}

function Timeline({ data, onOpenYear, onOpenMonth }: HomeViewProps) {
  const years = data.summary?.years ?? [];
  if (years.length === 0) return null;
  const sorted = [...years].sort((a, b) => b.year - a.year);
  return (
    <Section
      title={translate("home.timeline")}
      hint={translate("home.timelineHint")}
      meta={translate("home.yearsCount", { count: years.length })}
      testId="home-timeline"
    >
      <div className="home-timeline">
        <div className="home-tl-row home-tl-head">
          <span />
          {Array.from({ length: 12 }, (_, i) => (
            <span key={i}>{i + 1}</span>
          ))}
          <span />
        </div>
        {sorted.map((y) => (
          <div className="home-tl-row" key={y.year}>
            <button type="button" className="home-tl-year" title={translate("home.openYear", { year: y.year })} onClick={() => onOpenYear(y.year)}>
              {y.year}
            </button>
            {Array.from({ length: 12 }, (_, m) => {
              const count = Math.max(0, y.months[m] ?? 0);
              const cover = y.monthCovers?.[m] ?? null;
              if (count === 0) return <span key={m} className="home-tl-cell home-tl-empty" />;
              return (
                <button
                  key={m}
                  type="button"
                  className="home-tl-cell"
                  title={translate("home.monthMeta", { month: m + 1, count })}
                  onClick={() => onOpenMonth(y.year, m + 1)}
                >
                  {cover && <img src={thumbUrl(cover, 256)} alt="" loading="lazy" draggable={false} />}
                  <span className="home-tl-count">{count > 999 ? "999+" : count}</span>
                </button>
              );
            })}
            <button type="button" className="home-tl-total" onClick={() => onOpenYear(y.year)}>
              {translate("home.yearCount", { count: num(y.count) })}
            </button>
          </div>
        ))}
      </div>
      {data.summary?.yearsTruncated && <p className="home-hint">{translate("home.timelineTruncated")}</p>}
    </Section>
  );
}

function PlacesMap({ places, onOpenPlace }: { places: HomePlace[]; onOpenPlace: HomeViewProps["onOpenPlace"] }) {
  const [container, setContainer] = useState<HTMLDivElement | null>(null);
  const styleId = useMapStyle();
  const placeLabel = usePlaceName();
  const first = places[0];
  const start = useRef({
    center: [first?.lat ?? 20, first?.lon ?? 0] as [number, number],
    zoom: places.length === 1 ? 5 : 2,
    bounds: places.length > 1 ? pointBounds(places) : null,
  });
  const { map, onlineFailed, retry } = useLeafletMap(container, styleId, {
    center: start.current.center,
    zoom: start.current.zoom,
    minZoom: 0,
    maxZoom: 19,
    wheelZoom: "click",
    tileUpdateWhenIdle: true,
    initialBounds: start.current.bounds,
    initialBoundsMaxZoom: 6,
  });
  const layer = useLayerGroup(map);
  const keys = places.map((p) => p.key).join("\u0000");
  const fittedKeys = useRef<string | null>(null);
  useEffect(() => {
    const group = layer.current;
    if (!map || !group) return;
    group.clearLayers();
    for (const p of places) {
      const size = markerSize.home(p.count);
      const label = placeLabel(p.label);
      const text = `${label} · ${translate("home.placeCount", { count: p.count })}`;
      const el = document.createElement("div");
      const cover = p.covers?.[0];
      if (cover) {
        el.className = "map-photo-marker";
        el.style.setProperty("--marker-size", `${size}px`);
        const img = document.createElement("img");
        img.src = thumbUrl(cover, 256);
        img.loading = "lazy";
        img.alt = "";
        img.draggable = false;
        const pill = document.createElement("span");
        pill.className = "map-count";
        pill.textContent = countText(p.count);
        el.append(img, pill);
      } else {
        el.className = "map-cluster";
        el.style.setProperty("--cluster-size", `${size}px`);
        el.textContent = countText(p.count);
      }
      const marker = L.marker([p.lat, p.lon], {
        icon: L.divIcon({
          className: cover ? "map-photo-marker-icon" : "map-cluster-icon",
          html: el,
          iconSize: [size, size],
          iconAnchor: [size / 2, size / 2],
        }),
        pane: "mapClusters",
        title: text,
        alt: text,
        riseOnHover: true,
        keyboard: true,
      });
      marker.bindTooltip(text, { direction: "top", opacity: 0.9 });
      marker.on("add", () => marker.getElement()?.setAttribute("aria-label", text));
      marker.on("click", () => onOpenPlace(p.key, label));
      group.addLayer(marker);
    }
    if (fittedKeys.current === keys) return;
    fittedKeys.current = keys;
    const frame = requestAnimationFrame(() => {
      if (places.length === 1) map.setView([places[0].lat, places[0].lon], 5, { animate: false });
      else {
        const b = pointBounds(places);
        if (b)
          map.fitBounds(b, { paddingTopLeft: [26, 62], paddingBottomRight: [26, 34], maxZoom: 6, animate: false });
      }
    });
    return () => cancelAnimationFrame(frame);
  }, [map, places, keys, onOpenPlace, placeLabel, layer]);

  return (
    <div className="home-map" data-testid="home-map">
      <div ref={setContainer} className="map-canvas" aria-label={translate("map.homeTitle")} />
      <MapZoomButtons map={map} />
      {onlineFailed && (
        <button type="button" className="map-btn home-map-retry" onClick={retry}>
          {translate("map.retryOnline")}
        </button>
      )}
      <MapAttribution styleId={styleId} offline={onlineFailed} />
    </div>
  );
}

function Composition({ data, cameras, onOpenCamera }: HomeViewProps) {
  const stats = data.summary?.stats;
  const segments = compositionSegments(stats?.images ?? 0, stats?.videos ?? 0, stats?.livePairs ?? 0);
  const tones = ["100%", "45%", "22%", "12%"];
  const rows = cameras.length > 0 ? cameraRows(cameras, stats?.total ?? 0) : [];
  const labels = { image: "home.mediaImage", video: "home.mediaVideo", live: "home.mediaLive" } as const;
  return (
    <Section title={translate("home.composition")} testId="home-composition">
      {segments.length === 0 ? (
        <p className="home-hint">{translate("home.compositionEmpty")}</p>
      ) : (
        <>
          <div className="home-bar">
            {segments.map((s, i) => (
              <span
                key={s.key}
                style={{ flexGrow: s.count, background: `color-mix(in srgb, var(--foreground) ${tones[i % 4]}, transparent)` }}
              />
            ))}
          </div>
          <ul className="home-legend">
            {segments.map((s, i) => (
              <li key={s.key}>
                <span className="dot" style={{ background: `color-mix(in srgb, var(--foreground) ${tones[i % 4]}, transparent)` }} />
                {translate(labels[s.key])}
                <span className="home-meta">{s.percent}%</span>
              </li>
            ))}
          </ul>
        </>
      )}
      {rows.length > 0 && (
        <>
          <hr className="home-rule" />
          <h3 className="home-label">{translate("home.cameras")}</h3>
          <div className="home-cameras">
            {rows.map((r) => {
              const content = (
                <>
                  <span className="name">{r.key === "__other__" ? translate("home.other") : r.key === "" ? translate("browser.group.unknownCamera") : r.label || translate("home.other")}</span>
                  <span className="home-meta">{num(r.count)}</span>
                  <span className="track">
                    <span style={{ width: `${Math.max(3, r.share * 100)}%` }} />
                  </span>
                </>
              );
              const camera = cameras.find((c) => c.key === r.key);
              return camera ? (
                <button key={r.key} type="button" className="home-camera" title={translate("home.openCamera")} onClick={() => onOpenCamera(camera)}>
                  {content}
                </button>
              ) : (
                <div key={r.key} className="home-camera">
                  {content}
                </div>
              );
            })}
          </div>
        </>
      )}
    </Section>
  );
}

function PeopleAndThemes({ persons, totalPersons, themes, onOpenPerson, onOpenCategory }: HomeViewProps) {
  const total = totalPersons ?? persons.length;
  const showPeople = total > 0 && persons.length > 0;
  const known = themes
    .filter((t) => t.count > 0 && categories.some((c) => c.id === t.theme))
    .sort((a, b) => b.count - a.count)
    .slice(0, 8);
  if (!showPeople && known.length === 0) return null;
  const shownPersons = persons.slice(0, 6);
  return (
    <section className="home-card">
      {showPeople && (
        <>
          <header className="home-card-head">
            <h2>{translate("home.people")}</h2>
            <span className="home-meta">{translate("home.peopleMeta", { count: total })}</span>
          </header>
          <div className="home-people">
            {shownPersons.map((p) => (
              <button key={p.id} type="button" className="home-person" title={translate("home.openPerson")} onClick={() => onOpenPerson(p)}>
                <span className="avatar">
                  {p.hasImage !== false ? <img src={personUrl(p.id)} alt="" onError={(e) => (e.currentTarget.style.display = "none")} /> : null}
                  <UserRound size={18} />
                </span>
                <span className="name">{p.name || translate("people.unnamed", { id: p.id })}</span>
                <span className="home-meta">{p.photoCount ?? ""}</span>
              </button>
            ))}
            {persons.length > shownPersons.length && (
              <span className="home-person">
                <span className="avatar more">+{persons.length - shownPersons.length}</span>
              </span>
            )}
          </div>
        </>
      )}
      {showPeople && known.length > 0 && <hr className="home-rule" />}
      {known.length > 0 && (
        <>
          <header className="home-card-head">
            <h2>{translate("home.themes")}</h2>
            <span className="home-meta">
              {translate("home.themesMeta", { count: known.length, photos: known.reduce((t, k) => t + k.count, 0) })}
            </span>
          </header>
          <div className="home-themes">
            {known.map((t) => {
              const c = categories.find((x) => x.id === t.theme)!;
              const Icon = c.icon;
              const label = translate(c.labelKey);
              const cover = t.covers?.[0];
              return (
                <button key={t.theme} type="button" className="home-theme" aria-label={translate("home.openTheme")} onClick={() => onOpenCategory(c.id, label)}>
                  {cover !== undefined ? <img src={thumbUrl(cover, 256)} alt="" loading="lazy" /> : <Icon size={22} className="big" />}
                  {cover !== undefined && <Icon size={12} className="small" />}
                  <span className="caption">
                    {label}
                    <span>{num(t.count)}</span>
                  </span>
                </button>
              );
            })}
          </div>
        </>
      )}
    </section>
  );
}

function Skeleton() {
  return (
    <div className="home-columns" aria-busy="true">
      <div className="home-col">
        <div className="home-skeleton" style={{ height: 300 }} />
        <div className="home-skeleton" style={{ height: 220 }} />
      </div>
      <div className="home-col">
        <div className="home-skeleton" style={{ height: 180 }} />
        <div className="home-skeleton" style={{ height: 160 }} />
      </div>
    </div>
  );
}

export function HomeView(props: HomeViewProps) {
  const language = useLanguage();
  const { data, scanning, scanLabel, favorites, onRefresh, onAddFolder, onOpenAll, onOpenFavorites, onOpenMap, onOpenPhoto } = props;
  const { summary, loading, error, recent } = data;
  const [search, setSearch] = useState("");
  const headerRef = useRef<HTMLDivElement | null>(null);
  const [wide, setWide] = useState(true);
  useEffect(() => {
    const el = headerRef.current;
    if (!el) return;
    const observer = new ResizeObserver(() => setWide(el.clientWidth >= 560));
    observer.observe(el);
    return () => observer.disconnect();
  }, []);
  const today = useMemo(
    () => dateTimeFormat({ month: "long", day: "numeric", weekday: "long" }).format(new Date()),
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the date is taken again with each new summary and in a new language
    [summary?.generatedAt, language],
  );
  const stats = summary?.stats;
  const span = spanText(stats?.earliest, stats?.latest);
  const places = summary?.places ?? [];
  const heroShown = (summary?.onThisDay?.years ?? []).every((y) => y.covers.length === 0);

  let body: React.ReactNode;
  if (!summary && loading) body = <Skeleton />;
  else if (!summary && error)
    body = (
      <div className="home-error" role="alert" data-testid="home-error">
        <AlertTriangle size={20} />
        <strong>{translate("home.error")}</strong>
        <span>{error.message}</span>
        <button type="button" className="btn btn-secondary btn-sm" onClick={onRefresh}>
          {translate("home.retry")}
        </button>
      </div>
    );
  else if (summary)
    body = (
      <>
        {stats && stats.offline > 0 && (
          <div className="home-offline">
            <WifiOff size={14} />
            {offlineNote()}
          </div>
        )}
        <div className="home-rail" data-testid="home-rail">
          <button type="button" className="home-rail-item" data-testid="home-total" onClick={onOpenAll}>
            <strong className="big">{num(stats?.total ?? 0)}</strong>
            {translate("home.unitPhotos")}
          </button>
          <span className="home-rail-sep" />
          <span className="home-rail-item" data-testid="home-bytes">
            <strong>{formatBytes(stats?.bytes ?? 0)}</strong>
            {translate("home.railBytes")}
          </span>
          <span className="home-rail-sep" />
          <span className="home-rail-item" data-testid="home-span">
            <strong>{span ?? translate("home.spanUnknown")}</strong>
            {span && translate("home.railSpan")}
          </span>
          <span className="home-rail-sep" />
          <button type="button" className="home-rail-item" data-testid="home-favorites" onClick={onOpenFavorites}>
            <strong>{num(favorites)}</strong>
            {translate("home.railFavorites")}
          </button>
        </div>
        <div className="home-columns">
          <div className="home-col home-col-main">
            <OnThisDay {...props} />
            <Timeline {...props} />
            {places.length > 0 && (
              <Section
                title={translate("home.places")}
                hint={translate("home.placesHint")}
                action={
                  <button type="button" className="btn btn-ghost btn-sm" onClick={onOpenMap}>
                    {translate("home.openMap")}
                  </button>
                }
                testId="home-places"
              >
                <PlacesMap places={places} onOpenPlace={props.onOpenPlace} />
              </Section>
            )}
          </div>
          <div className="home-col">
            <Composition {...props} />
            <PeopleAndThemes {...props} />
          </div>
        </div>
        {!heroShown && recent.length > 0 && (
          <Section title={translate("home.recent")} hint={translate("home.recentHint")} testId="home-recent">
            <div className="home-strip">
              {recent.map((r) => (
                <button key={r.id} type="button" className="home-strip-card" onClick={() => onOpenPhoto(r, recent)}>
                  <span className="pic">
                    <Thumb photo={r} size={256} />
                  </span>
                  <span className="home-meta" data-testid="home-recent-date">
                    {r.capturedAtLocal !== null
                      ? new Date(r.capturedAtLocal * 1000).toISOString().slice(0, 10)
                      : translate("browser.dateUnknown")}
                    {/* Placed by a date the library does not trust: it says where that comes from. */}
                    {r.capturedAtLocal !== null && !isReliableDateSource(r.dateSource) && (
                      <span className="home-meta-source">{dateSourceLabel(r.dateSource ?? "file_modified")}</span>
                    )}
                  </span>
                </button>
              ))}
            </div>
          </Section>
        )}
        <footer className="home-footer">
          <span>{translate("home.localOnly")}</span>
          <span>
            {translate("home.indexedAt", {
              time: dateTimeFormat({ hour: "2-digit", minute: "2-digit" }).format(new Date(summary.generatedAt * 1000)),
            })}
          </span>
        </footer>
      </>
    );

  return (
    <div className="home" data-testid="home">
      <div className="home-header" data-drag-region="deep" ref={headerRef}>
        <div className="home-header-inner">
          <span className="home-title">{translate("home.title")}</span>
          <span className="home-today">{today}</span>
          <span className="home-spacer" />
          {wide && (
            <form
              className="home-search"
              onSubmit={(e) => {
                e.preventDefault();
                const text = search.trim();
                if (text) props.onSearch(text);
              }}
            >
              <Search size={13} />
              <input
                id="home-search"
                value={search}
                placeholder={translate("home.searchPlaceholder")}
                onChange={(e) => setSearch(e.target.value)}
              />
            </form>
          )}
          {scanning && (
            <span className="map-chip">
              <Loader2 size={12} className="animate-spin" />
              {scanLabel ?? translate("library.scanning")}
            </span>
          )}
          <button
            type="button"
            className="btn btn-ghost btn-sm"
            title={translate("home.refresh")}
            aria-label={translate("home.refresh")}
            disabled={loading}
            onClick={onRefresh}
          >
            <RefreshCw size={14} className={loading ? "animate-spin" : undefined} />
          </button>
          <button type="button" className="btn btn-primary btn-sm" onClick={onAddFolder}>
            <Plus size={14} />
            {translate("home.add")}
          </button>
        </div>
      </div>
      <div className="home-body">
        <div className="home-inner">{body}</div>
      </div>
    </div>
  );
}
