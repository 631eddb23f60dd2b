#include "diagnostics/library_issues.hpp"

#include <sys/stat.h>

#include "index/roots.hpp"

namespace tavrin::diagnostics {

Result<std::vector<std::string>> offline_root_prefixes(index::Connection& conn) {
    auto st = conn.prepare_cached("SELECT path FROM roots");
    if (!st) return fail(st.error());
    std::vector<std::string> out;
    while (true) {
        auto row = st->step();
        if (!row) return fail(row.error());
        if (!*row) break;
        auto path = st->opt_text(0);
        if (!path) return fail(AppError::database(20, "root path is not text"));
        struct stat info {};
        bool folder = ::stat(path->c_str(), &info) == 0 && S_ISDIR(info.st_mode);
        if (!folder) out.push_back(index::folder_prefix(*path));
    }
    return out;
}

Result<LibraryIssueCounts> count_library_issues(index::Connection& conn) {
    static constexpr const char* kSource = "COALESCE(date_source_custom, date_source)";
    static constexpr const char* kPlace =
        "COALESCE(NULLIF(place_override, ''), NULLIF(place_city, ''), '')";
    static const std::string sql =
        std::string("SELECT COUNT(*), ") +
        "COALESCE(SUM(CASE WHEN captured_at_local IS NULL OR captured_at_local < 0 OR " + kSource +
        " IS NULL OR " + kSource +
        " NOT IN ('exif_original', 'user_override') THEN 1 ELSE 0 END), 0), " +
        "COALESCE(SUM(CASE WHEN captured_at_local IS NOT NULL AND (" + kSource +
        " IN ('exif_digitized', 'file_name', 'file_modified') OR (kind = 'video' AND tz_source = "
        "'system')) THEN 1 ELSE 0 END), 0), " +
        "COALESCE(SUM(CASE WHEN " + kPlace + " = '' THEN 1 ELSE 0 END), 0), " +
        "COALESCE(SUM(CASE WHEN gps_lat IS NOT NULL AND gps_lon IS NOT NULL AND " + kPlace +
        " = '' THEN 1 ELSE 0 END), 0), " +
        "COALESCE(SUM(CASE WHEN status = 'error' THEN 1 ELSE 0 END), 0), " +
        "COALESCE(SUM(CASE WHEN status = 'missing' THEN 1 ELSE 0 END), 0) FROM assets";
    auto st = conn.prepare_cached(sql);
    if (!st) return fail(st.error());
    auto row = st->step();
    if (!row) return fail(row.error());
    LibraryIssueCounts c;
    c.total = st->int64(0);
    c.date_missing_or_untrusted = st->int64(1);
    c.date_low_confidence = st->int64(2);
    c.place_missing = st->int64(3);
    c.gps_without_place = st->int64(4);
    c.errors = st->int64(5);
    c.missing = st->int64(6);
    return c;
}

}  // namespace tavrin::diagnostics
