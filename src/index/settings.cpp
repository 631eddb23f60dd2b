/*
 * Reads and writes the `app_settings` table that holds the user's settings. Loading starts from a
 * record of built-in defaults, works out the time-zone pair from its plain text, then walks the
 * table of known settings and lays each stored value over its default, noting which keys had a
 * row. Writing goes through upserts, with several rows grouped in one transaction. The JSON checks
 * live in settings_format, so the writers here store the text they are given, and callers validate
 * first.
 */
#include "index/app_state.hpp"
#include "index/settings.hpp"
#include "index/settings_format.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <charconv>
#include <limits>

#include "domain/datetime.hpp"
#include "lib/app.hpp"
#include "lib/time.hpp"

namespace tavrin::index {

using domain::ParseResult;
using domain::SettingScope;

namespace {

// Leaves min, max, step and max_chars at 0, so it fits only kinds whose checks read none of them.
// An Int kind built this way would make the step check divide by zero.
SettingKind plain(SettingKindTag t) {
    return SettingKind{t};
}

}  // namespace

// load_settings takes its defaults from the member initializers of Settings, not from the JSON
// text here, so a changed default must be made in both places. The tile size default obeys its own
// rule: 176 = 96 + 10 * 8.
const std::vector<SettingDef> SETTINGS_TABLE = {
    {plain(SettingKindTag::Theme), "appearance.theme", "\"system\"", SettingScope::App},
    {plain(SettingKindTag::Language), "appearance.language", "\"system\"", SettingScope::App},
    {plain(SettingKindTag::Bool), "preview.live.autoplay", "false", SettingScope::App},
    {plain(SettingKindTag::Bool), "preview.live.loop", "false", SettingScope::App},
    {plain(SettingKindTag::Bool), "preview.live.muted", "true", SettingScope::App},
    {plain(SettingKindTag::Bool), "preview.video.autoplay", "false", SettingScope::App},
    {plain(SettingKindTag::Bool), "preview.video.loop", "false", SettingScope::App},
    {plain(SettingKindTag::Bool), "preview.preload_neighbors", "true", SettingScope::App},
    {plain(SettingKindTag::Bool), "preview.show_filmstrip", "false", SettingScope::App},
    {plain(SettingKindTag::Bool), "preview.show_faces", "true", SettingScope::App},
    {plain(SettingKindTag::Bool), "preview.show_face_names", "true", SettingScope::App},
    {plain(SettingKindTag::View), "browse.view", "\"grid\"", SettingScope::App},
    {plain(SettingKindTag::Sort), "browse.sort", "\"captured\"", SettingScope::App},
    {plain(SettingKindTag::Direction), "browse.direction", "\"desc\"", SettingScope::App},
    {plain(SettingKindTag::Group), "browse.group", "\"none\"", SettingScope::App},
    {SettingKind{SettingKindTag::Int, 96, 360, 8}, "browse.tile_size", "176", SettingScope::App},
    {plain(SettingKindTag::Display), "browse.display",
     R"({"filename":false,"date":true,"place":false,"camera":false,"size":false})",
     SettingScope::App},
    {SettingKind{SettingKindTag::Text, 0, 0, 0, 200}, "organize.rename_template",
     "\"{date:yyyy-MM-dd}_{time:HHmmss}\"", SettingScope::Library},
    {plain(SettingKindTag::Bool), "organize.auto_add_destination_root", "true",
     SettingScope::Library},
    {plain(SettingKindTag::Bool), "updates.auto_check", "true", SettingScope::App},
    {plain(SettingKindTag::Shortcuts), "shortcuts", "{}", SettingScope::App},
};

// The pointer leads into the constant table, so callers may keep it. Null means the key is
// unknown.
const SettingDef* find_setting_def(std::string_view key) {
    for (const auto& def : SETTINGS_TABLE)
        if (def.key == key) return &def;
    return nullptr;
}

namespace {

// One optional sign, then digits only; within -720..840 and a multiple of 15.
std::optional<int32_t> parse_camera_offset(std::string_view text) {
    std::string_view digits = text;
    bool negative = false;
    // The sign is taken off by hand because std::from_chars does not accept a leading '+'. "+480"
    // becomes 480, and a lone "-" leaves nothing and is refused next.
    if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
        negative = digits[0] == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty()) return std::nullopt;
    // Refuses a second sign too: from_chars would read the "-5" left over from "--5" as a number.
    for (char c : digits)
        if (c < '0' || c > '9') return std::nullopt;
    int64_t v = 0;
    auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
    // Digits too long for 64 bits end here with an out-of-range error.
    if (ec != std::errc() || ptr != digits.data() + digits.size()) return std::nullopt;
    if (negative) v = -v;
    if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
        return std::nullopt;
    // The remainder keeps the sign of v in C++, so testing it against 0 works on both sides: 345
    // and -720 pass, while -50 leaves -5 and is refused.
    if (v < -720 || v > 840 || v % 15 != 0) return std::nullopt;
    return static_cast<int32_t>(v);
}

// Two layers of result: the outer one fails on a database error, the inner one is empty when the
// key has no row. An empty stored text is therefore still a value.
Result<std::optional<std::string>> stored_value(Connection& conn, std::string_view key) {
    auto st = conn.prepare_cached("SELECT value FROM app_settings WHERE key = ?1");
    if (!st) return fail(st.error());
    if (auto b = st->bind(1, key); !b) return fail(b.error());
    auto has = st->step();
    if (!has) return fail(has.error());
    if (!*has) return std::optional<std::string>{};
    return std::optional<std::string>(st->text(0));
}

}  // namespace

