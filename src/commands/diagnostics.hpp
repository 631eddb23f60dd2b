#pragma once
// Command bodies of diagnostics reports: preview, save, send and the history of
// sent reports.

#include "commands/args.hpp"

namespace tavrin::commands::diagnostics_cmd {

Reply diagnostics_preview(const Context& cx, const CommandArgs& args);
Reply diagnostics_save(const Context& cx, const CommandArgs& args);
Reply diagnostics_send(const Context& cx, const CommandArgs& args);
Reply diagnostics_history(const Context& cx, const CommandArgs& args);

}  // namespace tavrin::commands::diagnostics_cmd
