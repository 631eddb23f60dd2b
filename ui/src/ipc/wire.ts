// The one description of what page and back end say to each other: every
// command's arguments (generated from the command table) and its answer (a
// schema that the contract test checks live answers against, and from which
// the answer's type is derived). Page folders take their record types from here.

import type { Infer } from "./schema";
import type { CommandName } from "./wire/args.gen";
import type { results } from "./wire/results";

export { commandNames, type CommandArgs, type CommandName } from "./wire/args.gen";
export type * from "./wire/records";
export type * from "./wire/answers";

/** What `command` answers. */
export type Result<K extends CommandName> = Infer<(typeof results)[K]>;
