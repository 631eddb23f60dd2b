/*
 * Answers a browse request with one page of summary rows, with the ids in view order up to a cap,
 * or with the number of matching assets. All three start from the same condition, so they agree on
 * which rows belong to the view. browse_page adds the cursor's keyset, reads one row more than the
 * page holds to learn whether another follows, and makes the next cursor from the last row it
 * keeps. No position is stored between calls; the cursor alone carries it.
 */
#include "index/browse_page.hpp"

#include <fmt/core.h>
#include <sqlite3.h>

#include <algorithm>

#include "index/browse.hpp"
#include "index/browse_order.hpp"

namespace tavrin::index {

namespace {

bool has_prefix(std::string_view path, std::span<const std::string> prefixes) {
    for (const auto& p : prefixes)
        if (path.starts_with(p)) return true;
    return false;
}

Result<WhereClause> request_condition(const BrowseRequest& r,
                                      std::span<const std::string> offline_prefixes) {
    return browse_where_clause(r.scope, r.search, offline_prefixes, r.filters);
}

}  // namespace

Result<BrowsePage> browse_page(Connection& conn, const BrowseRequest& request,
                               std::span<const std::string> offline_prefixes,
                               std::optional<int32_t> offset_min) {
    // A limit of 0 or less becomes 1 and one above the maximum is cut to it. The page size is thus
    // at least 1, which rows.back() below relies on when there are more rows.
    const int64_t page_size = request.limit
                                  ? std::clamp<int64_t>(*request.limit, 1, kBrowsePageMax)
                                  : kBrowsePageDefault;
    const bool usable = sort_key_usable(conn, offset_min);
    const bool desc = request.direction == domain::SortDirection::Desc;

    auto where = request_condition(request, offline_prefixes);
    if (!where) return fail(where.error());
    // Copied before the moves below and before the keyset is appended: the split read further down
    // needs the plain condition with only its own values.
    const std::string base_where = where->sql;
    const std::vector<SqlValue> base_params = where->params;
    std::string sql_where = std::move(where->sql);
    std::vector<SqlValue> params = std::move(where->params);

    if (const auto& cursor = request.cursor) {
        // A cursor's values mean something only in the order they came from: a size compared with
        // mtime would raise no SQL error, yet the page would continue at the wrong place.
        if (cursor->sort != request.sort)
            return fail(AppError::invalid_argument("游标与排序方式不一致，请重新加载"));
        if (cursor->group != request.group)
            return fail(AppError::invalid_argument("游标与分组方式不一致，请重新加载"));
        Result<std::string> keyset;
        if (auto group = group_key_expr(request.group)) {
            if (!cursor->group_key)
                return fail(AppError::invalid_argument("分组游标缺少分组值，请重新加载"));
            keyset = group_cursor_condition(*group, request.sort, desc, *cursor, params,
                                            offset_min, usable);
        } else {
            keyset = cursor_condition(request.sort, desc, *cursor, params, offset_min, usable);
        }
        if (!keyset) return fail(keyset.error());
        sql_where += " AND ";
        sql_where += *keyset;
    }

    BrowsePage page;
    // Reads the rows of one statement into the page.
    auto read_rows = [&](const std::string& sql, std::vector<SqlValue>& values,
                         int64_t limit) -> Status {
        // The limit goes in last because "LIMIT ?" ends each statement passed in. This changes the
        // caller's vector, so each statement needs a vector of its own.
        values.emplace_back(limit);
        auto st = conn.prepare_cached(sql);
        if (!st) return fail(st.error());
        if (auto b = bind_sql_values(*st, values); !b) return fail(b.error());
        for (;;) {
            auto has = st->step();
            if (!has) return fail(has.error());
            if (!*has) break;
            auto row = map_summary_row(*st);
            if (!row)
                return fail(AppError::database(SQLITE_MISMATCH,
                                               "an asset row of the page could not be read"));
            page.rows.push_back(std::move(*row));
        }
        return {};
    };

    const auto& cursor = request.cursor;
    if (usable && request.sort == domain::BrowseSort::Captured &&
        request.group == domain::BrowseGroup::None && cursor && cursor->number) {
        // After a dated row the page holds the later dated rows and then, when they
        // run out, the undated tail. SQLite cannot seek in the sort-key index for
        // the one statement that holds both, and walks it from its first entry; the
        // two halves read apart each start with a seek. Same rows, same order.
        std::string_view d = desc ? "DESC" : "ASC";
        std::string_view o = desc ? "<" : ">";
        std::string_view b = desc ? "<=" : ">=";
        std::vector<SqlValue> dated = base_params;
        // One value each for the bound, the strict test and the equality, then the id, in the
        // order of the placeholders; read_rows adds the limit.
        for (int i = 0; i < 3; ++i) dated.emplace_back(*cursor->number);
        dated.emplace_back(cursor->id);
        std::string dated_sql = fmt::format(
            "SELECT {} FROM assets WHERE {} AND (sort_key IS NULL) = 0 AND sort_key {} ? AND "
            "(sort_key {} ? OR (sort_key = ? AND id {} ?)) ORDER BY sort_key {}, id {} LIMIT ?",
            SUMMARY_COLUMNS, base_where, b, o, o, d, d);
        if (auto r = read_rows(dated_sql, dated, page_size + 1); !r) return fail(r.error());
        auto got = static_cast<int64_t>(page.rows.size());
        // A page filled exactly by dated rows still needs a look at the tail: with 100 of 100 it
        // is read with limit 1, only to learn whether more follows, and with 30 of 100 with limit
        // 71. The tail needs no id test, since the cursor's dated row precedes all undated ones.
        if (got <= page_size) {
            std::vector<SqlValue> tail = base_params;
            std::string tail_sql =
                fmt::format("SELECT {} FROM assets WHERE {} AND sort_key IS NULL ORDER BY id {} LIMIT ?",
                            SUMMARY_COLUMNS, base_where, d);
            if (auto r = read_rows(tail_sql, tail, page_size + 1 - got); !r) return fail(r.error());
        }
    } else {
        std::string order =
            sort_order_terms(request.group, request.sort, desc, offset_min, usable);
        std::string sql = fmt::format("SELECT {} FROM assets WHERE {} {} LIMIT ?",
                                      SUMMARY_COLUMNS, sql_where, order);
        if (auto r = read_rows(sql, params, page_size + 1); !r) return fail(r.error());
    }
    bool more = static_cast<int64_t>(page.rows.size()) > page_size;
    // Cut before the cursor is made, so that it marks the last row the caller receives; the
    // dropped row then opens the next page.
    if (more) page.rows.resize(static_cast<std::size_t>(page_size));
    for (auto& r : page.rows) r.offline = has_prefix(r.path, offline_prefixes);
    if (more)
        page.next_cursor = next_browse_cursor(request.group, request.sort, &page.rows.back(),
                                              offset_min, usable);
    // The count ignores the cursor, so it is taken for the first page only and holds for the pages
    // after it as long as the library does not change.
    if (!request.cursor) {
        auto total = count_browse_total(conn, request, offline_prefixes);
        if (!total) return fail(total.error());
        page.total = *total;
    }
    return page;
}

Result<std::vector<int64_t>> browse_ids(Connection& conn, const BrowseRequest& request,
                                        std::optional<int64_t> limit,
                                        std::span<const std::string> offline_prefixes,
                                        std::optional<int32_t> offset_min) {
    const int64_t cap = limit ? std::clamp<int64_t>(*limit, 1, kBrowseIdsMax) : kBrowseIdsMax;
    const bool usable = sort_key_usable(conn, offset_min);
    const bool desc = request.direction == domain::SortDirection::Desc;
    auto where = request_condition(request, offline_prefixes);
    if (!where) return fail(where.error());
    // The same order as browse_page uses, but a cursor in the request plays no part: the list
    // starts at the view's first row and stops at the cap.
    std::string order = sort_order_terms(request.group, request.sort, desc, offset_min, usable);
    std::string sql = fmt::format("SELECT id FROM assets WHERE {} {} LIMIT ?", where->sql, order);
    where->params.emplace_back(cap);
    auto st = conn.prepare_cached(sql);
    if (!st) return fail(st.error());
    if (auto b = bind_sql_values(*st, where->params); !b) return fail(b.error());
    std::vector<int64_t> ids;
    for (;;) {
        auto has = st->step();
        if (!has) return fail(has.error());
        if (!*has) break;
        ids.push_back(st->int64(0));
    }
    return ids;
}

Result<int64_t> count_browse_total(Connection& conn, const BrowseRequest& request,
                                   std::span<const std::string> offline_prefixes) {
    auto where = request_condition(request, offline_prefixes);
    if (!where) return fail(where.error());
    auto st = conn.prepare_cached(fmt::format("SELECT COUNT(*) FROM assets WHERE {}", where->sql));
    if (!st) return fail(st.error());
    if (auto b = bind_sql_values(*st, where->params); !b) return fail(b.error());
    auto has = st->step();
    if (!has) return fail(has.error());
    // COUNT(*) yields a row even when nothing matches, so a missing row is an error and not a
    // count of 0.
    if (!*has) return fail(AppError::database(SQLITE_DONE, "Query returned no rows"));
    return st->int64(0);
}

}  // namespace tavrin::index
