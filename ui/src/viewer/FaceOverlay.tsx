// Face boxes over a displayed image. The boxes ride on the image's own
// transform, so they follow zoom and pan without being measured again.
import { useCallback, useRef, useState } from "react";
import { translate } from "../i18n";
import { placeFace, type Box } from "./faceBoxes";
import "./faceOverlay.css";
import type { AssetFaceAnswer } from "../ipc/wire";

export type AssetFace = AssetFaceAnswer;

const ZERO: Box = { left: 0, top: 0, width: 0, height: 0 };

/** The offset box of an element within its positioned parent, kept current. */
export function useElementBox<T extends HTMLElement = HTMLElement>() {
  const [box, setBox] = useState<Box>(ZERO);
  const observer = useRef<ResizeObserver | null>(null);
  const measure = useCallback((el: T) => {
    const next = { left: el.offsetLeft, top: el.offsetTop, width: el.offsetWidth, height: el.offsetHeight };
    setBox((b) =>
      b.left === next.left && b.top === next.top && b.width === next.width && b.height === next.height ? b : next,
    );
  }, []);
  const ref = useCallback(
    (el: T | null) => {
      observer.current?.disconnect();
      observer.current = null;
      if (!el) {
        setBox(ZERO);
        return;
      }
      measure(el);
      if (typeof ResizeObserver !== "undefined") {
        observer.current = new ResizeObserver(() => measure(el));
        observer.current.observe(el);
      }
    },
    [measure],
  );
  return { ref, box };
}

function faceLabel(face: AssetFace): string {
  if (face.personId === null || face.personId === undefined) return translate("people.unassigned");
  return face.personName || translate("people.unnamed", { id: face.personId });
}

export type FaceOverlayProps = {
  faces: AssetFace[];
  box: Box;
  transform?: string;
  transition?: string;
  onOpenPerson?: (personId: number, name: string) => void;
  onOpenUnassigned?: () => void;
  labels?: boolean;
  emphasisId?: number | null;
};

export function FaceOverlay({
  faces,
  box,
  transform,
  transition,
  onOpenPerson,
  onOpenUnassigned,
  labels = true,
  emphasisId = null,
}: FaceOverlayProps) {
  if (!(box.width > 0) || !(box.height > 0)) return null;
  return (
    <div
      className="face-overlay"
      data-testid="face-overlay"
      style={{
        left: box.left,
        top: box.top,
        width: box.width,
        height: box.height,
        transform,
        transition,
        transformOrigin: "center center",
      }}
    >
      {faces.map((face) => {
        const emphasised = face.id === emphasisId;
        const assigned = face.personId !== null && face.personId !== undefined;
        const p = placeFace(face.rect, box.width, box.height, emphasised);
        const colour = emphasised ? "#fff" : assigned ? "rgb(255 255 255 / 0.95)" : "rgb(255 255 255 / 0.55)";
        const label = faceLabel(face);
        const tip = assigned ? `${label} · ${translate("inspector.openPerson")}` : label;
        const c = p.corner;
        const corners: React.CSSProperties[] = [
          { left: 0, top: 0, borderLeftWidth: 2, borderTopWidth: 2 },
          { right: 0, top: 0, borderRightWidth: 2, borderTopWidth: 2 },
          { left: 0, bottom: 0, borderLeftWidth: 2, borderBottomWidth: 2 },
          { right: 0, bottom: 0, borderRightWidth: 2, borderBottomWidth: 2 },
        ];
        return (
          <div key={face.id} data-face-id={face.id}>
            <div
              className="face-box"
              data-testid="face-box"
              style={{ left: p.box.left, top: p.box.top, width: p.box.width, height: p.box.height }}
            >
              {corners.map((s, i) => (
                <span key={i} className="face-corner" style={{ ...s, width: c, height: c, borderColor: colour }} />
              ))}
            </div>
            {labels && (
              <button
                type="button"
                className={`face-label ${assigned || emphasised ? "face-label-strong" : ""}`}
                data-testid="face-label"
                style={{ left: p.label.left, top: p.label.top, maxWidth: p.label.width, height: p.label.height }}
                title={tip}
                aria-label={tip}
                onClick={(e) => {
                  e.stopPropagation();
                  if (assigned) onOpenPerson?.(face.personId as number, label);
                  else onOpenUnassigned?.();
                }}
              >
                {label}
              </button>
            )}
          </div>
        );
      })}
    </div>
  );
}
