/*
 * Holds one process-wide set of hook overrides under a mutex and hands each caller its own copy,
 * with gaps filled from the real functions.
 */
#include "scan/seams.hpp"

#include <mutex>

#include "index/assets.hpp"
#include "media/probe.hpp"

namespace tavrin::scan {

namespace {

std::mutex g_mu;
ScanHooks g_overrides;

}  // namespace

ScanHooks current_scan_hooks() {
    ScanHooks h;
    {
        std::lock_guard lock(g_mu);
        h = g_overrides;
    }
    // Defaults go into the copy, so g_overrides stays as set; read_fault gets none and may come
    // back empty.
    if (!h.probe) h.probe = media::probe_media_file;
    if (!h.upsert)
        h.upsert = [](index::Connection& conn, std::span<const domain::ProbeResult> records,
                      int64_t now) -> Result<std::size_t> {
            auto n = index::upsert_batch(conn, records, now);
            if (!n) return fail(n.error());
            return static_cast<std::size_t>(*n);
        };
    return h;
}

void set_scan_hooks_for_tests(ScanHooks hooks) {
    std::lock_guard lock(g_mu);
    g_overrides = std::move(hooks);
}

void reset_scan_hooks_for_tests() {
    set_scan_hooks_for_tests({});
}

}  // namespace tavrin::scan
