/*
 * Holds the statements behind moving files to the Trash and restoring them; the files themselves
 * are moved elsewhere. A batch row groups journal rows, and each journal row goes from inserted,
 * to located, to finished, and on undo to restore started and restored. Those stages are not
 * stored as one value but follow from which columns are set, and the recovery queries select on
 * exactly those combinations. The setters report only SQL errors, so an update whose id matches no
 * row changes nothing.
 */
#include "index/trash_journal.hpp"

#include <fmt/format.h>

namespace tavrin::index {

namespace {

// Bounds the parameters of one IN list, since SQLite limits how many a statement may bind.
constexpr std::size_t kJournalIdChunk = 500;

// Callers append their WHERE clause directly, so the trailing space matters. The column order is
// the one `read_row` indexes by position; change both together.
constexpr const char* kRowColumns =
    "SELECT id, batch_id, asset_id, role, original_path, trashed_path, size,\n"
    "                trashed_at, restored_at, ok, error, restore_started_at\n"
    "           FROM trash_journal ";

TrashJournalRow read_row(const Statement& st) {
    TrashJournalRow r;
    r.id = st.int64(0);
    r.batch_id = st.int64(1);
    r.asset_id = st.int64(2);
    r.role = st.text(3);
    r.original_path = st.text(4);
    r.trashed_path = st.opt_text(5);
    r.size = st.int64(6);
    r.trashed_at = st.int64(7);
    r.restored_at = st.opt_int64(8);
    r.ok = st.int64(9) != 0;
    r.error = st.opt_text(10);
    r.restore_started_at = st.opt_int64(11);
    return r;
}

// Drains a statement that is already bound. If a step fails, the error is returned and the rows
// gathered so far are dropped.
Result<std::vector<TrashJournalRow>> read_rows(Statement& st) {
    std::vector<TrashJournalRow> out;
    while (true) {
        auto has = st.step();
        if (!has) return fail(has.error());
        if (!*has) break;
        out.push_back(read_row(st));
    }
    return out;
}

}  // namespace

// Ids without a row are simply absent from the map, and an empty span runs no query. Repeated ids
// are harmless: IN returns a row once, and `emplace` ignores a key that an earlier chunk added.
Result<std::unordered_map<int64_t, TrashCandidate>> load_trash_candidates(
    Connection& conn, std::span<const int64_t> ids) {
    std::unordered_map<int64_t, TrashCandidate> found;
    for (std::size_t start = 0; start < ids.size(); start += kJournalIdChunk) {
        // With 1200 ids the chunks hold 500, 500 and 200.
        auto chunk = ids.subspan(start, std::min(kJournalIdChunk, ids.size() - start));
        std::string marks;
        // Builds numbered placeholders, so three ids give "?1, ?2, ?3". The numbering restarts
        // with each chunk and matches the bind loop below, which also counts from 1.
        for (std::size_t i = 0; i < chunk.size(); ++i)
            marks += fmt::format("{}?{}", i == 0 ? "" : ", ", i + 1);
        auto st = conn.prepare(fmt::format(
            "SELECT id, path, filename, size, kind, status, content_hash,\n"
            "                    live_motion_path, live_motion_offset\n"
            "               FROM assets WHERE id IN ({})",
            marks));
        if (!st) return fail(st.error());
        for (std::size_t i = 0; i < chunk.size(); ++i)
            if (auto b = st->bind(static_cast<int>(i + 1), chunk[i]); !b) return fail(b.error());
        while (true) {
            auto has = st->step();
            if (!has) return fail(has.error());
            if (!*has) break;
            TrashCandidate c;
            c.id = st->int64(0);
            c.path = st->text(1);
            c.filename = st->text(2);
            c.size = st->int64(3);
            c.kind = domain::parse_asset_kind(st->text(4));
            c.status = domain::parse_asset_status(st->text(5));
            c.content_hash = st->opt_text(6);
            c.live_motion_path = st->opt_text(7);
            c.live_motion_offset = st->opt_int64(8);
            found.emplace(c.id, std::move(c));
        }
    }
    return found;
}

// Counts over the whole table, so assets that are about to be trashed are included while their
// status is still 'ok'.
Result<std::unordered_map<std::string, int64_t>> count_intact_copies(
    Connection& conn, const std::unordered_set<std::string>& hashes) {
    std::unordered_map<std::string, int64_t> counts;
    if (hashes.empty()) return counts;
    auto st = conn.prepare_cached(
        "SELECT content_hash, COUNT(*)\n"
        "               FROM assets\n"
        "              WHERE status = 'ok' AND content_hash IS NOT NULL\n"
        "              GROUP BY content_hash");
    if (!st) return fail(st.error());
    while (true) {
        auto has = st->step();
        if (!has) return fail(has.error());
        if (!*has) break;
        std::string hash = st->text(0);
        // The query groups every hash in the index, and the wanted ones are picked out here, so
        // the SQL stays the same however many hashes are asked for.
        if (hashes.contains(hash)) counts.emplace(std::move(hash), st->int64(1));
    }
    return counts;
}

Status set_asset_status(Connection& conn, int64_t asset_id, domain::AssetStatus status,
                        int64_t now) {
    auto done = conn.execute("UPDATE assets SET status = ?2, updated_at = ?3 WHERE id = ?1",
                             asset_id, domain::to_str(status), now);
    if (!done) return fail(done.error());
    return {};
}

// The returned id is the one its journal rows refer to. It must be read before anything else is
// inserted on this connection.
Result<int64_t> insert_trash_batch(Connection& conn, int64_t now, std::string_view source) {
    auto done =
        conn.execute("INSERT INTO trash_batches (created_at, source) VALUES (?1, ?2)", now, source);
    if (!done) return fail(done.error());
    return conn.last_insert_rowid();
}

// From here until it is finished, the row counts as unsettled. It joins the pending rows only once
// a location is recorded.
Result<int64_t> insert_trash_row(Connection& conn, int64_t batch_id, int64_t asset_id,
                                 std::string_view role, std::string_view original_path,
                                 int64_t size, int64_t now) {
    auto done = conn.execute(
        "INSERT INTO trash_journal\n"
        "           (batch_id, asset_id, role, original_path, size, trashed_at, ok)\n"
        "         VALUES (?1, ?2, ?3, ?4, ?5, ?6, 0)",
        batch_id, asset_id, role, original_path, size, now);
    if (!done) return fail(done.error());
    return conn.last_insert_rowid();
}

Status record_trash_location(Connection& conn, int64_t row_id, std::string_view trashed_path) {
    auto done = conn.execute("UPDATE trash_journal SET trashed_path = ?2 WHERE id = ?1", row_id,
                             trashed_path);
    if (!done) return fail(done.error());
    return {};
}

Status set_trash_row_size(Connection& conn, int64_t row_id, int64_t size) {
    auto done = conn.execute("UPDATE trash_journal SET size = ?2 WHERE id = ?1", row_id, size);
    if (!done) return fail(done.error());
    return {};
}

// Overwrites all three columns, so passing no location also erases the one recorded before the
// move. A failure needs its error text: a row with ok 0 and a NULL error still looks like a move
// under way and would be picked up by recovery.
Status finish_trash_row(Connection& conn, int64_t row_id,
                        const std::optional<std::string>& trashed_path, bool ok,
                        const std::optional<std::string>& error) {
    auto done = conn.execute(
        "UPDATE trash_journal\n"
        "            SET trashed_path = ?2, ok = ?3, error = ?4\n"
        "          WHERE id = ?1",
        row_id, trashed_path, ok ? 1 : 0, error);
    if (!done) return fail(done.error());
    return {};
}

// An empty optional means that the batch exists and has not been undone, which is different from
// the error for an unknown batch.
Result<std::optional<int64_t>> trash_batch_undone_at(Connection& conn, int64_t batch_id) {
    auto st = conn.prepare_cached(
        "SELECT id, created_at, undone_at, source FROM trash_batches WHERE id = ?1");
    if (!st) return fail(st.error());
    if (auto b = st->bind(1, batch_id); !b) return fail(b.error());
    auto has = st->step();
    if (!has) return fail(has.error());
    if (!*has) return fail(AppError::not_found("找不到这次删除记录"));
    return st->opt_int64(2);
}

// Does not check the batch itself: an unknown id gives an empty list, just like a batch without
// rows.
Result<std::vector<TrashJournalRow>> trash_journal_rows(Connection& conn, int64_t batch_id) {
    auto st = conn.prepare_cached(std::string(kRowColumns) + "WHERE batch_id = ?1 ORDER BY id");
    if (!st) return fail(st.error());
    if (auto b = st->bind(1, batch_id); !b) return fail(b.error());
    return read_rows(*st);
}

// Setting `restored_at` takes the row out of both recovery queries and out of the restorable
// count. `restore_started_at` can stay set, since those queries test `restored_at` as well.
Status stamp_trash_row_restored(Connection& conn, int64_t row_id, int64_t now) {
    auto done =
        conn.execute("UPDATE trash_journal SET restored_at = ?2 WHERE id = ?1", row_id, now);
    if (!done) return fail(done.error());
    return {};
}

// Marks only the batch; its journal rows are stamped one by one by the function above.
Status stamp_trash_batch_undone(Connection& conn, int64_t batch_id, int64_t now) {
    auto done =
        conn.execute("UPDATE trash_batches SET undone_at = ?2 WHERE id = ?1", batch_id, now);
    if (!done) return fail(done.error());
    return {};
}

// Without a location the row is no longer pending, yet with ok 0 and no error it stays unsettled
// until it is finished.
Status clear_trash_location(Connection& conn, int64_t row_id) {
    auto done = conn.execute("UPDATE trash_journal SET trashed_path = NULL WHERE id = ?1", row_id);
    if (!done) return fail(done.error());
    return {};
}

// A subset of the unsettled rows: a row inserted but given no location is left out here.
Result<std::vector<TrashJournalRow>> pending_trash_rows(Connection& conn) {
    auto st = conn.prepare_cached(
        std::string(kRowColumns) +
        "WHERE ok = 0 AND error IS NULL AND trashed_path IS NOT NULL AND restored_at IS NULL "
        "ORDER BY id");
    if (!st) return fail(st.error());
    return read_rows(*st);
}

// Covers both directions. A row with ok 1 and a restore started but not stamped appears here and
// not among the pending rows; a row with ok 1 and no restore started appears in neither.
Result<std::vector<TrashJournalRow>> unsettled_trash_rows(Connection& conn) {
    auto st = conn.prepare_cached(
        std::string(kRowColumns) +
        "WHERE restored_at IS NULL AND (restore_started_at IS NOT NULL OR (ok = 0 AND error IS NULL)) "
        "ORDER BY id");
    if (!st) return fail(st.error());
    return read_rows(*st);
}

// An empty `at` stores NULL, which withdraws the intent; a row that was moved successfully then
// counts as settled again.
Status set_trash_restore_started(Connection& conn, int64_t row_id, std::optional<int64_t> at) {
    auto done = conn.execute("UPDATE trash_journal SET restore_started_at = ?2 WHERE id = ?1",
                             row_id, at);
    if (!done) return fail(done.error());
    return {};
}

// An empty state stores NULL, and that is what removes the batch from `running_trash_batches`. A
// state left behind by a crash therefore keeps the batch listed.
Status set_trash_batch_run_state(Connection& conn, int64_t batch_id,
                                 std::optional<std::string_view> state) {
    auto done =
        conn.execute("UPDATE trash_batches SET run_state = ?2 WHERE id = ?1", batch_id, state);
    if (!done) return fail(done.error());
    return {};
}

Status set_trash_batch_note(Connection& conn, int64_t batch_id, std::string_view note) {
    auto done = conn.execute("UPDATE trash_batches SET note = ?2 WHERE id = ?1", batch_id, note);
    if (!done) return fail(done.error());
    return {};
}

// Clears the note only if it begins with the restore prefix, so any other note survives. SQLite's
// `substr` and `length` both count characters in text, so the comparison holds for the multi-byte
// prefix. A NULL note matches nothing and stays NULL.
Status clear_restore_left_note(Connection& conn, int64_t batch_id) {
    auto done = conn.execute(
        "UPDATE trash_batches SET note = NULL WHERE id = ?1 AND substr(note, 1, length(?2)) = ?2",
        batch_id, kRestoreLeftNote);
    if (!done) return fail(done.error());
    return {};
}

// Lowest batch id first. The WHERE clause excludes NULL states, so the text read below is always
// present.
Result<std::vector<std::pair<int64_t, std::string>>> running_trash_batches(Connection& conn) {
    auto st = conn.prepare(
        "SELECT id, run_state FROM trash_batches WHERE run_state IS NOT NULL ORDER BY id");
    if (!st) return fail(st.error());
    std::vector<std::pair<int64_t, std::string>> out;
    while (true) {
        auto has = st->step();
        if (!has) return fail(has.error());
        if (!*has) break;
        out.emplace_back(st->int64(0), st->text(1));
    }
    return out;
}

// The left join keeps batches that have no journal rows, with zero counts. Suppose asset 7 had two
// files moved and asset 8 failed: files is 2, assets is 1, and bytes sums the two moved files.
// Once one of them is restored, restorable drops to 1 while the other figures stay, as they count
// every successful move.
Result<std::vector<TrashBatchSummary>> trash_batch_summaries(Connection& conn, int64_t limit) {
    auto st = conn.prepare_cached(
        "SELECT b.id, b.created_at, b.undone_at, b.note,\n"
        "                COALESCE(SUM(CASE WHEN j.ok = 1 THEN 1 ELSE 0 END), 0),\n"
        "                COUNT(DISTINCT CASE WHEN j.ok = 1 THEN j.asset_id END),\n"
        "                COALESCE(SUM(CASE WHEN j.ok = 1 THEN j.size ELSE 0 END), 0),\n"
        "                COALESCE(SUM(CASE WHEN j.ok = 1 AND j.restored_at IS NULL\n"
        "                                       AND j.trashed_path IS NOT NULL\n"
        "                                  THEN 1 ELSE 0 END), 0)\n"
        "           FROM trash_batches b\n"
        "           LEFT JOIN trash_journal j ON j.batch_id = b.id\n"
        "          GROUP BY b.id\n"
        "          ORDER BY b.id DESC\n"
        "          LIMIT ?1");
    if (!st) return fail(st.error());
    if (auto b = st->bind(1, limit); !b) return fail(b.error());
    std::vector<TrashBatchSummary> out;
    while (true) {
        auto has = st->step();
        // Errors from preparing or binding are returned, but a failed step here yields the
        // summaries read so far as a success.
        if (!has || !*has) break;
        if (st->is_null(0) || st->is_null(1)) continue;
        // The order follows the fields of the summary, not the SELECT: the note is column 3 but
        // goes last, and `undone_at` is reduced to whether it is set.
        out.push_back({st->int64(0), st->int64(1), !st->is_null(2), st->int64(4), st->int64(5),
                       st->int64(6), st->int64(7), st->opt_text(3)});
    }
    return out;
}

}  // namespace tavrin::index
