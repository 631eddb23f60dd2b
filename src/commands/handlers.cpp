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

Reply library_stats(AppHandle& app, const CommandArgs&) {
    return commands::library_stats(app);
}

Reply assets_query(AppHandle& app, const CommandArgs& args) {
    std::optional<index::GalleryCursor> cursor;
    if (const auto* c = args.opt_decoded<index::GalleryCursor>("cursor")) cursor = *c;
    return commands::assets_query(app, cursor, args.opt_integer("limit"));
}

std::expected<std::any, std::string> read_gallery_cursor(const Json& value) {
    auto cursor = gallery_cursor_from_json(value);
    if (!cursor) return std::unexpected(std::move(cursor.error()));
    // The dispatcher calls readers only for values that are present and not null,
    // so a cursor is always there; an empty slot would be a reader fault.
    if (!*cursor) return std::unexpected(invalid_type(value, "struct GalleryCursor"));
    return std::any(**cursor);
}

Reply settings_get(AppHandle& app, const CommandArgs&) {
    return commands::settings_get(app);
}

Reply settings_patch(AppHandle& app, const CommandArgs& args) {
    return commands::settings_patch(app, args.json("patch"));
}

Reply settings_reset(AppHandle& app, const CommandArgs& args) {
    return commands::settings_reset(app, args.texts("keys"));
}

Reply settings_reset_all(AppHandle& app, const CommandArgs& args) {
    std::optional<domain::SettingScope> scope;
    if (args.has("scope")) {
        auto parsed = index::parse_setting_scope_json(args.json("scope"));
        if (!parsed) return Rejection{invalid_args("scope", args.command(), parsed.error())};
        scope = *parsed;
    }
    return commands::settings_reset_all(app, scope);
}

Reply settings_update(AppHandle& app, const CommandArgs& args) {
    auto mode = index::parse_timezone_mode_json(args.json("timezoneMode"));
    if (!mode) return Rejection{invalid_args("timezoneMode", args.command(), mode.error())};
    std::optional<int32_t> offset;
    if (auto v = args.opt_integer("cameraTzOffsetMin")) offset = static_cast<int32_t>(*v);
    return commands::settings_update(app, *mode, offset);
}

Reply roots_list(AppHandle& app, const CommandArgs&) {
    return commands::roots_list(app);
}

Reply roots_add(AppHandle& app, const CommandArgs& args) {
    return commands::roots_add(app, args.text("path"));
}

Reply roots_remove(AppHandle& app, const CommandArgs& args) {
    return commands::roots_remove(app, args.integer("id"));
}

Reply roots_suggest(AppHandle& app, const CommandArgs&) {
    return commands::roots_suggest(app);
}

Reply roots_discover(AppHandle& app, const CommandArgs&) {
    return commands::roots_discover(app);
}

Reply roots_discover_cancel(AppHandle& app, const CommandArgs&) {
    return commands::roots_discover_cancel(app);
}

Reply detached_marks_stats(AppHandle& app, const CommandArgs&) {
    return commands::detached_marks_stats(app);
}

Reply detached_marks_clear(AppHandle& app, const CommandArgs&) {
    return commands::detached_marks_clear(app);
}

Reply scan_start(AppHandle& app, const CommandArgs& args) {
    return commands::scan_start(app, args.channel("channel"), args.opt_integers("rootIds"));
}

Reply scan_cancel(AppHandle& app, const CommandArgs&) {
    return commands::scan_cancel(app);
}

Reply scan_status(AppHandle& app, const CommandArgs&) {
    return commands::scan_status(app);
}

Reply thumb_prefetch(AppHandle& app, const CommandArgs& args) {
    return commands::thumb_prefetch(app, args.integers("assetIds"));
}

}  // namespace tavrin::commands::entry
