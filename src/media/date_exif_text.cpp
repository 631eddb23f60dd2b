// The texts of the date write-back: EXIF date and offset texts, and the saved
// tags as the journal keeps them.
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

std::string exif_offset_text(int64_t minutes) {
    char sign = minutes < 0 ? '-' : '+';
    int64_t a = std::llabs(minutes);
    return fmt::format("{}{:02}:{:02}", sign, a / 60, a % 60);
}

std::string saved_date_tags_json(const SavedDateTags& tags) {
    Json out = Json::array();
    for (const auto& t : tags) {
        std::string hex;
        for (char c : t.bytes) hex += fmt::format("{:02x}", uint8_t(c));
        Json j = Json::object();
        j["group"] = date_tag_group(t.tag);
        j["tag"] = date_tag_number(t.tag);
        j["type"] = t.type;
        j["bytes"] = hex;
        out.push_back(std::move(j));
    }
    return out.dump();
}

std::optional<SavedDateTags> parse_saved_date_tags(std::string_view json) {
    auto parsed = Json::parse(json, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_array()) return std::nullopt;
    SavedDateTags out;
    for (const auto& item : parsed) {
        if (!item.is_object() || !item.contains("group") || !item.contains("tag") ||
            !item.contains("type") || !item.contains("bytes") || !item["group"].is_string() ||
            !item["tag"].is_number_integer() || !item["type"].is_number_integer() ||
            !item["bytes"].is_string())
            return std::nullopt;
        std::optional<DateTag> which;
        for (DateTag t : kAllDateTags)
            if (item["group"] == date_tag_group(t) && item["tag"] == date_tag_number(t)) which = t;
        const std::string hex = item["bytes"].get<std::string>();
        const int64_t type = item["type"].get<int64_t>();
        if (!which || hex.size() % 2 != 0 || type < 0 || type > 0xFFFF) return std::nullopt;
        std::string bytes;
        for (std::size_t i = 0; i < hex.size(); i += 2) {
            auto digit = [](char c) -> int {
                if (c >= '0' && c <= '9') return c - '0';
                if (c >= 'a' && c <= 'f') return c - 'a' + 10;
                if (c >= 'A' && c <= 'F') return c - 'A' + 10;
                return -1;
            };
            int hi = digit(hex[i]), lo = digit(hex[i + 1]);
            if (hi < 0 || lo < 0) return std::nullopt;
            bytes += char(hi << 4 | lo);
        }
        out.push_back({*which, uint16_t(type), std::move(bytes)});
    }
    return out;
}

}  // namespace tavrin::media
