#include "index/browse_page.hpp"

#include <fmt/core.h>
#include <sqlite3.h>

#include <algorithm>

#include "index/browse.hpp"
#include "index/browse_json.hpp"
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
    const int64_t page_size = request.limit
                                  ? std::clamp<int64_t>(*request.limit, 1, kBrowsePageMax)
                                  : kBrowsePageDefault;
    const bool usable = sort_key_usable(conn, offset_min);
    const bool desc = request.direction == domain::SortDirection::Desc;

    auto where = request_condition(request, offline_prefixes);
    if (!where) return fail(where.error());
    std::string sql_where = std::move(where->sql);
    std::vector<SqlValue> params = std::move(where->params);

    if (const auto& cursor = request.cursor) {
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

    std::string order = sort_order_terms(request.group, request.sort, desc, offset_min, usable);
    std::string sql =
        fmt::format("SELECT {} FROM assets WHERE {} {} LIMIT ?", SUMMARY_COLUMNS, sql_where, order);
    params.emplace_back(page_size + 1);

    auto st = conn.prepare_cached(sql);
    if (!st) return fail(st.error());
    if (auto b = bind_sql_values(*st, params); !b) return fail(b.error());

    BrowsePage page;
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
    bool more = static_cast<int64_t>(page.rows.size()) > page_size;
    if (more) page.rows.resize(static_cast<std::size_t>(page_size));
    for (auto& r : page.rows) r.offline = has_prefix(r.path, offline_prefixes);
    if (more)
        page.next_cursor = next_browse_cursor(request.group, request.sort, &page.rows.back(),
                                              offset_min, usable);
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
    if (!*has) return fail(AppError::database(SQLITE_DONE, "Query returned no rows"));
    return st->int64(0);
}

Json write_browse_page(const BrowsePage& page) {
    Json o = Json::object();
    write_asset_summary_rows(o, "rows", page.rows);
    o["nextCursor"] = page.next_cursor ? browse_cursor_to_json(*page.next_cursor) : Json(nullptr);
    o["total"] = page.total ? Json(*page.total) : Json(nullptr);
    return o;
}

}  // namespace tavrin::index
