// The page's two languages. Every text the user sees is looked up here by key;
// the back end's own messages arrive already worded and are shown as they are.

import { useSyncExternalStore } from "react";
import en from "./en.json";
import enPlural from "./en.plural.json";
import { keyText } from "./keys";
import zhHans from "./zh-Hans.json";

export type Language = "zh-Hans" | "en";
export type LanguageSetting = "system" | Language;
export type TranslateParams = Record<string, string | number | boolean | null | undefined>;

export const LOCALE_STORAGE_KEY = "tavrin.locale";

const dictionaries: Record<string, Record<string, string>> = { "zh-Hans": zhHans, en };

export const languages: readonly Language[] = ["zh-Hans", "en"];

function isLanguage(value: unknown): value is Language {
  return value === "zh-Hans" || value === "en";
}

let current: string = "zh-Hans";
const listeners = new Set<() => void>();

const PLACEHOLDER = /\{([A-Za-z0-9_]+)\}/g;

// English counts have a singular: a second form of those templates picks, with
// "{name|one|other}", the words that follow a count of 1. The dictionary keeps
// the plural text; with any count other than 1 both forms read the same.
const pluralForms: Record<string, Record<string, string>> = { en: enPlural };
const CHOICE = /\{([A-Za-z0-9_]+)\|((?:[^|{}]|\{[A-Za-z0-9_]+\})*)\|((?:[^|{}]|\{[A-Za-z0-9_]+\})*)\}/g;

/** The template's choices made for the parameters (a missing one counts as many). */
export function choosePlural(template: string, params: TranslateParams): string {
  return template.replace(CHOICE, (_whole, name: string, one: string, other: string) => {
    const value = params[name];
    return value === 1 || value === "1" ? one : other;
  });
}

/** The key's text in the language with its placeholders filled. Filling is one
 * pass over the template, so a value that itself reads like a placeholder (a
 * name containing "{count}") stays as it is. */
export function translate(key: string, params?: TranslateParams, language: string = current): string {
  const dictionary = dictionaries[language] ?? dictionaries["zh-Hans"];
  const stored = dictionary[key];
  if (stored === undefined) return key;
  if (!params) return keyText(stored);
  const plural = pluralForms[dictionaries[language] ? language : "zh-Hans"]?.[key];
  const template = keyText(plural === undefined ? stored : choosePlural(plural, params));
  return template.replace(PLACEHOLDER, (whole, name: string) => {
    const value = params[name];
    return value === undefined ? whole : String(value);
  });
}

/** Names one after another, with the language's separator between them. */
export function listText(items: readonly string[], language: string = current): string {
  return items.join(translate("common.listSeparator", undefined, language));
}

function systemLanguage(): string {
  const nav = typeof navigator === "undefined" ? undefined : navigator.language;
  return nav ? nav : "zh-Hans";
}

/** "system" becomes zh-Hans for any Chinese system language, else en; any
 * other value is returned as it is. */
export function resolveLanguage(setting: string, system: string = systemLanguage()): string {
  if (setting !== "system") return setting;
  return (system || "zh-Hans").toLowerCase().startsWith("zh") ? "zh-Hans" : "en";
}

export function currentLanguage(): string {
  return current;
}

export function onLanguageChange(listener: () => void): () => void {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}

export function applyLanguage(language: string): void {
  if (typeof document !== "undefined") document.documentElement.lang = language;
  if (language === current) return;
  current = language;
  for (const listener of [...listeners]) listener();
}

function readStored(): string | null {
  try {
    return localStorage.getItem(LOCALE_STORAGE_KEY);
  } catch {
    return null;
  }
}

function writeStored(language: string) {
  try {
    localStorage.setItem(LOCALE_STORAGE_KEY, language);
  } catch {
    // Storage unavailable: the next start follows the system until the settings arrive.
  }
}

export function setLanguagePreference(setting: string, system?: string): string {
  const resolved = resolveLanguage(setting, system);
  writeStored(resolved);
  applyLanguage(resolved);
  return resolved;
}

/** Applies the language of the last start, so the first frame already speaks it. */
export function restoreLanguage(): string {
  const stored = readStored();
  if (isLanguage(stored)) applyLanguage(stored);
  return current;
}

/** Re-renders the caller whenever the language changes. */
export function useLanguage(): string {
  return useSyncExternalStore(onLanguageChange, currentLanguage, currentLanguage);
}

export function intlLocale(language: string = current): "zh-CN" | "en-US" {
  return language === "en" ? "en-US" : "zh-CN";
}

const numberFormats = new Map<string, Intl.NumberFormat>();
const dateFormats = new Map<string, Intl.DateTimeFormat>();

export function numberFormat(options: Intl.NumberFormatOptions = {}, language?: string): Intl.NumberFormat {
  const locale = intlLocale(language);
  const key = `${locale}|${JSON.stringify(options)}`;
  let format = numberFormats.get(key);
  if (!format) numberFormats.set(key, (format = new Intl.NumberFormat(locale, options)));
  return format;
}

export function dateTimeFormat(options: Intl.DateTimeFormatOptions, language?: string): Intl.DateTimeFormat {
  const locale = intlLocale(language);
  const key = `${locale}|${JSON.stringify(options)}`;
  let format = dateFormats.get(key);
  if (!format) dateFormats.set(key, (format = new Intl.DateTimeFormat(locale, options)));
  return format;
}

/** The month's name, read at UTC so that no zone boundary can shift it. */
export function monthName(month: number, style: "short" | "long" | "narrow" = "short"): string {
  return dateTimeFormat({ month: style, timeZone: "UTC" }).format(new Date(Date.UTC(2000, month - 1, 1)));
}

restoreLanguage();
