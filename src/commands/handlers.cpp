/*
 * Connects the dispatcher to the command functions: each entry takes its named values out of the
 * call's arguments and hands them to the function of the same name in the enclosing namespace,
 * whose reply goes back unchanged. A few arguments arrive as raw JSON and are decoded here first;
 * if that fails, the call is rejected and the command does not run. The cursor reader works
 * earlier, while the dispatcher reads the arguments, and fills the slot that the gallery query
 * takes its cursor from.
 */
#include "commands/handlers.hpp"

#include "lib/arg_errors.hpp"
#include "commands/library.hpp"
#include "commands/roots.hpp"
#include "commands/scan.hpp"
#include "commands/settings.hpp"
#include "commands/thumbs.hpp"
#include "index/settings.hpp"
#include "index/settings_format.hpp"

namespace tavrin::commands::entry {

Reply library_stats(const Context& cx, const CommandArgs&) {
    return commands::library_stats(cx);
}

Reply assets_query(const Context& cx, const CommandArgs& args) {
    std::optional<index::GalleryCursor> cursor;
    // The pointer is null when the call gave no cursor; the query then gets an empty optional.
    if (const auto* c = args.opt_decoded<index::GalleryCursor>("cursor")) cursor = *c;
    return commands::assets_query(cx, cursor, args.opt_integer("limit"));
}

std::expected<std::any, std::string> read_gallery_cursor(const Json& value) {
    auto cursor = gallery_cursor_from_json(value);
    if (!cursor) return std::unexpected(std::move(cursor.error()));
    // The dispatcher calls readers only for values that are present and not null,
    // so a cursor is always there; an empty slot would be a reader fault.
    if (!*cursor) return std::unexpected(invalid_type(value, "struct GalleryCursor"));
    // The slot holds a plain GalleryCursor, not the optional around it. It has to be the very type
    // `assets_query` asks for, since std::any matches types exactly.
    return std::any(**cursor);
}

Reply settings_get(const Context& cx, const CommandArgs&) {
    return commands::settings_get(cx);
}

// The patch goes on as raw JSON; none of its keys is checked here.
Reply settings_patch(const Context& cx, const CommandArgs& args) {
    return commands::settings_patch(cx, args.json("patch"));
}

Reply settings_reset(const Context& cx, const CommandArgs& args) {
    return commands::settings_reset(cx, args.texts("keys"));
}

Reply settings_reset_all(const Context& cx, const CommandArgs& args) {
    std::optional<domain::SettingScope> scope;
    // Without a scope the optional stays empty and is passed on that way. A scope that is present
    // but does not parse stops the call, so a bad value is not taken for a missing one.
    if (args.has("scope")) {
        auto parsed = index::parse_setting_scope_json(args.json("scope"));
        // A Rejection names the argument and the command, so a decoding failure here reads like
        // one the dispatcher finds itself.
        if (!parsed) return Rejection{invalid_args("scope", args.command(), parsed.error())};
        scope = *parsed;
    }
    return commands::settings_reset_all(cx, scope);
}

Reply settings_update(const Context& cx, const CommandArgs& args) {
    // Unlike the scope above, the mode is read without asking whether it is there. It is decoded
    // first, so a bad mode ends the call before the offset is looked at.
    auto mode = index::parse_timezone_mode_json(args.json("timezoneMode"));
    if (!mode) return Rejection{invalid_args("timezoneMode", args.command(), mode.error())};
    // A missing offset stays empty instead of becoming 0, which keeps it apart from a camera set
    // to UTC.
    std::optional<int32_t> offset;
    if (auto v = args.opt_integer("cameraTzOffsetMin")) offset = static_cast<int32_t>(*v);
    return commands::settings_update(cx, *mode, offset);
}

Reply roots_list(const Context& cx, const CommandArgs&) {
    return commands::roots_list(cx);
}

Reply roots_add(const Context& cx, const CommandArgs& args) {
    return commands::roots_add(cx, args.text("path"));
}

Reply roots_remove(const Context& cx, const CommandArgs& args) {
    return commands::roots_remove(cx, args.integer("id"));
}

Reply roots_suggest(const Context& cx, const CommandArgs&) {
    return commands::roots_suggest(cx);
}

Reply roots_discover(const Context& cx, const CommandArgs&) {
    return commands::roots_discover(cx);
}

Reply roots_discover_cancel(const Context& cx, const CommandArgs&) {
    return commands::roots_discover_cancel(cx);
}

Reply detached_marks_stats(const Context& cx, const CommandArgs&) {
    return commands::detached_marks_stats(cx);
}

Reply detached_marks_clear(const Context& cx, const CommandArgs&) {
    return commands::detached_marks_clear(cx);
}

Reply scan_start(const Context& cx, const CommandArgs& args) {
    return commands::scan_start(cx, args.channel("channel"), args.opt_integers("rootIds"));
}

Reply scan_cancel(const Context& cx, const CommandArgs&) {
    return commands::scan_cancel(cx);
}

Reply scan_status(const Context& cx, const CommandArgs&) {
    return commands::scan_status(cx);
}

// Nothing is filtered at this point: an empty list or repeated ids go on to the command as they
// were read.
Reply thumb_prefetch(const Context& cx, const CommandArgs& args) {
    return commands::thumb_prefetch(cx, args.integers("assetIds"));
}

}  // namespace tavrin::commands::entry
