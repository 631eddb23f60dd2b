#include "index/library_issues.hpp"

#include <fmt/core.h>

#include "index/browse.hpp"

namespace tavrin::index {

const std::string& library_issue_sql() {
    // One bit per issue an asset has, grouped: a million assets then cost one
    // pass over the narrow index that holds this very key, not over the table.
    // The key must stay, parsed, the expression of idx_assets_issue_key. Its
    // date bits are the conditions of the lists the counts open (the undated
    // rule plans and the time tree decide by too).
    static const std::string sql = fmt::format(R"sql(SELECT (
  (CASE WHEN {}
        THEN 1 ELSE 0 END)
  + (CASE WHEN {}
        THEN 2 ELSE 0 END)
  + (CASE WHEN COALESCE(NULLIF(place_override, ''), NULLIF(place_city, ''), '') = ''
        THEN 4 ELSE 0 END)
  + (CASE WHEN gps_lat IS NOT NULL AND gps_lon IS NOT NULL
          AND COALESCE(NULLIF(place_override, ''), NULLIF(place_city, ''), '') = ''
        THEN 8 ELSE 0 END)
  + (CASE status WHEN 'error' THEN 16 WHEN 'missing' THEN 32 ELSE 0 END)) AS issue_key,
  COUNT(*)
FROM assets GROUP BY issue_key)sql",
                                               undated_sql(), low_confidence_date_sql());
    return sql;
}

Result<LibraryIssueCounts> count_library_issues(index::Connection& conn) {
    auto st = conn.prepare_cached(library_issue_sql());
    if (!st) return fail(st.error());
    LibraryIssueCounts c;
    int64_t* by_bit[] = {&c.date_missing_or_untrusted, &c.date_low_confidence, &c.place_missing,
                         &c.gps_without_place, &c.errors};
    constexpr int64_t kMissing = int64_t{1} << 5;
    while (true) {
        auto row = st->step();
        if (!row) return fail(row.error());
        if (!*row) break;
        const int64_t key = st->int64(0), n = st->int64(1);
        c.total += n;
        // A file moved to the Trash (or gone) keeps its row for the undo; the
        // lists leave it out, and so do their counts.
        if (key & kMissing) {
            c.missing += n;
            continue;
        }
        for (int bit = 0; bit < 5; ++bit)
            if (key & (int64_t{1} << bit)) *by_bit[bit] += n;
    }
    return c;
}

}  // namespace tavrin::index
