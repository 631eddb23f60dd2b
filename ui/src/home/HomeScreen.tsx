// Home as the shell shows it: the view with its data and the library facts it
// reads beside the summary, each action leading into the browser.
import { useCallback } from "react";
import { dateTimeFormat } from "../i18n";
import type { Location } from "../browse/location";
import type { AssetSummary } from "../browse/types";
import type { Library } from "../library/useLibrary";
import type { LibraryData } from "../library/useLibraryData";
import { useHomeData } from "./homeData";
import { HomeView } from "./HomeView";

type Props = {
  library: Library;
  /** The sidebar's library facts: cameras, persons, face statistics, categories. */
  libraryData: LibraryData;
  refreshKey: number;
  onRefresh: () => void;
  navigate: (target: Location) => void;
  onOpenMap: () => void;
  onOpenPhoto: (photo: AssetSummary, list: AssetSummary[]) => void;
  onSearch: (text: string) => void;
  /** Adds a folder and scans it, saying why when it is not added. */
  onAddFolder: () => void;
};


const utcLabel = (seconds: number, options: Intl.DateTimeFormatOptions) =>
  dateTimeFormat({ ...options, timeZone: "UTC" }).format(new Date(seconds * 1000));

export function HomeScreen({ library, libraryData, refreshKey, onRefresh, navigate, onOpenMap, onOpenPhoto, onSearch, onAddFolder }: Props) {
  const data = useHomeData(true, refreshKey);
  const openYear = useCallback(
    (year: number) => {
      const start = Date.UTC(year, 0, 1) / 1000;
      navigate({ kind: "date", start, end: Date.UTC(year + 1, 0, 1) / 1000, label: utcLabel(start, { year: "numeric" }) });
    },
    [navigate],
  );
  const openMonth = useCallback(
    (year: number, month: number) => {
      const start = Date.UTC(year, month - 1, 1) / 1000;
      navigate({
        kind: "date",
        start,
        end: Date.UTC(year, month, 1) / 1000,
        label: utcLabel(start, { year: "numeric", month: "long" }),
      });
    },
    [navigate],
  );
  const refresh = useCallback(() => {
    data.refresh();
    onRefresh();
  }, [data, onRefresh]);

  return (
    <HomeView
      data={data}
      scanning={library.scanning}
      scanLabel={library.progress ? `${library.progress.indexed ?? ""} / ${library.progress.candidates ?? ""}` : null}
      favorites={Number(library.stats?.favorites ?? 0) || 0}
      cameras={libraryData.cameras}
      persons={libraryData.persons.map((p) => ({ ...p, hasImage: p.hasThumbnail }))}
      totalPersons={typeof libraryData.faceStats?.totalPersons === "number" ? libraryData.faceStats.totalPersons : null}
      themes={libraryData.themes}
      onRefresh={refresh}
      onAddFolder={onAddFolder}
      onOpenAll={() => navigate({ kind: "all" })}
      onOpenFavorites={() => navigate({ kind: "favorites" })}
      onOpenDateRange={(start, end, label) => navigate({ kind: "date", start, end, label })}
      onOpenYear={openYear}
      onOpenMonth={openMonth}
      onOpenPlace={(key, label) => navigate({ kind: "place", place: key, label })}
      onOpenMap={onOpenMap}
      onOpenCamera={(c) => navigate({ kind: "camera", camera: c.key, label: c.label || c.key })}
      onOpenPerson={(p) => navigate({ kind: "person", personId: p.id, name: p.name || "" })}
      onOpenCategory={(id, label) => navigate({ kind: "theme", theme: id, label })}
      onOpenPhoto={onOpenPhoto}
      onSearch={onSearch}
    />
  );
}
