/*
 * Keeps what a scan knows of one root's asset rows in a packed table and writes back what the scan
 * learns of them. Rows are read by id range into parts, each with its own copies of the texts;
 * from_parts joins the parts and builds the hash slots that find walks. Rows carry bare pointers
 * into text blocks, so the blocks must travel with them. The writers work on the database alone,
 * each in one transaction, and leave a table already loaded as it was.
 */
#include "index/scan_rows.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <utility>

#include "index/roots.hpp"

namespace tavrin::index {

namespace {

constexpr std::size_t kTextBlockBytes = 1 << 20;

}  // namespace

// Texts lie end to end in the last block. One that does not fit opens a new block and the old
// one's rest stays unused: with 10 bytes left, a 40-byte path starts a fresh 1 MiB block, while a
// 3 MiB text gets a block of its own size. Blocks are never resized, so earlier pointers stay
// valid. No terminator is written; the caller keeps the length.
const char* KnownRows::Part::keep(std::string_view text) {
    if (blocks.empty() || text.size() > block_size - block_used) {
        const std::size_t size = std::max(kTextBlockBytes, text.size());
        blocks.push_back(std::make_unique_for_overwrite<char[]>(size));
        block_size = size;
        block_used = 0;
    }
    char* at = blocks.back().get() + block_used;
    std::memcpy(at, text.data(), text.size());
    block_used += text.size();
    return at;
}

// Loading and look-up must both hash through here, since find compares the stored value with a
// fresh one. std::hash promises equal results only within one run of the program.
uint64_t KnownRows::hash_path(std::string_view path) {
    return std::hash<std::string_view>{}(path);
}

KnownRows KnownRows::from_parts(std::vector<Part> parts) {
    KnownRows out;
    std::size_t total = 0;
    for (const auto& p : parts) total += p.rows.size();
    out.rows_.reserve(total);
    for (auto& p : parts) {
        out.rows_.insert(out.rows_.end(), p.rows.begin(), p.rows.end());
        // Only the owning pointers move; the character arrays stay in place, so the text pointers
        // in the copied rows remain valid.
        for (auto& b : p.blocks) out.blocks_.push_back(std::move(b));
        p = Part{};
    }
    // At most half full, so that a look-up that misses stops after a slot or two.
    std::size_t capacity = 16;
    while (capacity < total * 2) capacity *= 2;
    // The capacity is a power of two, so a mask replaces the modulo: 20 rows need at least 40
    // slots and get 64, mask 63.
    out.slots_.assign(capacity, 0);
    const std::size_t mask = capacity - 1;
    for (std::size_t i = 0; i < out.rows_.size(); ++i) {
        const uint64_t h = out.rows_[i].hash;
        std::size_t at = static_cast<std::size_t>(h) & mask;
        while (out.slots_[at] != 0) at = (at + 1) & mask;
        // The + 1 keeps row 0 apart from an empty slot. Index and tag share 64 bits, so the row
        // count must stay below 2^32.
        out.slots_[at] = (h & 0xFFFFFFFF00000000ULL) | static_cast<uint64_t>(i + 1);
    }
    return out;
}

const KnownRow* KnownRows::find(std::string_view path) const {
    // A default-made table has no slots, and the mask below would wrap around.
    if (rows_.empty()) return nullptr;
    const uint64_t h = hash_path(path);
    const std::size_t mask = slots_.size() - 1;
    const uint64_t tag = h & 0xFFFFFFFF00000000ULL;
    for (std::size_t at = static_cast<std::size_t>(h) & mask;; at = (at + 1) & mask) {
        const uint64_t slot = slots_[at];
        if (slot == 0) return nullptr;
        if ((slot & 0xFFFFFFFF00000000ULL) != tag) continue;
        const KnownRow& row = rows_[(slot & 0xFFFFFFFFULL) - 1];
        // The tag lacks the low half of the hash, so the whole hash is compared first; equal text
        // decides.
        if (row.hash == h && row.path() == path) return &row;
    }
}

KnownRow* KnownRows::find(std::string_view path) {
    return const_cast<KnownRow*>(std::as_const(*this).find(path));
}

Result<int64_t> highest_asset_id(Connection& conn) {
    auto top = conn.query_int64("SELECT COALESCE(MAX(id), 0) FROM assets");
    if (!top) return fail(top.error());
    return top->value_or(0);
}

Result<KnownRows::Part> load_known_rows_part(Connection& conn, std::string_view root_path,
                                             int64_t from_id, int64_t to_id) {
    auto [lower, upper] = folder_prefix_range(root_path);
    KnownRows::Part part;
    auto st = conn.prepare(
        "SELECT path, id, size, mtime, status, width IS NOT NULL AND height IS NOT NULL, "
        "live_motion_path, probe_version, kind, video_probe_version, fingerprint IS NOT NULL "
        "FROM assets NOT INDEXED WHERE id >= ?3 AND id < ?4 AND path >= ?1 AND path < ?2");
    if (!st) return fail(st.error());
    if (auto b = st->bind_all(lower, upper, from_id, to_id); !b) return fail(b.error());
    static constexpr int kColumns = 11;
    // Types and nullability follow the SELECT's column order; a column added there needs an entry
    // in both arrays.
    static constexpr int kTypes[kColumns] = {
        SQLITE_TEXT,    SQLITE_INTEGER, SQLITE_INTEGER, SQLITE_INTEGER, SQLITE_TEXT,   SQLITE_INTEGER,
        SQLITE_TEXT,    SQLITE_INTEGER, SQLITE_TEXT,    SQLITE_INTEGER, SQLITE_INTEGER};
    static constexpr bool kNullable[kColumns] = {false, false, false, false, false, false,
                                                 true,  false, false, false, false};
    sqlite3_stmt* raw = st->raw();
    // The view points into SQLite's own buffer, which the next step invalidates; texts that
    // outlast the row go through keep.
    auto view = [raw](int col) {
        auto p = reinterpret_cast<const char*>(sqlite3_column_text(raw, col));
        return std::string_view(p ? p : "",
                                static_cast<std::size_t>(sqlite3_column_bytes(raw, col)));
    };
    while (true) {
        auto has = st->step();
        if (!has) return fail(has.error());
        if (!*has) break;
        int types[kColumns];
        for (int col = 0; col < kColumns; ++col) {
            // Read before any value, because SQLite leaves the reported type undefined after a
            // conversion. One wrong cell fails the whole part: a NULL size reports index 2.
            types[col] = sqlite3_column_type(raw, col);
            if (types[col] != kTypes[col] && !(kNullable[col] && types[col] == SQLITE_NULL))
                return fail(
                    AppError::database(0, "Invalid column type at index: " + std::to_string(col)));
        }
        KnownRow r;
        const std::string_view path = view(0);
        r.path_text = part.keep(path);
        r.path_size = static_cast<uint32_t>(path.size());
        r.hash = KnownRows::hash_path(path);
        r.id = sqlite3_column_int64(raw, 1);
        r.size = sqlite3_column_int64(raw, 2);
        r.mtime = sqlite3_column_int64(raw, 3);
        r.status = domain::parse_asset_status(view(4));
        r.has_dimensions = sqlite3_column_int64(raw, 5) != 0;
        // NULL leaves motion_text null, while an empty text still gets a pointer, so
        // live_motion_path() can tell them apart.
        if (types[6] != SQLITE_NULL) {
            const std::string_view motion = view(6);
            r.motion_text = part.keep(motion);
            r.motion_size = static_cast<uint32_t>(motion.size());
        }
        r.probe_version = sqlite3_column_int64(raw, 7);
        r.kind = domain::parse_asset_kind(view(8));
        r.video_probe_version = sqlite3_column_int64(raw, 9);
        r.has_fingerprint = sqlite3_column_int64(raw, 10) != 0;
        part.rows.push_back(r);
    }
    return part;
}

Result<KnownRows> load_known_rows(Connection& conn, std::string_view root_path) {
    auto top = highest_asset_id(conn);
    if (!top) return fail(top.error());
    // to_id is exclusive, hence the + 1.
    auto part = load_known_rows_part(conn, root_path, 0, *top + 1);
    if (!part) return fail(part.error());
    std::vector<KnownRows::Part> parts;
    parts.push_back(std::move(*part));
    return KnownRows::from_parts(std::move(parts));
}

Status take_fingerprints(Connection& conn, std::span<const TakenFingerprint> taken) {
    if (taken.empty()) return {};
    return with_transaction(conn, [&]() -> Status {
        // A row that changed since the file was read matches nothing and is passed over without an
        // error: read at mtime 1000, a row now at 1200 keeps its NULL.
        auto st = conn.prepare_cached(
            "UPDATE assets SET fingerprint = ?1 "
            "WHERE path = ?2 AND size = ?3 AND mtime = ?4 AND fingerprint IS NULL");
        if (!st) return fail(st.error());
        for (const auto& t : taken) {
            (void)st->reset();
            const Blob fingerprint{t.fingerprint.data(), t.fingerprint.size()};
            if (auto b = st->bind(1, fingerprint); !b) return b;
            if (auto b = st->bind(2, t.path); !b) return b;
            if (auto b = st->bind(3, t.size); !b) return b;
            if (auto b = st->bind(4, t.mtime); !b) return b;
            if (auto r = st->run(); !r) return r;
        }
        return {};
    });
}

// Builds one numbered placeholder for each path, so three paths give IN (?1, ?2, ?3). The caller
// must keep the count within SQLite's parameter limit.
Status delete_rows_by_path(Connection& conn, std::span<const std::string> paths) {
    std::string sql = "DELETE FROM assets WHERE path IN (";
    for (std::size_t i = 0; i < paths.size(); ++i) {
        if (i) sql += ", ";
        sql += '?';
        sql += std::to_string(i + 1);
    }
    sql += ")";
    return with_transaction(conn, [&]() -> Status {
        auto st = conn.prepare(sql);
        if (!st) return fail(st.error());
        for (std::size_t i = 0; i < paths.size(); ++i)
            if (auto b = st->bind(static_cast<int>(i + 1), paths[i]); !b) return b;
        return st->run();
    });
}

Result<int64_t> mark_rows_missing(Connection& conn,
                                  std::span<const std::pair<int64_t, std::string_view>> rows,
                                  int64_t now) {
    if (rows.empty()) return 0;
    return with_transaction(conn, [&]() -> Result<int64_t> {
        // Id and path must both match, so a row that has since taken another path is left alone.
        auto st = conn.prepare_cached(
            "UPDATE assets SET status = 'missing', error_note = NULL, error_code = NULL, "
            "error_detail = NULL, updated_at = ?3 WHERE id = ?1 AND path = ?2 "
            "AND status <> 'missing'");
        if (!st) return fail(st.error());
        int64_t marked = 0;
        for (const auto& [id, path] : rows) {
            if (auto b = st->bind_all(id, path, now); !b) return fail(b.error());
            if (auto r = st->run(); !r) return fail(r.error());
            // Adds 0 for a row already missing or gone, so three rows with one already missing
            // return 2.
            marked += conn.changes();
        }
        return marked;
    });
}

}  // namespace tavrin::index
