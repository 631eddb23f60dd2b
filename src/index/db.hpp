#pragma once
// A thin RAII wrapper over one SQLite connection: statements, a cache of 16
// prepared statements, and transactions that roll back on any error.

#include <cstdint>
#include <filesystem>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/error.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace tavrin::index {

class Connection;

struct Null {};
inline constexpr Null null{};
struct Blob {
    const void* data;
    std::size_t size;
};

class Statement {
  public:
    Statement() = default;
    Statement(Statement&& o) noexcept;
    Statement& operator=(Statement&& o) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement();

    // Parameters count from 1, as in SQLite.
    Status bind(int idx, int64_t v);
    Status bind(int idx, int v) { return bind(idx, static_cast<int64_t>(v)); }
    Status bind(int idx, bool v) { return bind(idx, static_cast<int64_t>(v ? 1 : 0)); }
    Status bind(int idx, double v);
    Status bind(int idx, std::string_view v);
    Status bind(int idx, const std::string& v) { return bind(idx, std::string_view(v)); }
    Status bind(int idx, const char* v) { return bind(idx, std::string_view(v)); }
    Status bind(int idx, Null);
    Status bind(int idx, Blob b);
    template <typename T>
    Status bind(int idx, const std::optional<T>& v) {
        if (!v) return bind(idx, null);
        return bind(idx, *v);
    }
    template <typename... Args>
    Status bind_all(const Args&... args) {
        int i = 0;
        Status st;
        ((st = st ? bind(++i, args) : st), ...);
        return st;
    }

    // True while a row is available; false once the statement is done. A
    // statement that names an index with INDEXED BY is planned without the name
    // when the index has been set aside since it was prepared: its raw()
    // handle may then change at the first step.
    Result<bool> step();
    // Steps to the end, ignoring result rows.
    Status run();
    Status reset();

    int column_count() const;
    bool is_null(int col) const;
    int64_t int64(int col) const;
    double real(int col) const;
    std::string text(int col) const;
    std::vector<uint8_t> blob(int col) const;
    std::optional<int64_t> opt_int64(int col) const;
    std::optional<double> opt_real(int col) const;
    std::optional<std::string> opt_text(int col) const;

    sqlite3_stmt* raw() const { return stmt_; }

  private:
    friend class Connection;
    Statement(Connection* conn, sqlite3_stmt* stmt, std::string cache_key)
        : conn_(conn), stmt_(stmt), cache_key_(std::move(cache_key)) {}
    void release();
    Connection* conn_ = nullptr;
    sqlite3_stmt* stmt_ = nullptr;
    std::string cache_key_;  // non-empty: goes back to the cache when released
};

class Connection {
  public:
    Connection() = default;
    Connection(Connection&& o) noexcept;
    Connection& operator=(Connection&& o) noexcept;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection();

    // Read-write, created when missing, URI names, no SQLite mutex (the caller
    // serialises), extended result codes, busy timeout 5000 ms.
    static Result<Connection> open(const std::filesystem::path& path);
    static Result<Connection> open_in_memory();
    // Read-only, for readers beside the one writer of a WAL database.
    static Result<Connection> open_read_only(const std::filesystem::path& path);
    // Read-write like open(), but a missing file is an error, not a new database.
    static Result<Connection> open_existing(const std::filesystem::path& path);

    bool is_open() const { return db_ != nullptr; }
    void close();
    sqlite3* raw() const { return db_; }
    // Unique to this connection for the life of the process (handles are reused).
    uint64_t serial() const { return serial_; }

    Status execute_batch(std::string_view sql);
    Result<Statement> prepare(std::string_view sql);
    // A statement from the 16-entry cache; it returns there when destroyed.
    Result<Statement> prepare_cached(std::string_view sql);

