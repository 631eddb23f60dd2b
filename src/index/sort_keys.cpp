#include "index/sort_keys.hpp"

namespace tavrin::index {

namespace {

// The key is the UTC capture time when known, else the local capture time shifted
// by the machine's offset (unshifted when the offset is unknown). sort_offset_min
// records which fallback offset a key used, so a zone change rewrites exactly the
// rows that depend on it.
#define KEY                                                                       \
    "COALESCE(captured_at_utc, CASE WHEN ?1 IS NULL THEN captured_at_local ELSE " \
    "captured_at_local - ?1 * 60 END)"
#define OFFSET "CASE WHEN captured_at_utc IS NULL AND captured_at_local IS NOT NULL THEN ?1 END"

constexpr const char* kRefreshSql =
    "UPDATE assets SET sort_key = " KEY ", sort_offset_min = " OFFSET " WHERE sort_key IS NOT " KEY
    " OR sort_offset_min IS NOT (" OFFSET ")";

#undef KEY
#undef OFFSET

}  // namespace

Result<int64_t> refresh_sort_keys(Connection& conn, std::optional<int32_t> offset_min) {
    std::optional<int64_t> offset;
    if (offset_min) offset = *offset_min;
    return with_transaction(conn, [&]() -> Result<int64_t> {
        if (auto r = conn.execute("UPDATE sort_state SET offset_min = ?1 WHERE id = 1", offset); !r)
            return fail(r.error());
        return conn.execute(kRefreshSql, offset);
    });
}

}  // namespace tavrin::index
