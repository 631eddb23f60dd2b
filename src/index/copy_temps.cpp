/*
 * Keeps a database row in step with the life of a temporary file: inserted with the path and the
 * folder's mark, updated with the file's facts and fill note, deleted once the name is done with.
 * The callbacks built at the end run these steps for a copy, each taking the database lock for its
 * own call. The updates find their row by path, so the insert has to come first; an update that
 * matches no row still succeeds and records nothing. Rows left over are loaded in id order, swept
 * and deleted by id.
 */
#include "index/copy_temps.hpp"

#include "lib/log.hpp"
#include "lib/time.hpp"

namespace tavrin::index {

// Device and inode numbers are unsigned but SQLite integers are signed, so they are cast here and
// cast back in load_copy_temps; the bits survive, and a number above the signed range merely looks
// negative in the table. An empty volume or a zero fs_type is stored as NULL, which loading turns
// back into empty and zero.
Status record_copy_temp(Connection& conn, std::string_view path, const fsops::FolderMark& folder,
                        int64_t now) {
    auto i = conn.execute(
        "INSERT INTO copy_temp_journal (path, folder_dev, folder_ino, folder_birth, created_at, folder_volume, "
        "folder_fs) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
        path, static_cast<int64_t>(folder.dev), static_cast<int64_t>(folder.ino), folder.birth_ns, now,
        folder.volume.empty() ? std::nullopt : std::optional<std::string>(folder.volume),
        folder.fs_type == 0 ? std::nullopt : std::optional<int64_t>(int64_t(folder.fs_type)));
    if (!i) return fail(i.error());
    return {};
}

// Without an inode the statement leaves file_ino out altogether, so the later call that refreshes
// the facts keeps the inode noted by the earlier one instead of clearing it.
Status record_copy_temp_file(Connection& conn, std::string_view path, std::optional<uint64_t> ino,
                             const fsops::FileFacts& facts) {
    auto u = ino ? conn.execute("UPDATE copy_temp_journal SET file_ino = ?2, file_birth = ?3, file_size = ?4, "
                                "file_mtime = ?5 WHERE path = ?1",
                                path, int64_t(*ino), facts.birth_ns, facts.size, facts.mtime_ns)
                 : conn.execute("UPDATE copy_temp_journal SET file_birth = ?2, file_size = ?3, file_mtime = ?4 "
                                "WHERE path = ?1",
                                path, facts.birth_ns, facts.size, facts.mtime_ns);
    if (!u) return fail(u.error());
    return {};
}

Status record_copy_temp_fill(Connection& conn, std::string_view path, const fsops::FillNote& note) {
    // Blob carries just a pointer and a size, so the encoded bytes need a named local that lives
    // until the statement has run.
    const std::string encoded = fsops::encode_fill_note(note);
    auto u = conn.execute("UPDATE copy_temp_journal SET fill = ?2 WHERE path = ?1", path,
                          Blob{encoded.data(), encoded.size()});
    if (!u) return fail(u.error());
    return {};
}

Status forget_copy_temp(Connection& conn, std::string_view path) {
    auto d = conn.execute("DELETE FROM copy_temp_journal WHERE path = ?1", path);
    if (!d) return fail(d.error());
    return {};
}

Status delete_copy_temp_row(Connection& conn, int64_t id) {
    auto d = conn.execute("DELETE FROM copy_temp_journal WHERE id = ?1", id);
    if (!d) return fail(d.error());
    return {};
}

// Reads the whole table into memory first, so its statement is finished before settle_copy_temps
// starts deleting from the same table. One failing step discards the rows read so far and returns
// the error.
Result<std::vector<CopyTempRow>> load_copy_temps(Connection& conn) {
    auto st = conn.prepare(
        "SELECT id, path, folder_dev, folder_ino, folder_birth, file_ino, file_birth, file_size, file_mtime, fill, "
        "folder_volume, folder_fs FROM copy_temp_journal ORDER BY id");
    if (!st) return fail(st.error());
    std::vector<CopyTempRow> out;
    for (;;) {
        auto has = st->step();
        if (!has) return fail(has.error());
        if (!*has) break;
        CopyTempRow row;
        row.id = st->int64(0);
        row.temp.path = st->text(1);
        fsops::FolderMark folder;
        folder.dev = static_cast<uint64_t>(st->int64(2));
        folder.ino = static_cast<uint64_t>(st->int64(3));
        folder.birth_ns = st->opt_int64(4);
        folder.volume = st->opt_text(10).value_or(std::string());
        folder.fs_type = static_cast<uint64_t>(st->opt_int64(11).value_or(0));
        row.temp.folder = folder;
        if (auto ino = st->opt_int64(5)) row.temp.file_ino = static_cast<uint64_t>(*ino);
        // Size and modification time count only as a pair: a row whose file was never noted has
        // NULL in both and gets no facts. The birth time may be missing on its own and is passed
        // on as an empty optional.
        if (auto size = st->opt_int64(7), mtime = st->opt_int64(8); size && mtime)
            row.temp.file_facts = fsops::FileFacts{st->opt_int64(6), *size, *mtime};
        if (!st->is_null(9)) {
            auto blob = st->blob(9);
            row.temp.fill =
                fsops::decode_fill_note(std::string_view(reinterpret_cast<const char*>(blob.data()), blob.size()));
        }
        out.push_back(std::move(row));
    }
    return out;
}

Status settle_copy_temps(Connection& conn, int64_t now) {
    (void)now;
    auto rows = load_copy_temps(conn);
    if (!rows) return fail(rows.error());
    for (const auto& row : *rows) {
        // Waiting keeps the row for another run; any other outcome deletes it. The sweep comes
        // before the delete, so a process that dies between the two finds the row again.
        if (fsops::sweep_journalled_temp(row.temp, {"copy", "report"}) == fsops::TempSweep::Waiting)
            continue;
        if (auto d = delete_copy_temp_row(conn, row.id); !d) return d;
    }
    return {};
}

// The callbacks hold a reference to `state`, so it must outlive the returned journal. The lock
// lasts for one callback and is free while the file itself is written.
fsops::TempJournal copy_temp_journal(AppState& state) {
    fsops::TempJournal j;
    j.keep = [&state](const std::filesystem::path& temp, const fsops::FolderMark& folder) -> Status {
        auto db = lock_db(state);
        if (!db) return fail(db.error());
        return record_copy_temp(**db, temp.native(), folder, now_unix_secs());
    };
    j.made = [&state](const std::filesystem::path& temp, const fsops::FileId& file,
                      const fsops::FileFacts& facts) -> Status {
        auto db = lock_db(state);
        if (!db) return fail(db.error());
        return record_copy_temp_file(**db, temp.native(), file.ino, facts);
    };
    j.finished = [&state](const std::filesystem::path& temp, const fsops::FileFacts& facts) -> Status {
        auto db = lock_db(state);
        if (!db) return fail(db.error());
        return record_copy_temp_file(**db, temp.native(), std::nullopt, facts);
    };
    j.filling = [&state](const std::filesystem::path& temp, const fsops::FillNote& note) -> Status {
        auto db = lock_db(state);
        if (!db) return fail(db.error());
        return record_copy_temp_fill(**db, temp.native(), note);
    };
    j.forget = [&state](const std::filesystem::path& temp) {
        auto db = lock_db(state);
        // A failed lock is turned into the same Status as a failed delete, so both end in the one
        // warning. This callback returns nothing, so the copy carries on and the row stays for
        // settle_copy_temps.
        auto gone = db ? forget_copy_temp(**db, temp.native()) : Status(fail(db.error()));
        if (!gone)
            log::warn("tavrin_lib::index::copy_temps", "没能从日志里删去复制用的临时文件名 {}：{}",
                      temp.string(), gone.error().display());
    };
    return j;
}

}  // namespace tavrin::index
