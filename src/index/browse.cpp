/*
 * Turns a browse request, made of a scope, optional filters and search text, into a SQL WHERE
 * fragment and the values for its question marks. The marks are positional, so values must be
 * added in the order in which their conditions stand in the text; bind_sql_values later binds them
 * by that order. Text from the user travels as bound values and is not spliced into the SQL. The
 * city name lookup is shared by the whole process: set_city_search_names stores it and
 * search_clause reads it.
 */
#include "index/browse.hpp"

#include <fmt/core.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cmath>

#include "domain/theme_catalog.hpp"
#include "index/roots.hpp"
#include "lib/unicode.hpp"

namespace tavrin::index {

namespace {

// Each selected id takes a bound parameter of its own, hence a cap; exactly 5000 still passes. The
// error text in browse_where_clause spells the number out, so the two change together.
constexpr std::size_t kMaxScopeIds = 5000;

// Null until a lookup is set, and searches then go without it. Atomic, so a search may read it
// while another thread sets it.
std::atomic<CitySearchNames> g_city_search_names{nullptr};

// Unicode White_Space.
bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// The code point starting at `i` and its length in bytes; a malformed byte
// counts as one character of its own.
std::pair<char32_t, std::size_t> decode_at(std::string_view s, std::size_t i) {
    auto b = static_cast<unsigned char>(s[i]);
    // The high bits of the lead byte give the length: 0xE3 shifted right by 4 is 0xE, so three
    // bytes.
    std::size_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 1;
    // A character cut off by the end of the text counts as one bad byte, so the loop below does
    // not read past the view.
    if (i + n > s.size()) return {0xFFFD, 1};
    char32_t c = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
    for (std::size_t k = 1; k < n; ++k) {
        auto cb = static_cast<unsigned char>(s[i + k]);
        if ((cb & 0xC0) != 0x80) return {0xFFFD, 1};
        // Each continuation byte adds six bits: E3 80 80 starts as 0x3, becomes 0xC0, then 0x3000,
        // the ideographic space.
        c = (c << 6) | (cb & 0x3F);
    }
    return {c, n};
}

// Returns a view into the caller's text, so it lives no longer than that text. All-blank input is
// used up by the first loop and comes back empty.
std::string_view trim_white_space(std::string_view s) {
    std::size_t start = 0;
    while (start < s.size()) {
        auto [c, n] = decode_at(s, start);
        if (!is_white_space(c)) break;
        start += n;
    }
    s.remove_prefix(start);
    // Walk forward to find where the last non-blank character ends.
    std::size_t end = 0;
    for (std::size_t i = 0; i < s.size();) {
        auto [c, n] = decode_at(s, i);
        i += n;
        if (!is_white_space(c)) end = i;
    }
    return s.substr(0, end);
}

// Makes the text match literally at any position: 50%_a becomes %50\%\_a%. The LIKE that takes the
// pattern must declare the backslash with ESCAPE, or the added backslashes would be matched as
// characters.
std::string like_pattern(std::string_view text) {
    std::string out = "%";
    for (char c : text) {
        if (c == '\\' || c == '%' || c == '_') out.push_back('\\');
        out.push_back(c);
    }
    out.push_back('%');
    return out;
}

// Quotes the text as one FTS phrase, so that words like OR and signs like * are not read as query
// syntax. An inner quote is doubled: a"b becomes "a""b".
std::string fts_phrase(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        out.push_back(c);
        if (c == '"') out.push_back('"');
    }
    out.push_back('"');
    return out;
}

// Three gives "?, ?, ?". Zero gives an empty string, so the callers here deal with empty lists
// beforehand.
std::string placeholders(std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += i ? ", ?" : "?";
    return out;
}

// Paths strictly below the folder, directly (no further "/").
constexpr std::string_view kDirectChildren =
    "(path >= ? AND path < ? AND instr(substr(path, length(?) + 1), '/') = 0)";
// A half-open range over path that takes in files at any depth below the folder; it needs two
// values, where kDirectChildren needs three.
constexpr std::string_view kInsideRange = "(path >= ? AND path < ?)";

// Width as displayed. Orientations 5 to 8 turn the picture by a quarter, so a photo stored as 4000
// by 3000 with orientation 6 counts as 3000 wide. Videos keep their stored width whatever their
// orientation says.
const std::string& width_expr() {
    static const std::string s =
        "CASE WHEN kind = 'video' THEN width\n"
        "WHEN orientation IN (5,6,7,8) THEN height ELSE width END";
    return s;
}
// The counterpart of width_expr. The orientation filter compares the two, so their cases must stay
// in step.
const std::string& height_expr() {
    static const std::string s =
        "CASE WHEN kind = 'video' THEN height\n"
        "WHEN orientation IN (5,6,7,8) THEN width ELSE height END";
    return s;
}

// Keeps the first of equal values, so 3, 1, 3 gives 3, 1 and repeats take up no parameters. Each
// value is searched for in the output, which suits short lists.
template <typename T>
std::vector<T> distinct_in_order(const std::vector<T>& values) {
    std::vector<T> out;
    for (const T& v : values)
        if (std::find(out.begin(), out.end(), v) == out.end()) out.push_back(v);
    return out;
}

}  // namespace

