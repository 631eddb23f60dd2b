#pragma once
// The user's settings: one `app_settings` row per key set explicitly, a built-in
// default for every other key. Nothing is cached: every reader loads the rows
// when it needs them, so a change is visible to the next reader at once.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "domain/settings_enums.hpp"
#include "index/db.hpp"

namespace tavrin {
class AppHandle;
}

namespace tavrin::index {

// The two older time-zone keys keep their own plain-text form and scope "library".
inline constexpr std::string_view kSortTimezoneModeKey = "sort_timezone_mode";
inline constexpr std::string_view kCameraTzOffsetKey = "camera_tz_offset_min";

enum class SettingKindTag {
    Bool,
    Theme,
    Language,
    View,
    Sort,
    Direction,
    Group,
    Int,
    Display,
    Text,
    Shortcuts
};

struct SettingKind {
    SettingKindTag tag;
    int32_t min = 0, max = 0, step = 0;  // Int
    int32_t max_chars = 0;               // Text
};

struct SettingDef {
    SettingKind kind;
    std::string_view key;
    std::string_view default_json;
    domain::SettingScope scope;
};

// The 21 known settings, in table order.
extern const std::vector<SettingDef> SETTINGS_TABLE;

// Whole key, byte for byte.
const SettingDef* find_setting_def(std::string_view key);

// Which captions the grid and list cells show.
struct DisplayOptions {
    bool filename = false;
    bool date = true;
    bool place = false;
    bool camera = false;
    bool size = false;
    bool operator==(const DisplayOptions&) const = default;
};

struct Settings {
    domain::TimezoneMode timezone_mode = domain::TimezoneMode::Auto;
    std::optional<int32_t> camera_tz_offset_min;
    std::optional<int32_t> current_tz_offset_min;
    struct {
        domain::AppearanceTheme theme = domain::AppearanceTheme::System;
        domain::UiLanguage language = domain::UiLanguage::System;
    } appearance;
    struct {
        struct {
            bool autoplay = false, loop = false, muted = true;
        } live;
        struct {
            bool autoplay = false, loop = false;
        } video;
        bool preload_neighbors = true;
        bool show_filmstrip = false;
        bool show_faces = true;
        bool show_face_names = true;
    } preview;
    struct {
        domain::BrowseView view = domain::BrowseView::Grid;
        domain::BrowseSort sort = domain::BrowseSort::Captured;
        domain::SortDirection direction = domain::SortDirection::Desc;
        domain::BrowseGroup group = domain::BrowseGroup::None;
        int32_t tile_size = 176;
        DisplayOptions display;
    } browse;
    struct {
        std::string rename_template = "{date:yyyy-MM-dd}_{time:HHmmss}";
        bool auto_add_destination_root = true;
    } organize;
    struct {
        bool auto_check = true;
    } updates;
    std::map<std::string, std::string> shortcuts;  // id -> key combination, by id
    // Keys with a stored row (table keys and the legacy pair), ascending bytes.
    std::vector<std::string> explicit_keys;
};

// Loads every setting; stored values that do not parse or break their rule fall
// back to the default silently. `now` only serves currentTzOffsetMin. The caller
// holds the database lock.
Result<Settings> load_settings(Connection& conn, int64_t now);

// updates.auto_check, true when the lock or the load fails.
bool load_auto_check(const AppHandle& app);

// A setting's stored row: its value as JSON text (index/settings_format.hpp
// reads and writes that text).
struct SettingRow {
    std::string key;
    std::string value;
    domain::SettingScope scope = domain::SettingScope::App;
};
// Stores the rows in one transaction: all or nothing. The caller holds the
// database lock.
Status write_setting_rows(Connection& conn, std::span<const SettingRow> rows, int64_t now);

// A legacy key's row: plain text, scope "library".
Status write_legacy_setting(Connection& conn, std::string_view key, std::string_view text,
                            int64_t now);

// Removes the stored row of `key`, which then reads as its default. The caller
// holds the transaction when the removal belongs with other writes.
Status delete_setting(Connection& conn, std::string_view key);
// Removes the rows of every key, in one transaction: all or none.
Status delete_settings(Connection& conn, const std::vector<std::string>& keys);

}  // namespace tavrin::index