Result<Settings> load_settings(Connection& conn, int64_t now) {
    // The rows are gathered first, so the table can be walked in its own order below. A row whose
    // key is not in the table is simply not looked up.
    std::map<std::string, std::string> rows;
    {
        auto st = conn.prepare_cached("SELECT key, value FROM app_settings");
        if (!st) return fail(st.error());
        for (;;) {
            auto has = st->step();
            if (!has) return fail(has.error());
            if (!*has) break;
            rows[st->text(0)] = st->text(1);
        }
    }

    auto mode_text = stored_value(conn, kSortTimezoneModeKey);
    if (!mode_text) return fail(mode_text.error());
    auto offset_text = stored_value(conn, kCameraTzOffsetKey);
    if (!offset_text) return fail(offset_text.error());

    Settings s;
    // The offset has to be parsed before the mode, which falls back on it.
    if (*offset_text) s.camera_tz_offset_min = parse_camera_offset(**offset_text);
    std::optional<domain::TimezoneMode> mode;
    if (*mode_text)
        if (auto m = domain::parse_timezone_mode(**mode_text)) mode = *m;
    // A stored mode that parses wins. Without one, a usable offset implies Fixed: "480" alone
    // gives Fixed, while "481" is no multiple of 15, counts as no offset and gives Auto.
    s.timezone_mode =
        mode ? *mode
             : (s.camera_tz_offset_min ? domain::TimezoneMode::Fixed : domain::TimezoneMode::Auto);
    if (auto lt = domain::local_time_of(now)) s.current_tz_offset_min = lt->offset_min;

    for (std::string_view legacy : {kSortTimezoneModeKey, kCameraTzOffsetKey})
        if (rows.count(std::string(legacy))) s.explicit_keys.emplace_back(legacy);
    for (const auto& def : SETTINGS_TABLE) {
        auto it = rows.find(std::string(def.key));
        if (it == rows.end()) continue;
        // Recorded before the value is applied, whose result is ignored: a key with an unreadable
        // value still counts as explicitly set.
        s.explicit_keys.emplace_back(def.key);
        apply_stored_setting(s, def, it->second);
    }
    std::sort(s.explicit_keys.begin(), s.explicit_keys.end());
    // std::unique drops only neighbouring repeats, so the sort must come first.
    s.explicit_keys.erase(std::unique(s.explicit_keys.begin(), s.explicit_keys.end()),
                          s.explicit_keys.end());
    return s;
}

// Missing application state also answers true. The guard lives until the return, which gives
// load_settings the lock it needs.
bool load_auto_check(const AppHandle& app) {
    auto state = app.state();
    if (!state) return true;
    auto guard = lock_db(*state);
    if (!guard) return true;
    auto s = load_settings(**guard, now_unix_secs());
    if (!s) return true;
    return s->updates.auto_check;
}

Status write_setting_rows(Connection& conn, std::span<const SettingRow> rows, int64_t now) {
    if (rows.empty()) return {};
    // The first failing row ends the loop, and its error goes back through with_transaction, so
    // the earlier rows are not kept.
    return with_transaction(conn, [&]() -> Status {
        for (const auto& row : rows) {
            // `excluded` is the row that was refused for its duplicate key. Value, time and scope
            // are all replaced, so a key never has two rows.
            auto st = conn.prepare_cached(
                "INSERT INTO app_settings (key, value, updated_at, scope) VALUES (?1, ?2, ?3, ?4) "
                "ON CONFLICT(key) DO UPDATE SET value = excluded.value, "
                "updated_at = excluded.updated_at, scope = excluded.scope");
            if (!st) return fail(st.error());
            if (auto b = st->bind_all(row.key, row.value, now, domain::to_str(row.scope)); !b)
                return b;
            if (auto r = st->run(); !r) return r;
        }
        return {};
    });
}

// The text is stored unchecked; an offset that does not parse is ignored by load_settings.
Status write_legacy_setting(Connection& conn, std::string_view key, std::string_view text,
                            int64_t now) {
    auto st = conn.prepare_cached(
        "INSERT INTO app_settings (key, value, updated_at, scope) VALUES (?1, ?2, ?3, 'library') "
        "ON CONFLICT(key) DO UPDATE SET value = excluded.value, "
        "updated_at = excluded.updated_at, scope = excluded.scope");
    if (!st) return fail(st.error());
    if (auto b = st->bind_all(key, text, now); !b) return b;
    return st->run();
}

// Deleting a key that has no row also succeeds, since the outcome of the statement is checked only
// for errors.
Status delete_setting(Connection& conn, std::string_view key) {
    auto r = conn.execute("DELETE FROM app_settings WHERE key = ?1", key);
    if (!r) return fail(r.error());
    return {};
}

// delete_setting opens no transaction of its own, which is what lets it run inside this one.
Status delete_settings(Connection& conn, const std::vector<std::string>& keys) {
    return with_transaction(conn, [&]() -> Status {
        for (const auto& key : keys)
            if (auto r = delete_setting(conn, key); !r) return r;
        return {};
    });
}

}  // namespace tavrin::index