// A NULL time or source makes the comparison NULL, which WHERE treats as no match, so such rows
// count as untrusted without a test of their own.
const std::string& trusted_date_sql() {
    static const std::string s =
        fmt::format("captured_at_local >= 0 AND {} IN ({})", DATE_SOURCE_EXPR, TRUSTED_DATE_SOURCES);
    return s;
}

// The complement of trusted_date_sql. The NULL cases are spelled out because NOT IN over NULL
// gives NULL, and such a row would otherwise fall into neither set. The outer parentheses keep the
// ORs together once other conditions are joined on with AND.
const std::string& undated_sql() {
    static const std::string s = fmt::format(
        "(captured_at_local IS NULL OR captured_at_local < 0\n"
        "OR {} IS NULL\n"
        "OR {} NOT IN ({}))",
        DATE_SOURCE_EXPR, DATE_SOURCE_EXPR, TRUSTED_DATE_SOURCES);
    return s;
}

// Rows that do have a date, but one from a weaker source, or a video whose time zone came from the
// system. The OR is enclosed, so the whole can be joined with AND as it stands.
const std::string& low_confidence_date_sql() {
    static const std::string s = fmt::format(
        "captured_at_local IS NOT NULL AND captured_at_local >= 0\n"
        "AND ({} IN ('exif_digitized','file_name','file_modified')\n"
        "OR (kind = 'video' AND tz_source = 'system'))",
        DATE_SOURCE_EXPR);
    return s;
}

Result<std::string> normalize_folder_scope_path(std::string_view path) {
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    // The slashes are stripped first, so "/a/b//" gives "/a/b", while "/" alone ends up empty and
    // is refused along with relative paths.
    if (path.empty() || path.front() != '/')
        return fail(AppError::invalid_argument("整理范围必须是绝对文件夹路径"));
    return std::string(path);
}

// Returns nullopt for blank text, which browse_where_clause takes as no search at all, not as a
// search that finds nothing.
std::optional<WhereClause> search_clause(std::string_view search) {
    std::string_view text = trim_white_space(search);
    if (text.empty()) return std::nullopt;
    std::string pattern = like_pattern(text);
    WhereClause w;
    // The limit is in characters, not bytes: 北京 is six bytes in UTF-8 but two characters, and so
    // goes to the LIKE branch.
    if (count_code_points(text) >= 3) {
        // The city has a text index of its own; a phrase never spans two
        // columns, so matching either index is matching the one document.
        std::string phrase = fts_phrase(text);
        w.sql =
            "(id IN (SELECT rowid FROM assets_fts WHERE assets_fts MATCH ?)\n"
            "OR id IN (SELECT rowid FROM assets_place_fts WHERE assets_place_fts MATCH ?)\n"
            "OR COALESCE(place_override, '') LIKE ? ESCAPE '\\')";
        // One value for each mark in order: the phrase for either index, then the LIKE pattern for
        // place_override.
        w.params = {phrase, phrase, pattern};
    } else {
        // The trigram index cannot match fewer than three characters.
        w.sql =
            "(filename LIKE ? ESCAPE '\\'\n"
            "OR path LIKE ? ESCAPE '\\'\n"
            "OR COALESCE(place_city, '') LIKE ? ESCAPE '\\'\n"
            "-- A place the user corrected lives only in place_override, which none of\n"
            "-- the other columns holds, so the photo must still be found by it.\n"
            "OR COALESCE(place_override, '') LIKE ? ESCAPE '\\'\n"
            "OR tags LIKE ? ESCAPE '\\')";
        // One copy for each of the five LIKE marks above; a column added there needs the count
        // raised.
        w.params.assign(5, pattern);
    }
    // A city is stored under its Chinese name when the table has one, and the
    // English page shows the table's own name for it: the photos of the cities
    // whose English name holds the text are found in both languages too. One
    // list parameter, looked up once, whatever the number of names.
    if (auto lookup = g_city_search_names.load(std::memory_order_acquire)) {
        // The lookup answers with a JSON array as text, which json_each unpacks inside SQLite; an
        // empty string means there is nothing to add.
        std::string names = lookup(text);
        if (!names.empty()) {
            // Both branches end with the parenthesis around their ORs. The new term has to go
            // inside it, since AND binds tighter than OR and the other browse conditions would
            // otherwise not apply to it.
            w.sql.pop_back();  // the closing parenthesis
            w.sql += "\nOR place_city IN (SELECT value FROM json_each(?)))";
            w.params.emplace_back(std::move(names));
        }
    }
    return w;
}

