// The browser's search: the typed text, the term once typing rests, text or
// visual search, and the fallback to visual search where text finds nothing.
import { useCallback, useEffect, useRef, useState } from "react";
import { api } from "../ipc/api";
import type { SemanticStatusAnswer } from "../ipc/wire";

const SEARCH_DEBOUNCE_MS = 250;

export type SearchMode = "text" | "visual";

export type SemanticStatus = SemanticStatusAnswer;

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
  useEffect(() => {
    setFallbackTerm(null);
    triedTerms.current.delete(searchTerm);
  }, [searchTerm]);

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
  };
}
