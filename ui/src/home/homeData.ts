// Home's data: the library summary with its places, and the newest photos.
import { useCallback, useEffect, useRef, useState } from "react";
import { api } from "../ipc/api";
import { newestFirst } from "../ipc/browse";
import { toIpcError, type IpcError } from "../ipc/client";
import type { AssetSummary } from "../browse/types";
import type { HomeSummaryAnswer } from "../ipc/wire";

export type { HomePlace } from "../ipc/wire";
export type HomeSummary = HomeSummaryAnswer;

export type HomeData = {
  summary: HomeSummary | null;
  recent: AssetSummary[];
  loading: boolean;
  error: IpcError | null;
  refresh: () => void;
};

export function useHomeData(enabled: boolean, refreshKey: number): HomeData {
  const [summary, setSummary] = useState<HomeSummary | null>(null);
  const [recent, setRecent] = useState<AssetSummary[]>([]);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState<IpcError | null>(null);
  const [own, setOwn] = useState(0);
  const run = useRef(0);
  useEffect(
    () => () => {
      run.current = -1;
    },
    [],
  );

  useEffect(() => {
    if (!enabled || run.current < 0) return;
    const mine = ++run.current;
    const current = () => run.current === mine;
    setLoading(true);
    api
      .assetsBrowse(newestFirst({ kind: "all" }, 12))
      .then(
        (page) => current() && setRecent(page?.rows ?? []),
        () => {},
      );
    api.homeSummary().then(
      (s) => {
        if (!current()) return;
        // The summary comes without its places (they follow from home_places):
        // the places shown stay until those arrive, so that a refresh neither
        // takes Home's map away nor builds it anew.
        setSummary((kept) => ({ ...s, places: kept?.places ?? [] }));
        setError(null);
        setLoading(false);
        api.homePlaces().then(
          (places) => {
            if (!current()) return;
            setSummary((kept) =>
              kept && kept.generatedAt === s.generatedAt ? { ...kept, places: Array.isArray(places) ? places : [] } : kept,
            );
          },
          () => {},
        );
      },
      (e) => {
        if (!current()) return;
        setError(toIpcError(e));
        setLoading(false);
      },
    );
  }, [enabled, refreshKey, own]);

  const refresh = useCallback(() => setOwn((n) => n + 1), []);
  return { summary, recent, loading, error, refresh };
}

/** The span of the library as years: one year, "first–last", or null. */
export function spanText(earliest: number | null | undefined, latest: number | null | undefined): string | null {
  if (earliest === null || earliest === undefined || latest === null || latest === undefined) return null;
  const a = new Date(earliest * 1000).getUTCFullYear();
  const b = new Date(latest * 1000).getUTCFullYear();
  return a === b ? String(a) : `${a}–${b}`;
}

export type Segment = { key: "image" | "video" | "live"; count: number; percent: number };

/** The shares of images, videos and Live Photos, positive counts only. */
export function compositionSegments(images: number, videos: number, live: number): Segment[] {
  const all: Segment[] = [
    { key: "image", count: images, percent: 0 },
    { key: "video", count: videos, percent: 0 },
    { key: "live", count: live, percent: 0 },
  ].filter((s) => s.count > 0) as Segment[];
  const sum = all.reduce((t, s) => t + s.count, 0);
  return all.map((s) => ({ ...s, percent: Math.min(100, Math.max(0, Math.round((s.count / sum) * 100))) }));
}

export type CameraRow = { key: string; label: string | null; count: number; share: number };

/** The three cameras with most photos, and the rest of the library as "other". */
export function cameraRows(cameras: { key: string; label?: string | null; count: number }[], total: number): CameraRow[] {
  const top = [...cameras].sort((a, b) => b.count - a.count).slice(0, 3);
  const sum = top.reduce((t, c) => t + c.count, 0);
  const rows: { key: string; label: string | null; count: number }[] = top.map((c) => ({
    key: c.key,
    label: c.label ?? null,
    count: c.count,
  }));
  if (total > sum) rows.push({ key: "__other__", label: null, count: total - sum });
  const all = rows.reduce((t, r) => t + r.count, 0) || 1;
  return rows.map((r) => ({ ...r, share: r.count / all }));
}
