// The shell's side of the people dialogs: the toasts with their undo after
// faces were assigned, removed or split off, the merge of one person into
// another, and the two dialogs a person location opens.
import { useCallback, useRef, useState, type ReactNode } from "react";
import { personLabel } from "../browse/format";
import type { Location } from "../browse/location";
import { translate } from "../i18n";
import { api } from "../ipc/api";
import type { Person } from "../library/useLibraryData";
import type { NotifyOptions } from "../ui/toasts";
import { failureText } from "./faces";
import { PersonFacesDialog, type FacesUndo } from "./PersonFacesDialog";
import { PersonHeader } from "./PersonHeader";
import { PersonPicker } from "./PersonPicker";
import type { AssignedReport } from "./UnassignedFacesWall";

type PersonRef = { id: number; name: string };

export type PeopleActionDeps = {
  notify: (message: string, options?: NotifyOptions) => void;
  /** The sidebar's persons and face counts. */
  reloadPeople: () => void;
  /** The browse page of the current location. */
  reloadPage: () => void;
  bumpRefresh: () => void;
  navigateTo: (target: Location) => void;
  openFacePhotos: (assetIds: number[], focusId: number, faceId: number | null) => void;
};

const nameOf = (id: number, name: string | null | undefined) => personLabel({ id, name });

export function usePeopleActions(deps: PeopleActionDeps) {
  const depsRef = useRef(deps);
  depsRef.current = deps;
  const [facesOf, setFacesOf] = useState<PersonRef | null>(null);
  const [mergeOf, setMergeOf] = useState<PersonRef | null>(null);

  const reload = useCallback((page: boolean) => {
    const d = depsRef.current;
    if (page) d.reloadPage();
    d.reloadPeople();
    d.bumpRefresh();
  }, []);
  const toastUndo = useCallback((message: string, run: () => Promise<void>) => {
    depsRef.current.notify(message, {
      actionLabel: translate("toast.undo"),
      onAction: () =>
        void run().catch((e) => depsRef.current.notify(failureText(e), { tone: "error" })),
    });
  }, []);

  const onAssigned = useCallback(
    ({ count, person, created, undo }: AssignedReport) => {
      reload(false);
      if (count === 0) return;
      const name = nameOf(person.id, person.name);
      toastUndo(translate(created ? "people.assignedNew" : "people.assigned", { count, name }), async () => {
        const r = await undo();
        reload(false);
        const { notify } = depsRef.current;
        if (created && r.personDeleted) notify(translate("people.undoneDelete", { name, count: r.faces.length }));
        else if (r.faces.length > 0) notify(translate("people.undone", { count: r.faces.length }));
        else notify(translate("people.undoneGone"));
      });
    },
    [reload, toastUndo],
  );

  const onRemoved = useCallback(
    (person: PersonRef, count: number, undo: FacesUndo) => {
      reload(true);
      toastUndo(translate("people.facesRemoved", { name: person.name, count }), async () => {
        const r = await undo();
        reload(true);
        const { notify } = depsRef.current;
        if (r.personDeleted) notify(translate("people.facesUndoneMissing"));
        else if (r.restored > 0) notify(translate("people.facesUndone", { count: r.restored, name: person.name }));
        else notify(translate("people.facesUndoneGone"));
      });
    },
    [reload, toastUndo],
  );

  const onSplit = useCallback(
    (person: PersonRef, moved: number, newId: number, given: string | null, undo: FacesUndo) => {
      reload(true);
      const target = given || translate("people.unnamed", { id: newId });
      toastUndo(translate("people.facesSplitDone", { name: person.name, count: moved, target }), async () => {
        const r = await undo();
        reload(true);
        const { notify } = depsRef.current;
        if (r.personDeleted) notify(translate("people.facesSplitUndoneMissing"));
        else if (r.restored > 0) notify(translate("people.facesSplitUndone", { count: r.restored, name: person.name }));
        else notify(translate("people.facesSplitUndoneGone"));
      });
    },
    [reload, toastUndo],
  );

  const merge = useCallback(
    async (source: PersonRef, target: Person) => {
      const r = await api.personMerge(target.id, [source.id]);
      if (!r || !(r.merged! > 0)) throw new Error(translate("people.mergeNothing"));
      const targetName = nameOf(target.id, target.name);
      setMergeOf(null);
      const { navigateTo } = depsRef.current;
      navigateTo({ kind: "person", personId: target.id, name: target.name ?? "" });
      reload(false);
      const journalId = r.journalId ?? null;
      const message = translate("people.merged", { source: source.name, target: targetName });
      if (journalId === null) {
        depsRef.current.notify(message);
        return;
      }
      toastUndo(message, async () => {
        const u = await api.personUndo(journalId);
        reload(false);
        const d = depsRef.current;
        if (u?.personDeleted) {
          d.notify(translate("people.mergeUndoneGone"));
          return;
        }
        const back = u?.personIds?.[0] ?? source.id;
        d.navigateTo({ kind: "person", personId: back, name: source.name });
        const count = u?.restoredIds?.length ?? 0;
        d.notify(count > 0 ? translate("people.mergeUndone", { name: source.name, count }) : translate("people.mergeUndoneEmpty"));
      });
    },
    [reload, toastUndo],
  );

  /** The bar over a person location's photos. */
  const header = (location: Location, persons: Person[], total: number | null): ReactNode => {
    if (location.kind !== "person") return null;
    const person = persons.find((p) => p.id === location.personId) ?? null;
    const name = nameOf(location.personId, person ? person.name : location.name);
    const ref = { id: location.personId, name };
    return (
      <PersonHeader
        person={person}
        name={name}
        photoCount={total}
        onMerge={() => setMergeOf(ref)}
        onManageFaces={() => setFacesOf(ref)}
      />
    );
  };

  const overlays = (): ReactNode => (
    <>
      {facesOf && (
        <PersonFacesDialog
          personId={facesOf.id}
          name={facesOf.name}
          onClose={() => setFacesOf(null)}
          onRemoved={(count, undo) => onRemoved(facesOf, count, undo)}
          onSplit={(moved, id, given, undo) => onSplit(facesOf, moved, id, given, undo)}
          onOpenPhotos={(ids, focus, face) => {
            setFacesOf(null);
            depsRef.current.openFacePhotos(ids, focus, face);
          }}
        />
      )}
      {mergeOf && (
        <PersonPicker mode="merge" source={mergeOf} onPick={(p) => merge(mergeOf, p)} onClose={() => setMergeOf(null)} />
      )}
    </>
  );

  return {
    onAssigned,
    header,
    overlays,
    overlayOpen: facesOf !== null || mergeOf !== null,
  };
}
