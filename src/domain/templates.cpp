/*
 * Parses rename templates, renders them for one photo, and cleans typed names.
 * parse_rename_template cuts the text into literal and variable segments and refuses unknown
 * variables and formats at once, so rendering has no error to report. render_name_template first
 * joins the texts of the segments and only then cleans the whole, so values from the photo get the
 * same treatment as literals. manual_file_name shares the rule for illegal characters but has its
 * own trimming and refusals. date_time_texts writes the dashed forms that variable_text later
 * takes apart.
 */
#include "domain/templates.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <array>

#include "domain/datetime.hpp"
#include "lib/text.hpp"
#include "lib/unicode.hpp"

namespace tavrin::domain {

namespace {

constexpr const char* kUnclosed = "模板里有未闭合的 {";
constexpr const char* kStrayClose = "模板里有孤立的 }";

// The spelling for error messages, whatever case the user typed.
std::string_view display_name(TemplateVariable v) {
    switch (v) {
        case TemplateVariable::Date: return "Date";
        case TemplateVariable::Time: return "Time";
        case TemplateVariable::Camera: return "Camera";
        case TemplateVariable::Place: return "Place";
        case TemplateVariable::Seq: return "Seq";
        case TemplateVariable::Original: return "Original";
    }
    return "";
}

// Formats are compared exactly, letter case included, unlike variable names. Camera, Place and
// Original take no format, not even an empty one.
bool format_accepted(TemplateVariable v, std::string_view f) {
    switch (v) {
        case TemplateVariable::Date:
            return f == "yyyy" || f == "MM-dd" || f == "yyyyMMdd" || f == "yyyy-MM-dd" ||
                   f == "yyyy年M月d日";
        case TemplateVariable::Time:
            return f == "HH-mm" || f == "HHmmss" || f == "HH-mm-ss";
        case TemplateVariable::Seq:
            return !f.empty() && f.size() <= 4 &&
                   std::all_of(f.begin(), f.end(), [](char c) { return c >= '0' && c <= '9'; });
        default:
            return false;
    }
}

Result<TemplateSegment> read_variable(std::string_view raw) {
    std::string_view name = raw, format;
    bool has_format = false;
    // Only the first colon separates: {time:HH:mm} has the format HH:mm, which is then refused.
    if (auto colon = raw.find(':'); colon != std::string_view::npos) {
        name = raw.substr(0, colon);
        format = raw.substr(colon + 1);
        has_format = true;
    }
    std::string key = ascii_lower(trim_unicode(name));
    TemplateSegment seg;
    seg.literal = false;
    if (key == "date") seg.variable = TemplateVariable::Date;
    else if (key == "time") seg.variable = TemplateVariable::Time;
    else if (key == "camera") seg.variable = TemplateVariable::Camera;
    else if (key == "place") seg.variable = TemplateVariable::Place;
    else if (key == "seq") seg.variable = TemplateVariable::Seq;
    else if (key == "original") seg.variable = TemplateVariable::Original;
    else
        return fail(AppError::invalid_argument("未知的模板变量：{" + std::string(raw) + "}"));
    // The flag tells {date:} from {date}. The first has an empty format and is refused; the second
    // leaves seg.format absent, and rendering uses the default.
    if (has_format) {
        std::string f(trim_unicode(format));
        if (!format_accepted(seg.variable, f))
            return fail(AppError::invalid_argument(
                fmt::format("不支持的命名格式：{{{}:{}}}", display_name(seg.variable), f)));
        seg.format = std::move(f);
    }
    return seg;
}

// Splits "AAAA-BB-CC" into its three parts when the part lengths are a, b, c.
std::optional<std::array<std::string_view, 3>> parts(std::string_view s, std::size_t a,
                                                     std::size_t b, std::size_t c) {
    // The 2 stands for the dashes: with 4, 2 and 2 the size must be 10 and the dashes sit at 4 and
    // 7. The parts are not checked for digits, and they point into s, which has to outlive them.
    if (s.size() != a + b + c + 2 || s[a] != '-' || s[a + 1 + b] != '-') return std::nullopt;
    return std::array<std::string_view, 3>{s.substr(0, a), s.substr(a + 1, b),
                                           s.substr(a + b + 2, c)};
}

// Stops at one character, so 03 becomes 3 and 00 becomes 0.
std::string without_leading_zeros(std::string_view s) {
    while (s.size() > 1 && s.front() == '0') s.remove_prefix(1);
    return std::string(s);
}

// A missing value gives an empty text, which the renderer leaves out. A date or time that does not
// split into its parts goes in whole, whatever the format.
std::string variable_text(const TemplateSegment& seg, const TemplateContext& ctx) {
    const std::string f = seg.format.value_or("");
    switch (seg.variable) {
        case TemplateVariable::Date: {
            if (!ctx.date_text) return {};
            auto p = parts(*ctx.date_text, 4, 2, 2);
            if (!p) return *ctx.date_text;
            auto [y, m, d] = *p;
            if (f == "yyyy") return std::string(y);
            if (f == "MM-dd") return fmt::format("{}-{}", m, d);
            if (f == "yyyyMMdd") return fmt::format("{}{}{}", y, m, d);
            if (f == "yyyy年M月d日")
                return fmt::format("{}年{}月{}日", y, without_leading_zeros(m),
                                   without_leading_zeros(d));
            // Reached without a format and with yyyy-MM-dd, which is the form the text already
            // has.
            return *ctx.date_text;
        }
        case TemplateVariable::Time: {
            if (!ctx.time_text) return {};
            auto p = parts(*ctx.time_text, 2, 2, 2);
            if (!p) return *ctx.time_text;
            auto [h, m, s] = *p;
            if (f == "HH-mm") return fmt::format("{}-{}", h, m);
            if (f == "HHmmss") return fmt::format("{}{}{}", h, m, s);
            return *ctx.time_text;
        }
        case TemplateVariable::Camera: return ctx.camera.value_or("");
        case TemplateVariable::Place: return ctx.place.value_or("");
        case TemplateVariable::Seq: {
            // Without a format 7 becomes 007. A single digit is the width itself, held to 1 to 4,
            // so {seq:2} gives 07 and {seq:9} gives 0007. A longer format counts by its length, so
            // {seq:00} also gives 07. The width is a minimum: 12345 is written in full.
            std::size_t width = 3;
            if (seg.format) {
                if (seg.format->size() == 1) {
                    width = static_cast<std::size_t>((*seg.format)[0] - '0');
                    width = std::clamp<std::size_t>(width, 1, 4);
                } else {
                    width = seg.format->size();
                }
            }
            return fmt::format("{:0{}}", ctx.seq, width);
        }
        case TemplateVariable::Original: return ctx.base_name;
    }
    return {};
}

bool is_separator(char32_t c) {
    return c == U' ' || c == U'-' || c == U'.' || c == U'_';
}

}  // namespace

bool is_illegal_name_char(char32_t c) {
    switch (c) {
        case U'/': case U'\\': case U':': case U'*': case U'?': case U'"': case U'<': case U'>':
        case U'|':
            return true;
        default:
            // The upper range overlaps UTF-8 continuation bytes, so callers must pass decoded
            // characters, not single bytes.
            return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
    }
}

Result<RenameTemplate> parse_rename_template(std::string_view text) {
    std::string_view s = trim_unicode(text);
    RenameTemplate out;
    std::string pending;
    bool has_variable = false;
    // Literal text gathers in pending until a variable or the end of the template, so IMG_{date}
    // gives the literal IMG_ and then the variable. The clear is needed because a moved-from
    // string has unspecified content.
    auto flush = [&] {
        if (pending.empty()) return;
        TemplateSegment seg;
        seg.text = std::move(pending);
        out.segments.push_back(std::move(seg));
        pending.clear();
    };
    std::size_t i = 0;
    while (i < s.size()) {
        // Reading single bytes works for UTF-8, since no byte of a longer character equals a
        // brace.
        char c = s[i];
        if (c == '{') {
            // A doubled brace is tested before a variable is looked for, so {{date}} is the
            // literal text {date} and does not count as a variable.
            if (i + 1 < s.size() && s[i + 1] == '{') {
                pending.push_back('{');
                i += 2;
                continue;
            }
            // The nearest } ends the variable. In {date}} the second one is then left alone and
            // refused as stray.
            auto close = s.find('}', i + 1);
            if (close == std::string_view::npos) return fail(AppError::invalid_argument(kUnclosed));
            // The literal before the variable has to be stored first to keep the segments in
            // order.
            flush();
            auto seg = read_variable(s.substr(i + 1, close - i - 1));
            if (!seg) return fail(seg.error());
            out.segments.push_back(std::move(*seg));
            has_variable = true;
            i = close + 1;
        } else if (c == '}') {
            if (i + 1 < s.size() && s[i + 1] == '}') {
                pending.push_back('}');
                i += 2;
                continue;
            }
            return fail(AppError::invalid_argument(kStrayClose));
        } else {
            pending.push_back(c);
            ++i;
        }
    }
    flush();
    // Literals alone would give every photo the same name. An empty template is refused here too.
    if (!has_variable)
        return fail(
            AppError::invalid_argument("模板至少要包含一个变量，例如 {date} 或 {original}"));
    return out;
}

bool template_uses_date_or_time(const RenameTemplate& t) {
    return std::any_of(t.segments.begin(), t.segments.end(), [](const TemplateSegment& s) {
        return !s.literal &&
               (s.variable == TemplateVariable::Date || s.variable == TemplateVariable::Time);
    });
}

RenderedName render_name_template(const RenameTemplate& t, const TemplateContext& ctx) {
    std::string raw;
    for (const auto& seg : t.segments) {
        if (seg.literal) {
            raw += seg.text;
            continue;
        }
        std::string v = variable_text(seg, ctx);
        // A blank value leaves its neighbours' separators side by side, and the loop below merges
        // equal ones: {date}_{place}_{seq} without a place becomes 2024-03-09_001.
        if (!is_blank(v)) raw += v;
    }
    RenderedName out;
    char32_t last = 0;
    std::size_t i = 0;
    while (i < raw.size()) {
        char32_t cp = next_code_point(raw, i);
        if (is_illegal_name_char(cp)) {
            if (std::find(out.replaced.begin(), out.replaced.end(), cp) == out.replaced.end())
                out.replaced.push_back(cp);
            cp = U'-';
        }
        // Drops separators at the start and repeats of the same one; different ones in a row stay,
        // as in a-_b. Replacement comes first, so a/:b becomes a-b with both characters reported.
        if (is_separator(cp) && (out.name.empty() || last == cp)) continue;
        append_utf8(out.name, cp);
        last = cp;
    }
    // The separators are all ASCII, so the last byte cannot match a piece of a longer character.
    while (!out.name.empty() && is_separator(static_cast<unsigned char>(out.name.back())))
        out.name.pop_back();
    // A name made only of blanks and separators has nothing left by now, so the photo's own base
    // name takes its place.
    if (is_blank(out.name)) out.name = is_blank(ctx.base_name) ? "untitled" : ctx.base_name;
    return out;
}

// The last dot decides: a.tar.gz gives a.tar and gz, while .profile and photo. stay whole.
std::pair<std::string, std::optional<std::string>> split_file_name(std::string_view name) {
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size())
        return {std::string(name), std::nullopt};
    return {std::string(name.substr(0, dot)), std::string(name.substr(dot + 1))};
}

