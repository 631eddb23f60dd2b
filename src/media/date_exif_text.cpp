// The texts of the date write-back: EXIF date and offset texts, and the saved
// tags (and XMP date fields) as the journal keeps them.
#include <cstdlib>

#include <fmt/format.h>

#include "domain/datetime.hpp"
#include "lib/json.hpp"
#include "media/date_exif.hpp"

namespace tavrin::media {

std::optional<std::string> exif_date_text(int64_t secs) {
    auto c = domain::civil_from_unix_secs(secs);
    if (!c) return std::nullopt;
    return fmt::format("{:04}:{:02}:{:02} {:02}:{:02}:{:02}", c->year(), c->month(), c->day(),
                       c->hour(), c->minute(), c->second());
}

// The sign is taken before the division, because under an hour it would be lost: -30 gives
// "-00:30", though -30 / 60 is 0. -330 gives "-05:30".
std::string exif_offset_text(int64_t minutes) {
    char sign = minutes < 0 ? '-' : '+';
    int64_t a = std::llabs(minutes);
    return fmt::format("{}{:02}:{:02}", sign, a / 60, a % 60);
}

namespace {

// Writer and parser share this word. If it changed, XMP items already saved would fall through to
// the tag checks, and their whole text would be refused.
constexpr const char* kXmpGroup = "XMP";

std::string hex_of(std::string_view bytes) {
    std::string hex;
    // Through uint8_t, a byte of 0x80 or above stays two digits even where char is signed.
    for (char c : bytes) hex += fmt::format("{:02x}", uint8_t(c));
    return hex;
}

// Undoes hex_of, taking capitals too: "4a" becomes 4 << 4 | 10, the byte 0x4A. An odd length or a
// foreign character refuses the whole text; an empty one gives empty bytes, not nullopt.
std::optional<std::string> bytes_of_hex(const std::string& hex) {
    if (hex.size() % 2 != 0) return std::nullopt;
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string bytes;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        int hi = digit(hex[i]), lo = digit(hex[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        bytes += char(hi << 4 | lo);
    }
    return bytes;
}

struct SavedDates {
    SavedDateTags tags;
    std::vector<XmpDate> xmp;
};

// All or nothing: one malformed item refuses the whole array, so a caller never restores from half
// a record. Tags and XMP fields each keep their own order.
std::optional<SavedDates> parse_saved(std::string_view json) {
    // Exceptions are off here: broken JSON comes back as a discarded value, tested next.
    auto parsed = Json::parse(json, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_array()) return std::nullopt;
    SavedDates out;
    for (const auto& item : parsed) {
        if (!item.is_object() || !item.contains("group") || !item["group"].is_string() ||
            !item.contains("bytes") || !item["bytes"].is_string())
            return std::nullopt;
        auto bytes = bytes_of_hex(item["bytes"].get<std::string>());
        if (!bytes) return std::nullopt;
        // Must come before the tag checks, since XMP items carry a name and no tag or type.
        if (item["group"] == kXmpGroup) {
            if (!item.contains("name") || !item["name"].is_string()) return std::nullopt;
            out.xmp.push_back({item["name"].get<std::string>(), std::move(*bytes)});
            continue;
        }
        if (!item.contains("tag") || !item.contains("type") || !item["tag"].is_number_integer() ||
            !item["type"].is_number_integer())
            return std::nullopt;
        std::optional<DateTag> which;
        for (DateTag t : kAllDateTags)
            if (item["group"] == date_tag_group(t) && item["tag"] == date_tag_number(t)) which = t;
        const int64_t type = item["type"].get<int64_t>();
        // Checked while still 64 bits wide: narrowed first, 65538 would pass as type 2.
        if (!which || type < 0 || type > 0xFFFF) return std::nullopt;
        out.tags.push_back({*which, uint16_t(type), std::move(*bytes)});
    }
    return out;
}

}  // namespace

std::string saved_date_tags_json(const SavedDateTags& tags, const std::vector<XmpDate>& xmp) {
    Json out = Json::array();
    for (const auto& t : tags) {
        Json j = Json::object();
        j["group"] = date_tag_group(t.tag);
        j["tag"] = date_tag_number(t.tag);
        j["type"] = t.type;
        // Hex, because tag bytes need not be valid UTF-8, which a JSON string must be.
        j["bytes"] = hex_of(t.bytes);
        out.push_back(std::move(j));
    }
    for (const auto& x : xmp) {
        Json j = Json::object();
        j["group"] = kXmpGroup;
        j["name"] = x.name;
        j["bytes"] = hex_of(x.value);
        out.push_back(std::move(j));
    }
    return out.dump();
}

// An unreadable XMP item also makes this nullopt, since the text is parsed whole.
std::optional<SavedDateTags> parse_saved_date_tags(std::string_view json) {
    auto saved = parse_saved(json);
    if (!saved) return std::nullopt;
    return std::move(saved->tags);
}

std::optional<std::vector<XmpDate>> parse_saved_xmp_dates(std::string_view json) {
    auto saved = parse_saved(json);
    if (!saved) return std::nullopt;
    return std::move(saved->xmp);
}

std::optional<std::string> saved_date_tags_before_xmp(std::string_view json) {
    auto saved = parse_saved(json);
    if (!saved || saved->xmp.empty()) return std::nullopt;
    // Written anew by the same writer, so the text can equal one saved without XMP fields.
    return saved_date_tags_json(saved->tags);
}

}  // namespace tavrin::media
