/*
 * Reads, changes and resets the stored settings, and turns a loaded settings record into the JSON
 * that pages receive. The commands that write hand a callback to run_settings_command, which runs
 * it under the database lock, reloads the record before unlocking, then emits the snapshot and
 * returns it. settings_get takes the light reader instead and emits nothing. The answer and the
 * event payload are both built by settings_to_json, so a page sees one shape from either. The
 * diagnostics report takes a reduced copy of the same settings object.
 */
#include "commands/settings.hpp"
#include "index/app_state.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <functional>

#include "lib/app.hpp"
#include "lib/json.hpp"
#include "lib/time.hpp"

namespace tavrin::commands {

namespace {

// Members appear in the order they are assigned here, so moving a line changes the output. Each
// group is filled first and then moved into its parent.
Json settings_object(const index::Settings& s) {
    using domain::to_str;
    Json live = Json::object();
    live["autoplay"] = s.preview.live.autoplay;
    live["loop"] = s.preview.live.loop;
    live["muted"] = s.preview.live.muted;
    Json video = Json::object();
    video["autoplay"] = s.preview.video.autoplay;
    video["loop"] = s.preview.video.loop;
    Json preview = Json::object();
    preview["live"] = std::move(live);
    preview["video"] = std::move(video);
    preview["preloadNeighbors"] = s.preview.preload_neighbors;
    preview["showFilmstrip"] = s.preview.show_filmstrip;
    preview["showFaces"] = s.preview.show_faces;
    preview["showFaceNames"] = s.preview.show_face_names;

    Json display = Json::object();
    display["filename"] = s.browse.display.filename;
    display["date"] = s.browse.display.date;
    display["place"] = s.browse.display.place;
    display["camera"] = s.browse.display.camera;
    display["size"] = s.browse.display.size;
    Json browse = Json::object();
    browse["view"] = to_str(s.browse.view);
    browse["sort"] = to_str(s.browse.sort);
    browse["direction"] = to_str(s.browse.direction);
    browse["group"] = to_str(s.browse.group);
    browse["tileSize"] = s.browse.tile_size;
    browse["display"] = std::move(display);

    Json appearance = Json::object();
    appearance["theme"] = to_str(s.appearance.theme);
    appearance["language"] = to_str(s.appearance.language);
    Json organize = Json::object();
    organize["renameTemplate"] = s.organize.rename_template;
    organize["autoAddDestinationRoot"] = s.organize.auto_add_destination_root;
    Json updates = Json::object();
    updates["autoCheck"] = s.updates.auto_check;
    Json shortcuts = Json::object();
    for (const auto& [id, combo] : s.shortcuts) shortcuts[id] = combo;  // std::map: by id

    Json out = Json::object();
    out["timezoneMode"] = to_str(s.timezone_mode);
    out["cameraTzOffsetMin"] = json_or_null(s.camera_tz_offset_min);
    out["currentTzOffsetMin"] = json_or_null(s.current_tz_offset_min);
    out["appearance"] = std::move(appearance);
    out["preview"] = std::move(preview);
    out["browse"] = std::move(browse);
    out["organize"] = std::move(organize);
    out["updates"] = std::move(updates);
    out["shortcuts"] = std::move(shortcuts);
    return out;
}

// The common frame: lock, the command's own work, reload, unlock, then (for the
// commands that change rows) the event, then the answer.
Result<Json> run_settings_command(const Context& cx, bool emits,
                                  const std::function<Status(index::Connection&, int64_t)>& work) {
    AppState& state = cx.state;
    const int64_t now = now_unix_secs();
    // Declared outside the block so that the record outlives the guard: the lock is gone before
    // the event and the answer are built.
    Result<index::Settings> loaded;
    {
        auto guard = lock_db(state);
        if (!guard) return fail(guard.error());
        // An error from the work returns here, so a rejected change is neither reloaded nor
        // announced.
        if (work)
            if (auto w = work(**guard, now); !w) return fail(w.error());
        // Reloading under the same lock makes the snapshot match the state this command left, with
        // no other holder of the lock writing in between.
        loaded = index::load_settings(**guard, now);
    }
    if (!loaded) return fail(loaded.error());
    if (emits) emit_settings_changed(cx, *loaded);
    return settings_to_json(*loaded);
}

}  // namespace

Json settings_to_json(const index::Settings& s) {
    Json out = Json::object();
    out["settings"] = settings_object(s);
    // Created as an array up front, so a record with no explicit keys yields [] and not null.
    Json keys = Json::array();
    for (const auto& k : s.explicit_keys) keys.push_back(k);
    out["explicit"] = std::move(keys);
    return out;
}

void emit_settings_changed(const Context& cx, const index::Settings& s) {
    try {
        // The payload is built inside the try, so an exception from building it is swallowed just
        // like one from emit.
        cx.app.emit(kSettingsChangedEvent, settings_to_json(s));
    } catch (...) {
        // Fire and forget: a page that missed it reloads with settings_get.
    }
}

Result<SortedJson> settings_to_report_value(const index::Settings& s) {
    try {
        // Going through text orders the members inside the nested groups too, not just the top
        // level. The time zone members and the shortcuts are parsed here but not copied below.
        SortedJson all = SortedJson::parse(settings_object(s).dump());
        SortedJson out = SortedJson::object();
        for (const char* key : {"appearance", "browse", "organize", "preview", "updates"})
            out[key] = all.at(key);
        return out;
    } catch (const std::exception& e) {
        return fail(AppError::internal(fmt::format("序列化设置失败：{}", e.what())));
    }
}

// Follows the steps of run_settings_command, with the light reader in place of the lock and no
// event, since nothing changes.
Result<Json> settings_get(const Context& cx) {
    AppState& state = cx.state;
    const int64_t now = now_unix_secs();
    Result<index::Settings> loaded;
    {
        // The light reader: a read of the settings never waits behind a long write.
        auto guard = light_read_db(state);
        if (!guard) return fail(guard.error());
        loaded = index::load_settings(**guard, now);
    }
    if (!loaded) return fail(loaded.error());
    return settings_to_json(*loaded);
}

Result<Json> settings_patch(const Context& cx, const Json& patch) {
    return run_settings_command(cx, true, [&](index::Connection& conn, int64_t now) {
        return index::write_settings_patch(conn, patch, now);
    });
}

// Every key is checked before anything is deleted, so one unknown key rejects the whole request.
// For example, an ordinary key given twice plus kCameraTzOffsetKey ends as three keys to delete:
// the ordinary one once, then both time zone keys.
Result<Json> settings_reset(const Context& cx, const std::vector<std::string>& keys) {
    return run_settings_command(cx, true, [&](index::Connection& conn, int64_t) -> Status {
        std::vector<std::string> collected;
        bool legacy = false;
        for (const auto& key : keys) {
            // Tested before the definition lookup, so these two names are accepted without one.
            if (key == index::kSortTimezoneModeKey || key == index::kCameraTzOffsetKey) {
                legacy = true;  // naming either one resets both
                continue;
            }
            if (!index::find_setting_def(key))
                return fail(AppError::invalid_argument(fmt::format("未知设置项：{}", key)));
            if (std::find(collected.begin(), collected.end(), key) == collected.end())
                collected.push_back(key);
        }
        if (legacy) {
            collected.emplace_back(index::kSortTimezoneModeKey);
            collected.emplace_back(index::kCameraTzOffsetKey);
        }
        // An empty list deletes nothing yet still succeeds, so the snapshot is reloaded, announced
        // and returned as usual.
        if (keys.empty()) return {};
        return index::delete_settings(conn, collected);
    });
}

Result<Json> settings_reset_all(const Context& cx, std::optional<domain::SettingScope> scope) {
    return run_settings_command(cx, true, [&](index::Connection& conn, int64_t) -> Status {
        std::vector<std::string> keys;
        for (const auto& def : index::SETTINGS_TABLE)
            if (!scope || def.scope == *scope) keys.emplace_back(def.key);
        // The two time zone keys are added by hand and count as library settings: a reset of any
        // other scope leaves them stored.
        if (!scope || *scope == domain::SettingScope::Library) {
            keys.emplace_back(index::kSortTimezoneModeKey);
            keys.emplace_back(index::kCameraTzOffsetKey);
        }
        return index::delete_settings(conn, keys);
    });
}

Result<Json> settings_update(const Context& cx, domain::TimezoneMode mode,
                             std::optional<int32_t> camera_tz_offset_min) {
    return run_settings_command(cx, true, [&](index::Connection& conn, int64_t now) -> Status {
        if (camera_tz_offset_min) {
            const int32_t v = *camera_tz_offset_min;
            // The limits are 12 * 60 = 720 minutes west and 14 * 60 = 840 east. 330 passes; 340
            // leaves 10 and is refused. For negative values % keeps the sign, so -200 gives -5,
            // which the != 0 test still catches.
            if (v < -720 || v > 840 || v % 15 != 0)
                return fail(AppError::invalid_argument(
                    "时区偏移必须是 15 分钟的整数倍，且在 UTC-12:00 到 UTC+14:00 之间"));
        } else if (mode == domain::TimezoneMode::Fixed) {
            return fail(AppError::invalid_argument("固定偏移模式需要先选择一个时区"));
        }
        // Offset and mode describe one choice, so both rows are written in one transaction, after
        // the checks above have passed.
        return index::with_transaction(conn, [&]() -> Status {
            // A given offset is stored in whatever mode. Without one the stored offset is deleted,
            // so an earlier choice does not linger under the new mode.
            if (camera_tz_offset_min) {
                if (auto w =
                        index::write_legacy_setting(conn, index::kCameraTzOffsetKey,
                                                    std::to_string(*camera_tz_offset_min), now);
                    !w)
                    return w;
            } else if (auto r = index::delete_setting(conn, index::kCameraTzOffsetKey); !r) {
                return r;
            }
            return index::write_legacy_setting(conn, index::kSortTimezoneModeKey,
                                               domain::to_str(mode), now);
        });
    });
}

}  // namespace tavrin::commands
