/*
 * Translates settings between JSON and the typed record. On the way in, a patch object is checked
 * key by key against the settings table and turned into rows of canonical JSON text, which
 * write_setting_rows then stores together. On the way out, load_settings hands over each stored
 * text, which is parsed and put into the matching member of Settings, or dropped so that the
 * default stays. Both directions share the same readers for enums, display options and shortcuts,
 * so a change to an accepted form affects patches and stored rows alike.
 */
#include "index/settings_format.hpp"

#include <fmt/core.h>

#include <limits>
#include <map>

#include "lib/json_text.hpp"
#include "lib/unicode.hpp"

namespace tavrin::index {

using domain::ParseResult;

namespace {

// Limit on the distinct ids in one shortcuts value, counted after repeated ids have been merged.
constexpr int kMaxShortcuts = 64;

// Accepts an enum value as a plain string or as an object with one member whose value is null:
// "dark" and {"dark": null} read the same. `type_name` appears only in the last error text, so
// callers that discard the message pass an empty one.
template <typename T, typename Parse>
ParseResult<T> enum_from_json(const Json& v, Parse parse, std::string_view type_name) {
    if (v.is_string()) return parse(v.get_ref<const std::string&>());
    if (v.is_object() && v.size() == 1) {
        auto it = v.begin();
        // The name is judged before the payload, so an unknown name is reported as such even when
        // its value is not null. The size test above guarantees that there is a first member.
        auto named = parse(it.key());
        if (!named) return named;
        if (!it.value().is_null())
            return std::unexpected(
                fmt::format("invalid type: {}, expected unit variant", describe_value(it.value())));
        return named;
    }
    return std::unexpected(
        fmt::format("invalid type: {}, expected enum {}", describe_value(v), type_name));
}

// Object form with the five members, each once (others ignored), or five booleans.
std::optional<DisplayOptions> parse_display(const Json& v) {
    DisplayOptions d;
    // The two arrays run in parallel, and their order is also the meaning of the array form:
    // [false, true, false, false, true] shows date and size. A new caption needs an entry in both,
    // and the fives below raised.
    bool* slots[] = {&d.filename, &d.date, &d.place, &d.camera, &d.size};
    static constexpr std::string_view names[] = {"filename", "date", "place", "camera", "size"};
    if (v.is_array()) {
        if (v.size() != 5) return std::nullopt;
        for (std::size_t i = 0; i < 5; ++i) {
            if (!v[i].is_boolean()) return std::nullopt;
            *slots[i] = v[i].get<bool>();
        }
        return d;
    }
    if (!v.is_object()) return std::nullopt;
    // Counts how often each name occurred. A repeated member can reach this loop because the
    // parser used for stored text keeps duplicates.
    int seen[5] = {0, 0, 0, 0, 0};
    for (auto it = v.begin(); it != v.end(); ++it) {
        for (std::size_t i = 0; i < 5; ++i) {
            if (it.key() != names[i]) continue;
            // The old count is tested and then raised, so the first occurrence passes and the
            // second refuses the whole value.
            if (!it.value().is_boolean() || seen[i]++) return std::nullopt;
            *slots[i] = it.value().get<bool>();
        }
    }
    // A missing member still has count 0. Partial objects are refused instead of being filled up
    // with defaults.
    for (int s : seen)
        if (s != 1) return std::nullopt;
    return d;
}

// Every value a string; a repeated id keeps its last value, as a map would.
std::optional<std::map<std::string, std::string>> parse_shortcuts(const Json& v) {
    if (!v.is_object()) return std::nullopt;
    std::map<std::string, std::string> out;
    for (auto it = v.begin(); it != v.end(); ++it) {
        // One value that is not a string refuses the whole object, not just its own entry.
        if (!it.value().is_string()) return std::nullopt;
        out[it.key()] = it.value().get<std::string>();
    }
    return out;
}

// The quoted debug form of a text: quotes, backslashes and control characters escaped.
std::string debug_quoted(std::string_view s) {
    // Works on bytes. Those of ordinary multi-byte characters fall through to the last branch and
    // are copied unchanged, so Chinese text stays readable in the message.
    std::string out = "\"";
    for (std::size_t i = 0; i < s.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        switch (c) {
            case '"':
                out += "\\\"";
                continue;
            case '\\':
                out += "\\\\";
                continue;
            case '\n':
                out += "\\n";
                continue;
            case '\r':
                out += "\\r";
                continue;
            case '\t':
                out += "\\t";
                continue;
            case '\0':
                out += "\\0";
                continue;
            default:
                break;
        }
        if (c < 0x20 || c == 0x7f) {
            // In UTF-8 these characters are C2 followed by a byte equal to the code point, so
            // U+0085 is C2 85 and that second byte can be printed directly. The bounds test comes
            // first, because C2 may be the last byte.
            out += fmt::format("\\u{{{:x}}}", c);
        } else if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(s[i + 1]) <= 0x9f) {
            // C1 control characters, U+0080..U+009F
            out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(s[i + 1]));
            // Steps over the second byte, which has just been written as part of the escape.
            ++i;
        } else {
            out += static_cast<char>(c);
        }
    }
    out += "\"";
    return out;
}