void set_city_search_names(CitySearchNames lookup) {
    // The release store pairs with the acquire load in search_clause. Storing null switches the
    // city name lookup off.
    g_city_search_names.store(lookup, std::memory_order_release);
}

namespace {

// "path inside one of the offline roots", its bounds added to `params`.
std::string inside_offline_roots(std::span<const std::string> offline_prefixes, std::vector<SqlValue>& params) {
    // The ranges are joined by OR with no parentheses around the whole, so both callers put it in
    // a pair of their own.
    std::string ranges;
    for (const std::string& prefix : offline_prefixes) {
        std::string_view trimmed = prefix;
        while (!trimmed.empty() && trimmed.back() == '/') trimmed.remove_suffix(1);
        if (!ranges.empty()) ranges += " OR ";
        ranges += kInsideRange;
        params.emplace_back(prefix);
        // Only the upper bound is taken from the range; the prefix as given already serves as the
        // lower one.
        params.emplace_back(folder_prefix_range(trimmed).second);
    }
    return ranges;
}

}  // namespace

std::optional<WhereClause> offline_missing_clause(std::span<const std::string> offline_prefixes) {
    // Without this return the range list would be empty and leave "()" in the text, which is not
    // valid SQL.
    if (offline_prefixes.empty()) return std::nullopt;
    WhereClause w;
    w.sql = fmt::format("status = 'missing' AND ({}) AND NOT {}",
                        inside_offline_roots(offline_prefixes, w.params), IN_TRASH_SQL);
    return w;
}

