#pragma once
// The one state object of the program, built once by the set-up step and shared
// by every command, task and thread afterwards.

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
#include "lib/error.hpp"

namespace tavrin {

using SharedFlag = std::shared_ptr<std::atomic<bool>>;
SharedFlag new_job_flag();

struct JobFlags {
    SharedFlag running = new_job_flag();
    SharedFlag cancel = new_job_flag();
};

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
        index::Connection& operator*() const {
            return light_.owns_lock() ? *owner_->light_ : reader_ ? *reader_ : **writer_;
        }
        index::Connection* operator->() const { return &**this; }

      private:
        friend class DbMutex;
        ReadGuard(DbMutex* owner, std::optional<index::Connection> reader);
        explicit ReadGuard(Guard writer);
        ReadGuard(DbMutex* owner, std::unique_lock<std::mutex> light);
        DbMutex* owner_ = nullptr;
        mutable std::optional<index::Connection> reader_;
        std::optional<Guard> writer_;
        std::unique_lock<std::mutex> light_;  // held: the light reader is in use
        int exceptions_ = 0;
    };

    // nullopt when the connection is poisoned.
    std::optional<Guard> lock();
    // For work that only reads; nullopt when the writer is poisoned.
    std::optional<ReadGuard> read();
    // For the quick commands, which read a few rows: one reader of their own, so
    // that they never wait behind the long reads that hold the others, nor behind
    // the writer. Falls back to read() where there are no readers.
    std::optional<ReadGuard> light_read();
    bool is_poisoned() const { return poisoned_.load(); }
    void poison() { poisoned_.store(true); }

  private:
    std::optional<index::Connection> take_reader();
    void give_back(std::optional<index::Connection> reader, bool broken);

    std::mutex mu_;
    std::atomic<bool> poisoned_{false};
    index::Connection conn_;

    std::filesystem::path read_path_;  // empty: no readers
    std::mutex readers_mu_;
    std::condition_variable readers_cv_;
    std::vector<index::Connection> idle_readers_;
    int open_readers_ = 0;

    std::mutex light_mu_;
    std::optional<index::Connection> light_;  // under light_mu_; opened on first use
};

// Cache of theme prompt vectors; filled by the theme index.
struct ThemeIndexState {
    JobFlags flags;
    std::mutex prompt_cache_mu;
    std::map<std::string, std::vector<float>> prompt_cache;
};

// The loaded text encoder, its mean vector and the cache of recent query
// vectors; defined by the themes layer, which alone reads it.
struct QueryTowerState;

// Holder of the query text encoder; the encoder loads on first use.
struct QueryTextTower {
    std::filesystem::path model_dir;
    std::mutex mu;
    // Whether the encoder is loaded, mirrored here so that a status read never
    // waits behind a load that holds `mu` for seconds.
    std::atomic<bool> encoder_loaded{false};
    std::shared_ptr<QueryTowerState> state;  // under `mu`; made on first use
};

struct AppState {
    AppState(index::Connection conn, std::filesystem::path db_path,
             std::filesystem::path thumb_cache_dir, std::shared_ptr<QueryTextTower> query_tower)
        : db(std::move(conn)),
          db_path(std::move(db_path)),
          thumb_cache_dir(std::move(thumb_cache_dir)),
          query_tower(std::move(query_tower)) {}

    DbMutex db;
    std::filesystem::path db_path;
    std::filesystem::path thumb_cache_dir;
    JobFlags scan_flags;
    JobFlags dedupe_flags;
    JobFlags discover_flags;
    JobFlags face_flags;
    ThemeIndexState theme_index;
    std::shared_ptr<QueryTextTower> query_tower;
    std::atomic<bool> batch_busy{false};
    std::atomic<bool> batch_cancel{false};
};

// Locks the connection for one unit of work; a poisoned connection is
// Internal "数据库连接不可用".
Result<DbMutex::Guard> lock_db(AppState& state);
// The same lock for the roots, scan and statistics code, whose message asks for a restart.
Result<DbMutex::Guard> lock_db_or_restart(AppState& state);
// A read-only hold for work that writes nothing; the same refusal as lock_db.
Result<DbMutex::ReadGuard> read_db(AppState& state);
// The light reader of the quick commands (DbMutex::light_read).
Result<DbMutex::ReadGuard> light_read_db(AppState& state);
// The same for the roots, scan and statistics code.
Result<DbMutex::ReadGuard> read_db_or_restart(AppState& state);

}  // namespace tavrin
