// The photo editor over the viewer: quarter turns and a free crop drawn over the
// unedited photo, then written into the photo file itself (one photo, or the
// same recipe for every selected photo). Writing is final, and the texts say so.
import { Loader2, RotateCcw, RotateCw, Scan, X } from "lucide-react";
import { translate } from "../i18n";
import { useIsFullscreen } from "../shared/useIsFullscreen";
import { usePhotoEditor, type PhotoEditorState } from "./usePhotoEditor";
import "./editor.css";

export type EditorPhoto = { id: number; mtime: number; fileVersion: number; filename: string };

export type PhotoEditorProps = {
  photo: EditorPhoto;
  /** Every photo the recipe may go to; the shown one alone when nothing else is selected. */
  targetIds: number[];
  onClose: () => void;
  onChanged: () => void;
};

const pct = (v: number) => `${v * 100}%`;

function Loading() {
  return (
    <div className="editor-message" role="status">
      <Loader2 size={18} className="animate-spin" />
      {translate("common.loading")}
    </div>
  );
}

/** The photo as the recipe turns it, with the crop frame over it. */
function EditorFrame({ s }: { s: PhotoEditorState }) {
  const { display, crop, cropDrag } = s;
  return (
    <div className="editor-frame" style={{ width: display.width, height: display.height }}>
      <canvas
        ref={s.setCanvas}
        className="editor-canvas"
        data-testid="editor-canvas"
        style={{ width: display.width, height: display.height }}
      />
      <div
        ref={cropDrag.layerRef}
        className="editor-crop-layer"
        data-testid="editor-crop-layer"
        style={{ cursor: s.full ? "crosshair" : "move" }}
        onPointerDown={cropDrag.onPointerDown}
        onPointerMove={cropDrag.onPointerMove}
        onPointerUp={cropDrag.endDrag}
        onPointerCancel={cropDrag.endDrag}
      >
        <div
          className="editor-crop"
          data-testid="editor-crop"
          data-crop={s.recipe.crop ? [crop.x, crop.y, crop.width, crop.height].map((v) => v.toFixed(4)).join(",") : ""}
          style={{ left: pct(crop.x), top: pct(crop.y), width: pct(crop.width), height: pct(crop.height) }}
        >
          <span className="editor-third editor-third-v" style={{ left: "33.333%" }} />
          <span className="editor-third editor-third-v" style={{ left: "66.667%" }} />
          <span className="editor-third editor-third-h" style={{ top: "33.333%" }} />
          <span className="editor-third editor-third-h" style={{ top: "66.667%" }} />
          <span className="editor-handle editor-handle-nw" />
          <span className="editor-handle editor-handle-ne" />
          <span className="editor-handle editor-handle-sw" />
          <span className="editor-handle editor-handle-se" />
        </div>
      </div>
    </div>
  );
}

/** The turn and crop tools, the choice of targets, and the two-step write. */
function EditorFooter({ s, count, onClose }: { s: PhotoEditorState; count: number; onClose: () => void }) {
  const { saving } = s;
  return (
    <div className="editor-footer">
      <p className="editor-hint">{translate("edit.writeBackHint")}</p>
      <div className="editor-actions">
        <button type="button" className="btn btn-secondary btn-sm" onClick={() => s.turn(-90)} disabled={saving}>
          <RotateCcw size={14} />
          {translate("edit.rotateLeft")}
        </button>
        <button type="button" className="btn btn-secondary btn-sm" onClick={() => s.turn(90)} disabled={saving}>
          <RotateCw size={14} />
          {translate("edit.rotateRight")}
        </button>
        <button type="button" className="btn btn-secondary btn-sm" onClick={s.resetCrop} disabled={saving || s.full}>
          <Scan size={14} />
          {translate("edit.resetCrop")}
        </button>
        {count > 1 && (
          <label className="editor-apply-all">
            <input
              type="checkbox"
              checked={s.applyAll}
              disabled={saving}
              onChange={(e) => s.setApplyAll(e.target.checked)}
            />
            {translate("edit.applySelected", { count })}
          </label>
        )}
        <span className="editor-spacer" />
        {s.error && (
          <span className="editor-error" role="alert" data-testid="editor-error">
            {s.error}
          </span>
        )}
        {s.confirming ? (
          <div className="editor-confirm" data-testid="editor-confirm">
            <span>{translate("edit.confirmWriteBack")}</span>
            <button type="button" className="btn btn-primary btn-sm" disabled={saving} onClick={() => void s.save()}>
              {saving && <Loader2 size={14} className="animate-spin" />}
              {translate("edit.confirmYes")}
            </button>
            <button type="button" className="btn btn-ghost btn-sm" disabled={saving} onClick={() => s.setConfirming(false)}>
              {translate("common.cancel")}
            </button>
          </div>
        ) : (
          <>
            <button type="button" className="btn btn-ghost btn-sm" onClick={onClose}>
              {translate("common.cancel")}
            </button>
            <button
              type="button"
              className="btn btn-primary btn-sm"
              disabled={!s.canSave}
              onClick={() => s.setConfirming(true)}
            >
              {translate("edit.save")}
            </button>
          </>
        )}
      </div>
    </div>
  );
}

export function PhotoEditor(props: PhotoEditorProps) {
  const { photo, targetIds, onClose } = props;
  const fullscreen = useIsFullscreen();
  const s = usePhotoEditor(props);
  const { dirty } = s;

  return (
    <div className="photo-editor" data-testid="photo-editor" role="dialog" aria-modal="true" aria-label={translate("edit.title")}>
      <div className="editor-header" data-drag-region="deep" style={{ paddingLeft: fullscreen ? 12 : 78 }}>
        <button
          type="button"
          className="editor-tool"
          title={translate("common.cancel")}
          aria-label={translate("common.cancel")}
          onClick={onClose}
        >
          <X size={16} />
        </button>
        <span className="editor-title">{translate("edit.title")}</span>
        <span className="editor-name">{photo.filename}</span>
        <span className={`editor-state ${dirty ? "editor-state-dirty" : ""}`} data-testid="editor-state">
          {translate(dirty ? "edit.unsaved" : "edit.hint")}
        </span>
      </div>

      <div ref={s.stageRef} className="editor-stage" data-testid="editor-stage">
        {s.loading ? (
          <Loading />
        ) : s.image ? (
          <EditorFrame s={s} />
        ) : s.imageFailed ? (
          <div className="editor-message" data-testid="editor-image-error">
            {translate("edit.imageError")}
          </div>
        ) : (
          <Loading />
        )}
      </div>

      <EditorFooter s={s} count={targetIds.length} onClose={onClose} />
    </div>
  );
}
