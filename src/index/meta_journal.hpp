#pragma once
// The journal of date and place corrections: each batch's rows give back the old
// values, and undoing a batch restores them in the index in one transaction.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "index/db.hpp"
#include "lib/error.hpp"

namespace tavrin::index {

// Sets the capture date of asset ?1 to ?2 (NULL: none) with the custom source ?3 at
// time ?4, recomputing the UTC date and the browse sort key from it.
std::string date_update_sql(bool restore_date_source);

// A journalled date: NULL is none; otherwise a decimal 64-bit integer with an
// optional sign. Anything else is the internal error "日期日志损坏，无法撤销".
Result<std::optional<int64_t>> parse_journal_date(const std::optional<std::string>& text);

// Restores every active row of the batch in one transaction and marks it undone;
// the number of rows restored (0 without opening a transaction when none is active).
Result<uint64_t> revert_meta_journal_rows(Connection& conn, std::string_view batch_id, int64_t now);

}  // namespace tavrin::index
