import { Component, type ErrorInfo, type ReactNode } from "react";
import { translate } from "../i18n";
import { recordRenderError } from "../ipc/client";
import { useReportDialogStore } from "../stores/reportDialog";

type State = { error: Error | null };

/** Stands in for the whole tree when a part of it fails to render. */
export function CrashScreen({ error }: { error: Error }) {
  return (
    <div className="crash" role="alert" data-testid="crash-screen">
      <img src="/favicon.svg" alt="" width={40} height={40} />
      <h1 className="crash-title">{translate("app.crashTitle")}</h1>
      <p className="crash-body">{translate("app.crashBody")}</p>
      <p className="crash-message font-mono" title={error.message}>
        {error.message}
      </p>
      <div className="crash-actions">
        <button type="button" className="btn btn-primary" onClick={() => window.location.reload()}>
          {translate("app.crashReload")}
        </button>
        <button
          type="button"
          className="btn btn-secondary"
          onClick={() => useReportDialogStore.getState().openReport()}
        >
          {translate("app.crashReport")}
        </button>
      </div>
    </div>
  );
}

export class RenderErrorBoundary extends Component<{ children: ReactNode }, State> {
  state: State = { error: null };

  static getDerivedStateFromError(error: unknown): State {
    return { error: error instanceof Error ? error : new Error(String(error)) };
  }

  componentDidCatch(error: unknown, info: ErrorInfo) {
    const e = error instanceof Error ? error : new Error(String(error));
    console.error("界面渲染失败", e, info.componentStack);
    recordRenderError(e.message, info.componentStack || e.stack);
  }

  render() {
    if (this.state.error) return <CrashScreen error={this.state.error} />;
    return this.props.children;
  }
}
