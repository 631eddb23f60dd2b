#pragma once
// The only writer of probe results into the index.

#include <cstdint>
#include <span>

#include "index/db.hpp"
#include "domain/probe_types.hpp"

namespace tavrin::index {

// Version of the image probe; written into every upserted row. The scan re-probes
// rows below it.
inline constexpr int64_t PROBE_VERSION = 5;

// Inserts each record as an `assets` row, or updates the row of the same path
// keeping what the user set and what is still valid for an unchanged file; then
// gives back archived marks of these paths (detached_marks). One transaction:
// any failure writes nothing. Returns the number of records. The caller holds the
// database lock and has no transaction open.
Result<int64_t> upsert_batch(Connection& conn, std::span<const domain::ProbeResult> records,
                             int64_t now);

// The asset's pixels were written anew, its size and time may be as they were:
// its file version moves on (as the upsert moves it for a changed size or
// time), so its pictures get new addresses and cached renderings.
Status bump_file_version(Connection& conn, int64_t asset_id);

// The file at the asset's path was found to hold what its row knows, under
// other times (touched, or copied back without them): the row takes its size,
// time and fingerprint while it still holds `was_size` and `was_mtime`, and
// the thumbnails made of it follow it. Nothing else changes: the bytes are
// the ones the row describes.
Status take_file_identity(Connection& conn, int64_t asset_id, int64_t was_size, int64_t was_mtime,
                          int64_t size, int64_t mtime, std::string_view fingerprint);

}  // namespace tavrin::index