Result<std::string> manual_file_name(std::string_view typed, std::string_view current_file_name) {
    std::string_view trimmed = trim_unicode(typed);
    if (trimmed.empty()) return fail(AppError::invalid_argument("手改的文件名不能为空"));
    std::string name;
    std::size_t i = 0;
    while (i < trimmed.size()) {
        std::size_t at = i;
        char32_t cp = next_code_point(trimmed, i);
        if (is_illegal_name_char(cp))
            name.push_back('-');
        else
            name.append(trimmed.substr(at, i - at));
    }
    std::size_t b = name.find_first_not_of("- ");
    if (b == std::string::npos) name.clear();
    else name = name.substr(b, name.find_last_not_of("- ") - b + 1);
    // The leading dot rule would catch these two as well; testing them first gives them their own
    // message.
    if (name == "." || name == "..")
        return fail(AppError::invalid_argument("手改的文件名不能是 . 或 .."));
    if (name.empty()) return fail(AppError::invalid_argument("手改的文件名不能只有非法字符"));
    // A leading dot hides the file, and the next scan would then report the
    // photo as gone.
    if (name.front() == '.') return fail(AppError::invalid_argument("手改的文件名不能以 . 开头"));
    // An extension in the typed name wins: for IMG.JPG, beach becomes beach.JPG, but beach.png
    // stays as typed.
    auto current_ext = split_file_name(current_file_name).second;
    if (current_ext && !split_file_name(name).second) name += "." + *current_ext;
    return name;
}

// The zero padding gives the part lengths that variable_text splits by. The time uses dashes
// because a colon is illegal in a name.
std::optional<std::pair<std::string, std::string>> date_time_texts(int64_t captured_at_local) {
    auto c = civil_from_unix_secs(captured_at_local);
    if (!c) return std::nullopt;
    return std::pair{fmt::format("{:04}-{:02}-{:02}", c->year(), c->month(), c->day()),
                     fmt::format("{:02}-{:02}-{:02}", c->hour(), c->minute(), c->second())};
}

}  // namespace tavrin::domain
