// Small form controls shared by the settings pages, the toolbar and the views.
import { Check, ChevronDown } from "lucide-react";
import { useEffect, useLayoutEffect, useRef, useState, type ReactNode } from "react";
import { createPortal } from "react-dom";

export function ToggleSwitch({
  checked,
  onChange,
  disabled,
  label,
}: {
  checked: boolean;
  onChange: (next: boolean) => void;
  disabled?: boolean;
  label: string;
}) {
  return (
    <button
      type="button"
      role="switch"
      aria-checked={checked}
      aria-label={label}
      disabled={disabled}
      className={`toggle ${checked ? "toggle-on" : ""}`}
      onClick={() => onChange(!checked)}
    >
      <span className="toggle-knob" />
    </button>
  );
}

export type Choice<T extends string> = { value: T; label: string };

export function SegmentedChoice<T extends string>({
  name,
  label,
  value,
  options,
  disabled,
  onChange,
}: {
  name: string;
  label: string;
  value: T;
  options: Choice<T>[];
  disabled?: boolean;
  onChange: (value: T) => void;
}) {
  return (
    <div role="radiogroup" aria-label={label} className="segmented">
      {options.map((o) => (
        <label key={o.value} className={`segment ${o.value === value ? "segment-on" : ""}`}>
          <input
            type="radio"
            name={name}
            value={o.value}
            checked={o.value === value}
            disabled={disabled}
            onChange={() => onChange(o.value)}
          />
          {o.label}
        </label>
      ))}
    </div>
  );
}

const OPTION_HEIGHT = 32;
const MAX_LIST_HEIGHT = 264;

export function SelectMenu<T extends string>({
  value,
  options,
  onChange,
  label,
  disabled,
  variant = "field",
  icon,
}: {
  value: T;
  options: Choice<T>[];
  onChange: (value: T) => void;
  label: string;
  disabled?: boolean;
  variant?: "field" | "pill";
  icon?: ReactNode;
}) {
  const [open, setOpen] = useState(false);
  const [active, setActive] = useState(0);
  const [place, setPlace] = useState<{ left: number; top: number; width: number; height: number } | null>(null);
  const buttonRef = useRef<HTMLButtonElement>(null);
  const listRef = useRef<HTMLDivElement>(null);
  const selectedIndex = options.findIndex((o) => o.value === value);

  const openMenu = () => {
    if (disabled) return;
    setActive(selectedIndex >= 0 ? selectedIndex : 0);
    setOpen(true);
  };
  const close = (refocus: boolean) => {
    setOpen(false);
    if (refocus) buttonRef.current?.focus();
  };
  const choose = (index: number) => {
    const option = options[index];
    if (option && option.value !== value) onChange(option.value);
    close(true);
  };

  useLayoutEffect(() => {
    if (!open || !buttonRef.current) return;
    const r = buttonRef.current.getBoundingClientRect();
    const width = Math.min(Math.max(r.width, 160), window.innerWidth - 16);
    const height = Math.min(MAX_LIST_HEIGHT, OPTION_HEIGHT * options.length + 8);
    const below = window.innerHeight - r.bottom - 8;
    const above = r.top - 8;
    const top = below < height && above > below ? r.top - 4 - height : r.bottom + 4;
    const left = Math.min(Math.max(8, r.right - width), window.innerWidth - 8 - width);
    setPlace({ left, top, width, height });
  }, [open, options.length]);

  useEffect(() => {
    if (!open) return;
    const onPointer = (e: PointerEvent) => {
      const t = e.target as Node;
      if (!buttonRef.current?.contains(t) && !listRef.current?.contains(t)) close(false);
    };
    const onScroll = (e: Event) => {
      if (!listRef.current?.contains(e.target as Node)) close(false);
    };
    const onResize = () => close(false);
    window.addEventListener("pointerdown", onPointer, true);
    window.addEventListener("scroll", onScroll, true);
    window.addEventListener("resize", onResize);
    return () => {
      window.removeEventListener("pointerdown", onPointer, true);
      window.removeEventListener("scroll", onScroll, true);
      window.removeEventListener("resize", onResize);
    };
  }, [open]);

  useEffect(() => {
    if (open) listRef.current?.querySelector(`[data-index="${active}"]`)?.scrollIntoView?.({ block: "nearest" });
  }, [open, active]);

  const onKeyDown = (e: React.KeyboardEvent) => {
    const n = options.length;
    if (!open) {
      if (["ArrowDown", "ArrowUp", "Enter", " "].includes(e.key)) {
        e.preventDefault();
        openMenu();
      }
      return;
    }
    const keys: Record<string, () => void> = {
      ArrowDown: () => setActive((a) => (a + 1) % n),
      ArrowUp: () => setActive((a) => (a - 1 + n) % n),
      Home: () => setActive(0),
      End: () => setActive(n - 1),
      Enter: () => choose(active),
      " ": () => choose(active),
      Escape: () => close(true),
      Tab: () => close(false),
    };
    const run = keys[e.key];
    if (!run) return;
    if (e.key !== "Tab") e.preventDefault();
    e.stopPropagation();
    e.nativeEvent.stopImmediatePropagation();
    run();
  };

  return (
    <>
      <button
        ref={buttonRef}
        type="button"
        className={`select-menu select-${variant}`}
        aria-label={label}
        aria-haspopup="listbox"
        aria-expanded={open}
        disabled={disabled}
        onClick={() => (open ? close(false) : openMenu())}
        onKeyDown={onKeyDown}
      >
        {icon}
        <span className="select-value" title={options[selectedIndex]?.label || undefined}>
          {options[selectedIndex]?.label ?? ""}
        </span>
        <ChevronDown size={14} />
      </button>
      {open &&
        place &&
        createPortal(
          <div
            ref={listRef}
            role="listbox"
            aria-label={label}
            className="select-list"
            style={{ left: place.left, top: place.top, width: place.width, maxHeight: place.height }}
          >
            {options.map((o, i) => (
              <div
                key={o.value}
                role="option"
                data-index={i}
                aria-selected={o.value === value}
                className={`select-option ${i === active ? "select-option-active" : ""}`}
                onPointerEnter={() => setActive(i)}
                onPointerDown={(e) => e.preventDefault()}
                onClick={() => choose(i)}
              >
                <span style={{ fontWeight: o.value === value ? 500 : 400 }}>{o.label}</span>
                {o.value === value && <Check size={14} />}
              </div>
            ))}
          </div>,
          document.body,
        )}
    </>
  );
}
