// Place names in the page's language. The library stores a city under its
// Chinese name when the city table has one; on the English page the table's own
// name is shown instead (a place's key, used to browse it, stays as stored).
import { useCallback, useEffect } from "react";
import { create } from "zustand";
import { currentLanguage, useLanguage } from "../i18n";
import { api } from "../ipc/api";

type PlaceNamesState = { english: Readonly<Record<string, string>> };

export const usePlaceNamesStore = create<PlaceNamesState>(() => ({ english: {} }));

let asked = 0;

/** Reads the English names of the library's places again. */
export async function loadPlaceNames(): Promise<void> {
  const mine = ++asked;
  try {
    const english = await api.placesEnglishNames();
    if (mine === asked && english && typeof english === "object") usePlaceNamesStore.setState({ english });
  } catch {
    // Without an answer the stored names show, as in Chinese.
  }
}

/** The place as the current language names it (outside of rendering, or where the caller re-renders anyway). */
export function placeName(place: string, language: string = currentLanguage()): string {
  if (language !== "en") return place;
  return usePlaceNamesStore.getState().english[place] ?? place;
}

/** `placeName` for a component, which re-renders when the names or the language change. */
export function usePlaceName(): (place: string) => string {
  const language = useLanguage();
  const english = usePlaceNamesStore((s) => s.english);
  return useCallback((place: string) => (language === "en" ? (english[place] ?? place) : place), [language, english]);
}

/** Keeps the names loaded while the page speaks English; `version` changes when the library's places may have. */
export function usePlaceNamesLoader(version: string): void {
  const language = useLanguage();
  useEffect(() => {
    if (language === "en") void loadPlaceNames();
  }, [language, version]);
}
