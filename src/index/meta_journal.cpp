#include "index/meta_journal.hpp"

#include <charconv>
#include <vector>

#include <fmt/format.h>

namespace tavrin::index {

std::string date_update_sql(bool restore_date_source) {
    std::string sql =
        "UPDATE assets SET captured_at_local = ?2, "
        "captured_at_utc = CASE WHEN tz_offset_min IS NOT NULL THEN ?2 - tz_offset_min * 60 "
        "ELSE NULL END, "
        "date_source_custom = ?3, ";
    if (restore_date_source) sql += "date_source = COALESCE(?5, date_source), ";
    sql +=
        "sort_key = CASE WHEN (SELECT offset_min FROM sort_state WHERE id = 1) IS NULL "
        "THEN (CASE WHEN tz_offset_min IS NOT NULL THEN ?2 - tz_offset_min * 60 ELSE ?2 END) "
        "ELSE (CASE WHEN tz_offset_min IS NOT NULL THEN ?2 - tz_offset_min * 60 "
        "ELSE ?2 - (SELECT offset_min FROM sort_state WHERE id = 1) * 60 END) END, "
        "sort_offset_min = CASE WHEN tz_offset_min IS NULL AND ?2 IS NOT NULL "
        "THEN (SELECT offset_min FROM sort_state WHERE id = 1) ELSE NULL END, "
        "updated_at = ?4 WHERE id = ?1";
    return sql;
}

Result<std::optional<int64_t>> parse_journal_date(const std::optional<std::string>& text) {
    if (!text) return std::optional<int64_t>();
    std::string_view s = *text;
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    int64_t v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // from_chars takes a leading '-' but no '+'; a lone sign or "+-1" reads nothing.
    if (s.empty() || ec != std::errc() || end != s.data() + s.size() ||
        (text->front() == '+' && s.front() == '-'))
        return fail(AppError::internal("日期日志损坏，无法撤销"));
    return std::optional<int64_t>(v);
}

namespace {

struct Row {
    int64_t id = 0;
    std::string field;
    int64_t asset_id = 0;
    std::optional<std::string> old_value, old_source, old_date_source;
};

}  // namespace

Result<uint64_t> revert_meta_journal_rows(Connection& conn, std::string_view batch_id, int64_t now) {
    std::vector<Row> rows;
    {
        auto st = conn.prepare_cached(
            "SELECT id, field, asset_id, old_value, old_source, old_date_source FROM meta_journal "
            "WHERE batch_id = ?1 AND undone_at IS NULL ORDER BY id");
        if (!st) return fail(st.error());
        if (auto b = st->bind(1, batch_id); !b) return fail(b.error());
        for (;;) {
            auto has = st->step();
            if (!has) return fail(has.error());
            if (!*has) break;
            rows.push_back({st->int64(0), st->text(1), st->int64(2), st->opt_text(3),
                            st->opt_text(4), st->opt_text(5)});
        }
    }
    if (rows.empty()) return uint64_t(0);
    auto done = with_transaction(conn, [&]() -> Status {
        const std::string restore = date_update_sql(true);
        for (const Row& r : rows) {
            if (r.field == "date") {
                auto date = parse_journal_date(r.old_value);
                if (!date) return fail(date.error());
                if (auto u = conn.execute(restore, r.asset_id, *date, r.old_source, now,
                                          r.old_date_source);
                    !u)
                    return fail(u.error());
            } else if (r.field == "place") {
                if (auto u = conn.execute(
                        "UPDATE assets SET place_override = ?2, updated_at = ?3 WHERE id = ?1",
                        r.asset_id, r.old_value, now);
                    !u)
                    return fail(u.error());
            } else {
                return fail(AppError::internal(fmt::format("未知的元数据日志类型：{}", r.field)));
            }
            if (auto u = conn.execute("UPDATE meta_journal SET undone_at = ?2 WHERE id = ?1", r.id, now);
                !u)
                return fail(u.error());
        }
        return {};
    });
    if (!done) return fail(done.error());
    return uint64_t(rows.size());
}

}  // namespace tavrin::index
