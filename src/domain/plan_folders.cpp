/*
 * Works out folder names from a date text or a place, and gives a taken file name a numbered form.
 * structure_folders puts the segment list through validate_structure before it looks at the date,
 * then cuts each level out of the text at fixed positions. grouping_folders cuts the same way but
 * does not check the shape, so its callers have to pass YYYY-MM-DD. The numbered forms put the
 * number before the extension; whether the result is free is for the caller to find out. No state
 * is kept between calls.
 */
#include "domain/plan_folders.hpp"

#include <algorithm>

#include "domain/templates.hpp"
#include "lib/unicode.hpp"

namespace tavrin::domain {

namespace {

// True for an empty text as well, so the caller has to fix the length.
bool digits(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Checks the shape only, so 2024-13-99 passes. The size test comes first to keep d[4] and d[7]
// inside the text.
bool is_date_text(std::string_view d) {
    return d.size() == 10 && d[4] == '-' && d[7] == '-' && digits(d.substr(0, 4)) &&
           digits(d.substr(5, 2)) && digits(d.substr(8, 2));
}

}  // namespace

Status validate_structure(const std::vector<FolderSegment>& segments) {
    if (segments.size() > 4)
        return fail(AppError::invalid_argument("文件夹结构最多只能有四层"));
    if (segments.size() > 1 &&
        std::find(segments.begin(), segments.end(), FolderSegment::DateCompact) != segments.end())
        return fail(AppError::invalid_argument(
            "「年-月-日」只能单独作为一层，不能和其他层级组合"));
    // The size test above bounds this to six comparisons.
    for (std::size_t i = 0; i < segments.size(); ++i)
        for (std::size_t j = i + 1; j < segments.size(); ++j)
            if (segments[i] == segments[j])
                return fail(AppError::invalid_argument("同一个文件夹层级不能重复出现"));
    return {};
}

Result<std::optional<std::vector<std::string>>> structure_folders(
    const std::vector<FolderSegment>& segments, const std::optional<std::string>& date_text) {
    using Out = std::optional<std::vector<std::string>>;
    if (auto v = validate_structure(segments); !v) return fail(v.error());
    // Answered before the date is looked at, so even a malformed date text gives an empty list
    // here.
    if (segments.empty()) return Out(std::vector<std::string>{});
    if (!date_text) return Out{};
    const std::string& d = *date_text;
    // Past this check the offsets below are in range: 2024-03-09 gives 2024, 03 and 09, with their
    // zeros, in the order of the segments.
    if (!is_date_text(d)) return fail(AppError::invalid_argument("日期格式不是 YYYY-MM-DD：" + d));
    std::vector<std::string> out;
    for (auto s : segments) {
        switch (s) {
            case FolderSegment::Year: out.push_back(d.substr(0, 4)); break;
            case FolderSegment::Month: out.push_back(d.substr(5, 2)); break;
            case FolderSegment::Day: out.push_back(d.substr(8, 2)); break;
            case FolderSegment::DateCompact: out.push_back(d); break;
        }
    }
    return Out(std::move(out));
}

// Month and Day give two levels, the second repeating the year: 2024-03-09 becomes 2024 / 2024-03
// or 2024 / 2024-03-09. Without a date the unknown folder is doubled, which keeps the depth the
// same.
std::vector<std::string> grouping_folders(PlanGrouping grouping,
                                          const std::optional<std::string>& date_text,
                                          const std::optional<std::string>& place) {
    switch (grouping) {
        case PlanGrouping::None: return {};
        case PlanGrouping::Year:
            if (!date_text) return {kUnknownDateFolder};
            return {date_text->substr(0, 4)};
        case PlanGrouping::Month:
            if (!date_text) return {kUnknownDateFolder, kUnknownDateFolder};
            return {date_text->substr(0, 4), date_text->substr(0, 7)};
        case PlanGrouping::Day:
            if (!date_text) return {kUnknownDateFolder, kUnknownDateFolder};
            return {date_text->substr(0, 4), *date_text};
        case PlanGrouping::Place: {
            std::string name = place ? place_folder_name(*place) : std::string();
            // A place of nothing but white space and dots is trimmed to nothing and lands here
            // too.
            if (name.empty()) name = kNoPlaceFolder;
            return {name};
        }
    }
    return {};
}

std::string sanitize_place_folder(std::string_view place) {
    std::string out;
    std::size_t i = 0;
    while (i < place.size()) {
        std::size_t at = i;
        char32_t cp = next_code_point(place, i);
        // Tested on decoded characters, because the bytes 0x80 to 0x9F also occur inside ordinary
        // UTF-8 characters. Other characters are copied as the bytes from at to i.
        if (cp == U'/' || cp == U':' || cp == U'\\' || cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F))
            out.push_back('-');
        else
            out.append(place.substr(at, i - at));
    }
    return out;
}

std::string place_folder_name(std::string_view place) {
    std::string cleaned = sanitize_place_folder(place);
    // s points into cleaned, so the result is copied out before cleaned goes away.
    std::string_view s = trim_unicode(cleaned);
    while (!s.empty() && s.front() == '.') s.remove_prefix(1);
    while (!s.empty() && s.back() == '.') s.remove_suffix(1);
    return std::string(trim_unicode(s));
}

// The directory is split off first so that a dot in a folder name is not taken for the
// extension's: a.b/c with 2 gives a.b/c-2.
std::string numbered_name(std::string_view path, unsigned n) {
    auto slash = path.rfind('/');
    std::string_view dir = slash == std::string_view::npos ? std::string_view{} : path.substr(0, slash + 1);
    std::string_view file = slash == std::string_view::npos ? path : path.substr(slash + 1);
    auto [base, ext] = split_file_name(file);
    std::string out(dir);
    out += base + "-" + std::to_string(n);
    if (ext) out += "." + *ext;
    return out;
}

std::string numbered_name_within(std::string_view file_name, unsigned n, std::size_t limit) {
    auto [base, ext] = split_file_name(file_name);
    const std::string tail = "-" + std::to_string(n) + (ext ? "." + *ext : std::string());
    // Sizes are in bytes. With a limit of 10, holiday.jpg and 2 need 13, so four bytes of the base
    // are kept: holi-2.jpg.
    if (base.size() + tail.size() <= limit) return base + tail;
    // The base is cut to what is left, back to the start of a character, so the
    // name stays valid UTF-8 wherever the base was.
    std::size_t keep = tail.size() < limit ? limit - tail.size() : 0;
    while (keep > 0 && keep < base.size() && (static_cast<unsigned char>(base[keep]) & 0xC0) == 0x80) --keep;
    // Also reached when the base's first character is wider than the room left.
    if (keep == 0) {
        // An extension that leaves no room: the name is the number and as much
        // of the extension as fits.
        std::string out = std::to_string(n) + (ext ? "." + *ext : std::string());
        std::size_t cut = std::min(out.size(), limit);
        while (cut > 0 && cut < out.size() && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
        return out.substr(0, cut);
    }
    return base.substr(0, keep) + tail;
}

}  // namespace tavrin::domain
