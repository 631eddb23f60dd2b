// One person in the sidebar's people list, renamed in place.
import { Pencil } from "lucide-react";
import { useRef, useState } from "react";
import { personLabel } from "../browse/format";
import { numberFormat, translate } from "../i18n";
import type { Person } from "../library/useLibraryData";
import { PersonAvatar } from "./PersonAvatar";

export const PERSON_NAME_MAX = 80;

/** What a commit of `text` asks for: nothing when the trimmed text is empty or
 * the current name, else the new name. */
export function renameTarget(text: string, current: string | null | undefined): string | null {
  const name = text.trim();
  if (!name || name === (current ?? "")) return null;
  return name;
}

export function PersonRow({
  person,
  active,
  onOpen,
  onRename,
}: {
  person: Person;
  active: boolean;
  onOpen: () => void;
  onRename: (name: string) => Promise<void>;
}) {
  const [editing, setEditing] = useState(false);
  const [text, setText] = useState("");
  const [saving, setSaving] = useState(false);
  // One commit per edit: the blur that follows Enter, or a second Enter while
  // saving, finds the edit already taken.
  const edit = useRef<{ open: boolean; busy: boolean }>({ open: false, busy: false });
  const inputRef = useRef<HTMLInputElement>(null);
  const label = personLabel(person);

  const startEdit = () => {
    edit.current = { open: true, busy: false };
    setText(person.name ?? "");
    setEditing(true);
  };
  const finish = () => {
    edit.current = { open: false, busy: false };
    setEditing(false);
  };
  const commit = async () => {
    const e = edit.current;
    if (!e.open || e.busy) return;
    const name = renameTarget(inputRef.current?.value ?? text, person.name);
    if (name === null) {
      finish();
      return;
    }
    e.busy = true;
    setSaving(true);
    try {
      await onRename(name);
      finish();
    } catch {
      // The shell has shown why; the field stays for another try.
      e.busy = false;
      requestAnimationFrame(() => inputRef.current?.focus());
    } finally {
      setSaving(false);
    }
  };

  if (editing)
    return (
      <div className="side-row person-edit" data-testid="person-edit">
        <PersonAvatar person={person} size={20} />
        <input
          ref={(el) => {
            if (el && inputRef.current !== el) {
              inputRef.current = el;
              el.focus();
              el.select();
            }
          }}
          value={text}
          maxLength={PERSON_NAME_MAX}
          disabled={saving}
          aria-label={translate("people.rename")}
          placeholder={translate("people.renamePlaceholder")}
          onChange={(e) => setText(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === "Enter") {
              e.preventDefault();
              void commit();
            } else if (e.key === "Escape") {
              e.preventDefault();
              e.stopPropagation();
              if (!edit.current.busy) finish();
            }
          }}
          onBlur={() => void commit()}
        />
      </div>
    );
  const photos = person.photoCount ?? 0;
  return (
    <div className={`side-row person-row ${active ? "is-current" : ""}`} data-testid="person-row">
      <button
        type="button"
        className="person-open"
        onClick={onOpen}
        onContextMenu={(e) => {
          e.preventDefault();
          startEdit();
        }}
      >
        <PersonAvatar person={person} size={20} />
        <span className="side-label" style={active ? { fontWeight: 500 } : undefined}>
          {label}
        </span>
        {photos > 0 && <span className="side-count tabular-nums">{numberFormat().format(photos)}</span>}
      </button>
      <button
        type="button"
        className="icon-button person-rename"
        aria-label={translate("people.rename")}
        title={translate("people.rename")}
        onClick={startEdit}
      >
        <Pencil size={12} />
      </button>
    </div>
  );
}