// A runtime object value keeps its members in ascending key order; a repeated key
// keeps its last value.
SortedJson to_sorted(const Json& v) {
    // Rebuilds the value recursively, so nested objects are sorted as well and the text written
    // does not depend on the member order of the patch. Arrays keep their order, since there it
    // carries meaning.
    if (v.is_object()) {
        SortedJson out = SortedJson::object();
        for (auto it = v.begin(); it != v.end(); ++it) out[it.key()] = to_sorted(it.value());
        return out;
    }
    if (v.is_array()) {
        SortedJson out = SortedJson::array();
        for (const auto& e : v) out.push_back(to_sorted(e));
        return out;
    }
    // Each number type is copied as itself. Passing integers through double would lose digits
    // above 2^53.
    switch (v.type()) {
        case Json::value_t::null:
            return nullptr;
        case Json::value_t::boolean:
            return v.get<bool>();
        case Json::value_t::number_integer:
            return v.get<int64_t>();
        case Json::value_t::number_unsigned:
            return v.get<uint64_t>();
        case Json::value_t::number_float:
            return v.get<double>();
        case Json::value_t::string:
            return v.get<std::string>();
        default:
            return nullptr;
    }
}

// Accepts integers only: 176 is read, but 176.0 is a float and gives none. The unsigned case must
// be tested first, because is_number_integer is also true for unsigned values, and those above the
// int64 maximum would wrap.
std::optional<int64_t> json_as_i64(const Json& v) {
    if (v.is_number_unsigned()) {
        auto u = v.get<uint64_t>();
        if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
        return static_cast<int64_t>(u);
    }
    if (v.is_number_integer()) return v.get<int64_t>();
    return std::nullopt;
}

Status invalid(std::string text) {
    return fail(AppError::invalid_argument(std::move(text)));
}

