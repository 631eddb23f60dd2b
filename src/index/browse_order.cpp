/*
 * Turns a chosen order into SQL text with bound values, and a row into the cursor that resumes
 * that order. sort_key_usable decides whether the stored key column can serve, and its answer is
 * passed on as `usable` to the functions that deal with the captured order. group_key_expr and
 * sort_terms give the expressions that sort_order_terms joins into an ORDER BY; the two cursor
 * conditions compare the same expressions with a cursor's values. next_browse_cursor and
 * row_group_key compute those values in C++ from a page's last row. The one mutable shared state
 * is the memo of sort_key_usable, guarded by a mutex.
 */
#include "index/browse_order.hpp"

#include <fmt/core.h>
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <limits>
#include <mutex>

#include "domain/natural.hpp"

namespace tavrin::index {

using domain::BrowseGroup;
using domain::BrowseSort;

namespace {

// The highest code point: rows without a place or camera form the last group.
constexpr std::string_view kLastGroup = "\xF4\x8F\xBF\xBF";

// Undated rows get '0000', which the descending date groups put last. The time is formatted
// without a zone shift because it is already local; date_key must give the same text for the same
// row.
std::string date_group_expr(std::string_view format) {
    return fmt::format(
        "CASE WHEN captured_at_local IS NULL OR captured_at_local < 0 THEN '0000' ELSE "
        "strftime('{}', captured_at_local, 'unixepoch') END",
        format);
}

// char(1114111) is U+10FFFF, the code point whose UTF-8 bytes kLastGroup holds, so the SQL key and
// row_group_key agree. In ascending order it follows the real names, where '' would have come
// first.
std::string last_group_expr(std::string_view shown) {
    return fmt::format("CASE WHEN {} = '' THEN {} ELSE {} END", shown, "char(1114111)", shown);
}

// The first `n` characters (code points) of `s`, as SQL's substr counts them.
std::string first_chars(std::string_view s, int64_t n) {
    // A byte of the form 10xxxxxx continues the character before it, so the inner loop takes it
    // along and the cut never falls inside a character. A larger `n` returns the whole text.
    std::size_t i = 0;
    for (int64_t k = 0; k < n && i < s.size(); ++k) {
        ++i;
        while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
    }
    return std::string(s.substr(0, i));
}

int64_t char_count(std::string_view s) {
    int64_t n = 0;
    for (char c : s)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
    return n;
}

// Year, month and day of the seconds read as UTC (proleptic Gregorian), as SQLite's
// strftime computes them.
void civil_of(int64_t secs, int64_t& y, unsigned& m, unsigned& d) {
    // Days are counted from 0000-03-01, so that a leap day ends its counted year, in eras of 400
    // years or 146097 days. The division truncates toward zero, which is a floor only for seconds
    // of 0 or more; date_key lets no others through. Second 0 gives z = 719468, era 4, doe 135080,
    // yoe 369 and y = 1969.
    int64_t z = secs / 86400 + 719468;
    int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    auto doe = static_cast<unsigned>(z - era * 146097);
    unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<int64_t>(yoe) + era * 400;
    unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months count from March as 0, and five of them span 153 days. Second 0 has doy 306, so mp =
    // 10, d = 306 - 306 + 1 = 1 and m = 1; January belongs to the next civil year, which makes it
    // 1970-01-01.
    unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    if (m <= 2) ++y;
}

std::string date_key(const std::optional<int64_t>& local, BrowseGroup group) {
    if (!local || *local < 0) return "0000";
    int64_t y;
    unsigned m, d;
    civil_of(*local, y, m, d);
    if (y > 9999) return "0000";
    if (group == BrowseGroup::Year) return fmt::format("{:04}", y);
    if (group == BrowseGroup::Month) return fmt::format("{:04}-{:02}", y, m);
    return fmt::format("{:04}-{:02}-{:02}", y, m, d);
}

// Each sort ends in the id, so rows with equal keys still have one fixed order; without it a
// cursor could not tell which of them were already shown. Expressions and collations must match
// cursor_condition's.
std::string sort_terms(BrowseSort sort, std::string_view d, std::optional<int32_t> offset_min,
                       bool usable) {
    switch (sort) {
        case BrowseSort::Captured: {
            // SQLite ranks NULL below every number, so ascending order would open with the undated
            // rows; the leading IS NULL term keeps them at the end in both directions.
            std::string k = captured_sort_expr(offset_min, usable);
            return fmt::format("({} IS NULL) ASC, {} {}, id {}", k, k, d, d);
        }
        case BrowseSort::Name:
            return fmt::format("sort_name {}, id {}", d, d);
        case BrowseSort::Place:
            return fmt::format("{} COLLATE NOCASE {}, id {}", PLACE_EXPR, d, d);
        case BrowseSort::Camera:
            return fmt::format("{} COLLATE NOCASE {}, id {}", CAMERA_EXPR, d, d);
        case BrowseSort::Mtime:
            return fmt::format("mtime {}, id {}", d, d);
        case BrowseSort::Size:
            return fmt::format("size {}, id {}", d, d);
        case BrowseSort::Duration:
            return fmt::format("COALESCE(duration_ms, -1) {}, id {}", d, d);
    }
    return {};
}

}  // namespace

namespace {

bool read_sort_key_usable(Connection& conn, std::optional<int32_t> offset_min) {
    if (!offset_min) return false;
    auto stored = conn.query_int64("SELECT offset_min FROM sort_state WHERE id = 1");
    if (!stored || !*stored) return false;  // failed, no row, or NULL
    int64_t v = **stored;
    if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
        return false;
    // The key of a row with only a local time depends on the offset, so keys stored for 480
    // minutes cannot serve a request made at 540.
    if (v != *offset_min) return false;
    auto lacking = conn.query_int64(
        "SELECT EXISTS(\n"
        "SELECT 1 FROM assets\n"
        // Written as the sort-key indexes' leading expression so that the test
        // reads only the undated entries of the index, not every row.
        "WHERE (sort_key IS NULL) = 1\n"
        "AND (captured_at_local IS NOT NULL OR captured_at_utc IS NOT NULL))");
    if (!lacking || !*lacking) return false;
    return **lacking == 0;
}

// The answer stays right while nothing writes to the database: this connection's
// change counter and SQLite's data version (which moves when another connection
// commits) are both part of the key. The test reads every undated row, tens of
// milliseconds in a large library, so a page would otherwise pay it every time.
struct UsableMemo {
    uint64_t conn = 0;
    // Empty in an unused slot and for a database without a file. The look-up refuses an empty
    // name, so neither can supply an answer.
    std::string file;
    int64_t changes = -1;
    int64_t data_version = -1;
    std::optional<int32_t> offset_min;
    bool answer = false;
};
// One entry per connection: the writer and each reader keep their own.
constexpr std::size_t kUsableMemos = 8;
std::mutex g_usable_mu;
std::array<UsableMemo, kUsableMemos> g_usable;
std::size_t g_usable_next = 0;

}  // namespace

bool sort_key_usable(Connection& conn, std::optional<int32_t> offset_min) {
    auto version = conn.query_int64("PRAGMA data_version");
    if (!version || !*version) return read_sort_key_usable(conn, offset_min);
    const char* file = sqlite3_db_filename(conn.raw(), "main");
    // Counter and version are taken before the test runs. If another connection commits in
    // between, the answer is filed under the older version and the next call misses it.
    UsableMemo key{conn.serial(), file ? file : "", sqlite3_total_changes64(conn.raw()), **version,
                   offset_min, false};
    {
        std::lock_guard lock(g_usable_mu);
        for (const auto& memo : g_usable)
            if (!key.file.empty() && memo.conn == key.conn && memo.file == key.file &&
                memo.changes == key.changes && memo.data_version == key.data_version &&
                memo.offset_min == key.offset_min)
                return memo.answer;
    }
    key.answer = read_sort_key_usable(conn, offset_min);
    std::lock_guard lock(g_usable_mu);
    // A connection replaces its own earlier entry, so frequent changes on one do not push out the
    // others; a new connection takes the next slot, going round after the eighth.
    auto same = std::find_if(g_usable.begin(), g_usable.end(),
                             [&](const UsableMemo& m) { return m.conn == key.conn; });
    if (same != g_usable.end()) {
        *same = key;
    } else {
        g_usable[g_usable_next] = key;
        g_usable_next = (g_usable_next + 1) % kUsableMemos;
    }
    return key.answer;
}

std::string captured_sort_expr(std::optional<int32_t> offset_min, bool usable) {
    if (usable) return "sort_key";
    // Minutes become seconds and are subtracted to get UTC: local 28800 at offset 480 gives 28800
    // - 480 * 60 = 0. The offset is written as a number, so repeating the expression adds no
    // parameter.
    if (offset_min)
        return fmt::format("COALESCE(captured_at_utc, captured_at_local - ({} * 60))", *offset_min);
    return "COALESCE(captured_at_utc, captured_at_local)";
}

std::optional<GroupExpr> group_key_expr(BrowseGroup group) {
    switch (group) {
        case BrowseGroup::None:
            return std::nullopt;
        case BrowseGroup::Folder:
            // The folder is the path without the name and its slash: "/a/b/c.jpg" has 10
            // characters and "c.jpg" 5, so the first 4 remain, "/a/b".
            return GroupExpr{
                "CASE WHEN instr(path, '/') = 0 THEN '' ELSE "
                "substr(path, 1, length(path) - length(filename) - 1) END",
                "ASC", true};
        case BrowseGroup::Kind:
            return GroupExpr{
                "CASE kind WHEN 'image' THEN '0' WHEN 'video' THEN '1' WHEN 'live_pair' THEN '2' "
                "ELSE '0' END",
                "ASC", false};
        case BrowseGroup::Year:
            return GroupExpr{date_group_expr("%Y"), "DESC", false};
        case BrowseGroup::Month:
            return GroupExpr{date_group_expr("%Y-%m"), "DESC", false};
        case BrowseGroup::Day:
            return GroupExpr{date_group_expr("%Y-%m-%d"), "DESC", false};
        case BrowseGroup::Place:
            return GroupExpr{last_group_expr(PLACE_EXPR), "ASC", true};
        case BrowseGroup::Camera:
            return GroupExpr{last_group_expr(CAMERA_EXPR), "ASC", true};
        case BrowseGroup::Favorite:
            return GroupExpr{"CASE WHEN favorite = 1 THEN '0' ELSE '1' END", "ASC", false};
        case BrowseGroup::Cull:
            return GroupExpr{
                "CASE cull_state WHEN 1 THEN '0' WHEN 2 THEN '1' WHEN 3 THEN '2' ELSE '3' END",
                "ASC", false};
    }
    return std::nullopt;
}

std::string sort_order_terms(BrowseGroup group, BrowseSort sort, bool descending,
                             std::optional<int32_t> offset_min, bool usable) {
    std::string_view d = descending ? "DESC" : "ASC";
    std::string terms = sort_terms(sort, d, offset_min, usable);
    auto g = group_key_expr(group);
    if (!g) return fmt::format("ORDER BY {}", terms);
    // Groups run in their own fixed direction and only the rows inside follow the request: days
    // with ascending mtime list the newest day first, and within it the oldest file first.
    return fmt::format("ORDER BY ({}){} {}, {}", g->expr, g->nocase ? " COLLATE NOCASE" : "",
                       g->direction, terms);
}

Result<std::string> cursor_condition(BrowseSort sort, bool descending, const BrowseCursor& cursor,
                                     std::vector<SqlValue>& params,
                                     std::optional<int32_t> offset_min, bool usable) {
    std::string_view o = descending ? "<" : ">";
    // Columns with an index of their own get the bound "at or after the cursor's
    // value" in front: it holds for every row the keyset admits, and it lets the
    // page start with a seek in the index instead of walking it from the first row.
    std::string_view bound_op = descending ? "<=" : ">=";
    // Pushes its value at once, so a keyset must call it before adding its own values, because
    // this "?" stands first in the text. An expression that is not seekable adds neither text nor
    // value.
    auto bound = [&](std::string_view expr, bool seekable, const SqlValue& v) -> std::string {
        if (!seekable) return {};
        params.push_back(v);
        return fmt::format("{} {} ? AND ", expr, bound_op);
    };
    auto text_keyset = [&](std::string_view expr, bool nocase,
                           bool seekable) -> Result<std::string> {
        if (!cursor.text)
            return fail(AppError::invalid_argument("文本排序缺少游标值，请重新加载"));
        std::string seek = bound(expr, seekable, *cursor.text);
        params.emplace_back(*cursor.text);
        params.emplace_back(*cursor.text);
        params.emplace_back(cursor.id);
        std::string_view c = nocase ? " COLLATE NOCASE" : "";
        // Name descending gives (sort_name <= ? AND (sort_name < ? OR (sort_name = ? AND id < ?)))
        // with four values; place and camera have no bound and take three.
        return fmt::format("({}({}{} {} ?{} OR ({}{} = ?{} AND id {} ?)))", seek, expr, c, o, c,
                           expr, c, c, o);
    };
    auto numeric_keyset = [&](std::string_view expr, bool seekable) -> std::string {
        int64_t v = cursor.number.value_or(-1);
        std::string seek = bound(expr, seekable, v);
        params.emplace_back(v);
        params.emplace_back(v);
        params.emplace_back(cursor.id);
        return fmt::format("({}({} {} ? OR ({} = ? AND id {} ?)))", seek, expr, o, expr, o);
    };
    switch (sort) {
        case BrowseSort::Captured: {
            std::string k = captured_sort_expr(offset_min, usable);
            if (!cursor.number) {
                // The cursor lies in the undated tail, which comes last in both
                // directions and is ordered by id alone.
                params.emplace_back(cursor.id);
                return fmt::format("({} IS NULL AND id {} ?)", k, o);
            }
            params.emplace_back(*cursor.number);
            params.emplace_back(*cursor.number);
            params.emplace_back(cursor.id);
            // The undated tail follows every dated row, so it is admitted whole. Descending from
            // key 500 and id 7, this lets through keys below 500, key 500 with an id below 7, and
            // the tail.
            return fmt::format("({} {} ? OR {} IS NULL OR ({} = ? AND id {} ?))", k, o, k, k, o);
        }
        case BrowseSort::Name:
            // The natural key holds NUL bytes; NOCASE stops comparing at the first one
            // and would take IMG_1.JPG and IMG_1.PNG for equal. Byte order is what
            // the index and ORDER BY use.
            return text_keyset("sort_name", false, true);
        case BrowseSort::Place:
            return text_keyset(PLACE_EXPR, true, false);
        case BrowseSort::Camera:
            return text_keyset(CAMERA_EXPR, true, false);
        case BrowseSort::Mtime:
            return numeric_keyset("mtime", true);
        case BrowseSort::Size:
            return numeric_keyset("size", true);
        case BrowseSort::Duration:
            return numeric_keyset("COALESCE(duration_ms, -1)", false);
    }
    return fail(AppError::internal("unknown sort"));
}

Result<std::string> group_cursor_condition(const GroupExpr& group, BrowseSort sort,
                                           bool descending, const BrowseCursor& cursor,
                                           std::vector<SqlValue>& params,
                                           std::optional<int32_t> offset_min, bool usable) {
    std::string key = cursor.group_key.value_or(std::string());
    // Added before the inner condition's values because the group tests come first in the text.
    // They stay in `params` if the inner condition fails, so the caller must then drop the vector,
    // as browse_page does.
    params.emplace_back(key);
    params.emplace_back(key);
    auto inner = cursor_condition(sort, descending, cursor, params, offset_min, usable);
    if (!inner) return fail(inner.error());
    std::string_view c = group.nocase ? " COLLATE NOCASE" : "";
    // Follows the grouping's direction, not the request's: from day '2024-05-02' the next groups
    // are the earlier days, found with "<".
    std::string_view g = group.direction == "ASC" ? ">" : "<";
    return fmt::format("(({}){} {} ?{} OR (({}){} = ?{} AND {}))", group.expr, c, g, c, group.expr,
                       c, c, *inner);
}

std::string row_group_key(BrowseGroup group, const AssetSummary& row) {
    switch (group) {
        case BrowseGroup::None:
            return {};
        case BrowseGroup::Folder: {
            if (row.path.find('/') == std::string::npos) return {};
            // Counted in characters, as SQL's length and substr do. For "/c.jpg" this is 6 - 5 - 1
            // = 0, which gives the empty folder, the same as substr with length 0.
            int64_t n = char_count(row.path) - char_count(row.filename) - 1;
            return n > 0 ? first_chars(row.path, n) : std::string();
        }
        case BrowseGroup::Kind:
            return row.kind == domain::AssetKind::Video      ? "1"
                   : row.kind == domain::AssetKind::LivePair ? "2"
                                                             : "0";
        case BrowseGroup::Year:
        case BrowseGroup::Month:
        case BrowseGroup::Day:
            return date_key(row.captured_at_local, group);
        case BrowseGroup::Place:
            // A missing place gets the last-group mark here but counts as '' in the place sort:
            // grouped, such rows close the list, while an ungrouped ascending sort by place opens
            // with them.
            return row.place ? *row.place : std::string(kLastGroup);
        case BrowseGroup::Camera:
            return row.camera ? *row.camera : std::string(kLastGroup);
        case BrowseGroup::Favorite:
            return row.favorite ? "0" : "1";
        case BrowseGroup::Cull:
            switch (row.cull_state) {
                case domain::CullState::Keep: return "0";
                case domain::CullState::Maybe: return "1";
                case domain::CullState::Reject: return "2";
                default: return "3";
            }
    }
    return {};
}

std::optional<BrowseCursor> next_browse_cursor(BrowseGroup group, BrowseSort sort,
                                               const AssetSummary* last,
                                               std::optional<int32_t> offset_min, bool usable) {
    if (!last) return std::nullopt;
    const AssetSummary& r = *last;
    BrowseCursor c;
    c.sort = sort;
    c.group = group;
    c.id = r.id;
    switch (sort) {
        case BrowseSort::Captured:
            // Repeats captured_sort_expr for one row: the stored key, else UTC, else local less
            // the offset, with a missing offset counting as 0. An undated row leaves `number`
            // empty, which cursor_condition takes as a place in the tail.
            if (usable)
                c.number = r.sort_key;
            else if (r.captured_at_utc)
                c.number = r.captured_at_utc;
            else if (r.captured_at_local)
                c.number = *r.captured_at_local - int64_t{offset_min.value_or(0)} * 60;
            break;
        case BrowseSort::Name:
            c.text = domain::natural_sort_key(r.filename);
            break;
        case BrowseSort::Place:
            c.text = r.place.value_or(std::string());
            break;
        case BrowseSort::Camera:
            c.text = r.camera.value_or(std::string());
            break;
        case BrowseSort::Mtime:
            c.number = r.mtime;
            break;
        case BrowseSort::Size:
            c.number = r.size;
            break;
        case BrowseSort::Duration:
            c.number = r.duration_ms.value_or(-1);
            break;
    }
    if (group != BrowseGroup::None) c.group_key = row_group_key(group, r);
    return c;
}

}  // namespace tavrin::index
