#pragma once
// The dispatcher's entries of the commands whose bodies are plain functions: each
// picks its arguments from the call record and hands them to the body.

#include <any>
#include <expected>
#include <string>

#include "commands/args.hpp"

namespace tavrin::commands::entry {

Reply library_stats(const Context& cx, const CommandArgs& args);
Reply assets_query(const Context& cx, const CommandArgs& args);
Reply settings_get(const Context& cx, const CommandArgs& args);
Reply settings_patch(const Context& cx, const CommandArgs& args);
Reply settings_reset(const Context& cx, const CommandArgs& args);
Reply settings_reset_all(const Context& cx, const CommandArgs& args);
Reply settings_update(const Context& cx, const CommandArgs& args);
Reply roots_list(const Context& cx, const CommandArgs& args);
Reply roots_add(const Context& cx, const CommandArgs& args);
Reply roots_remove(const Context& cx, const CommandArgs& args);
Reply roots_suggest(const Context& cx, const CommandArgs& args);
Reply roots_discover(const Context& cx, const CommandArgs& args);
Reply roots_discover_cancel(const Context& cx, const CommandArgs& args);
Reply detached_marks_stats(const Context& cx, const CommandArgs& args);
Reply detached_marks_clear(const Context& cx, const CommandArgs& args);
Reply scan_start(const Context& cx, const CommandArgs& args);
Reply scan_cancel(const Context& cx, const CommandArgs& args);
Reply scan_status(const Context& cx, const CommandArgs& args);
Reply thumb_prefetch(const Context& cx, const CommandArgs& args);

// Reader of a `GalleryCursor` argument: an index::GalleryCursor.
std::expected<std::any, std::string> read_gallery_cursor(const Json& value);

}  // namespace tavrin::commands::entry
