// The rename template field with its token chips.
import { useRef } from "react";
import { translate } from "../../i18n";

export const TEMPLATE_TOKENS: { token: string; key: string }[] = [
  { token: "{date}", key: "workbench.rename.token.date" },
  { token: "{time}", key: "workbench.rename.token.time" },
  { token: "{camera}", key: "workbench.rename.token.camera" },
  { token: "{place}", key: "workbench.rename.token.place" },
  { token: "{seq}", key: "workbench.rename.token.seq" },
  { token: "{original}", key: "workbench.rename.token.original" },
];

/** The text with the token put at the selection (replacing it), and the caret after it. */
export function insertToken(text: string, token: string, start: number | null, end: number | null) {
  if (start === null || end === null) return { text: text + token, caret: text.length + token.length };
  const a = Math.max(0, Math.min(start, text.length));
  const b = Math.max(a, Math.min(end, text.length));
  return { text: text.slice(0, a) + token + text.slice(b), caret: a + token.length };
}

export type TemplateEditorProps = {
  value: string;
  onChange: (value: string) => void;
  onSubmit?: () => void;
  layout: "bar" | "stacked";
  size?: "md" | "sm";
};

export function TemplateEditor({ value, onChange, onSubmit, layout, size = "md" }: TemplateEditorProps) {
  const input = useRef<HTMLInputElement>(null);
  const insert = (token: string) => {
    const el = input.current;
    const next = insertToken(value, token, el ? el.selectionStart : null, el ? el.selectionEnd : null);
    onChange(next.text);
    if (el)
      requestAnimationFrame(() => {
        el.focus();
        el.setSelectionRange(next.caret, next.caret);
      });
  };
  return (
    <div className={`wb-template wb-template-${layout} wb-template-${size}`}>
      <input
        ref={input}
        className="wb-input wb-mono"
        spellCheck={false}
        autoComplete="off"
        value={value}
        onChange={(e) => onChange(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === "Enter" && onSubmit) {
            e.preventDefault();
            onSubmit();
          }
        }}
        data-testid="template-input"
      />
      <div className="wb-tokens">
        {TEMPLATE_TOKENS.map((t) => (
          <button
            key={t.token}
            type="button"
            className="wb-chip"
            onMouseDown={(e) => e.preventDefault()}
            onClick={() => insert(t.token)}
            title={t.token}
            data-token={t.token}
          >
            {translate(t.key)}
          </button>
        ))}
      </div>
    </div>
  );
}
