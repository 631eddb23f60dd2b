// The one command that installs a feature's models, run in the program's folder.
// The same text in every language: it is typed, not read.
export const FACE_MODELS_COMMAND = "sh scripts/download-face-models.sh";
export const VISUAL_MODEL_COMMAND = "sh scripts/download-theme-model.sh";

export function ModelCommand({ command }: { command: string }) {
  return (
    <code className="model-command" data-testid="model-command">
      {command}
    </code>
  );
}
