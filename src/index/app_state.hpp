#pragma once
// The library's state: its database behind the writer's lock, the readers beside
// it, and its paths. Built once by the set-up step and shared by every command,
// task and thread afterwards. What a job keeps for itself (its flags, its caches)
// lives in the job's own folder; the composition root wires those.

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "index/db.hpp"
#include "index/wal_checkpointer.hpp"
#include "lib/error.hpp"

namespace tavrin {

// The connection behind its mutex. A holder that fails in the middle of a unit of
// work (an exception escaping while the guard is held) poisons it: the connection
// may be mid-transaction, so nobody uses it again until the program restarts.
//
// Beside the one writer, a WAL database file gets up to four read-only
// connections, so that pages, counts and thumbnail look-ups never wait for a scan
// or a plan holding the writer. Each read runs in one read transaction and sees
// one committed state of the index.
class DbMutex {
  public:
    // The log of a WAL database is copied back on a thread of its own
    // (index::WalCheckpointer), so that the writer's commits never wait for it.
    explicit DbMutex(index::Connection conn);

    class Guard {
      public:
        Guard(Guard&& o) noexcept
            : owner_(o.owner_), lock_(std::move(o.lock_)), exceptions_(o.exceptions_) {
            o.owner_ = nullptr;
        }
        Guard(const Guard&) = delete;
        ~Guard();
        index::Connection& operator*() const { return owner_->conn_; }
        index::Connection* operator->() const { return &owner_->conn_; }

      private:
        friend class DbMutex;
        explicit Guard(DbMutex* owner);
        DbMutex* owner_;
        std::unique_lock<std::mutex> lock_;
        int exceptions_;
    };

    // A reader in its read transaction, or the writer's guard where the database
    // has no readers (in memory, or not in WAL mode).
    class ReadGuard {
      public:
        ReadGuard(ReadGuard&& o) noexcept;
        ReadGuard(const ReadGuard&) = delete;
        ~ReadGuard();
        index::Connection& operator*() const { return reader_ ? *reader_ : **writer_; }
        index::Connection* operator->() const { return &**this; }

      private:
        friend class DbMutex;
        ReadGuard(DbMutex* owner, std::optional<index::Connection> reader);
        explicit ReadGuard(Guard writer);
        ReadGuard(DbMutex* owner, index::Connection light);
        DbMutex* owner_ = nullptr;
        mutable std::optional<index::Connection> reader_;
        std::optional<Guard> writer_;
        bool light_ = false;  // reader_ goes back to the light readers
        int exceptions_ = 0;
    };

    // nullopt when the connection is poisoned.
    std::optional<Guard> lock();
    // For work that only reads; nullopt when the writer is poisoned.
    std::optional<ReadGuard> read();
    // For the quick commands, which read a few rows: readers of their own, so
    // that they never wait behind the long reads that hold the others, nor behind
    // the writer, nor behind each other (one in use, another is opened). Falls
    // back to read() where there are no readers.
    std::optional<ReadGuard> light_read();
    bool is_poisoned() const { return poisoned_.load(); }
    // A read-only connection of the caller's own, beside the readers, for work
    // that reads much at once on several threads for a short while; nullopt
    // where the database has no readers (in memory, not WAL) or it cannot be
    // opened.
    std::optional<index::Connection> open_reader();
    // Whether some thread is blocked in lock() now, so that background work that
    // takes the writer batch after batch can stand aside only when it must.
    bool has_waiters() const { return waiting_.load() > 0; }
    void poison() { poisoned_.store(true); }
    // nullptr where the database has no log to copy (in memory, not WAL).
    index::WalCheckpointer* checkpointer() { return checkpointer_.get(); }

  private:
    std::optional<index::Connection> take_reader();
    void give_back(std::optional<index::Connection> reader, bool broken);
    void give_back_light(std::optional<index::Connection> conn, bool broken);

    std::mutex mu_;
    std::atomic<bool> poisoned_{false};
    std::atomic<int> waiting_{0};
    index::Connection conn_;

    std::filesystem::path read_path_;  // empty: no readers
    std::mutex readers_mu_;
    std::condition_variable readers_cv_;
    std::vector<index::Connection> idle_readers_;
    int open_readers_ = 0;

    // Held only to take or give back a light reader, never across a read.
    std::mutex light_mu_;
    std::vector<index::Connection> idle_light_;  // under light_mu_

    // Declared after conn_: stopped before the writer closes.
    std::unique_ptr<index::WalCheckpointer> checkpointer_;
};

struct AppState {
    AppState(index::Connection conn, std::filesystem::path db_path,
             std::filesystem::path thumb_cache_dir)
        : db(std::move(conn)),
          db_path(std::move(db_path)),
          thumb_cache_dir(std::move(thumb_cache_dir)) {}

    DbMutex db;
    std::filesystem::path db_path;
    std::filesystem::path thumb_cache_dir;
};

// Locks the connection for one unit of work; a poisoned connection is
// Internal "数据库连接不可用".
Result<DbMutex::Guard> lock_db(AppState& state);
// The same lock for the roots, scan and statistics code, whose message asks for a restart.
Result<DbMutex::Guard> lock_db_or_restart(AppState& state);
// A read-only hold for work that writes nothing; the same refusal as lock_db.
Result<DbMutex::ReadGuard> read_db(AppState& state);
// A light reader of the quick commands (DbMutex::light_read).
Result<DbMutex::ReadGuard> light_read_db(AppState& state);
// The same for the roots, scan and statistics code.
Result<DbMutex::ReadGuard> read_db_or_restart(AppState& state);

}  // namespace tavrin
