#pragma once
// Rename templates and file names: the template language, its rendering for one
// photo, the cleaning of rendered and typed names into names that are safe on
// disk, and the split of a file name into base name and extension.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/error.hpp"

namespace tavrin::domain {

enum class TemplateVariable { Date, Time, Camera, Place, Seq, Original };

struct TemplateSegment {
    bool literal = true;
    std::string text;  // literal text
    TemplateVariable variable = TemplateVariable::Original;
    std::optional<std::string> format;  // trimmed
};

struct RenameTemplate {
    std::vector<TemplateSegment> segments;
};

// The text is trimmed first. Failures are InvalidArgument with the user's texts.
Result<RenameTemplate> parse_rename_template(std::string_view text);
bool template_uses_date_or_time(const RenameTemplate& t);

struct TemplateContext {
    std::string base_name;
    std::optional<std::string> date_text;  // YYYY-MM-DD
    std::optional<std::string> time_text;  // HH-MM-SS
    std::optional<std::string> camera;
    std::optional<std::string> place;
    uint64_t seq = 1;
};

struct RenderedName {
    std::string name;                // without the extension
    std::vector<char32_t> replaced;  // distinct replaced characters, first occurrence first
};

RenderedName render_name_template(const RenameTemplate& t, const TemplateContext& ctx);

// (base name, extension without the dot); no extension when there is no dot, or
// the only one that counts is the first or the last character.
std::pair<std::string, std::optional<std::string>> split_file_name(std::string_view name);

// The file name a typed name gives, keeping the current extension when the typed
// name has none.
Result<std::string> manual_file_name(std::string_view typed, std::string_view current_file_name);

// "/", "\", ":", "*", "?", '"', "<", ">", "|" and the control characters.
bool is_illegal_name_char(char32_t c);

// Date and time texts of a wall-clock capture time ("YYYY-MM-DD", "HH-MM-SS");
// none when the value has no calendar date.
std::optional<std::pair<std::string, std::string>> date_time_texts(int64_t captured_at_local);

}  // namespace tavrin::domain
