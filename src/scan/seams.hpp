#pragma once
// What the scan calls of its neighbours: the media probe, the index writer, and
// the reading of a folder. Tests replace them to provoke failures the file system
// and the database do not give on demand.

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "index/db.hpp"
#include "lib/error.hpp"
#include "domain/probe_types.hpp"

namespace tavrin::scan {

using ProbeFn = std::function<domain::ProbeResult(const domain::ProbeInput&)>;
using UpsertFn = std::function<Result<std::size_t>(
    index::Connection&, std::span<const domain::ProbeResult>, int64_t now)>;
// An errno to pretend for reading a folder, or 0.
using ReadFaultFn = std::function<int(const std::string& dir)>;

struct ScanHooks {
    ProbeFn probe;
    UpsertFn upsert;
    ReadFaultFn read_fault;
    // False keeps a first scan on the row-by-row path (tests compare the two).
    bool bulk_first_fill = true;
    // New rows from which a later scan sets the indexes aside (tests of small
    // libraries); 0: the library's own figure.
    int64_t later_fill_rows = 0;
    // Rows of the table from which a rescan reads its known rows in one more
    // part, each on a connection of its own (tests of small libraries); 0: the
    // scan's own figure.
    int64_t rows_a_load_part = 0;
};

// The hooks in force: the real probe and writer unless a test replaced them.
ScanHooks current_scan_hooks();
// Empty members keep the real function.
void set_scan_hooks_for_tests(ScanHooks hooks);
void reset_scan_hooks_for_tests();

}  // namespace tavrin::scan
