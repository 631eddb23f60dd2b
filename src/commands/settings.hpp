#pragma once
// The five settings commands. Each answers with the settings snapshot; every one
// that can change a stored row also announces that snapshot to all pages with
// "settings://changed", emitted after the database lock is released and before
// the answer.

#include <optional>
#include <string>
#include <vector>

#include "domain/settings_enums.hpp"
#include "index/settings.hpp"
#include "index/settings_format.hpp"
#include "lib/error.hpp"
#include "lib/json.hpp"

namespace tavrin {
class AppHandle;
}

namespace tavrin::commands {

inline constexpr const char* kSettingsChangedEvent = "settings://changed";

// The snapshot record: {"settings": {...}, "explicit": [...]}, in declared order.
Json settings_to_json(const index::Settings& s);
// Emits the snapshot as the payload of "settings://changed"; failures are ignored.
void emit_settings_changed(AppHandle& app, const index::Settings& s);
// The reduced copy for the diagnostics report: appearance, browse, organize,
// preview and updates, members in ascending key order.
Result<SortedJson> settings_to_report_value(const index::Settings& s);

Result<Json> settings_get(AppHandle& app);
Result<Json> settings_patch(AppHandle& app, const Json& patch);
Result<Json> settings_reset(AppHandle& app, const std::vector<std::string>& keys);
// scope absent (or null) means every scope.
Result<Json> settings_reset_all(AppHandle& app, std::optional<domain::SettingScope> scope);
Result<Json> settings_update(AppHandle& app, domain::TimezoneMode mode,
                             std::optional<int32_t> camera_tz_offset_min);

}  // namespace tavrin::commands
