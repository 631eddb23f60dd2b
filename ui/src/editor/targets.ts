// Which photos an edit goes to from the viewer.

/** The selected photos when the shown one is part of a selection of more than
 * one (videos left out; an id the list does not hold counts as a photo), else
 * the shown photo alone. */
export function editorTargets(
  shownId: number,
  selectedIds: readonly number[],
  list: readonly { id: number; kind?: string }[],
): number[] {
  if (selectedIds.length <= 1 || !selectedIds.includes(shownId)) return [shownId];
  const kinds = new Map(list.map((r) => [r.id, r.kind]));
  return selectedIds.filter((id) => kinds.get(id) !== "video");
}
