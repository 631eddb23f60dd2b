/*
 * Copies a database by running VACUUM INTO over a private connection that is opened and closed
 * within the one call. Each error text is taken before the handle is closed.
 */
#include "index/backup.hpp"

#include <sqlite3.h>

namespace tavrin::index {

std::optional<CopyFailure> copy_database(const std::filesystem::path& db_path,
                                         const std::filesystem::path& target) {
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(db_path.c_str(), &db,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI |
                                 SQLITE_OPEN_NOMUTEX,
                             nullptr);
    if (rc != SQLITE_OK) {
        // A failed open can still yield a handle, which holds the fuller message and has to be
        // closed too.
        std::string why = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        sqlite3_close(db);
        return CopyFailure{true, std::move(why)};
    }
    sqlite3_extended_result_codes(db, 1);
    sqlite3_busy_timeout(db, 5000);
    sqlite3_stmt* stmt = nullptr;
    std::string target_text = target.string();
    rc = sqlite3_prepare_v2(db, "VACUUM INTO ?1", -1, &stmt, nullptr);
    if (rc == SQLITE_OK)
        rc = sqlite3_bind_text(stmt, 1, target_text.c_str(), -1, SQLITE_TRANSIENT);
    if (rc == SQLITE_OK) rc = sqlite3_step(stmt);
    // The message belongs to the connection and is copied before the close; it is used only if the
    // step did not end in SQLITE_DONE.
    std::string why = sqlite3_errmsg(db);
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    if (rc != SQLITE_DONE) return CopyFailure{false, std::move(why)};
    return std::nullopt;
}

}  // namespace tavrin::index
