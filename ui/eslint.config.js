// Lints the page's sources. Kept to the syntax-only rule sets (no type-aware
// rules), so a run stays a few seconds on a small CI machine.
import js from "@eslint/js";
import reactHooks from "eslint-plugin-react-hooks";
import tseslint from "typescript-eslint";

export default tseslint.config(
  { ignores: ["dist/**", "node_modules/**"] },
  {
    files: ["src/**/*.{ts,tsx}", "vite.config.ts"],
    extends: [js.configs.recommended, ...tseslint.configs.recommended],
    plugins: { "react-hooks": reactHooks },
    linterOptions: { reportUnusedDisableDirectives: "error" },
    rules: {
      "react-hooks/rules-of-hooks": "error",
      "react-hooks/exhaustive-deps": "error",
      // A function one can read at once; a longer screen splits into a state
      // hook and the parts it draws.
      "max-lines-per-function": ["error", { max: 200, skipBlankLines: false, skipComments: false }],
    },
  },
);
