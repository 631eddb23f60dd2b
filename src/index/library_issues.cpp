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

Status count_offline_missing_issues(index::Connection& conn,
                                    std::span<const std::string> offline_prefixes,
                                    LibraryIssueCounts& counts) {
    auto offline = offline_missing_clause(offline_prefixes);
    if (!offline) return {};
    // The same key over the missing rows under an offline root alone.
    std::string sql = library_issue_sql();
    const std::string grouped = "FROM assets GROUP BY issue_key";
    const auto at = sql.rfind(grouped);
    if (at == std::string::npos)
        return fail(AppError::internal("待整理统计的语句里找不到分组"));
    sql.replace(at, grouped.size(), "FROM assets WHERE " + offline->sql + " GROUP BY issue_key");
    auto st = conn.prepare(sql);
    if (!st) return fail(st.error());
    if (auto b = bind_sql_values(*st, offline->params); !b) return b;
    int64_t* by_bit[] = {&counts.date_missing_or_untrusted, &counts.date_low_confidence,
                         &counts.place_missing, &counts.gps_without_place, &counts.errors};
    while (true) {
        auto row = st->step();
        if (!row) return fail(row.error());
        if (!*row) break;
        const int64_t key = st->int64(0), n = st->int64(1);
        // Counted missing by the whole pass; the lists show them, and so do the counts.
        counts.missing -= n;
        for (int bit = 0; bit < 5; ++bit)
            if (key & (int64_t{1} << bit)) *by_bit[bit] += n;
    }
    return {};
}

}  // namespace tavrin::index
