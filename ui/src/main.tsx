import "./theme/tokens.css";
import "./theme/shell.css";
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { AppRoot } from "./AppRoot";
import { restoreLanguage } from "./i18n";
import { recordEnvironment, recordRenderError } from "./ipc/client";
import { RenderErrorBoundary } from "./shell/RenderErrorBoundary";
import { ReportDialogHost } from "./shell/ReportDialogHost";

restoreLanguage();
recordEnvironment();

window.addEventListener("error", (event) => {
  const error: unknown = event.error;
  const errorMessage = error instanceof Error ? error.message : "";
  recordRenderError(
    event.message || errorMessage || "unknown error",
    error instanceof Error ? error.stack : undefined,
  );
});

window.addEventListener("unhandledrejection", (event) => {
  const reason: unknown = event.reason;
  if (reason instanceof Error) recordRenderError(reason.message, reason.stack);
  else recordRenderError(String(reason));
});

const root = document.getElementById("root");
if (!root) throw new Error("Missing #root mount point");
createRoot(root).render(
  <StrictMode>
    <RenderErrorBoundary>
      <AppRoot />
    </RenderErrorBoundary>
    <ReportDialogHost />
  </StrictMode>,
);