// Every condition narrows the result, and the one on missing files is added whatever the scope, so
// a successful clause is never empty. A bad scope or filter ends in an error and no clause.
Result<WhereClause> browse_where_clause(const BrowseScope& scope,
                                        const std::optional<std::string>& search,
                                        std::span<const std::string> offline_prefixes,
                                        const std::optional<BrowseFilters>& filters) {
    std::vector<std::string> conds;
    std::vector<SqlValue> params;

    // A missing asset stays visible while it lies under a root that is offline,
    // unless it went to the Trash.
    if (offline_prefixes.empty()) {
        conds.emplace_back("status <> 'missing'");
    } else {
        // This condition comes first in the text, so its bounds must enter params before those of
        // the scope.
        conds.push_back(fmt::format("(status <> 'missing' OR (({}) AND NOT {}))",
                                    inside_offline_roots(offline_prefixes, params), IN_TRASH_SQL));
    }

    using K = BrowseScopeKind;
    switch (scope.kind) {
        case K::All:
            break;
        case K::Favorites:
            conds.emplace_back("favorite = 1");
            break;
        case K::Cull:
            conds.emplace_back("cull_state = ?");
            params.emplace_back(static_cast<int64_t>(scope.state));
            break;
        case K::Folder: {
            if (trim_white_space(scope.path).empty())
                return fail(AppError::invalid_argument("文件夹路径不能为空"));
            std::string prefix = folder_prefix(scope.path);
            conds.emplace_back(kDirectChildren);
            params.emplace_back(prefix);
            params.emplace_back(folder_prefix_range(scope.path).second);
            // The prefix again, for length(?) in kDirectChildren. With prefix "/a/" the text is
            // tested from its fourth character: "/a/x.jpg" leaves "x.jpg" and matches,
            // "/a/b/y.jpg" leaves "b/y.jpg", whose slash rules it out.
            params.emplace_back(prefix);
            break;
        }
        case K::Subtree: {
            auto path = normalize_folder_scope_path(scope.path);
            if (!path) return fail(path.error());
            auto [prefix, upper] = folder_prefix_range(*path);
            if (scope.include_children) {
                conds.emplace_back(kInsideRange);
                params.emplace_back(prefix);
                params.emplace_back(upper);
            } else {
                conds.emplace_back(kDirectChildren);
                params.emplace_back(prefix);
                params.emplace_back(upper);
                params.emplace_back(prefix);
            }
            break;
        }
        case K::DateRange:
            // The end is exclusive, so adjoining ranges share no photo. A time inside the range is
            // not enough: rows with an untrusted date source are left out.
            conds.push_back(fmt::format("captured_at_local >= ? AND captured_at_local < ? AND {}",
                                        trusted_date_sql()));
            params.emplace_back(scope.start);
            params.emplace_back(scope.end);
            break;
        case K::Undated:
        case K::MissingDate:
            conds.push_back(undated_sql());
            break;
        case K::Place:
            conds.push_back(fmt::format("{} = ?", PLACE_EXPR));
            params.emplace_back(scope.place);
            break;
        case K::Camera:
            conds.push_back(fmt::format("{} = ?", CAMERA_EXPR));
            params.emplace_back(scope.camera);
            break;
        case K::MissingPlace:
            conds.push_back(fmt::format("{} = ''", PLACE_EXPR));
            break;
        case K::LowConfidenceDate:
            conds.push_back(low_confidence_date_sql());
            break;
        case K::Errors:
            conds.emplace_back("status = 'error'");
            break;
        case K::Assets:
            if (scope.ids.size() > kMaxScopeIds)
                return fail(AppError::invalid_argument("一次最多浏览 5000 个选中项"));
            if (scope.ids.empty()) {
                // An empty selection must show nothing. The constant 0 is false for each row and
                // takes no parameter.
                conds.emplace_back("0");
            } else {
                conds.push_back(fmt::format("id IN ({})", placeholders(scope.ids.size())));
                for (int64_t id : scope.ids) params.emplace_back(id);
            }
            break;
        case K::Theme: {
            auto fallback = domain::theme_default_min_score(scope.theme);
            if (!fallback)
                return fail(AppError::invalid_argument(fmt::format("未知的主题：{}", scope.theme)));
            // A score from the caller goes before the theme's default, and either is checked. NaN
            // is caught by isfinite; 0 and 1 are both allowed.
            float threshold = scope.min_score.value_or(*fallback);
            if (!std::isfinite(threshold) || threshold < 0.0f || threshold > 1.0f)
                return fail(AppError::invalid_argument("主题阈值必须在 0..1 之间"));
            // A score counts only if model, prompt and probe versions all equal the current
            // constants, so raising one of them hides older scores until the assets are scored
            // again.
            conds.emplace_back(
                "EXISTS (SELECT 1 FROM asset_themes t\n"
                "WHERE t.asset_id = assets.id\n"
                "AND t.theme = ?\n"
                "AND t.score >= ?\n"
                "AND t.model_version = ?\n"
                "AND t.prompt_version = ?\n"
                "AND assets.theme_state = 1\n"
                "AND assets.theme_probe_version = ?)");
            params.emplace_back(scope.theme);
            params.emplace_back(static_cast<double>(threshold));
            params.emplace_back(int64_t{domain::kThemeModelVersion});
            params.emplace_back(int64_t{domain::kThemePromptVersion});
            params.emplace_back(int64_t{domain::kThemeProbeVersion});
            break;
        }
        case K::Person:
            if (scope.person_id < 1) return fail(AppError::invalid_argument("人物 id 无效"));
            // EXISTS instead of a join keeps a photo to one row even when several of its faces
            // belong to the person.
            conds.emplace_back(
                "EXISTS (SELECT 1 FROM faces f WHERE f.asset_id = assets.id AND f.person_id = ?)");
            params.emplace_back(scope.person_id);
            break;
        case K::UnassignedFaces:
            // One unassigned face is enough, even beside assigned ones; a photo without faces does
            // not match.
            conds.emplace_back(
                "EXISTS (SELECT 1 FROM faces f WHERE f.asset_id = assets.id AND f.person_id IS "
                "NULL)");
            break;
    }

    if (filters) {
        const BrowseFilters& f = *filters;
        // An empty list means no filter here, unlike the empty selection of the Assets scope,
        // which matches nothing.
        if (f.kinds && !f.kinds->empty()) {
            auto kinds = distinct_in_order(*f.kinds);
            conds.push_back(fmt::format("kind IN ({})", placeholders(kinds.size())));
            for (auto k : kinds) params.emplace_back(std::string(domain::to_str(k)));
        }
        const auto& lo = f.min_duration_ms;
        const auto& hi = f.max_duration_ms;
        // Equal limits are refused as well: the upper one is exclusive, so 5000 to 5000 could hold
        // nothing.
        if (lo && hi && *hi <= *lo) return fail(AppError::invalid_argument("时长上限必须大于下限"));
        // With both limits given, the check above has shown the upper to be the larger, so testing
        // the lower for a negative value covers both.
        if ((lo && *lo < 0) || (!lo && hi && *hi < 0))
            return fail(AppError::invalid_argument("时长不能为负数"));
        if (lo) {
            conds.emplace_back("duration_ms IS NOT NULL AND duration_ms >= ?");
            params.emplace_back(*lo);
            if (hi) {
                conds.emplace_back("duration_ms < ?");
                params.emplace_back(*hi);
            }
        } else if (hi) {
            conds.emplace_back("duration_ms IS NOT NULL AND duration_ms < ?");
            params.emplace_back(*hi);
        }
        if (f.orientation) {
            std::string_view op = *f.orientation == OrientationFilter::Landscape  ? ">"
                                  : *f.orientation == OrientationFilter::Portrait ? "<"
                                                                                   : "=";
            // Compares the displayed sides, so a turned photo is judged as it is seen. A row with
            // an unknown side matches none of the three, as a comparison with NULL is not true.
            conds.push_back(fmt::format("({}) {} ({})", width_expr(), op, height_expr()));
        }
        if (f.playable) {
            // Either value limits the result to videos: false finds the videos marked unplayable,
            // not the photos.
            conds.emplace_back("kind = 'video' AND video_playable = ?");
            params.emplace_back(int64_t{*f.playable ? 1 : 0});
        }
        if (f.cull_states && !f.cull_states->empty()) {
            auto states = distinct_in_order(*f.cull_states);
            conds.push_back(fmt::format("cull_state IN ({})", placeholders(states.size())));
            for (auto s : states) params.emplace_back(static_cast<int64_t>(s));
        }
    }

    if (search) {
        if (auto s = search_clause(*search)) {
            conds.push_back(std::move(s->sql));
            // The search condition is the last in the text, so its values go in after all the
            // others.
            for (auto& p : s->params) params.push_back(std::move(p));
        }
    }

    WhereClause w;
    // The conditions are joined bare, so one with an OR at its top level must bring its own
    // parentheses.
    for (std::size_t i = 0; i < conds.size(); ++i) {
        if (i) w.sql += " AND ";
        w.sql += conds[i];
    }
    w.params = std::move(params);
    return w;
}

Status bind_sql_values(Statement& st, std::span<const SqlValue> values) {
    int want = sqlite3_bind_parameter_count(st.raw());
    // SQLite reads an unbound mark as NULL, which would give wrong results without an error, so a
    // differing count is refused before anything is bound.
    if (want != static_cast<int>(values.size()))
        return fail(AppError::database(
            SQLITE_RANGE, fmt::format("wrong number of parameters: expected {}, got {}", want,
                                      values.size())));
    int i = 0;
    for (const SqlValue& v : values) {
        // SQLite numbers parameters from 1, so the index is raised before its first use.
        ++i;
        Status b = std::visit(
            [&](const auto& x) -> Status {
                using T = std::decay_t<decltype(x)>;
                // The empty alternative of the variant stands for SQL NULL; the others are bound
                // by their own type.
                if constexpr (std::is_same_v<T, std::monostate>)
                    return st.bind(i, null);
                else
                    return st.bind(i, x);
            },
            v);
        if (!b) return b;
    }
    return {};
}

}  // namespace tavrin::index
