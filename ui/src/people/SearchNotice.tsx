// Under the toolbar while a visual search is on: the missing model (and how to
// install it), the missing visual index, or why visual results stand in for a
// text search that found nothing.
import { Loader2, Sparkles } from "lucide-react";
import { numberFormat, translate } from "../i18n";
import { ModelCommand, VISUAL_MODEL_COMMAND } from "./ModelCommand";

export type SearchNoticeProps = {
  term: string;
  count: number;
  fallback: boolean;
  visual: boolean;
  noModel: boolean;
  noIndex: boolean;
  indexing: boolean;
  onTextOnly: () => void;
  onStartIndex: () => void;
};

export function searchNoticeKind(
  p: Pick<SearchNoticeProps, "visual" | "noModel" | "noIndex" | "fallback">,
): "noModel" | "noIndex" | "fallback" | null {
  if (!p.visual) return null;
  if (p.noModel) return "noModel";
  if (p.noIndex) return "noIndex";
  if (p.fallback) return "fallback";
  return null;
}

export function SearchNotice(props: SearchNoticeProps) {
  const kind = searchNoticeKind(props);
  if (kind === "noModel")
    return (
      <div className="search-notice search-notice-card" data-testid="search-notice" data-kind="noModel">
        <Sparkles size={18} className="search-notice-icon" />
        <div className="search-notice-text">
          <div className="search-notice-title">{translate("browser.semanticNoModelTitle")}</div>
          <div className="people-hint">{translate("browser.semanticNoModelHint")}</div>
          <ModelCommand command={VISUAL_MODEL_COMMAND} />
        </div>
      </div>
    );
  if (kind === "noIndex")
    return (
      <div className="search-notice search-notice-card" data-testid="search-notice" data-kind="noIndex">
        <Sparkles size={18} className="search-notice-icon" />
        <div className="search-notice-text">
          <div className="search-notice-title">{translate("browser.semanticNoIndexTitle")}</div>
          <div className="people-hint">{translate("browser.semanticNoIndexHint")}</div>
        </div>
        <button type="button" className="btn btn-primary btn-sm" disabled={props.indexing} onClick={props.onStartIndex}>
          {props.indexing && <Loader2 size={14} className="animate-spin" />}
          {translate(props.indexing ? "browser.semanticIndexing" : "browser.semanticIndexStart")}
        </button>
      </div>
    );
  if (kind === "fallback")
    return (
      <div className="search-notice" data-testid="search-notice" data-kind="fallback">
        <Sparkles size={14} className="search-notice-icon" />
        <span className="search-notice-line">
          {translate("browser.semanticFound", { term: props.term, count: numberFormat().format(props.count) })}
        </span>
        <button type="button" className="btn btn-ghost btn-xs" onClick={props.onTextOnly}>
          {translate("browser.semanticTextOnly")}
        </button>
      </div>
    );
  return null;
}
