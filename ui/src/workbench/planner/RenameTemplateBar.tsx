// The template bar of the rename mode, above the preview.
import { CircleHelp, RotateCcw } from "lucide-react";
import { useState } from "react";
import { translate } from "../../i18n";
import { defaultRenameTemplate, templateUsesDate } from "../../organize/requests";
import { SegmentedChoice } from "../../ui/controls";
import type { Planner } from "./usePlanner";
import { TemplateEditor } from "./TemplateEditor";

export function RenameTemplateBar({ planner }: { planner: Planner }) {
  const [help, setHelp] = useState(false);
  const undated = planner.profile?.undated ?? 0;
  const missingDate = !help && templateUsesDate(planner.template) && undated > 0;
  return (
    <div className="wb-rename-bar" data-testid="rename-bar">
      <div className="wb-row">
        <span className="wb-label">{translate("workbench.rename.template")}</span>
        <TemplateEditor value={planner.template} onChange={planner.setTemplate} onSubmit={planner.requestConfirm} layout="bar" />
        {planner.template !== defaultRenameTemplate && (
          <button type="button" className="btn btn-ghost btn-xs" onClick={() => planner.setTemplate(defaultRenameTemplate)}>
            <RotateCcw size={12} />
            {translate("workbench.rename.reset")}
          </button>
        )}
        <button type="button" className="btn btn-ghost btn-xs" aria-expanded={help} onClick={() => setHelp((h) => !h)}>
          <CircleHelp size={12} />
          {translate("workbench.rename.help")}
        </button>
      </div>
      {help && (
        <ul className="wb-help">
          <li>{translate("workbench.rename.insertHint")}</li>
          <li>{translate("workbench.rename.stayHint")}</li>
          <li>{translate("workbench.rename.seqNote")}</li>
          <li>{translate("workbench.preview.immutable")}</li>
        </ul>
      )}
      {missingDate && (
        <div className="wb-row wb-warn-line" data-testid="missing-date">
          <span>{translate("workbench.rename.missingDateCount", { count: undated })}</span>
          <SegmentedChoice
            name="wb-skip-undated"
            label={translate("workbench.rename.missingDateCount", { count: undated })}
            value={planner.skipUndated ? "skip" : "keep"}
            options={[
              { value: "keep", label: translate("workbench.rename.keepUndated") },
              { value: "skip", label: translate("workbench.rename.skipUndated", { count: undated }) },
            ]}
            onChange={(v) => planner.setSkipUndated(v === "skip")}
          />
        </div>
      )}
    </div>
  );
}
