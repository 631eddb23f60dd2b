/*
 * Puts the favourite flag and the cull verdict on asset rows and tallies verdicts over a
 * selection. Both setters hand an SQL head and a binder for its leading values to one helper,
 * which slices the id list and runs one UPDATE per slice inside a single transaction. Its tail
 * condition leaves out rows that already hold the value, so the sum it answers is of real changes.
 * Counting and clearing take a WhereClause instead: its SQL is spliced into the statement and its
 * parameters are bound right after preparing.
 */
#include "index/asset_marks.hpp"

#include <sqlite3.h>

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <string_view>

namespace tavrin::index {

namespace {

// Ids per statement: 500 plus the value and the time stays well under SQLite's
// parameter limit.
constexpr std::size_t kMarkChunk = 500;

// With first 3 and count 3 this gives "?3, ?4, ?5". A count of 0 gives an empty string.
std::string numbered_placeholders(std::size_t first, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
        if (i) out += ", ";
        out += fmt::format("?{}", first + i);
    }
    return out;
}

// Runs the chunked UPDATE for each slice of ids inside one transaction. `head`
// is the SET part, `first_id` the number of the first id placeholder, `bind`
// binds the leading values.
template <typename Bind>
Result<uint64_t> update_in_chunks(Connection& conn, const std::vector<int64_t>& ids,
                                  std::string_view head, std::string_view tail_condition,
                                  std::size_t first_id, Bind bind) {
    return with_transaction(conn, [&]() -> Result<uint64_t> {
        uint64_t total = 0;
        // 1200 ids go out as slices of 500, 500 and 200; an empty list prepares nothing and
        // answers 0. An id repeated in a later slice finds its row already marked and is not
        // counted again.
        for (std::size_t at = 0; at < ids.size(); at += kMarkChunk) {
            std::size_t n = std::min(kMarkChunk, ids.size() - at);
            std::string sql = fmt::format("{} WHERE id IN ({}) AND {}", head,
                                          numbered_placeholders(first_id, n), tail_condition);
            auto st = conn.prepare(sql);
            if (!st) return fail(st.error());
            if (auto b = bind(*st); !b) return fail(b.error());
            for (std::size_t i = 0; i < n; ++i)
                if (auto b = st->bind(static_cast<int>(first_id + i), ids[at + i]); !b)
                    return fail(b.error());
            if (auto r = st->run(); !r) return fail(r.error());
            // Read before the next slice runs, because the count is that of the latest statement.
            total += static_cast<uint64_t>(conn.changes());
        }
        return total;
    });
}

}  // namespace

Result<uint64_t> set_favorite_flags(Connection& conn, const std::vector<int64_t>& ids, bool favorite) {
    const int64_t flag = favorite ? 1 : 0;
    return update_in_chunks(conn, ids, "UPDATE assets SET favorite = ?1", "favorite <> ?1", 2,
                            [&](Statement& st) { return st.bind(1, flag); });
}

Result<uint64_t> set_cull_states(Connection& conn, const std::vector<int64_t>& ids,
                                 domain::CullState cull, int64_t now) {
    const int64_t code = static_cast<int64_t>(cull);
    // Clearing writes a literal NULL, so its head has no ?2 and the ids start at 2; otherwise ?2
    // is the time and they start at 3. Head, first id number and binder must agree on this. A row
    // that already has the verdict is skipped and keeps its earlier time.
    const bool clears = cull == domain::CullState::Unreviewed;
    const std::string head = fmt::format("UPDATE assets SET cull_state = ?1, cull_state_at = {}",
                                         clears ? "NULL" : "?2");
    return update_in_chunks(conn, ids, head, "cull_state <> ?1", clears ? 2 : 3,
                            [&](Statement& st) -> Status {
                                if (auto b = st.bind(1, code); !b) return b;
                                if (!clears) return st.bind(2, now);
                                return {};
                            });
}

Result<CullCounts> count_cull_states(Connection& conn, const WhereClause& selection) {
    // Grouped by verdict and kind, the counts walk the narrow cull index in its
    // own order; the few groups are then summed here.
    const std::string sql = fmt::format(
        "SELECT cull_state, kind = 'live_pair', COUNT(*), COALESCE(SUM(size), 0) "
        "FROM assets WHERE {} AND status <> 'missing' GROUP BY cull_state, kind",
        selection.sql);
    auto st = conn.prepare(sql);
    if (!st) return fail(st.error());
    if (auto b = bind_sql_values(*st, selection.params); !b) return fail(b.error());
    CullCounts s;
    auto add = [](int64_t& to, int64_t n) -> Status {
        // SQLite's SUM reports an overflow inside one group itself; this catches the one that
        // arises when groups are added together, with the same message.
        if (__builtin_add_overflow(to, n, &to))
            return fail(AppError::database(SQLITE_TOOBIG, "integer overflow"));
        return {};
    };
    for (;;) {
        auto row = st->step();
        if (!row) return fail(row.error());
        if (!*row) break;
        const int64_t n = st->int64(2), bytes = st->int64(3);
        s.total += n;
        // A verdict that is not one of the four integers counts in the total only.
        if (sqlite3_column_type(st->raw(), 0) != SQLITE_INTEGER) continue;
        // An integer outside 0 to 3 falls to the default and, like a non-integer, stays in the
        // total only.
        switch (st->int64(0)) {
            case 0:
                s.unreviewed += n;
                break;
            case 1:
                s.keep += n;
                break;
            case 2:
                s.maybe += n;
                if (auto a = add(s.maybe_bytes, bytes); !a) return fail(a.error());
                break;
            case 3:
                s.reject += n;
                if (auto a = add(s.reject_bytes, bytes); !a) return fail(a.error());
                // Column 1 is the comparison with 'live_pair', which is 1 for the live pairs'
                // group.
                if (st->int64(1) == 1) s.reject_live += n;
                break;
            default:
                break;
        }
    }
    return s;
}

Result<uint64_t> clear_cull_states(Connection& conn, const WhereClause& selection) {
    return with_transaction(conn, [&]() -> Result<uint64_t> {
        // Rows already at 0 are left out, so the answer counts only verdicts really taken back.
        auto st = conn.prepare(fmt::format("UPDATE assets SET cull_state = 0, cull_state_at = NULL "
                                           "WHERE cull_state <> 0 AND status <> 'missing' AND {}",
                                           selection.sql));
        if (!st) return fail(st.error());
        if (auto b = bind_sql_values(*st, selection.params); !b) return fail(b.error());
        if (auto r = st->run(); !r) return fail(r.error());
        return static_cast<uint64_t>(conn.changes());
    });
}

}  // namespace tavrin::index