// The gate in front of storage: it changes nothing and returns the message for the first rule
// broken. The enum cases use the parser only as a yes or no and supply their own text.
// apply_stored reads the same kinds back, so a new kind needs a case in both.
Status validate(const SettingDef& def, const Json& v) {
    const std::string key(def.key);
    switch (def.kind.tag) {
        case SettingKindTag::Bool:
            if (!v.is_boolean()) return invalid(fmt::format("设置项 {} 需要布尔值", key));
            return {};
        case SettingKindTag::Theme:
            if (!enum_from_json<domain::AppearanceTheme>(v, domain::parse_appearance_theme, ""))
                return invalid("外观只能是 system、light 或 dark");
            return {};
        case SettingKindTag::Language:
            if (!enum_from_json<domain::UiLanguage>(v, domain::parse_ui_language, ""))
                return invalid("语言只能是 system、zh-Hans 或 en");
            return {};
        case SettingKindTag::View:
            if (!enum_from_json<domain::BrowseView>(v, domain::parse_browse_view, ""))
                return invalid("视图只能是 grid、list、gallery 或 map");
            return {};
        case SettingKindTag::Sort:
            if (!enum_from_json<domain::BrowseSort>(v, domain::parse_browse_sort, ""))
                return invalid("排序字段不在允许范围内");
            return {};
        case SettingKindTag::Direction:
            if (!enum_from_json<domain::SortDirection>(v, domain::parse_sort_direction, ""))
                return invalid("排序方向只能是 asc 或 desc");
            return {};
        case SettingKindTag::Group:
            if (!enum_from_json<domain::BrowseGroup>(v, domain::parse_browse_group, ""))
                return invalid("分组字段不在允许范围内");
            return {};
        case SettingKindTag::Int: {
            auto n = json_as_i64(v);
            if (!n) return invalid(fmt::format("设置项 {} 需要整数", key));
            // The range is tested before the remainder, which is counted from min, not from 0.
            // With 96 to 360 in steps of 8, 176 passes (80 is 10 steps), while 180 leaves 4 and is
            // refused. An Int row in the table must have a step other than 0.
            const int64_t min = def.kind.min, max = def.kind.max, step = def.kind.step;
            if (*n < min || *n > max || (*n - min) % step != 0)
                return invalid(fmt::format("设置项 {} 必须在 {}–{} 之间，并以 {} 为步长", key, min,
                                           max, step));
            return {};
        }
        case SettingKindTag::Display:
            if (!parse_display(v)) return invalid("显示字段必须是完整的布尔对象");
            return {};
        case SettingKindTag::Text:
            if (!v.is_string()) return invalid(fmt::format("设置项 {} 需要字符串", key));
            // Counts code points, not bytes: 200 Chinese characters pass although they take 600
            // bytes in UTF-8.
            if (count_code_points(v.get_ref<const std::string&>()) >
                static_cast<std::size_t>(def.kind.max_chars))
                return invalid(
                    fmt::format("设置项 {} 不能超过 {} 个字符", key, def.kind.max_chars));
            return {};
        case SettingKindTag::Shortcuts: {
            auto map = parse_shortcuts(v);
            if (!map)
                return invalid(fmt::format("设置项 {} 需要「动作 id → 组合键」的字符串对象", key));
            if (map->size() > static_cast<std::size_t>(kMaxShortcuts))
                return invalid(fmt::format("最多只能覆盖 {} 个快捷键", kMaxShortcuts));
            // These lengths are in bytes, unlike the text limit above: an id of 21 Chinese
            // characters takes 63 bytes and passes, one of 22 takes 66 and fails. An empty object
            // has nothing to check and is accepted, which stores "no overrides".
            for (const auto& [id, combo] : *map) {
                if (id.empty() || id.size() > 64 || combo.empty() || combo.size() > 32)
                    return invalid(
                        fmt::format("快捷键 {} 的动作 id 或组合键长度不合法", debug_quoted(id)));
            }
            return {};
        }
    }
    return {};
}

// Applies a stored value to the record; false when it does not parse or break its
// rule, and the default stays.
bool apply_stored(Settings& s, const SettingDef& def, const Json& v) {
    // Both helpers write to the slot only after the value has been accepted, so a refused value
    // leaves the default untouched.
    auto as_bool = [&](bool& slot) {
        if (!v.is_boolean()) return false;
        slot = v.get<bool>();
        return true;
    };
    // The enum type is taken from the slot, so the parser passed along has to be the one for that
    // same enum.
    auto as_enum = [&](auto& slot, auto parse) {
        using T = std::remove_reference_t<decltype(slot)>;
        auto r = enum_from_json<T>(v, parse, "");
        if (!r) return false;
        slot = *r;
        return true;
    };
    const std::string_view k = def.key;
    switch (def.kind.tag) {
        // The kind alone does not say which member is meant, so booleans are told apart by key. A
        // new Bool row in the table needs a line here, otherwise its stored value is never
        // applied.
        case SettingKindTag::Bool:
            if (k == "preview.live.autoplay") return as_bool(s.preview.live.autoplay);
            if (k == "preview.live.loop") return as_bool(s.preview.live.loop);
            if (k == "preview.live.muted") return as_bool(s.preview.live.muted);
            if (k == "preview.video.autoplay") return as_bool(s.preview.video.autoplay);
            if (k == "preview.video.loop") return as_bool(s.preview.video.loop);
            if (k == "preview.preload_neighbors") return as_bool(s.preview.preload_neighbors);
            if (k == "preview.show_filmstrip") return as_bool(s.preview.show_filmstrip);
            if (k == "preview.show_faces") return as_bool(s.preview.show_faces);
            if (k == "preview.show_face_names") return as_bool(s.preview.show_face_names);
            if (k == "organize.auto_add_destination_root")
                return as_bool(s.organize.auto_add_destination_root);
            if (k == "updates.auto_check") return as_bool(s.updates.auto_check);
            return false;
        case SettingKindTag::Theme:
            return as_enum(s.appearance.theme, domain::parse_appearance_theme);
        case SettingKindTag::Language:
            return as_enum(s.appearance.language, domain::parse_ui_language);
        case SettingKindTag::View:
            return as_enum(s.browse.view, domain::parse_browse_view);
        case SettingKindTag::Sort:
            return as_enum(s.browse.sort, domain::parse_browse_sort);
        case SettingKindTag::Direction:
            return as_enum(s.browse.direction, domain::parse_sort_direction);
        case SettingKindTag::Group:
            return as_enum(s.browse.group, domain::parse_browse_group);
        // The table has a single Int row, so the target is fixed as tile_size. A second one would
        // need a choice by key, as the booleans have; the same goes for the other kinds with one
        // fixed target.
        case SettingKindTag::Int: {
            if (!v.is_number_integer()) return false;
            auto n = json_as_i64(v);
            // Checked before the cast below, which would otherwise cut a large value down to some
            // other number.
            if (!n || *n < std::numeric_limits<int32_t>::min() ||
                *n > std::numeric_limits<int32_t>::max())
                return false;
            if (*n < def.kind.min || *n > def.kind.max || (*n - def.kind.min) % def.kind.step)
                return false;
            s.browse.tile_size = static_cast<int32_t>(*n);
            return true;
        }
        case SettingKindTag::Display: {
            auto d = parse_display(v);
            if (!d) return false;
            s.browse.display = *d;
            return true;
        }
        case SettingKindTag::Text:
            if (!v.is_string()) return false;
            s.organize.rename_template = v.get<std::string>();
            return true;
        case SettingKindTag::Shortcuts: {
            auto map = parse_shortcuts(v);
            if (!map) return false;
            s.shortcuts = std::move(*map);
            return true;
        }
    }
    return false;
}


}  // namespace

