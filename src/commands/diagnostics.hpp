#pragma once
// Command bodies of diagnostics reports: preview, save, send and the history of
// sent reports.

#include "commands/args.hpp"

namespace tavrin::commands::diagnostics_cmd {

Reply diagnostics_preview(AppHandle& app, const CommandArgs& args);
Reply diagnostics_save(AppHandle& app, const CommandArgs& args);
Reply diagnostics_send(AppHandle& app, const CommandArgs& args);
Reply diagnostics_history(AppHandle& app, const CommandArgs& args);

}  // namespace tavrin::commands::diagnostics_cmd
