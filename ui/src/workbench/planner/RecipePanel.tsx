// The recipe of the by-date mode: structure, destination, operation, undated
// photos and naming.
import { FolderOpen } from "lucide-react";
import { formatBytes } from "../../browse/format";
import { translate } from "../../i18n";
import { dateCoverage, structurePresets } from "../../organize/requests";
import { SegmentedChoice } from "../../ui/controls";
import { lastPathSegment } from "../sources";
import { planItemCount } from "./previewModel";
import { TemplateEditor } from "./TemplateEditor";
import type { Planner } from "./usePlanner";

function Radio({
  name,
  checked,
  disabled,
  onChange,
  children,
  testId,
}: {
  name: string;
  checked: boolean;
  disabled?: boolean;
  onChange: () => void;
  children: React.ReactNode;
  testId?: string;
}) {
  return (
    <label className={`wb-radio${checked ? " wb-radio-on" : ""}${disabled ? " wb-radio-off" : ""}`} data-testid={testId}>
      <input type="radio" name={name} checked={checked} disabled={disabled} onChange={onChange} />
      <span className="wb-radio-body">{children}</span>
    </label>
  );
}

export function plannerCount(planner: Planner): number {
  return (
    (planner.preview ? planItemCount(planner.preview) : undefined) ??
    planner.profile?.total ??
    planner.sources.reduce((n, s) => n + (s.count ?? 0), 0)
  );
}

export function RecipePanel({ planner }: { planner: Planner }) {
  const p = planner;
  const preset = p.preset;
  const multi = p.sources.length > 1;
  const customName = p.customDestination ? lastPathSegment(p.customDestination) : null;
  const destinationText =
    p.destinationMode === "custom"
      ? (customName ?? translate("workbench.recipe.customDestination"))
      : translate("workbench.recipe.inPlace");
  const coverage = dateCoverage(p.profile);
  const info = p.destinationInfo;
  return (
    <aside className="wb-panel wb-recipe" data-testid="recipe-panel">
      <div className="wb-panel-head wb-recipe-head">
        <span className="wb-panel-title">{translate("workbench.rules")}</span>
        {/* The recipe in one sentence, on a second line when it needs one. */}
        <span className="wb-dim wb-small wb-recipe-summary">
          {translate(preset.labelKey)} · {destinationText} ·{" "}
          {translate(p.kind === "copy" ? "workbench.recipe.copy" : "workbench.recipe.move")} ·{" "}
          <b>{translate("common.photos", { count: plannerCount(p) })}</b>
          {multi && <> · {translate("workbench.recipe.multiSource", { count: p.sources.length })}</>}
        </span>
      </div>
      <div className="wb-panel-body wb-recipe-body">
        <section>
          <div className="wb-section-title">
            {translate("workbench.recipe.structure")}
            {p.dated && p.profile && (
              <span className={coverage === 100 ? "wb-good" : "wb-amber"}>
                {" "}
                · {translate("workbench.recipe.dateCoverage", { percent: coverage })}
              </span>
            )}
          </div>
          {structurePresets.map((preset) => (
            <Radio
              key={preset.id}
              name="wb-preset"
              checked={p.presetId === preset.id}
              onChange={() => p.setPresetId(preset.id)}
              testId={`preset-${preset.id}`}
            >
              <span>{translate(preset.labelKey)}</span>
              <span className="wb-dim wb-mono wb-small">{preset.exampleIsKey ? translate(preset.example) : preset.example}</span>
            </Radio>
          ))}
          {p.dated && (p.profile?.undated ?? 0) > 0 && (
            <p className="wb-note wb-amber">{translate("workbench.recipe.undatedCount", { count: p.profile?.undated ?? 0 })}</p>
          )}
        </section>
        <section>
          <div className="wb-section-title">{translate("workbench.recipe.destination")}</div>
          <Radio
            name="wb-destination"
            checked={p.destinationMode === "inPlace"}
            disabled={!p.canKeepInPlace}
            onChange={() => p.setDestinationMode("inPlace")}
            testId="destination-inplace"
          >
            <span>{translate("workbench.recipe.inPlace")}</span>
          </Radio>
          <Radio
            name="wb-destination"
            checked={p.destinationMode === "custom"}
            onChange={() => p.setDestinationMode("custom")}
            testId="destination-custom"
          >
            <span>{translate("workbench.recipe.mergeTo")}</span>
            {customName && <span className="wb-dim wb-small">{customName}</span>}
          </Radio>
          {p.destinationMode === "custom" && (
            <button type="button" className="btn btn-secondary btn-xs wb-path-button" onClick={() => void p.pickDestination()} title={p.customDestination ?? undefined}>
              <FolderOpen size={12} />
              <span className="wb-ellipsis">{p.customDestination ?? translate("workbench.recipe.customDestination")}</span>
            </button>
          )}
          {info &&
            (info.writable ? (
              <p className="wb-note">
                {translate("workbench.recipe.freeSpace", {
                  size: info.freeBytes === null || info.freeBytes === undefined ? "—" : formatBytes(info.freeBytes),
                })}
              </p>
            ) : (
              <p className="wb-note wb-danger">{translate("workbench.recipe.notWritable")}</p>
            ))}
          {!p.canKeepInPlace && p.destinationMode === "inPlace" && (
            <p className="wb-note wb-amber">{translate("workbench.recipe.needDestinations")}</p>
          )}
          {multi && <p className="wb-note">{translate("workbench.recipe.parentHint")}</p>}
        </section>
        <section>
          <div className="wb-section-title">{translate("workbench.recipe.operation")}</div>
          <SegmentedChoice
            name="wb-operation"
            label={translate("workbench.recipe.operation")}
            value={p.kind === "copy" ? "copy" : "move"}
            options={[
              { value: "move", label: translate("workbench.recipe.move") },
              { value: "copy", label: translate("workbench.recipe.copy") },
            ]}
            onChange={(v) => p.setKind(v)}
          />
          <p className="wb-note">
            {translate(p.kind === "copy" ? "workbench.status.keepSourceHint" : "workbench.status.moveKeepsNothing")}
          </p>
        </section>
        {p.dated && (
          <section>
            <div className="wb-section-title">{translate("workbench.recipe.unknownDate")}</div>
            <Radio name="wb-unknown" checked={p.unknownDate === "folder"} onChange={() => p.setUnknownDate("folder")}>
              <span>{translate("workbench.recipe.unknownFolder")}</span>
            </Radio>
            <Radio name="wb-unknown" checked={p.unknownDate === "stay"} onChange={() => p.setUnknownDate("stay")}>
              <span>{translate("workbench.recipe.unknownStay")}</span>
            </Radio>
          </section>
        )}
        <section>
          <div className="wb-section-title">{translate("workbench.recipe.naming")}</div>
          <SegmentedChoice
            name="wb-naming"
            label={translate("workbench.recipe.naming")}
            value={p.renameByName ? "template" : "keep"}
            options={[
              { value: "keep", label: translate("workbench.recipe.keepName") },
              { value: "template", label: translate("workbench.recipe.useTemplate") },
            ]}
            onChange={(v) => p.setRenameByName(v === "template")}
          />
          {p.renameByName ? (
            <>
              <TemplateEditor value={p.template} onChange={p.setTemplate} layout="stacked" size="sm" />
              <p className="wb-note">{translate("workbench.recipe.seqNote")}</p>
            </>
          ) : (
            <p className="wb-note">{translate("workbench.preview.immutable")}</p>
          )}
        </section>
      </div>
    </aside>
  );
}
