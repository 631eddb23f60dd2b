// The browser's search: the typed text, the term once typing rests, text or
// visual search, and the fallback to visual search where text finds nothing.
import { useCallback, useEffect, useRef, useState } from "react";
import { api } from "../ipc/api";
import type { SemanticStatusAnswer } from "../ipc/wire";

const SEARCH_DEBOUNCE_MS = 250;

export type SearchMode = "text" | "visual";

export type SemanticStatus = SemanticStatusAnswer;

/**
 * A search as a place keeps it: what was typed, the mode, the visual results a
 * text search fell back to and whether the fallback was tried for its term.
 */
export type SavedSearch = { input: string; mode: SearchMode; fallbackTerm: string | null; tried: boolean };

export const NO_SEARCH: SavedSearch = { input: "", mode: "text", fallbackTerm: null, tried: false };

export function useBrowseSearch() {
  const [searchInput, setSearchInput] = useState("");
  const [searchTerm, setSearchTerm] = useState("");
  const [searchMode, setSearchModeState] = useState<SearchMode>("text");
  const [fallbackTerm, setFallbackTerm] = useState<string | null>(null);
  const triedTerms = useRef(new Set<string>());
  const [semanticStatus, setSemanticStatus] = useState<SemanticStatus | null>(null);
  const semanticStatusRef = useRef<SemanticStatus | null>(null);

  useEffect(() => {
    const timer = setTimeout(() => setSearchTerm(searchInput.trim()), SEARCH_DEBOUNCE_MS);
    return () => clearTimeout(timer);
  }, [searchInput]);
  // A term put back with its place keeps what was learnt about it there.
  const restoredTerm = useRef<string | null>(null);
  useEffect(() => {
    const restored = restoredTerm.current === searchTerm;
    restoredTerm.current = null;
    if (restored) return;
    setFallbackTerm(null);
    triedTerms.current.delete(searchTerm);
  }, [searchTerm]);

  const current = useRef({ searchInput, searchTerm, searchMode, fallbackTerm });
  current.current = { searchInput, searchTerm, searchMode, fallbackTerm };
  const saveSearch = useCallback((): SavedSearch => {
    const c = current.current;
    const term = c.searchInput.trim();
    return {
      input: c.searchInput,
      mode: c.searchMode,
      fallbackTerm: term === c.searchTerm ? c.fallbackTerm : null,
      tried: term === c.searchTerm && triedTerms.current.has(term),
    };
  }, []);
  // The search takes effect at once, not after the typing pause: the place it
  // belongs to loads with it.
  const restoreSearch = useCallback((saved: SavedSearch) => {
    const term = saved.input.trim();
    if (term !== current.current.searchTerm) restoredTerm.current = term;
    setSearchInput(saved.input);
    setSearchTerm(term);
    setSearchModeState(saved.mode);
    setFallbackTerm(saved.fallbackTerm);
    if (saved.tried) triedTerms.current.add(term);
    else triedTerms.current.delete(term);
  }, []);

  const setSearchMode = useCallback(
    (mode: SearchMode) => {
      setSearchModeState(mode);
      setFallbackTerm(null);
      if (mode === "text") triedTerms.current.add(searchTerm);
      else triedTerms.current.delete(searchTerm);
    },
    [searchTerm],
  );
  const dismissSemanticFallback = useCallback(() => {
    setFallbackTerm(null);
    setSearchModeState("text");
    triedTerms.current.add(searchTerm);
  }, [searchTerm]);

  // `fresh` asks again past the cached answer: a model installed meanwhile must show.
  const loadSemanticStatus = useCallback(async (fresh = false): Promise<SemanticStatus | null> => {
    if (semanticStatusRef.current && !fresh) return semanticStatusRef.current;
    try {
      const status = await api.semanticStatus();
      semanticStatusRef.current = status;
      setSemanticStatus(status);
      return status;
    } catch {
      return null;
    }
  }, []);
  const invalidateSemanticStatus = useCallback(() => {
    semanticStatusRef.current = null;
    setSemanticStatus(null);
  }, []);

  const semanticActive = searchTerm !== "" && (searchMode === "visual" || searchTerm === fallbackTerm);
  const semanticFallback = semanticActive && searchMode === "text";

  return {
    searchInput,
    setSearchInput,
    searchTerm,
    searchMode,
    setSearchMode,
    fallbackTerm,
    setFallbackTerm,
    triedTerms,
    semanticStatus,
    semanticStatusRef,
    loadSemanticStatus,
    invalidateSemanticStatus,
    dismissSemanticFallback,
    semanticActive,
    semanticFallback,
    saveSearch,
    restoreSearch,
  };
}
