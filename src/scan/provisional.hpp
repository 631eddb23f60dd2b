#pragma once
// Stand-ins for the media probe and the index writer until those land: a probe
// that records only what the walk knows, and a writer of the basic columns.

#include <span>

#include "index/db.hpp"
#include "lib/error.hpp"
#include "media/probe_types.hpp"

namespace tavrin::scan {

media::ProbeResult provisional_probe(const media::ProbeInput& in);
Result<std::size_t> provisional_upsert(index::Connection& conn,
                                       std::span<const media::ProbeResult> records, int64_t now);

}  // namespace tavrin::scan