    // Runs one statement with the given parameters and returns the number of changed rows.
    template <typename... Args>
    Result<int64_t> execute(std::string_view sql, const Args&... args) {
        auto st = prepare_cached(sql);
        if (!st) return fail(st.error());
        if (auto b = st->bind_all(args...); !b) return fail(b.error());
        if (auto r = st->run(); !r) return fail(r.error());
        return changes();
    }
    // First column of the first row as an integer; nullopt when there is no row.
    template <typename... Args>
    Result<std::optional<int64_t>> query_int64(std::string_view sql, const Args&... args) {
        auto st = prepare_cached(sql);
        if (!st) return fail(st.error());
        if (auto b = st->bind_all(args...); !b) return fail(b.error());
        auto has = st->step();
        if (!has) return fail(has.error());
        if (!*has) return std::optional<int64_t>{};
        return st->opt_int64(0);
    }

    int64_t last_insert_rowid() const;
    int64_t changes() const;
    // The error of the last failed call, as an AppError::database.
    AppError error(int rc) const;

  private:
    friend class Statement;
    explicit Connection(sqlite3* db);
    static Result<Connection> open_with(const std::string& name, int flags);
    void give_back(std::string key, sqlite3_stmt* stmt);
    void clear_cache();
    sqlite3* db_ = nullptr;
    uint64_t serial_ = 0;
    std::list<std::pair<std::string, sqlite3_stmt*>> cache_;  // most recently used first
};

// Memory of each connection, so that the process stays within a few hundred MB
// whatever the size of the library: the writer's page cache, each reader's, and
// the one of the reader for quick commands. Sorters of large reads spill to
// temporary files beyond the cache instead of growing in memory.
inline constexpr int64_t kWriterCacheKib = 32 * 1024;
inline constexpr int64_t kReaderCacheKib = 16 * 1024;
inline constexpr int64_t kLightReaderCacheKib = 1024;
// Pages of log after which the log is copied back into the database. Each copy
// ends with a flush to disk, and a batch of a few thousand rows already fills the
// default thousand pages: 16 MiB lets batches share one copy. The library's
// writer has the copy made on another thread (WalCheckpointer) and copies itself
// only past the hard limit (256 MiB); a bare connection copies at each commit
// past the first.
inline constexpr int64_t kWriterCheckpointPages = 4096;
inline constexpr int64_t kWriterCheckpointHardPages = 65536;
Status tune_writer(Connection& conn);
Status tune_reader(Connection& conn);
Status tune_light_reader(Connection& conn);
// The writer's page cache in KiB (a bulk write raises it for its duration); gives
// back what the cache holds beyond the new size.
Status set_cache_kib(Connection& conn, int64_t kib);
// Pages of log after which a commit copies the log back into the database.
Status set_checkpoint_pages(Connection& conn, int64_t pages);

bool in_transaction(const Connection& conn);

// "BEGIN DEFERRED" ... "COMMIT"; any error rolls back and is returned. Inside a
// transaction already open, the body runs under a savepoint: its error rolls
// back its own work, and the outer transaction decides the rest.
template <typename F>
auto with_transaction(Connection& conn, F&& body) -> decltype(body()) {
    if (in_transaction(conn)) {
        if (auto b = conn.execute_batch("SAVEPOINT nested_work"); !b) return fail(b.error());
        auto result = body();
        if (!result) {
            (void)conn.execute_batch("ROLLBACK TO nested_work; RELEASE nested_work");
            return result;
        }
        if (auto r = conn.execute_batch("RELEASE nested_work"); !r) {
            (void)conn.execute_batch("ROLLBACK TO nested_work; RELEASE nested_work");
            return fail(r.error());
        }
        return result;
    }
    if (auto b = conn.execute_batch("BEGIN DEFERRED"); !b) return fail(b.error());
    auto result = body();
    if (!result) {
        (void)conn.execute_batch("ROLLBACK");
        return result;
    }
    if (auto c = conn.execute_batch("COMMIT"); !c) {
        (void)conn.execute_batch("ROLLBACK");
        return fail(c.error());
    }
    return result;
}

}  // namespace tavrin::index
