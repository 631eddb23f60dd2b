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

namespace {

// The bits of the issue key, in the order of the counts after `total`.
constexpr int kIssueBits = 5;
constexpr int64_t kMissingBit = int64_t{1} << 5;
// Not a mix of issues: the row of the doubtful dates before 1970, which the key
// (as the list of doubtful dates) leaves out.
constexpr int64_t kDoubtfulBefore1970 = int64_t{1} << 6;

// Steps through grouped (key, count) rows; `take` sums each.
template <typename Take>
Status sum_issue_rows(Statement& st, Take take) {
    while (true) {
        auto row = st.step();
        if (!row) return fail(row.error());
        if (!*row) return {};
        take(st.int64(0), st.int64(1));
    }
}

int64_t* issue_slot(LibraryIssueCounts& c, int bit) {
    int64_t* by_bit[kIssueBits] = {&c.date_missing_or_untrusted, &c.date_low_confidence,
                                   &c.place_missing, &c.gps_without_place, &c.errors};
    return by_bit[bit];
}

}  // namespace

const std::string& every_row_issue_sql() {
    // The same grouped pass over the key's index, missing rows and all; and the
    // doubtful dates before 1970, few, from the capture-time index.
    static const std::string sql = fmt::format(
        R"sql({}
UNION ALL
SELECT {}, COUNT(*) FROM assets
WHERE captured_at_local < 0
  AND (COALESCE(date_source_custom, date_source) IN ('exif_digitized','file_name','file_modified')
       OR (kind = 'video' AND tz_source = 'system')))sql",
        library_issue_sql(), kDoubtfulBefore1970);
    return sql;
}

Result<LibraryIssueCounts> count_library_issues(index::Connection& conn) {
    auto st = conn.prepare_cached(every_row_issue_sql());
    if (!st) return fail(st.error());
    LibraryIssueCounts c;
    auto summed = sum_issue_rows(*st, [&](int64_t key, int64_t n) {
        if (key == kDoubtfulBefore1970) {
            c.date_low_confidence += n;
            return;
        }
        c.total += n;
        if (key & kMissingBit) c.missing += n;
        for (int bit = 0; bit < kIssueBits; ++bit)
            if (key & (int64_t{1} << bit)) *issue_slot(c, bit) += n;
    });
    if (!summed) return fail(summed.error());
    return c;
}

Result<LibraryIssueCounts> count_listed_library_issues(index::Connection& conn) {
    auto st = conn.prepare_cached(library_issue_sql());
    if (!st) return fail(st.error());
    LibraryIssueCounts c;
    auto summed = sum_issue_rows(*st, [&](int64_t key, int64_t n) {
        c.total += n;
        // A file moved to the Trash (or gone) keeps its row for the undo; the
        // lists leave it out, and so do their counts.
        if (key & kMissingBit) {
            c.missing += n;
            return;
        }
        for (int bit = 0; bit < kIssueBits; ++bit)
            if (key & (int64_t{1} << bit)) *issue_slot(c, bit) += n;
    });
    if (!summed) return fail(summed.error());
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
