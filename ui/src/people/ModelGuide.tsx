// In place of a view whose feature waits for its model: what the feature does
// and the one command that installs the model.
import type { ReactNode } from "react";
import { ModelCommand } from "./ModelCommand";

export function ModelGuide({
  icon,
  title,
  hint,
  command,
  testId,
}: {
  icon: ReactNode;
  title: string;
  hint: string;
  command: string;
  testId: string;
}) {
  return (
    <div className="face-wall-empty model-guide" data-testid={testId}>
      {icon}
      <div className="face-wall-empty-title">{title}</div>
      <div className="people-hint face-wall-empty-text">{hint}</div>
      <ModelCommand command={command} />
    </div>
  );
}