// Text that is not valid JSON gives false without touching the record. Duplicate members are kept
// while parsing so that parse_display can refuse them.
bool apply_stored_setting(Settings& s, const SettingDef& def, std::string_view text) {
    auto v = parse_json_keep_duplicates(text);
    return v && apply_stored(s, def, *v);
}

// Turns a patch into rows without touching the database. It is all or nothing: the first bad key
// or value in ascending key order ends it with an error, and no rows are returned.
Result<std::vector<SettingRow>> encode_settings_patch(const Json& patch) {
    if (!patch.is_object()) return fail(AppError::invalid_argument("设置补丁必须是对象"));
    // Ascending byte order of the keys; a repeated key keeps its last value.
    std::map<std::string, const Json*> members;
    // Only pointers into the patch are stored, which holds because the patch outlives this
    // function. An earlier duplicate is overwritten here and so is never validated.
    for (auto it = patch.begin(); it != patch.end(); ++it) members[it.key()] = &it.value();
    std::vector<SettingRow> rows;
    for (const auto& [key, value] : members) {
        const SettingDef* def = find_setting_def(key);
        if (!def) return fail(AppError::invalid_argument(fmt::format("未知设置项：{}", key)));
        if (auto v = validate(*def, *value); !v) return fail(v.error());
        std::string text;
        // dump throws when a string is not valid UTF-8; the exception is turned into an error
        // result here so that it does not leave the function.
        try {
            text = to_sorted(*value).dump();
        } catch (const std::exception& e) {
            return fail(AppError::internal(fmt::format("序列化设置失败：{}", e.what())));
        }
        // The scope comes from the table, so a patch cannot choose it.
        rows.push_back({key, std::move(text), def->scope});
    }
    return rows;
}

// The whole patch is encoded before the first write, so a bad entry leaves the stored settings as
// they were. An empty object yields no rows and succeeds without opening a transaction.
Status write_settings_patch(Connection& conn, const Json& patch, int64_t now) {
    auto rows = encode_settings_patch(patch);
    if (!rows) return fail(rows.error());
    return write_setting_rows(conn, *rows, now);
}

// Here the parse error goes back to the caller, so the enum's name is passed for the message: a
// number instead of a string is reported as "expected enum TimezoneMode".
ParseResult<domain::TimezoneMode> parse_timezone_mode_json(const Json& v) {
    return enum_from_json<domain::TimezoneMode>(v, domain::parse_timezone_mode, "TimezoneMode");
}

// Takes the same two forms as the time-zone mode, the plain string and the object with one null
// member.
ParseResult<domain::SettingScope> parse_setting_scope_json(const Json& v) {
    return enum_from_json<domain::SettingScope>(v, domain::parse_setting_scope, "SettingScope");
}

}  // namespace tavrin::index
