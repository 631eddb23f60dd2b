/*
 * Keeps the undo journal for photo date and place changes: before or along with each change to
 * `assets`, the old value goes into `meta_journal`, and an undo copies it back. A place change is
 * journalled and applied in one go. A date change goes through steps, because the photo's own file
 * may be rewritten too: planned, then writing, then written or kept, with side paths for rows that
 * wait, are superseded, left or refused. `file_step` holds that step, `undone_at` tells whether
 * the row is still open, and `meta_batches` holds the state of the batch it belongs to. Several
 * functions run two or more updates without a transaction of their own, so a caller that needs
 * them to hold together must open one.
 */
#include "index/meta_journal.hpp"

#include <charconv>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

#include "domain/datetime.hpp"
#include "index/temp_columns.hpp"

namespace tavrin::index {

// Binds ?1 asset id, ?2 local seconds, ?3 custom source, ?4 now, and ?5 old `date_source` only
// when `restore_date_source` is set, so the number of bound values must follow the flag. A null ?2
// clears the date: the arithmetic on it gives NULL for the UTC time and the sort key as well.
std::string date_update_sql(bool restore_date_source) {
    std::string sql =
        "UPDATE assets SET captured_at_local = ?2, "
        "captured_at_utc = CASE WHEN tz_offset_min IS NOT NULL THEN ?2 - tz_offset_min * 60 "
        "ELSE NULL END, "
        "date_source_custom = ?3, ";
    // A null ?5 leaves `date_source` as it stands, so a journal row without that value does not
    // wipe it.
    if (restore_date_source) sql += "date_source = COALESCE(?5, date_source), ";
    // The photo's own zone wins over the sort offset. With ?2 = 36000 and a zone of 120 minutes
    // the key is 36000 - 7200 = 28800 and `sort_offset_min` is NULL. With no zone and a sort
    // offset of 60 the key is 36000 - 3600 = 32400, and 60 is stored as the offset used. With
    // neither, the local value itself is the key.
    sql +=
        "sort_key = CASE WHEN (SELECT offset_min FROM sort_state WHERE id = 1) IS NULL "
        "THEN (CASE WHEN tz_offset_min IS NOT NULL THEN ?2 - tz_offset_min * 60 ELSE ?2 END) "
        "ELSE (CASE WHEN tz_offset_min IS NOT NULL THEN ?2 - tz_offset_min * 60 "
        "ELSE ?2 - (SELECT offset_min FROM sort_state WHERE id = 1) * 60 END) END, "
        "sort_offset_min = CASE WHEN tz_offset_min IS NULL AND ?2 IS NOT NULL "
        "THEN (SELECT offset_min FROM sort_state WHERE id = 1) ELSE NULL END, "
        "updated_at = ?4 WHERE id = ?1";
    return sql;
}

// Reads what `begin_date_batch` wrote as decimal text. Null text is a valid "no date" and gives an
// empty optional; empty text, trailing characters ("12x") and a number too large for 64 bits are
// errors, so a damaged row is not mistaken for one without a date.
Result<std::optional<int64_t>> parse_journal_date(const std::optional<std::string>& text) {
    if (!text) return std::optional<int64_t>();
    std::string_view s = *text;
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    int64_t v = 0;
    // The whole text must be used up, which is why `end` is compared with the end of the view
    // below. The emptiness test comes first there, because `front()` on an empty view or string is
    // undefined.
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // from_chars takes a leading '-' but no '+'; a lone sign or "+-1" reads nothing.
    if (s.empty() || ec != std::errc() || end != s.data() + s.size() ||
        (text->front() == '+' && s.front() == '-'))
        return fail(AppError::internal("日期日志损坏，无法撤销"));
    return std::optional<int64_t>(v);
}

namespace {

struct Row {
    int64_t id = 0;
    std::string field;
    int64_t asset_id = 0;
    std::optional<std::string> old_value, old_source, old_date_source;
};

Status set_place_override(Connection& conn, int64_t asset_id, const std::optional<std::string>& place,
                          int64_t now) {
    auto u = conn.execute("UPDATE assets SET place_override = ?2, updated_at = ?3 WHERE id = ?1",
                          asset_id, place, now);
    if (!u) return fail(u.error());
    return {};
}

// Setting `undone_at` is what takes the row out of the queries for open rows. With `file_restored`
// the step becomes 'restored' and the kept thumbnail is dropped; without it both stay as they
// were, since only the database side went back.
Status mark_row_undone(Connection& conn, int64_t row_id, int64_t now, bool file_restored) {
    auto u = conn.execute(
        "UPDATE meta_journal SET undone_at = ?2, "
        "file_step = CASE WHEN ?3 THEN 'restored' ELSE file_step END, "
        "written_thumb = CASE WHEN ?3 THEN NULL ELSE written_thumb END WHERE id = ?1",
        row_id, now, file_restored);
    if (!u) return fail(u.error());
    return {};
}

}  // namespace

// Undoes the open rows of a batch in the database only and returns how many there were. Unless
// `which` is All, date rows are filtered out in the SQL and stay open. A second call for the same
// batch finds nothing open and returns 0.
Result<uint64_t> revert_meta_journal_rows(Connection& conn, std::string_view batch_id, int64_t now,
                                          RevertRows which) {
    // All rows are read before anything is written: the loop further down updates `meta_journal`,
    // the very table this statement walks, and the inner scope ends the statement first.
    std::vector<Row> rows;
    {
        auto st = conn.prepare_cached(
            "SELECT id, field, asset_id, old_value, old_source, old_date_source FROM meta_journal "
            "WHERE batch_id = ?1 AND undone_at IS NULL AND (?2 OR field <> 'date') ORDER BY id");
        if (!st) return fail(st.error());
        if (auto b = st->bind(1, batch_id); !b) return fail(b.error());
        if (auto b = st->bind(2, which == RevertRows::All); !b) return fail(b.error());
        for (;;) {
            auto has = st->step();
            if (!has) return fail(has.error());
            if (!*has) break;
            rows.push_back({st->int64(0), st->text(1), st->int64(2), st->opt_text(3),
                            st->opt_text(4), st->opt_text(5)});
        }
    }
    if (rows.empty()) return uint64_t(0);
    auto done = with_transaction(conn, [&]() -> Status {
        for (const Row& r : rows) {
            if (r.field == "date") {
                auto date = parse_journal_date(r.old_value);
                if (!date) return fail(date.error());
                MetaDateRow row;
                row.id = r.id;
                row.asset_id = r.asset_id;
                row.old_date = *date;
                row.old_source = r.old_source;
                row.old_date_source = r.old_date_source;
                // False because no file was put back here: the row is closed but keeps its
                // `file_step`.
                if (auto s = revert_date_row(conn, row, now, false); !s) return s;
            } else if (r.field == "place") {
                // A null `old_value` is written back as NULL, which removes the override again.
                if (auto s = set_place_override(conn, r.asset_id, r.old_value, now); !s) return s;
                if (auto s = mark_row_undone(conn, r.id, now, false); !s) return s;
            } else {
                // An unknown field stops the undo with an error instead of being skipped, so a row
                // is not counted as undone when nothing was done for it.
                return fail(AppError::internal(fmt::format("未知的元数据日志类型：{}", r.field)));
            }
        }
        return {};
    });
    if (!done) return fail(done.error());
    return uint64_t(rows.size());
}

// Sets the same place on each listed photo and journals the value it replaced; a null `place`
// clears the override. An unknown id fails the call. No `meta_batches` row is made, so
// `meta_batch_state` has no state for a batch written only here.
Status apply_place_batch(Connection& conn, std::string_view batch_id, int64_t now,
                         const std::vector<int64_t>& asset_ids,
                         const std::optional<std::string>& place) {
    return with_transaction(conn, [&]() -> Status {
        std::unordered_set<int64_t> seen;
        for (int64_t id : asset_ids) {
            std::optional<std::string> old;
            {
                auto st = conn.prepare_cached("SELECT place_override FROM assets WHERE id = ?1");
                if (!st) return fail(st.error());
                if (auto b = st->bind(1, id); !b) return b;
                auto has = st->step();
                if (!has) return fail(has.error());
                if (!*has) return fail(AppError::not_found("照片不存在"));
                old = st->opt_text(0);
            }
            // A repeated id must not be journalled twice. For {7, 7} with no override before, a
            // second row would hold the new place as its old value; the undo runs in ascending id,
            // so it would clear the place from the first row and then put it back from the second.
            if (!seen.insert(id).second) continue;
            if (auto s = set_place_override(conn, id, place, now); !s) return s;
            if (auto i = conn.execute(
                    "INSERT INTO meta_journal (batch_id, created_at, field, asset_id, old_value, "
                    "new_value, old_source, new_source) VALUES (?1, ?2, 'place', ?3, ?4, ?5, NULL, NULL)",
                    batch_id, now, id, old, place);
                !i)
                return fail(i.error());
        }
        return {};
    });
}

}  // namespace tavrin::index

