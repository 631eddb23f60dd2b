/*
 * Picks a capture date for a row by trying sources in a fixed order: a stored date from a trusted
 * source, a date in the file name, any other stored date, a date in the folder name, then the
 * file's modification time. The choice for one row touches no database; the batch function reads
 * the selected rows in one query and passes each through it. Each answer carries the current date
 * beside the suggested one, with a reason in words.
 */
#include "index/date_suggestions.hpp"

#include <fmt/core.h>

#include <filesystem>

#include "domain/datetime.hpp"
#include "index/row_reader.hpp"
#include "lib/text.hpp"
#include "lib/utf8.hpp"

namespace tavrin::index {

using domain::DateSource;

namespace {

std::string_view source_label(DateSource s) {
    switch (s) {
        case DateSource::ExifOriginal: return "EXIF 拍摄时间";
        case DateSource::ExifDigitized: return "EXIF 数字化时间";
        case DateSource::FileName: return "文件名";
        case DateSource::FileModified: return "文件修改时间";
        case DateSource::UserOverride: return "手动修正";
    }
    return "文件修改时间";
}

// Decides whether a stored date outranks one found in the file name. Dates taken from a file name
// or a modification time do not.
bool trusted(DateSource s) {
    return s == DateSource::ExifOriginal || s == DateSource::ExifDigitized ||
           s == DateSource::UserOverride;
}

// Only the innermost folder counts: "/a/2020-05-01/x.jpg" gives "2020-05-01", and
// "/2020-05-01/b/x.jpg" gives "b".
std::string folder_name(const std::string& path) {
    std::filesystem::path parent = std::filesystem::path(path).parent_path();
    return to_utf8_lossy(parent.filename().native());
}

}  // namespace

DateSuggestion suggest_capture_date(const SuggestionRow& row) {
    DateSuggestion s;
    s.asset_id = row.id;
    s.current = row.captured_at_local;
    s.current_source = domain::parse_date_source(row.source);
    // Proposes the stored date unchanged; an untrusted source adds to the reason that the user may
    // confirm it by hand.
    auto stand = [&] {
        s.suggested = s.current;
        s.suggested_source = s.current_source;
        s.reason = trusted(s.current_source)
                       ? fmt::format("当前日期来自{}", source_label(s.current_source))
                       : fmt::format("当前日期来自{}，可以手动确认", source_label(s.current_source));
        return s;
    };
    const bool stored = row.captured_at_local.has_value();
    if (auto name_date = domain::date_from_filename(trim_ascii(row.filename))) {
        // A stored modification time gives way to the name's date here, while a stored EXIF date
        // stands.
        if (stored && trusted(s.current_source)) return stand();
        s.suggested = domain::civil_to_unix_secs(*name_date);
        s.suggested_source = DateSource::FileName;
        s.reason = "文件名里的日期";
        return s;
    }
    // Reached only when the name holds no date, so even an untrusted stored date comes before the
    // folder's.
    if (stored) return stand();
    if (auto folder_date = domain::date_from_filename(folder_name(row.path))) {
        s.suggested = domain::civil_to_unix_secs(*folder_date);
        // A folder's date is reported under the file name source too; only the reason tells them
        // apart.
        s.suggested_source = DateSource::FileName;
        s.reason = "文件夹名里的日期";
        return s;
    }
    if (auto local = domain::local_time_of(row.mtime)) {
        s.suggested = domain::civil_to_unix_secs(local->civil);
        s.suggested_source = DateSource::FileModified;
        s.reason = "文件修改时间";
        return s;
    }
    s.suggested = std::nullopt;
    s.suggested_source = DateSource::UserOverride;
    s.reason = "没有可推断的日期";
    return s;
}

Result<std::vector<DateSuggestion>> suggest_capture_dates(Connection& conn,
                                                          std::span<const int64_t> ids) {
    std::vector<DateSuggestion> out;
    if (ids.empty()) return out;
    if (ids.size() > kMaxSuggestionIds)
        return fail(AppError::invalid_argument("一次最多处理 5000 个选中项"));
    // Builds one numbered parameter for each id, so ids {7, 3} give "?1, ?2". SQLite numbers
    // parameters from 1, hence the i + 1 when binding.
    std::string placeholders;
    for (std::size_t i = 1; i <= ids.size(); ++i) {
        if (i > 1) placeholders += ", ";
        placeholders += fmt::format("?{}", i);
    }
    auto st = conn.prepare(fmt::format(
        "SELECT id, path, filename, captured_at_local, COALESCE(date_source_custom, date_source), "
        "mtime\nFROM assets WHERE id IN ({}) ORDER BY id",
        placeholders));
    if (!st) return fail(st.error());
    for (std::size_t i = 0; i < ids.size(); ++i)
        if (auto b = st->bind(static_cast<int>(i + 1), ids[i]); !b) return fail(b.error());
    for (;;) {
        auto has = st->step();
        if (!has || !*has) break;
        RowReader r(*st);
        // The fields are filled by position, so the column order of the SELECT and the member
        // order of SuggestionRow must change together.
        SuggestionRow row{r.i64(0), r.text(1), r.text(2), r.opt_i64(3), r.text(4), r.i64(5)};
        if (r.ok()) out.push_back(suggest_capture_date(row));
    }
    return out;
}

}  // namespace tavrin::index
