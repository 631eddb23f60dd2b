// Key names as the user's keyboard prints them. The dictionaries and the
// shortcut table write the command key as ⌘ and Option as ⌥; away from Apple
// systems those keys are Ctrl and Alt (Ctrl already counts as ⌘ everywhere).

function appleSystem(): boolean {
  if (typeof navigator === "undefined") return false;
  return /Mac|iPhone|iPad/.test(navigator.platform || navigator.userAgent || "");
}

/** Whether the page runs on an Apple system, where ⌘ and ⌥ are the keys' own names. */
export const APPLE_KEYS = appleSystem();

// A symbol directly followed by what it combines with (a letter, a digit, a key
// symbol, a CJK word) takes a "+"; before a space, "/", "-" or the end it stands alone.
const JOINED = /[\p{L}\p{N}⌫⏎⇧⌥⌘←→↑↓]/u;

function spell(text: string, symbol: string, word: string): string {
  let out = "";
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (c !== symbol) {
      out += c;
      continue;
    }
    const next = text[i + 1];
    out += next !== undefined && JOINED.test(next) ? `${word}+` : word;
  }
  return out;
}

/** The text with ⌘ and ⌥ named as this system's keyboard names them. */
export function keyText(text: string, apple: boolean = APPLE_KEYS): string {
  if (apple || (!text.includes("⌘") && !text.includes("⌥"))) return text;
  return spell(spell(text, "⌘", "Ctrl"), "⌥", "Alt");
}
