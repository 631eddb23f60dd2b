#pragma once
// The condition that bounds every read of what the user is looking at: a scope,
// optional filters, the search text and the roots that are offline, turned into
// one WHERE text with its values. Only fixed expressions of this program go into
// the text; every value the page sent is a bound parameter.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "index/browse_request.hpp"
#include "index/db.hpp"
#include "lib/error.hpp"

namespace tavrin::index {

// A parameter value, bound by its type.
using SqlValue = std::variant<std::monostate, int64_t, double, std::string>;

struct WhereClause {
    std::string sql;              // conditions joined by " AND ", never empty
    std::vector<SqlValue> params;  // one per "?" of `sql`, in order
};

// The effective date source: a user correction wins over the probed source.
inline constexpr std::string_view DATE_SOURCE_EXPR = "COALESCE(date_source_custom, date_source)";
inline constexpr std::string_view TRUSTED_DATE_SOURCES = "'exif_original', 'user_override'";
// The shown place: the user's override, else the geocoded city, else ''.
inline constexpr std::string_view PLACE_EXPR =
    "COALESCE(NULLIF(place_override, ''), NULLIF(place_city, ''), '')";
// The shown camera: model, else make, else ''.
inline constexpr std::string_view CAMERA_EXPR =
    "COALESCE(NULLIF(camera_model, ''), NULLIF(camera_make, ''), '')";

// The one rule of what is dated: "captured_at_local >= 0 AND <source> IN
// (<trusted>)", and its complement (NULLs counted as undated). The time tree, the
// browse scopes, the sidebar's "unknown date" count and the organize planner all
// decide by these two, so a photo is undated for a plan exactly when the sidebar
// lists it as undated.
const std::string& trusted_date_sql();
const std::string& undated_sql();
// Dated assets whose date came from a weak source, and dated videos whose zone is
// the machine's.
const std::string& low_confidence_date_sql();

// Trailing "/" removed; the rest must begin with "/", else InvalidArgument
// "整理范围必须是绝对文件夹路径".
Result<std::string> normalize_folder_scope_path(std::string_view path);

// The search condition; nullopt when the text is blank. Three characters or more
// use the full-text index (the text as one quoted phrase), shorter ones LIKE;
// either way the stored cities the set look-up names for the text match as well.
std::optional<WhereClause> search_clause(std::string_view search);

// The stored city names a search text finds by their names in another language,
// as a JSON array of texts, or empty when it finds none. The layer that holds the
// names sets it once at start-up (commands::register_city_search_names); unset,
// a search matches the stored names alone.
using CitySearchNames = std::string (*)(std::string_view text);
void set_city_search_names(CitySearchNames lookup);

// The whole condition, in the order status, scope, filters, search. Refusals are
// InvalidArgument with the user's texts. Pure: reads no table.
Result<WhereClause> browse_where_clause(const BrowseScope& scope,
                                        const std::optional<std::string>& search,
                                        std::span<const std::string> offline_prefixes,
                                        const std::optional<BrowseFilters>& filters);

// Binds the values by position from 1; the count must match the statement's
// placeholders (Database error otherwise).
Status bind_sql_values(Statement& st, std::span<const SqlValue> values);
// The missing assets the lists keep: those under a root that is offline (its
// disk cannot tell a file gone from a disk away) and not moved to the Trash by
// this program, for the counts that follow the lists; nothing without an
// offline root.
std::optional<WhereClause> offline_missing_clause(std::span<const std::string> offline_prefixes);

// A row of `assets` (unaliased) whose file this program moved to the Trash and
// has not brought back: the row stays, marked missing, for the undo, but it is
// no photo of the library's, whether its disk is there or not.
inline constexpr std::string_view IN_TRASH_SQL =
    "EXISTS (SELECT 1 FROM trash_journal tj WHERE tj.asset_id = assets.id AND tj.role = 'still' "
    "AND tj.ok = 1 AND tj.restored_at IS NULL)";

}  // namespace tavrin::index
