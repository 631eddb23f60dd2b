// A one-line field that is at least as wide as its placeholder, so the hint it
// gives is read in full (and as wide as its text when that is longer). An invisible copy of the placeholder in the field's
// own font sets the width (no measuring in script: fonts and languages follow
// by themselves); the box may still shrink when its row runs out of room.
import { forwardRef, type InputHTMLAttributes } from "react";
import "./fitInput.css";

export const FitInput = forwardRef<HTMLInputElement, InputHTMLAttributes<HTMLInputElement>>(function FitInput(props, ref) {
  return (
    <span className="fit-input">
      <input ref={ref} {...props} />
      <span className="fit-input-sizer" aria-hidden="true">
        {props.placeholder}
      </span>
      {/* Text longer than the hint widens the field as far as the row allows. */}
      {typeof props.value === "string" && props.value !== "" && (
        <span className="fit-input-sizer" aria-hidden="true">
          {props.value}
        </span>
      )}
    </span>
  );
});
