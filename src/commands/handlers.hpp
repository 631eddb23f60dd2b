#pragma once
// The dispatcher's entries of the commands whose bodies are plain functions: each
// picks its arguments from the call record and hands them to the body.

#include <any>
#include <expected>
#include <string>

#include "commands/args.hpp"

namespace tavrin::commands::entry {

Reply library_stats(AppHandle& app, const CommandArgs& args);
Reply assets_query(AppHandle& app, const CommandArgs& args);
Reply settings_get(AppHandle& app, const CommandArgs& args);
Reply settings_patch(AppHandle& app, const CommandArgs& args);
Reply settings_reset(AppHandle& app, const CommandArgs& args);
Reply settings_reset_all(AppHandle& app, const CommandArgs& args);
Reply settings_update(AppHandle& app, const CommandArgs& args);
Reply roots_list(AppHandle& app, const CommandArgs& args);
Reply roots_add(AppHandle& app, const CommandArgs& args);
Reply roots_remove(AppHandle& app, const CommandArgs& args);
Reply roots_suggest(AppHandle& app, const CommandArgs& args);
Reply roots_discover(AppHandle& app, const CommandArgs& args);
Reply roots_discover_cancel(AppHandle& app, const CommandArgs& args);
Reply detached_marks_stats(AppHandle& app, const CommandArgs& args);
Reply detached_marks_clear(AppHandle& app, const CommandArgs& args);
Reply scan_start(AppHandle& app, const CommandArgs& args);
Reply scan_cancel(AppHandle& app, const CommandArgs& args);
Reply scan_status(AppHandle& app, const CommandArgs& args);
Reply thumb_prefetch(AppHandle& app, const CommandArgs& args);

// Reader of a `GalleryCursor` argument: an index::GalleryCursor.
std::expected<std::any, std::string> read_gallery_cursor(const Json& value);

}  // namespace tavrin::commands::entry
