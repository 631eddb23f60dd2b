// The browse preferences (view, sort, grouping, card captions, tile size), kept
// in step with the settings: a local change is written back once it rests, and
// a snapshot arriving before that write is answered does not undo it.
import { useCallback, useEffect, useRef, useState } from "react";
import { useSettingsStore, type SettingsSnapshot } from "../stores/settings";
import type { GroupBy } from "./grouping";
import { snapTileSize, DEFAULT_TILE_SIZE } from "./layout";

const PREF_DEBOUNCE_MS = 250;

export type ViewMode = "grid" | "list" | "gallery" | "map";
export type SortField = "captured" | "name" | "place" | "camera" | "mtime" | "size" | "duration";
export type Direction = "desc" | "asc";
export type Display = { filename: boolean; date: boolean; place: boolean; camera: boolean; size: boolean };

export const DEFAULT_DISPLAY: Display = { filename: false, date: true, place: false, camera: false, size: false };

export type Prefs = { view: ViewMode; sort: SortField; direction: Direction; group: GroupBy; display: Display; tileSize: number };

const DEFAULT_PREFS: Prefs = {
  view: "grid",
  sort: "captured",
  direction: "desc",
  group: "none",
  display: DEFAULT_DISPLAY,
  tileSize: DEFAULT_TILE_SIZE,
};

function prefsFromSnapshot(snapshot: SettingsSnapshot): Omit<Prefs, "tileSize"> & { tileSize: number } {
  const b = snapshot.settings.browse ?? {};
  return {
    view: (b.view as ViewMode) ?? DEFAULT_PREFS.view,
    sort: (b.sort as SortField) ?? DEFAULT_PREFS.sort,
    direction: (b.direction as Direction) ?? DEFAULT_PREFS.direction,
    group: (b.group as GroupBy) ?? "none",
    display: { ...DEFAULT_DISPLAY, ...(b.display ?? {}) },
    tileSize: snapTileSize(b.tileSize ?? DEFAULT_TILE_SIZE),
  };
}

const sameDisplay = (a: Display, b: Display) =>
  a.filename === b.filename && a.date === b.date && a.place === b.place && a.camera === b.camera && a.size === b.size;

export function useBrowsePrefs() {
  const [prefs, setPrefs] = useState<Prefs>(DEFAULT_PREFS);
  const prefsRef = useRef(prefs);
  prefsRef.current = prefs;
  const lastSnapshot = useRef<Prefs | null>(null);
  const hydrated = useRef(false);
  const pendingTile = useRef<number | null>(null);
  const prefTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  // Writes of local changes not answered yet. While one is unanswered, or a
  // change still waits to be written, the snapshots that arrive may hold the
  // values from before it (however late a busy machine delivers them) and are
  // not taken; the last answer brings the preferences in step again.
  const writing = useRef(0);
  const snapshot = useSettingsStore((s) => s.snapshot);
  const patchSettings = useSettingsStore((s) => s.patch);

  const takeSnapshot = useCallback((snapshot: SettingsSnapshot) => {
    const incoming = prefsFromSnapshot(snapshot);
    lastSnapshot.current = incoming;
    // The ref moves with the snapshot, not at the next render: a flush before
    // that render (the page hides) would otherwise write the old values back
    // over the ones that just arrived.
    let tileSize = prefsRef.current.tileSize;
    if (pendingTile.current === null || pendingTile.current === incoming.tileSize) {
      tileSize = incoming.tileSize;
      pendingTile.current = null;
    }
    const next = { ...incoming, tileSize };
    prefsRef.current = next;
    setPrefs(next);
    hydrated.current = true;
  }, []);

  useEffect(() => {
    if (!snapshot || prefTimer.current !== null || writing.current > 0) return;
    takeSnapshot(snapshot);
  }, [snapshot, takeSnapshot]);

  // Takes the latest snapshot once no local change waits or is being written.
  const catchUp = useCallback(() => {
    const latest = useSettingsStore.getState().snapshot;
    if (latest && prefTimer.current === null && writing.current === 0) takeSnapshot(latest);
  }, [takeSnapshot]);

  const flushBrowse = useCallback(() => {
    if (prefTimer.current) {
      clearTimeout(prefTimer.current);
      prefTimer.current = null;
    }
    const base = lastSnapshot.current;
    if (!hydrated.current || !base) return catchUp();
    const p = prefsRef.current;
    const patch: Record<string, unknown> = {};
    if (p.view !== base.view) patch["browse.view"] = p.view;
    if (p.sort !== base.sort) patch["browse.sort"] = p.sort;
    if (p.direction !== base.direction) patch["browse.direction"] = p.direction;
    if (p.group !== base.group) patch["browse.group"] = p.group;
    if (p.tileSize !== base.tileSize) patch["browse.tile_size"] = p.tileSize;
    if (!sameDisplay(p.display, base.display)) patch["browse.display"] = p.display;
    if (Object.keys(patch).length === 0) return catchUp();
    const tile = patch["browse.tile_size"] as number | undefined;
    if (tile !== undefined) pendingTile.current = tile;
    // What is written is what is stored from now on, though the snapshots that
    // say so are not taken while the write is unanswered: a change back (list,
    // then grid again) must be written too, or the stored value would come
    // back with the answer.
    const written = { ...p };
    lastSnapshot.current = written;
    writing.current++;
    const answered = () => {
      writing.current--;
      catchUp();
    };
    patchSettings(patch).then(answered, () => {
      if (tile !== undefined && pendingTile.current === tile) pendingTile.current = null;
      if (lastSnapshot.current === written) lastSnapshot.current = base;
      answered();
    });
  }, [patchSettings, catchUp]);

  const changePref = useCallback(
    <K extends keyof Prefs>(key: K, value: Prefs[K]) => {
      setPrefs((p) => ({ ...p, [key]: value }));
      prefsRef.current = { ...prefsRef.current, [key]: value };
      const base = lastSnapshot.current;
      const differs =
        !base ||
        (key === "display" ? !sameDisplay(value as Display, base.display) : base[key] !== value);
      if (!differs) return;
      if (prefTimer.current) clearTimeout(prefTimer.current);
      prefTimer.current = setTimeout(flushBrowse, PREF_DEBOUNCE_MS);
    },
    [flushBrowse],
  );

  useEffect(() => {
    const onHide = () => flushBrowse();
    window.addEventListener("pagehide", onHide);
    return () => {
      window.removeEventListener("pagehide", onHide);
      flushBrowse();
    };
  }, [flushBrowse]);

  const setTileSize = useCallback(
    (size: number) => {
      const snapped = snapTileSize(size);
      pendingTile.current = snapped;
      changePref("tileSize", snapped);
    },
    [changePref],
  );

  return { prefs, prefsRef, changePref, flushBrowse, setTileSize };
}
