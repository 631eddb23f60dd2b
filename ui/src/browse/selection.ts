// Selection rules of the browse views.

export type Selection = { ids: number[]; activeId: number | null; anchorId: number | null };
export type ClickModifiers = { shift?: boolean; meta?: boolean };

export const EMPTY_SELECTION: Selection = { ids: [], activeId: null, anchorId: null };

/** A click on `id`: Shift extends from the anchor over the rows between,
 * ⌘ toggles, a plain click selects the one photo. */
export function updateSelection(
  selection: Selection,
  rows: { id: number }[],
  id: number,
  modifiers: ClickModifiers = {},
): Selection {
  if (modifiers.shift && selection.anchorId !== null) {
    const from = rows.findIndex((r) => r.id === selection.anchorId);
    const to = rows.findIndex((r) => r.id === id);
    const ids =
      from < 0 || to < 0
        ? [id]
        : rows.slice(Math.min(from, to), Math.max(from, to) + 1).map((r) => r.id);
    return { ids, activeId: id, anchorId: selection.anchorId };
  }
  if (modifiers.meta) {
    const ids = selection.ids.includes(id) ? selection.ids.filter((x) => x !== id) : [...selection.ids, id];
    return { ids, activeId: id, anchorId: id };
  }
  if (
    selection.ids.length === 1 &&
    selection.ids[0] === id &&
    selection.activeId === id &&
    selection.anchorId === id
  )
    return selection;
  return { ids: [id], activeId: id, anchorId: id };
}

export function selectMany(selection: Selection, ids: number[]): Selection {
  const distinct = [...new Set(ids)];
  if (distinct.length === selection.ids.length && distinct.every((x, i) => x === selection.ids[i]))
    return selection;
  const keep = (x: number | null) => (x !== null && distinct.includes(x) ? x : (distinct[0] ?? null));
  return { ids: distinct, activeId: keep(selection.activeId), anchorId: keep(selection.anchorId) };
}

/** Null when no usable id is given. */
export function selectIds(ids: number[], activeId?: number | null): Selection | null {
  const distinct = [...new Set(ids.filter((x) => typeof x === "number" && Number.isFinite(x) && x > 0))];
  if (distinct.length === 0) return null;
  const active = activeId !== undefined && activeId !== null && distinct.includes(activeId) ? activeId : distinct[0];
  return { ids: distinct, activeId: active, anchorId: active };
}