namespace tavrin::index {

namespace {

// Copies the column into an owned string, so the bytes outlive the next step of the statement.
// Callers that must tell NULL from an empty blob test `is_null` first.
std::string blob_text(const Statement& st, int col) {
    auto b = st.blob(col);
    return std::string(b.begin(), b.end());
}

// The states that get a `finished_at` stamp. 'applying', 'undoing' and 'waiting' are not among
// them, so moving a batch to one of those clears the stamp.
bool is_final_state(std::string_view s) {
    return s == "applied" || s == "undone" || s == "rolled_back";
}

}  // namespace

// Writes the plan and leaves `assets` alone: `finish_date_row` sets the new date later. The batch
// starts as 'applying', so if the work stops halfway `open_meta_batches` still lists it, with the
// old values already in the journal.
Status begin_date_batch(Connection& conn, std::string_view batch_id, int64_t now,
                        const std::vector<DateChangeRow>& changes) {
    return with_transaction(conn, [&]() -> Status {
        if (auto i = conn.execute(
                "INSERT INTO meta_batches (batch_id, state, created_at) VALUES (?1, 'applying', ?2)",
                batch_id, now);
            !i)
            return fail(i.error());
        for (const auto& c : changes) {
            std::optional<int64_t> old_local;
            std::optional<std::string> old_custom;
            std::string old_source;
            {
                auto st = conn.prepare_cached(
                    "SELECT captured_at_local, date_source_custom, date_source FROM assets "
                    "WHERE id = ?1");
                if (!st) return fail(st.error());
                if (auto b = st->bind(1, c.asset_id); !b) return b;
                auto has = st->step();
                if (!has) return fail(has.error());
                if (!*has) return fail(AppError::not_found("照片不存在"));
                old_local = st->opt_int64(0);
                old_custom = st->opt_text(1);
                old_source = st->text(2);
            }
            // The inverse of `parse_journal_date`: null stays null and -3600 becomes "-3600".
            auto decimal = [](const std::optional<int64_t>& v) -> std::optional<std::string> {
                if (!v) return std::nullopt;
                return std::to_string(*v);
            };
            // Two sources are kept and are easy to mix up: `old_source` holds the former
            // `date_source_custom`, while `old_date_source` holds the former `date_source`.
            // `old_exif_date` is only a flag, 1 when that `date_source` was 'exif_original'.
            if (auto i = conn.execute(
                    "INSERT INTO meta_journal (batch_id, created_at, field, asset_id, old_value, "
                    "new_value, old_source, new_source, old_exif_date, old_date_source, file_step) "
                    "VALUES (?1, ?2, 'date', ?3, ?4, ?5, ?6, ?7, ?8, ?9, 'planned')",
                    batch_id, now, c.asset_id, decimal(old_local), decimal(c.captured_at_local),
                    old_custom, c.source, int64_t(old_source == "exif_original" ? 1 : 0), old_source);
                !i)
                return fail(i.error());
        }
        return {};
    });
}

namespace {

// The columns of a date row, in the order read_date_row reads them.
constexpr const char* kDateRowColumns =
    "j.id, j.asset_id, j.old_value, j.new_value, j.old_source, j.new_source, j.old_date_source, "
    "j.old_exif_date, j.old_exif_tags, j.file_step, j.sha_before, j.sha_after, j.undo_patch, j.temp_path, "
    "j.mtime_before_ns, j.made_parts, j.file_date, j.picture, j.shot, j.temp_folder_dev, j.temp_folder_ino, "
    "j.first_picture, j.pixels, j.file_tags, j.seen, j.confirmed_at";

// The numbers are positions in `kDateRowColumns`: a column added or moved there must be added or
// moved here too, or later fields read the wrong column. The query must give `meta_journal` the
// alias `j`.
Result<MetaDateRow> read_date_row(const Statement& st) {
    MetaDateRow r;
    r.id = st.int64(0);
    r.asset_id = st.int64(1);
    auto old_date = parse_journal_date(st.opt_text(2));
    if (!old_date) return fail(old_date.error());
    auto new_date = parse_journal_date(st.opt_text(3));
    if (!new_date) return fail(new_date.error());
    r.old_date = *old_date;
    r.new_date = *new_date;
    r.old_source = st.opt_text(4);
    // A missing new source reads as 'user_override', so rows without one still carry a source when
    // their date is applied.
    r.new_source = st.opt_text(5).value_or("user_override");
    r.old_date_source = st.opt_text(6);
    r.old_exif = st.int64(7) != 0;
    r.saved_tags = st.opt_text(8);
    r.file_step = st.opt_text(9);
    r.sha_before = blob_text(st, 10);
    r.sha_after = blob_text(st, 11);
    r.undo_patch = blob_text(st, 12);
    r.temp_path = st.opt_text(13);
    r.mtime_before_ns = st.opt_int64(14);
    r.made_parts = uint8_t(st.opt_int64(15).value_or(0));
    r.file_date = st.opt_text(16);
    // From here on NULL blobs leave the optional unset, so "never recorded" stays distinct from an
    // empty value. The hashes and the undo patch above make no such distinction.
    if (!st.is_null(17)) r.picture = blob_text(st, 17);
    if (!st.is_null(18)) r.shot = blob_text(st, 18);
    // A folder is identified by device and inode together; with only one of them stored the
    // identity stays unset.
    if (!st.is_null(19) && !st.is_null(20))
        r.temp_folder = fsops::FileId{uint64_t(st.int64(19)), uint64_t(st.int64(20))};
    if (!st.is_null(21)) r.first_picture = blob_text(st, 21);
    if (!st.is_null(22)) r.pixels = blob_text(st, 22);
    r.file_tags = st.opt_text(23);
    if (!st.is_null(24)) r.seen = blob_text(st, 24);
    r.confirmed_at = st.opt_int64(25);
    return r;
}

// Steps a statement that is already bound to its end. One row with an unreadable date fails the
// whole load rather than being left out, so the caller does not act on an incomplete batch.
Result<std::vector<MetaDateRow>> read_date_rows(Statement& st) {
    std::vector<MetaDateRow> rows;
    for (;;) {
        auto has = st.step();
        if (!has) return fail(has.error());
        if (!*has) break;
        auto r = read_date_row(st);
        if (!r) return fail(r.error());
        rows.push_back(std::move(*r));
    }
    return rows;
}

}  // namespace

// Returns the batch's date rows that are not undone, whatever their `file_step`, so waiting and
// superseded rows come along and the caller has to look at the step.
Result<std::vector<MetaDateRow>> load_active_date_rows(Connection& conn, std::string_view batch_id,
                                                       bool newest_first) {
    auto st = conn.prepare(std::string("SELECT ") + kDateRowColumns +
                           " FROM meta_journal j WHERE j.batch_id = ?1 AND j.field = 'date' AND j.undone_at IS NULL "
                           "ORDER BY j.id" +
                           (newest_first ? " DESC" : ""));
    if (!st) return fail(st.error());
    if (auto b = st->bind(1, batch_id); !b) return fail(b.error());
    return read_date_rows(*st);
}

// Finds rows that still name a temporary or set-aside file although their batch is neither
// 'applying' nor 'undoing'. Batches in those two states are passed over because their files may
// still be in use. Undone rows are included: a leftover file can outlast the undo.
Result<std::vector<MetaDateRow>> load_date_rows_with_temps(Connection& conn) {
    auto st = conn.prepare(std::string("SELECT ") + kDateRowColumns +
                           " FROM meta_journal j JOIN meta_batches b ON b.batch_id = j.batch_id "
                           "WHERE j.field = 'date' AND b.state NOT IN ('applying', 'undoing') AND "
                           "((j.temp_path IS NOT NULL AND j.temp_path <> '') OR "
                           "(j.temp_aside IS NOT NULL AND j.temp_aside <> '')) ORDER BY j.id");
    if (!st) return fail(st.error());
    return read_date_rows(*st);
}

// Replaces the whole set of temp columns at once, so nothing from an earlier temp remains beside
// the new one. A temp without a path is stored as '' and not NULL, which is why the queries that
// look for temps test for both.
Status record_date_temp(Connection& conn, int64_t row_id, const fsops::JournalledTemp& temp) {
    const TempColumns c = temp_columns(temp);
    auto u = conn.execute(
        "UPDATE meta_journal SET temp_path = ?2, temp_folder_dev = ?3, temp_folder_ino = ?4, "
        "temp_folder_birth = ?5, temp_file_ino = ?6, temp_swapped_ino = ?7, temp_swap_checked = ?8, "
        "temp_file_birth = ?9, temp_file_size = ?10, temp_file_mtime = ?11, temp_swapped_birth = ?12, "
        "temp_swapped_size = ?13, temp_swapped_mtime = ?14, temp_fill = ?15, temp_aside = ?16, "
        "temp_folder_volume = ?17, temp_folder_fs = ?18, temp_swapped_sha = ?19 WHERE id = ?1",
        row_id, temp.path.string(), c.folder_dev, c.folder_ino, c.folder_birth, c.file_ino, c.swapped_ino,
        c.swap_checked, c.file_birth, c.file_size, c.file_mtime, c.swapped_birth, c.swapped_size, c.swapped_mtime,
        c.fill_blob(), c.aside, c.folder_volume, c.folder_fs, c.swapped_sha_blob());
    if (!u) return fail(u.error());
    return {};
}

// Gives an empty optional when the row does not exist or names neither a temp path nor a set-aside
// file. The LEFT JOIN keeps a row whose asset is gone, with `photo` empty, so its temp can still
// be found.
Result<std::optional<DateRowTemp>> load_date_temp(Connection& conn, int64_t row_id) {
    auto st = conn.prepare(
        "SELECT j.temp_path, a.path, j.temp_folder_dev, j.temp_folder_ino, j.temp_folder_birth, j.temp_file_ino, "
        "j.temp_swapped_ino, j.temp_swap_checked, j.temp_file_birth, j.temp_file_size, j.temp_file_mtime, "
        "j.temp_swapped_birth, j.temp_swapped_size, j.temp_swapped_mtime, j.temp_fill, j.temp_aside, "
        "j.temp_folder_volume, j.temp_folder_fs, j.temp_swapped_sha "
        "FROM meta_journal j LEFT JOIN assets a ON a.id = j.asset_id "
        "WHERE j.id = ?1 AND ((j.temp_path IS NOT NULL AND j.temp_path <> '') OR "
        "(j.temp_aside IS NOT NULL AND j.temp_aside <> ''))");
    if (!st) return fail(st.error());
    if (auto b = st->bind(1, row_id); !b) return fail(b.error());
    auto has = st->step();
    if (!has) return fail(has.error());
    if (!*has) return std::optional<DateRowTemp>();
    DateRowTemp out;
    out.temp.path = st->opt_text(0).value_or(std::string());
    out.photo = st->opt_text(1).value_or(std::string());
    // Column 2 is `temp_folder_dev`, the first after the two paths. The columns from there on must
    // keep the order `read_temp_columns` expects.
    read_temp_columns(*st, 2, out.temp);
    return std::optional<DateRowTemp>(std::move(out));
}

namespace {

// Stores an empty picture as NULL, so that `picture IS NOT NULL` in the queries means there is
// something to compare.
std::optional<Blob> picture_blob(const std::optional<std::string>& picture) {
    if (!picture || picture->empty()) return std::nullopt;
    return Blob{picture->data(), picture->size()};
}

// Rows that wait for the user's undo, or were superseded while they waited,
// are not moved onto a file the program writes later.
constexpr const char* kFollowingSteps = "('writing', 'written', 'restoring')";

// The rows a later change (?1) superseded that wait again when it is undone:
// all (?2), or those whose file it left as they knew it, by its date (?3) and
// its date tags, as kept now or before the XMP fields were (?4, ?5).
constexpr const char* kRevivedRows =
    "superseded_by = ?1 AND field = 'date' AND file_step = 'superseded' "
    "AND (?2 OR (?3 IS NOT NULL AND file_date IS ?3 AND ((?4 IS NOT NULL AND file_tags IS ?4) "
    "OR (?5 IS NOT NULL AND file_tags IS ?5))))";

}  // namespace

// Moves the row to 'writing' with the hashes before and after, the undo patch and the marks of the
// file. The COALESCE columns keep the values of the first attempt: if a first call stored an mtime
// of 100 and a retry passes 200, 100 stays, while `sha_before` and the patch are replaced. They
// describe the photo as it was before any of the attempts, which a retry can no longer observe.
Status record_date_write_intent(Connection& conn, int64_t row_id, const DateWriteRecord& r) {
    auto u = conn.execute(
        "UPDATE meta_journal SET file_step = 'writing', sha_before = ?2, sha_after = ?3, "
        "undo_patch = ?4, old_exif_tags = COALESCE(old_exif_tags, ?5), "
        "mtime_before_ns = COALESCE(mtime_before_ns, ?6), made_parts = COALESCE(made_parts, ?7), "
        "file_date = ?8, picture = ?9, shot = ?10, first_picture = COALESCE(first_picture, ?9), "
        "pixels = ?11, file_tags = ?12, file_size = ?13 WHERE id = ?1",
        row_id, Blob{r.sha_before.data(), r.sha_before.size()}, Blob{r.sha_after.data(), r.sha_after.size()},
        Blob{r.undo_patch.data(), r.undo_patch.size()}, r.saved_tags, r.mtime_before_ns, int64_t(r.made_parts),
        r.file.date, picture_blob(r.file.picture), Blob{r.file.shot.data(), r.file.shot.size()},
        picture_blob(r.file.pixels), r.file.tags, r.file.size);
    if (!u) return fail(u.error());
    return {};
}

// Applies the planned date to the asset, without touching `date_source`, and closes the writing
// phase. 'written' rows take part when `follow_photo_file` refreshes the marks; 'kept' rows, whose
// file was not replaced, do not.
Status finish_date_row(Connection& conn, const MetaDateRow& row, int64_t now, bool file_replaced) {
    if (auto u = conn.execute(date_update_sql(false), row.asset_id, row.new_date, row.new_source, now); !u)
        return fail(u.error());
    auto u = conn.execute("UPDATE meta_journal SET file_step = ?2 WHERE id = ?1", row.id,
                          file_replaced ? "written" : "kept");
    if (!u) return fail(u.error());
    return {};
}

// Takes all open waiting date rows of the asset out of waiting, without comparing files as
// `follow_photo_file` does. `by` is the id that `revive_superseded_rows` later searches for; with
// null the rows cannot be revived that way, since `superseded_by = ?1` does not match NULL.
Result<uint64_t> supersede_waiting_rows(Connection& conn, int64_t asset_id, std::optional<int64_t> by) {
    auto superseded = conn.execute(
        "UPDATE meta_journal SET file_step = 'superseded', superseded_by = ?2 "
        "WHERE asset_id = ?1 AND field = 'date' AND undone_at IS NULL AND file_step = 'waiting'",
        asset_id, by);
    if (!superseded) return fail(superseded.error());
    return uint64_t(*superseded);
}

// Called with the marks of the file as it is now: waiting rows that no longer match are
// superseded, then rows in a following step take over the new marks. A row goes on waiting only if
// date, picture and one of the two tag forms all match and are known. `IS` matters here: with `=`,
// a row with a NULL `file_date` would make the NOT yield NULL, and the row would wrongly go on
// waiting.
Result<uint64_t> follow_photo_file(Connection& conn, int64_t asset_id, const PhotoFileMarks& file,
                                   std::optional<int64_t> by) {
    // A waiting row whose photo is again the file it left (a rollback or an
    // undo put those bytes back) still waits: nothing later is in the file.
    auto superseded = conn.execute(
        "UPDATE meta_journal SET file_step = 'superseded', superseded_by = ?2 "
        "WHERE asset_id = ?1 AND field = 'date' AND undone_at IS NULL AND file_step = 'waiting' "
        "AND NOT (?3 IS NOT NULL AND file_date IS ?3 AND ?4 IS NOT NULL AND picture IS ?4 "
        "AND ((?5 IS NOT NULL AND file_tags IS ?5) OR (?6 IS NOT NULL AND file_tags IS ?6)))",
        asset_id, by, file.date, picture_blob(file.picture), file.tags, file.tags_before_xmp);
    if (!superseded) return fail(superseded.error());
    // Only rows whose file this program rewrote: a row still planned has not
    // looked at the file yet, and an undone one is done with it.
    auto u = conn.execute(std::string("UPDATE meta_journal SET file_date = ?2, picture = ?3, shot = ?4, "
                                      "pixels = ?5, file_tags = ?6, file_size = ?7 "
                                      "WHERE asset_id = ?1 AND field = 'date' AND undone_at IS NULL "
                                      "AND file_step IN ") +
                              kFollowingSteps,
                          asset_id, file.date, picture_blob(file.picture), Blob{file.shot.data(), file.shot.size()},
                          picture_blob(file.pixels), file.tags, file.size);
    if (!u) return fail(u.error());
    // Counts only the superseded rows; rows whose marks were refreshed are not reported.
    return uint64_t(*superseded);
}

// Called when the change `by` is undone, to let the rows it superseded wait again. Without `file`
// all of them come back; with it, only those whose recorded date equals the file's and whose tags
// equal one of its two tag forms. A missing date, or both tag forms missing, matches no row.
Result<uint64_t> revive_superseded_rows(Connection& conn, int64_t by, const std::optional<PhotoFileMarks>& file) {
    const bool unchanged = !file;
    std::optional<std::string> date, tags, tags_before_xmp;
    if (file) {
        date = file->date;
        tags = file->tags;
        tags_before_xmp = file->tags_before_xmp;
    }
    // A row the user's undo ended while the later change stood waits again too:
    // its end depended only on the order of the undos.
    auto batches = conn.execute(
        std::string("UPDATE meta_batches SET state = 'waiting', finished_at = NULL WHERE state = 'undone' AND "
                    "batch_id IN (SELECT batch_id FROM meta_journal WHERE ") +
            kRevivedRows + ")",
        by, unchanged, date, tags, tags_before_xmp);
    if (!batches) return fail(batches.error());
    // Must come after the batch update: that one finds its batches through the same `kRevivedRows`
    // condition, and this one clears `superseded_by` and the step the condition tests. The other
    // way round, an undone batch would stay closed while its rows wait.
    auto u = conn.execute(std::string("UPDATE meta_journal SET file_step = 'waiting', superseded_by = NULL, "
                                      "undone_at = NULL, confirmed_at = NULL, "
                                      "wait_reason = COALESCE(wait_reason, 'other') WHERE ") +
                              kRevivedRows,
                          by, unchanged, date, tags, tags_before_xmp);
    if (!u) return fail(u.error());
    return uint64_t(*u);
}

// Marks that the old file is about to go back. An empty picture or pixel mark keeps the stored
// one, while `shot` is always replaced.
Status record_date_restore_intent(Connection& conn, int64_t row_id, const PhotoFileMarks& file) {
    auto u = conn.execute(
        "UPDATE meta_journal SET file_step = 'restoring', picture = COALESCE(?2, picture), shot = ?3, "
        "pixels = COALESCE(?4, pixels) WHERE id = ?1",
        row_id, picture_blob(file.picture), Blob{file.shot.data(), file.shot.size()}, picture_blob(file.pixels));
    if (!u) return fail(u.error());
    return {};
}

// Looks for this picture in the journal of a different asset and returns one such asset, with no
// promise which. When `first_picture` is given, rows that began from the same first picture do not
// count, so copies of one photo do not pass for a foreign match; a row with no first picture still
// counts. INDEXED BY makes the query fail to prepare if that index does not exist.
Result<std::optional<int64_t>> picture_of_another_asset(Connection& conn, std::string_view picture, int64_t asset_id,
                                                        const std::optional<std::string>& first_picture) {
    auto st = conn.prepare_cached(
        "SELECT asset_id FROM meta_journal INDEXED BY idx_meta_journal_picture "
        "WHERE picture = ?1 AND picture IS NOT NULL AND asset_id <> ?2 "
        "AND (?3 IS NULL OR first_picture IS NOT ?3) LIMIT 1");
    if (!st) return fail(st.error());
    if (auto b = st->bind(1, Blob{picture.data(), picture.size()}); !b) return fail(b.error());
    if (auto b = st->bind(2, asset_id); !b) return fail(b.error());
    if (auto b = st->bind(3, picture_blob(first_picture)); !b) return fail(b.error());
    auto has = st->step();
    if (!has) return fail(has.error());
    if (!*has) return std::optional<int64_t>();
    return std::optional<int64_t>(st->int64(0));
}

// Ends the row as 'left', without restoring the file or the old date. With `keeps_written` the
// asset stays exactly as it is; otherwise only the custom source is cleared and the date itself
// remains. `revive_left_row` can reopen such a row.
Status leave_date_row(Connection& conn, const MetaDateRow& row, int64_t now, bool keeps_written) {
    auto u = conn.execute("UPDATE meta_journal SET undone_at = ?2, file_step = 'left' WHERE id = ?1", row.id, now);
    if (!u) return fail(u.error());
    if (keeps_written) return {};
    u = conn.execute("UPDATE assets SET date_source_custom = NULL, updated_at = ?2 WHERE id = ?1", row.asset_id,
                     now);
    if (!u) return fail(u.error());
    return {};
}

// Closes the row without changing the asset. Unlike 'left', the step 'refused' is not picked up by
// `left_rows_of_changed_assets`, so the row does not come back that way.
Status refuse_date_row(Connection& conn, const MetaDateRow& row, int64_t now) {
    auto u = conn.execute("UPDATE meta_journal SET undone_at = ?2, file_step = 'refused' WHERE id = ?1", row.id, now);
    if (!u) return fail(u.error());
    return {};
}

// Checks the asset's date rows, undone ones included, against both the latest and the first
// picture. An empty picture is unknown by definition, since `picture_blob` stores those as NULL.
Result<bool> journal_knows_picture(Connection& conn, int64_t asset_id, std::string_view picture) {
    if (picture.empty()) return false;
    const Blob blob{picture.data(), picture.size()};
    auto v = conn.query_int64(
        "SELECT EXISTS(SELECT 1 FROM meta_journal WHERE asset_id = ?1 AND field = 'date' "
        "AND (picture = ?2 OR first_picture = ?2))",
        asset_id, blob);
    if (!v) return fail(v.error());
    return v->value_or(0) != 0;
}

// Separates the two meanings of a false from `journal_knows_picture`: the journal has other
// pictures of this asset, or it has none to compare with.
Result<bool> journal_knows_pictures_of(Connection& conn, int64_t asset_id) {
    auto v = conn.query_int64(
        "SELECT EXISTS(SELECT 1 FROM meta_journal WHERE asset_id = ?1 AND field = 'date' "
        "AND (picture IS NOT NULL OR first_picture IS NOT NULL))",
        asset_id);
    if (!v) return fail(v.error());
    return v->value_or(0) != 0;
}

// Any earlier confirmation is dropped, as it was given for a previous attempt. `seen` is left
// alone, so a row that needed the user's word still does. An undone row is not changed, and that
// is not an error.
Status wait_date_row(Connection& conn, int64_t row_id, std::string_view reason) {
    auto u = conn.execute(
        "UPDATE meta_journal SET file_step = 'waiting', wait_reason = ?2, confirmed_at = NULL "
        "WHERE id = ?1 AND undone_at IS NULL",
        row_id, reason);
    if (!u) return fail(u.error());
    return {};
}

// Each call replaces `seen` with the picture found now and clears the confirmation, so a word
// given for one version of the file is not used for the next. `written_thumb` keeps its first
// value, because it shows what was written and not what was found.
Status wait_for_word(Connection& conn, int64_t row_id, const std::optional<std::string>& seen,
                     const std::optional<std::string>& written_picture) {
    auto u = conn.execute(
        "UPDATE meta_journal SET file_step = 'waiting', wait_reason = 'changed', confirmed_at = NULL, seen = ?2, "
        "written_thumb = COALESCE(written_thumb, ?3) WHERE id = ?1 AND undone_at IS NULL",
        row_id, picture_blob(seen), picture_blob(written_picture));
    if (!u) return fail(u.error());
    return {};
}

// Stamps `confirmed_at` and returns the number of rows stamped; their step and the batch state
// stay as they are. With `all`, the asset list is ignored and `not_waiting` receives nothing.
Result<uint64_t> confirm_waiting_rows(Connection& conn, std::string_view batch_id, const std::vector<int64_t>& assets,
                                      bool all, int64_t now, std::vector<int64_t>* not_waiting) {
    uint64_t n = 0;
    // A row that was found saved again (`seen`) waits for the word whatever
    // stopped its last attempt (the photo away for a while, read-only): the
    // word is taken for it too, and checked again against the file found.
    auto one = [&](std::optional<int64_t> asset) -> Status {
        auto u = conn.execute(
            "UPDATE meta_journal SET confirmed_at = ?3 WHERE batch_id = ?1 AND field = 'date' "
            "AND undone_at IS NULL AND file_step = 'waiting' AND seen IS NOT NULL "
            "AND (?2 IS NULL OR asset_id = ?2)",
            batch_id, asset, now);
        if (!u) return fail(u.error());
        n += uint64_t(*u);
        if (*u == 0 && asset && not_waiting) not_waiting->push_back(*asset);
        return {};
    };
    if (all) {
        if (auto s = one(std::nullopt); !s) return fail(s.error());
    } else {
        // A confirmed row still matches the update, so asking twice would count it twice: {5, 5}
        // with one waiting row gives 1 here instead of 2.
        std::unordered_set<int64_t> asked;
        for (int64_t a : assets)
            if (asked.insert(a).second)
                if (auto s = one(a); !s) return fail(s.error());
    }
    return n;
}

// Overwrites the stored thumbnail, whereas `wait_for_word` only fills it when it is missing; a
// picture kept here therefore survives a later wait.
Status keep_written_picture(Connection& conn, int64_t row_id, std::string_view picture) {
    auto u = conn.execute("UPDATE meta_journal SET written_thumb = ?2 WHERE id = ?1",
                          row_id, Blob{picture.data(), picture.size()});
    if (!u) return fail(u.error());
    return {};
}

// Sets only `undone_at`. `file_step` and `superseded_by` stay, which lets `revive_superseded_rows`
// reopen the row if the later change is undone afterwards.
Status end_superseded_row(Connection& conn, int64_t row_id, int64_t now) {
    auto u = conn.execute("UPDATE meta_journal SET undone_at = ?2 WHERE id = ?1 AND undone_at IS NULL", row_id, now);
    if (!u) return fail(u.error());
    return {};
}

namespace {

// A row journalled while a file's time dated nothing holds no date to go back to:
// undone now, the photo is dated by its file time as a probe dates it, rather than
// left without a date a rescan would not give back (its file did not change).
Status date_by_file_time(Connection& conn, int64_t asset_id) {
    int64_t mtime = 0;
    bool video = false;
    {
        // The conditions pick only photos that have no date, no custom source and a `date_source`
        // of 'file_modified', and whose file could be read as media. Any other photo yields no
        // row, and the call succeeds without a change.
        auto st = conn.prepare_cached(
            "SELECT mtime, kind = 'video' FROM assets WHERE id = ?1 "
            "AND date_source = 'file_modified' AND date_source_custom IS NULL "
            "AND captured_at_local IS NULL "
            "AND COALESCE(error_code, '') NOT IN ('unreadable', 'not_media')");
        if (!st) return fail(st.error());
        if (auto b = st->bind(1, asset_id); !b) return b;
        auto has = st->step();
        if (!has) return fail(has.error());
        if (!*has) return {};
        mtime = st->int64(0);
        video = st->int64(1) != 0;
    }
    // The other arguments are passed empty, so the modification time is the only thing that can
    // supply a date.
    const domain::CaptureFields f = video ? domain::choose_video_capture({}, {}, mtime)
                                          : domain::choose_photo_capture(std::nullopt, {}, mtime);
    if (!f.captured_at_utc) return {};
    std::optional<std::string> tz;
    if (f.tz_source) tz = std::string(domain::to_str(*f.tz_source));
    // The instant is known, so the sort key is it, whatever the machine's offset.
    auto u = conn.execute(
        "UPDATE assets SET captured_at_local = ?2, tz_offset_min = ?3, captured_at_utc = ?4, "
        "tz_source = ?5, sort_key = ?4, sort_offset_min = NULL WHERE id = ?1",
        asset_id, f.captured_at_local, f.tz_offset_min, f.captured_at_utc, tz);
    if (!u) return fail(u.error());
    return {};
}

}  // namespace

// Puts back the old date, custom source and `date_source`, then marks the row undone as the last
// step. `file_restored` tells only whether the file went back too; it does not alter what is
// written to the asset.
Status revert_date_row(Connection& conn, const MetaDateRow& row, int64_t now, bool file_restored) {
    if (auto u = conn.execute(date_update_sql(true), row.asset_id, row.old_date, row.old_source, now,
                              row.old_date_source);
        !u)
        return fail(u.error());
    // Has to follow the update above, because `date_by_file_time` tests the `date_source` and the
    // empty date that the update has just restored.
    if (!row.old_date && !row.old_source)
        if (auto s = date_by_file_time(conn, row.asset_id); !s) return s;
    return mark_row_undone(conn, row.id, now, file_restored);
}

Result<std::optional<std::string>> meta_batch_state(Connection& conn, std::string_view batch_id) {
    auto st = conn.prepare_cached("SELECT state FROM meta_batches WHERE batch_id = ?1");
    if (!st) return fail(st.error());
    if (auto b = st->bind(1, batch_id); !b) return fail(b.error());
    auto has = st->step();
    if (!has) return fail(has.error());
    if (!*has) return std::optional<std::string>();
    return std::optional<std::string>(st->text(0));
}

// Sets the state as given, without checking that the step from the previous one makes sense. A
// batch that does not exist is no error: the update simply matches nothing.
Status set_meta_batch_state(Connection& conn, std::string_view batch_id, std::string_view state,
                            int64_t now) {
    auto u = conn.execute(
        "UPDATE meta_batches SET state = ?2, finished_at = CASE WHEN ?3 THEN ?4 ELSE NULL END "
        "WHERE batch_id = ?1",
        batch_id, state, is_final_state(state), now);
    if (!u) return fail(u.error());
    return {};
}

// Lists batches stopped in the middle of applying or undoing, oldest first, with `rowid` deciding
// between equal times. 'waiting' batches are absent, as they wait for the user and not for work to
// resume.
Result<std::vector<std::pair<std::string, std::string>>> open_meta_batches(Connection& conn) {
    auto st = conn.prepare(
        "SELECT batch_id, state FROM meta_batches WHERE state IN ('applying', 'undoing') "
        "ORDER BY created_at, rowid");
    if (!st) return fail(st.error());
    std::vector<std::pair<std::string, std::string>> out;
    for (;;) {
        auto has = st->step();
        if (!has) return fail(has.error());
        if (!*has) break;
        out.emplace_back(st->text(0), st->text(1));
    }
    return out;
}

// Collects the waiting batches newest first, then reads the rows of each one. `count` covers all
// date rows, undone ones too, while the other figures cover open rows only: of five rows with one
// undone, one superseded, one written and two waiting, it reports a count of 5, 1 superseded and 2
// waiting.
Result<std::vector<WaitingDateBatch>> waiting_date_batches(Connection& conn) {
    std::vector<WaitingDateBatch> out;
    {
        auto st = conn.prepare_cached(
            "SELECT batch_id, created_at FROM meta_batches INDEXED BY idx_meta_batches_waiting "
            "WHERE state = 'waiting' ORDER BY created_at DESC, rowid DESC");
        if (!st) return fail(st.error());
        for (;;) {
            auto has = st->step();
            if (!has) return fail(has.error());
            if (!*has) break;
            out.push_back({st->text(0), st->int64(1), 0, {}, 0});
        }
    }
    for (auto& b : out) {
        auto st = conn.prepare_cached(
            "SELECT j.asset_id, j.file_step, COALESCE(j.wait_reason, 'other'), j.undone_at IS NULL, j.new_value, "
            "j.file_size, CASE WHEN j.written_thumb IS NOT NULL THEN j.id END, a.captured_at_local, a.size, "
            "a.filename, a.mtime, a.file_version, j.old_value, j.seen IS NOT NULL, j.written_thumb, a.width, "
            "a.height, a.orientation FROM meta_journal j LEFT JOIN assets a ON a.id = j.asset_id "
            "WHERE j.batch_id = ?1 AND j.field = 'date' ORDER BY j.id");
        if (!st) return fail(st.error());
        if (auto bound = st->bind(1, b.batch_id); !bound) return fail(bound.error());
        for (;;) {
            auto has = st->step();
            if (!has) return fail(has.error());
            if (!*has) break;
            ++b.count;
            if (st->int64(3) == 0) continue;
            const std::string step = st->opt_text(1).value_or("");
            if (step == "superseded") {
                ++b.superseded;
                continue;
            }
            if (step != "waiting") continue;
            WaitingDateRow w{st->int64(0), st->text(2)};
            w.name = st->opt_text(9).value_or(std::string());
            w.word = st->int64(13) != 0;
            // Only rows that need the user's word carry the details for comparing the written file
            // with the present one; the others have just the asset, reason and name.
            if (w.reason == "changed" || w.word) {
                // An unreadable date is left unset here instead of failing, so one damaged row
                // does not hide the whole list.
                auto written = parse_journal_date(st->opt_text(4));
                if (written) w.written_date = *written;
                w.written_size = st->opt_int64(5);
                w.picture_row = st->opt_int64(6);
                w.now_date = st->opt_int64(7);
                w.now_size = st->opt_int64(8);
                w.now_mtime = st->opt_int64(10);
                w.now_file_version = st->opt_int64(11);
                if (auto old = parse_journal_date(st->opt_text(12))) w.old_date = *old;
                if (!st->is_null(14)) w.written_picture = blob_text(*st, 14);
                w.now_width = st->opt_int64(15);
                w.now_height = st->opt_int64(16);
                w.now_orientation = st->opt_int64(17);
            }
            b.waiting.push_back(std::move(w));
        }
    }
    // A batch whose waiting photos left the library (their rows go with them),
    // or whose open rows were all corrected again since, has nothing to offer.
    std::erase_if(out, [](const WaitingDateBatch& b) { return b.waiting.empty(); });
    return out;
}

// Returns the thumbnail from the asset's newest open waiting row that has one, or an empty
// optional.
Result<std::optional<std::string>> written_picture_of(Connection& conn, int64_t asset_id) {
    auto st = conn.prepare_cached(
        "SELECT written_thumb FROM meta_journal WHERE asset_id = ?1 AND field = 'date' AND undone_at IS NULL "
        "AND file_step = 'waiting' AND written_thumb IS NOT NULL ORDER BY id DESC LIMIT 1");
    if (!st) return fail(st.error());
    if (auto b = st->bind(1, asset_id); !b) return fail(b.error());
    auto has = st->step();
    if (!has) return fail(has.error());
    if (!*has) return std::optional<std::string>();
    return std::optional<std::string>(blob_text(*st, 0));
}

// Considers only an asset's newest date row: if row 4 is 'left' and row 9 was journalled later,
// even if since undone, the asset gives nothing. `since` is inclusive, and rows without a picture
// are skipped because there is nothing to recognise the file by.
Result<std::vector<MetaDateRow>> left_rows_of_changed_assets(Connection& conn, int64_t since) {
    auto st = conn.prepare(std::string("SELECT ") + kDateRowColumns +
                           " FROM meta_journal j JOIN assets a ON a.id = j.asset_id "
                           "WHERE j.file_step = 'left' AND j.field = 'date' AND j.picture IS NOT NULL "
                           "AND a.updated_at >= ?1 AND j.id = (SELECT max(id) FROM meta_journal "
                           "WHERE asset_id = j.asset_id AND field = 'date') ORDER BY j.id");
    if (!st) return fail(st.error());
    if (auto b = st->bind(1, since); !b) return fail(b.error());
    return read_date_rows(*st);
}

// Reopens a row ended by `leave_date_row`: the row and its batch wait again and the asset gets the
// new date and source back. `seen` is cleared, so `confirm_waiting_rows` passes the row over until
// a picture is recorded again.
Status revive_left_row(Connection& conn, const MetaDateRow& row, int64_t now) {
    auto u = conn.execute(
        "UPDATE meta_journal SET file_step = 'waiting', wait_reason = 'returned', undone_at = NULL, seen = NULL "
        "WHERE id = ?1 AND file_step = 'left'",
        row.id);
    if (!u) return fail(u.error());
    // The row is no longer 'left', for instance after an earlier call, so the batch and the
    // asset's date must not be touched.
    if (*u == 0) return {};
    u = conn.execute(
        "UPDATE meta_batches SET state = 'waiting', finished_at = NULL WHERE state IN ('undone', 'waiting') "
        "AND batch_id = (SELECT batch_id FROM meta_journal WHERE id = ?1)",
        row.id);
    if (!u) return fail(u.error());
    u = conn.execute(date_update_sql(false), row.asset_id, row.new_date, row.new_source, now);
    if (!u) return fail(u.error());
    return {};
}

}  // namespace tavrin::index
