// Reads the back end's command table (src/commands/table.cpp) as text: every
// command's name and its arguments' keys and kinds, in table order. The wire's
// argument types are generated from it (see args.test.ts), and the tests hold
// the wire to it, so a command added to the table cannot go without a type.

export type ArgKindName =
  | "Integer"
  | "Int32"
  | "UInt32"
  | "Number"
  | "Boolean"
  | "Text"
  | "Integers"
  | "Texts"
  | "Numbers4"
  | "Enum"
  | "Struct"
  | "List"
  | "Map"
  | "Channel";

export type TableArg = {
  key: string;
  kind: ArgKindName;
  optional: boolean;
  /** Struct and List: the record's type name. */
  type?: string;
  /** Enum: the accepted names. */
  choices?: string[];
};

export type TableCommand = { name: string; runs: "Inline" | "Task" | "Quick"; args: TableArg[] };

const ARG = /\b(req|opt)(_enum)?\(\s*"(\w+)"\s*,\s*(?:K::(\w+)(?:\s*,\s*"(\w+)")?|(k\w+))\s*\)/g;

export function readCommandTable(source: string): TableCommand[] {
  const choices = new Map<string, string[]>();
  for (const m of source.matchAll(/constexpr std::string_view (k\w+)\[\]\s*=\s*\{([^}]*)\}/g))
    choices.set(m[1], [...m[2].matchAll(/"([^"]*)"/g)].map((c) => c[1]));
  const start = source.indexOf("std::vector<CommandSpec> t = {");
  const end = source.indexOf("\n    };", start);
  if (start < 0 || end < 0) throw new Error("no command table found");
  const body = source.slice(start, end);
  const commands: TableCommand[] = [];
  for (const m of body.matchAll(/\{"(\w+)",\s*(Inline|Task|Quick),\s*\{([^{}]*)\}/g)) {
    const args: TableArg[] = [];
    for (const a of m[3].matchAll(ARG)) {
      const [, presence, isEnum, key, kind, type, list] = a;
      const optional = presence === "opt";
      if (isEnum) {
        const names = choices.get(list);
        if (!names) throw new Error(`${m[1]}: unknown choices ${list}`);
        args.push({ key, kind: "Enum", optional, choices: names });
      } else args.push({ key, kind: kind as ArgKindName, optional, ...(type ? { type } : {}) });
    }
    commands.push({ name: m[1], runs: m[2] as TableCommand["runs"], args });
  }
  return commands;
}

function argType(arg: TableArg): string {
  switch (arg.kind) {
    case "Integer":
    case "Int32":
    case "UInt32":
    case "Number":
      return "number";
    case "Boolean":
      return "boolean";
    case "Text":
      return "string";
    case "Integers":
      return "number[]";
    case "Texts":
      return "string[]";
    case "Numbers4":
      return "[number, number, number, number]";
    case "Enum":
      return (arg.choices ?? []).map((c) => JSON.stringify(c)).join(" | ");
    case "Struct":
      return `Records[${JSON.stringify(arg.type)}]`;
    case "List":
      return `Records[${JSON.stringify(arg.type)}][]`;
    case "Map":
      return "Record<string, unknown>";
    case "Channel":
      return "ChannelArg";
  }
}

/** The text of args.gen.ts for `commands`. */
export function renderArgs(commands: TableCommand[]): string {
  const lines = [
    "// Generated from src/commands/table.cpp by `npm run wire:args`; do not edit.",
    "// Each command's arguments as the back end reads them (an optional one may",
    "// also be null).",
    "",
    'import type { ChannelArg, Records } from "./records";',
    "",
    "export const commandNames = [",
    ...commands.map((c) => `  ${JSON.stringify(c.name)},`),
    "] as const;",
    "",
    "export type CommandName = (typeof commandNames)[number];",
    "",
    "export type CommandArgs = {",
  ];
  for (const c of commands) {
    if (c.args.length === 0) {
      lines.push(`  ${c.name}: Record<string, never>;`);
      continue;
    }
    lines.push(`  ${c.name}: {`);
    for (const a of c.args)
      lines.push(a.optional ? `    ${a.key}?: ${argType(a)} | null;` : `    ${a.key}: ${argType(a)};`);
    lines.push("  };");
  }
  lines.push("};", "");
  return lines.join("\n");
}
