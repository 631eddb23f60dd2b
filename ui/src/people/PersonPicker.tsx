// Finding a person: to merge a person into, or to give selected faces to (or a
// new person made for them).
import { Loader2, Search } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { personLabel } from "../browse/format";
import { translate } from "../i18n";
import { api } from "../ipc/api";
import type { Person } from "../library/useLibraryData";
import { Modal } from "../ui/Modal";
import { failureText } from "./faces";
import { PersonAvatar } from "./PersonAvatar";

export const PICKER_LIMIT = 100;
export const PICKER_DEBOUNCE_MS = 160;

export type PersonPickerProps =
  | {
      mode: "merge";
      source: { id: number; name: string };
      onPick: (person: Person) => Promise<void>;
      onClose: () => void;
    }
  | {
      mode: "assign";
      faceCount: number;
      onPick: (person: Person) => Promise<void>;
      onCreate: (name: string | null) => Promise<void>;
      onClose: () => void;
    };

/** The list a picker shows: the answer's persons in their order, without the merge source. */
export function pickerRows(persons: Person[], sourceId: number | null): Person[] {
  return sourceId === null ? persons : persons.filter((p) => p.id !== sourceId);
}

export function PersonPicker(props: PersonPickerProps) {
  const { mode, onClose } = props;
  const [search, setSearch] = useState("");
  const [persons, setPersons] = useState<Person[]>([]);
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState<string | null>(null);
  const [picking, setPicking] = useState<number | null>(null);
  const [creating, setCreating] = useState(false);
  const [newName, setNewName] = useState("");
  const asked = useRef(0);
  const busy = picking !== null || creating;
  const busyRef = useRef(false);
  busyRef.current = busy;

  useEffect(() => {
    const text = search.trim();
    const number = ++asked.current;
    const timer = setTimeout(
      () => {
        setLoading(true);
        api.personsPage({ search: text || null, limit: PICKER_LIMIT, cursor: null }).then(
          (page) => {
            if (number !== asked.current) return;
            setPersons(Array.isArray(page?.persons) ? page.persons : []);
            setError(null);
            setLoading(false);
          },
          (e) => {
            if (number !== asked.current) return;
            setError(failureText(e));
            setLoading(false);
          },
        );
      },
      search === "" ? 0 : PICKER_DEBOUNCE_MS,
    );
    return () => clearTimeout(timer);
  }, [search]);

  const rows = pickerRows(persons, mode === "merge" ? props.source.id : null);

  const pick = async (person: Person) => {
    if (busyRef.current) return;
    busyRef.current = true;
    setPicking(person.id);
    setError(null);
    try {
      await props.onPick(person);
    } catch (e) {
      setError(failureText(e));
      setPicking(null);
    }
  };
  const create = async () => {
    if (mode !== "assign" || busyRef.current) return;
    busyRef.current = true;
    setCreating(true);
    setError(null);
    try {
      await props.onCreate(newName.trim() || null);
    } catch (e) {
      setError(failureText(e));
      setCreating(false);
    }
  };

  const close = () => {
    if (!busyRef.current) onClose();
  };

  return (
    <Modal
      width="md"
      title={translate(mode === "merge" ? "people.mergeTitle" : "people.assignTitle")}
      description={
        mode === "merge"
          ? translate("people.mergeDescription", { name: props.source.name })
          : translate("people.assignDescription", { count: props.faceCount })
      }
      onClose={close}
      closeOnEscape={!busy}
      closeOnBackdrop={!busy}
      footer={
        <div className="picker-footer" data-testid="person-picker-footer">
          {error ? (
            <span className="people-error" role="alert">
              {error}
            </span>
          ) : (
            <span className="people-hint">{translate(mode === "merge" ? "people.mergeHint" : "people.assignHint")}</span>
          )}
          <button type="button" className="btn btn-secondary btn-sm" disabled={busy} onClick={close}>
            {translate("common.cancel")}
          </button>
        </div>
      }
    >
      <div className="picker" data-testid="person-picker" data-mode={mode}>
        <label className="picker-search">
          <Search size={14} />
          <input
            type="search"
            value={search}
            placeholder={translate("people.assignSearch")}
            aria-label={translate("people.assignSearch")}
            onChange={(e) => setSearch(e.target.value)}
          />
          {loading && <Loader2 size={14} className="animate-spin" />}
        </label>
        <div className="picker-list" data-testid="picker-list">
          {rows.map((p) => (
            <button
              key={p.id}
              type="button"
              className="picker-row"
              data-testid="picker-row"
              data-person-id={p.id}
              disabled={busy}
              onClick={() => void pick(p)}
            >
              <PersonAvatar person={p} size={24} />
              <span className="picker-name">{personLabel(p)}</span>
              {picking === p.id ? (
                <Loader2 size={14} className="animate-spin" />
              ) : (
                <span className="picker-count">{translate("people.photoCount", { count: p.photoCount ?? 0 })}</span>
              )}
            </button>
          ))}
          {rows.length === 0 && (
            <p className="picker-empty">
              {loading
                ? translate("common.loading")
                : translate(mode === "merge" ? "people.mergeEmpty" : "people.assignEmpty")}
            </p>
          )}
        </div>
        {mode === "assign" && (
          <form
            className="picker-create"
            onSubmit={(e) => {
              e.preventDefault();
              void create();
            }}
          >
            <p className="people-hint">{translate("people.assignCreateHint")}</p>
            <div className="picker-create-row">
              <input
                value={newName}
                disabled={busy}
                placeholder={translate("people.assignCreateName")}
                aria-label={translate("people.assignCreateName")}
                onChange={(e) => setNewName(e.target.value)}
              />
              <button type="submit" className="btn btn-primary btn-sm" disabled={busy}>
                {creating && <Loader2 size={14} className="animate-spin" />}
                {translate("people.assignCreate")}
              </button>
            </div>
          </form>
        )}
      </div>
    </Modal>
  );
}
