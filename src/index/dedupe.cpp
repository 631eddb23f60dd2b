/*
 * Keeps the content and perceptual hashes of assets and reads them back to find duplicates.
 * read_hash_candidates yields the rows that need hashing, and write_fingerprints stores the
 * results unless the recorded size or time has changed meanwhile. Grouping reads the hashes
 * through visit_present_fingerprints, and the two reads by id turn chosen ids into rows for
 * display. The phash_version written here steers what the counting and candidate queries see
 * later.
 */
#include "index/dedupe.hpp"

#include <fmt/format.h>
#include <sqlite3.h>

#include <algorithm>

#include "domain/phash.hpp"

namespace tavrin::index {

namespace {

// The text is fetched before its length because sqlite3_column_text may convert the value, and the
// length must be that of the converted UTF-8. Nothing is copied: the view dies with the next step.
std::string_view column_view(sqlite3_stmt* st, int col) {
    auto p = reinterpret_cast<const char*>(sqlite3_column_text(st, col));
    int n = sqlite3_column_bytes(st, col);
    return p ? std::string_view(p, static_cast<std::size_t>(n)) : std::string_view();
}

}  // namespace

// A video is complete with its content hash alone; other kinds also need a phash_version other
// than 0. The -1 that write_fingerprints stores for a file without a perceptual hash therefore
// counts as complete.
Result<HashProgress> count_hash_progress(Connection& conn) {
    auto st = conn.prepare_cached(
        "SELECT COUNT(*),\n"
        "                COALESCE(SUM(\n"
        "                  CASE WHEN content_hash IS NOT NULL\n"
        "                            AND (kind = 'video' OR phash_version <> 0)\n"
        "                       THEN 1 ELSE 0 END), 0)\n"
        "           FROM assets\n"
        "          WHERE status = 'ok'");
    if (!st) return fail(st.error());
    auto has = st->step();
    if (!has) return fail(has.error());
    return HashProgress{st->int64(0), st->int64(1)};
}

// Rows at phash_version -1 that have a content hash are not offered again, so a file that gave no
// perceptual hash is not hashed in a loop. A row from another positive version is offered although
// count_hash_progress counts it as hashed.
Result<std::vector<HashCandidate>> read_hash_candidates(Connection& conn) {
    auto st = conn.prepare_cached(
        "SELECT id, path, size, mtime, kind\n"
        "           FROM assets\n"
        "          WHERE status = 'ok'\n"
        "            AND (\n"
        "                  content_hash IS NULL\n"
        "               OR (kind <> 'video'\n"
        "                   AND phash_version >= 0\n"
        "                   AND phash_version <> ?1)\n"
        "            )\n"
        "          ORDER BY id");
    if (!st) return fail(st.error());
    if (auto b = st->bind(1, domain::kPhashVersion); !b) return fail(b.error());
    std::vector<HashCandidate> out;
    while (true) {
        auto has = st->step();
        if (!has || !*has) break;
        if (st->is_null(0) || st->is_null(1) || st->is_null(2) || st->is_null(3)) continue;
        out.push_back({st->int64(0), st->text(1), st->int64(2), st->int64(3),
                       domain::parse_asset_kind(st->text(4))});
    }
    return out;
}

Result<int64_t> write_fingerprints(Connection& conn, std::span<const FileFingerprint> batch,
                                   int64_t now) {
    if (batch.empty()) return int64_t{0};
    return with_transaction(conn, [&]() -> Result<int64_t> {
        int64_t written = 0;
        for (const auto& f : batch) {
            // SQLite integers are signed 64-bit, so the hash keeps its bits but may turn negative:
            // 0xFFFFFFFFFFFFFFFF is stored as -1. An absent hash becomes NULL.
            std::optional<int64_t> phash;
            if (f.phash) phash = static_cast<int64_t>(*f.phash);
            // The arguments fill ?1 to ?7 in order. A row whose size or mtime no longer matches
            // changes 0 rows, which is not an error: a batch of three with one stale entry returns
            // 2.
            auto n = conn.execute(
                "UPDATE assets\n"
                "                SET content_hash = ?2,\n"
                "                    phash = ?3,\n"
                "                    phash_version = ?4,\n"
                "                    updated_at = ?5\n"
                "              WHERE id = ?1 AND size = ?6 AND mtime = ?7",
                f.asset_id, f.content_hash, phash, f.phash ? domain::kPhashVersion : int64_t{-1},
                now, f.size, f.mtime);
            if (!n) return fail(n.error());
            written += *n;
        }
        return written;
    });
}

Result<std::unordered_set<std::string>> read_ignored_group_keys(Connection& conn) {
    std::unordered_set<std::string> ignored;
    auto st = conn.prepare_cached("SELECT group_key FROM dedupe_ignores");
    if (!st) return fail(st.error());
    while (true) {
        auto has = st->step();
        if (!has || !*has) break;
        if (auto k = st->opt_text(0)) ignored.insert(*k);
    }
    return ignored;
}

Status visit_present_fingerprints(Connection& conn, const FingerprintVisitor& row) {
    // `+status` keeps the status index out: nearly every row is present, and
    // one pass over the table beats looking each row up from the index.
    auto st = conn.prepare_cached(
        "SELECT id, content_hash, phash,\n"
        "       content_hash IS NOT NULL AND (kind = 'video' OR phash_version <> 0)\n"
        "  FROM assets\n"
        " WHERE +status = 'ok'");
    if (!st) return fail(st.error());
    // The handle may be kept across steps because this statement has no INDEXED BY; with one, the
    // first step could replace it.
    sqlite3_stmt* raw = st->raw();
    while (true) {
        auto has = st->step();
        if (!has) return fail(has.error());
        if (!*has) break;
        FingerprintRow r;
        r.id = sqlite3_column_int64(raw, 0);
        r.complete = sqlite3_column_int64(raw, 3) == 1;
        if (sqlite3_column_type(raw, 1) != SQLITE_NULL) r.content_hash = column_view(raw, 1);
        if (sqlite3_column_type(raw, 2) != SQLITE_NULL) r.phash = sqlite3_column_int64(raw, 2);
        row(r);
    }
    return {};
}

// Ids without a row get no call, and the order of ids is not kept. 1200 ids make slices of 500,
// 500 and 200; calls already made stand when a later slice fails.
Status read_rows_with_content_hash(Connection& conn, std::span<const int64_t> ids,
                                   const HashedRowVisitor& row) {
    constexpr std::size_t kTextSlice = 500;
    for (std::size_t at = 0; at < ids.size(); at += kTextSlice) {
        const std::size_t count = std::min(kTextSlice, ids.size() - at);
        std::string sql =
            fmt::format("SELECT {}, content_hash FROM assets WHERE id IN (", SUMMARY_COLUMNS);
        for (std::size_t i = 0; i < count; ++i) sql += i ? ",?" : "?";
        sql += ")";
        auto st = conn.prepare_cached(sql);
        if (!st) return fail(st.error());
        for (std::size_t i = 0; i < count; ++i)
            if (auto b = st->bind(static_cast<int>(i + 1), ids[at + i]); !b)
                return fail(b.error());
        while (true) {
            auto has = st->step();
            if (!has) return fail(has.error());
            if (!*has) break;
            // The summary columns take indexes 0 to SUMMARY_COLUMN_COUNT - 1, so the appended
            // content_hash sits at SUMMARY_COLUMN_COUNT.
            row(st->int64(0), map_summary_row(*st),
                st->opt_text(SUMMARY_COLUMN_COUNT).value_or(std::string()));
        }
    }
    return {};
}

Status read_summary_rows_by_id(Connection& conn, std::span<const int64_t> ids,
                               const SummaryRowVisitor& row) {
    constexpr std::size_t kFactSlice = 500;
    for (std::size_t at = 0; at < ids.size(); at += kFactSlice) {
        const std::size_t count = std::min(kFactSlice, ids.size() - at);
        std::string sql = fmt::format("SELECT {} FROM assets WHERE id IN (", SUMMARY_COLUMNS);
        for (std::size_t i = 0; i < count; ++i) sql += i ? ",?" : "?";
        sql += ")";
        auto st = conn.prepare_cached(sql);
        if (!st) return fail(st.error());
        for (std::size_t i = 0; i < count; ++i)
            if (auto b = st->bind(static_cast<int>(i + 1), ids[at + i]); !b) return fail(b.error());
        while (true) {
            auto has = st->step();
            // A failing step leaves just this slice: the next one is still read, while prepare and
            // bind errors end the call.
            if (!has || !*has) break;
            row(map_summary_row(*st));
        }
    }
    return {};
}

// Dismissing a key twice succeeds and keeps the first created_at.
Status ignore_duplicate_group(Connection& conn, std::string_view key, int64_t now) {
    auto done = conn.execute(
        "INSERT INTO dedupe_ignores (group_key, created_at) VALUES (?1, ?2)\n"
        "         ON CONFLICT(group_key) DO NOTHING",
        key, now);
    if (!done) return fail(done.error());
    return {};
}

Status unignore_duplicate_group(Connection& conn, std::string_view key) {
    auto done = conn.execute("DELETE FROM dedupe_ignores WHERE group_key = ?1", key);
    if (!done) return fail(done.error());
    return {};
}

}  // namespace tavrin::index
