#include "index/db.hpp"

#include <sqlite3.h>

#include <atomic>
#include <cctype>
#include <optional>

namespace tavrin::index {

namespace {
constexpr std::size_t kStatementCacheSize = 16;

AppError db_error(sqlite3* db, int rc) {
    int ext = db ? sqlite3_extended_errcode(db) : rc;
    const char* msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    // Without a message of its own the code's description stands in.
    return AppError::database(ext, msg ? msg : sqlite3_errstr(rc));
}
}  // namespace

// ---- Statement ----

Statement::Statement(Statement&& o) noexcept
    : conn_(o.conn_), stmt_(o.stmt_), cache_key_(std::move(o.cache_key_)) {
    o.stmt_ = nullptr;
    o.conn_ = nullptr;
}

Statement& Statement::operator=(Statement&& o) noexcept {
    if (this != &o) {
        release();
        conn_ = o.conn_;
        stmt_ = o.stmt_;
        cache_key_ = std::move(o.cache_key_);
        o.stmt_ = nullptr;
        o.conn_ = nullptr;
    }
    return *this;
}

Statement::~Statement() {
    release();
}

void Statement::release() {
    if (!stmt_) return;
    if (!cache_key_.empty() && conn_ && conn_->db_) {
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
        conn_->give_back(std::move(cache_key_), stmt_);
    } else {
        sqlite3_finalize(stmt_);
    }
    stmt_ = nullptr;
}

static Status bind_rc(sqlite3_stmt* st, int rc) {
    if (rc == SQLITE_OK) return {};
    return fail(db_error(sqlite3_db_handle(st), rc));
}

Status Statement::bind(int idx, int64_t v) {
    return bind_rc(stmt_, sqlite3_bind_int64(stmt_, idx, v));
}
Status Statement::bind(int idx, double v) {
    return bind_rc(stmt_, sqlite3_bind_double(stmt_, idx, v));
}
Status Statement::bind(int idx, std::string_view v) {
    return bind_rc(
        stmt_, sqlite3_bind_text64(stmt_, idx, v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}
Status Statement::bind(int idx, Null) {
    return bind_rc(stmt_, sqlite3_bind_null(stmt_, idx));
}
Status Statement::bind(int idx, Blob b) {
    return bind_rc(stmt_, sqlite3_bind_blob64(stmt_, idx, b.data, b.size, SQLITE_TRANSIENT));
}

namespace {
std::optional<std::string> without_named_indexes(std::string_view sql);

bool names_a_missing_index(sqlite3* db) {
    return std::string_view(sqlite3_errmsg(db)).starts_with("no such index");
}
}  // namespace

Result<bool> Statement::step() {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    sqlite3* db = sqlite3_db_handle(stmt_);
    auto err = db_error(db, rc);
    // An index the statement names was there when it was prepared and has been
    // set aside since (by this connection or another): SQLite prepares it again
    // at its first step and fails. The same statement without the names is
    // planned from what is there, with the same values bound; it is not kept,
    // so that the named form is prepared again once the index is back.
    const bool index_gone = names_a_missing_index(db);
    sqlite3_reset(stmt_);
    if (index_gone)
        if (auto plain = without_named_indexes(sqlite3_sql(stmt_))) {
            sqlite3_stmt* other = nullptr;
            if (sqlite3_prepare_v2(db, plain->c_str(), static_cast<int>(plain->size()), &other,
                                   nullptr) == SQLITE_OK &&
                other && sqlite3_transfer_bindings(stmt_, other) == SQLITE_OK) {
                sqlite3_finalize(stmt_);
                stmt_ = other;
                cache_key_.clear();
                return step();
            }
            sqlite3_finalize(other);
        }
    return fail(err);
}

Status Statement::run() {
    for (;;) {
        auto r = step();
        if (!r) return fail(r.error());
        if (!*r) break;
    }
    sqlite3_reset(stmt_);
    return {};
}

Status Statement::reset() {
    return bind_rc(stmt_, sqlite3_reset(stmt_));
}

int Statement::column_count() const {
    return sqlite3_column_count(stmt_);
}
bool Statement::is_null(int col) const {
    return sqlite3_column_type(stmt_, col) == SQLITE_NULL;
}
int64_t Statement::int64(int col) const {
    return sqlite3_column_int64(stmt_, col);
}
double Statement::real(int col) const {
    return sqlite3_column_double(stmt_, col);
}
std::string Statement::text(int col) const {
    auto p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
    int n = sqlite3_column_bytes(stmt_, col);
    return p ? std::string(p, static_cast<std::size_t>(n)) : std::string();
}
std::vector<uint8_t> Statement::blob(int col) const {
    auto p = static_cast<const uint8_t*>(sqlite3_column_blob(stmt_, col));
    int n = sqlite3_column_bytes(stmt_, col);
    return p ? std::vector<uint8_t>(p, p + n) : std::vector<uint8_t>();
}
std::optional<int64_t> Statement::opt_int64(int col) const {
    if (is_null(col)) return std::nullopt;
    return int64(col);
}
std::optional<double> Statement::opt_real(int col) const {
    if (is_null(col)) return std::nullopt;
    return real(col);
}
std::optional<std::string> Statement::opt_text(int col) const {
    if (is_null(col)) return std::nullopt;
    return text(col);
}

// ---- Connection ----

Connection::Connection(Connection&& o) noexcept
    : db_(o.db_), serial_(o.serial_), cache_(std::move(o.cache_)) {
    o.db_ = nullptr;
}

Connection& Connection::operator=(Connection&& o) noexcept {
    if (this != &o) {
        close();
        db_ = o.db_;
        serial_ = o.serial_;
        cache_ = std::move(o.cache_);
        o.db_ = nullptr;
    }
    return *this;
}

Connection::Connection(sqlite3* db) : db_(db) {
    static std::atomic<uint64_t> next{1};
    serial_ = next.fetch_add(1);
}

Connection::~Connection() {
    close();
}

void Connection::clear_cache() {
    for (auto& [k, st] : cache_) sqlite3_finalize(st);
    cache_.clear();
}

void Connection::close() {
    if (!db_) return;
    clear_cache();
    sqlite3_close_v2(db_);
    db_ = nullptr;
}

Result<Connection> Connection::open_with(const std::string& name, int flags) {
    // SQLite counts every allocation under one process-wide mutex unless told not
    // to: then a large sort on one reader holds up the small reads on every other
    // connection. It must be said before the library starts, so before the first
    // connection opens (when something else started it first, nothing changes).
    static const bool unmetered = [] {
        sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
        return true;
    }();
    (void)unmetered;
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(name.c_str(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        auto err = db_error(db, rc);
        sqlite3_close_v2(db);
        return fail(err);
    }
    sqlite3_extended_result_codes(db, 1);
    sqlite3_busy_timeout(db, 5000);
    return Connection(db);
}

Result<Connection> Connection::open(const std::filesystem::path& path) {
    return open_with(path.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI |
                                        SQLITE_OPEN_NOMUTEX);
}

Result<Connection> Connection::open_read_only(const std::filesystem::path& path) {
    return open_with(path.string(), SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX);
}

Result<Connection> Connection::open_existing(const std::filesystem::path& path) {
    return open_with(path.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX);
}

Result<Connection> Connection::open_in_memory() {
    return open_with(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX);
}

Status Connection::execute_batch(std::string_view sql) {
    std::string s(sql);
    char* msg = nullptr;
    int rc = sqlite3_exec(db_, s.c_str(), nullptr, nullptr, &msg);
    if (rc == SQLITE_OK) return {};
    std::string text = msg ? msg : sqlite3_errstr(rc);
    sqlite3_free(msg);
    return fail(AppError::database(sqlite3_extended_errcode(db_), text));
}

namespace {

// The statement without its INDEXED BY clauses, when it has any.
std::optional<std::string> without_named_indexes(std::string_view sql) {
    constexpr std::string_view kClause = "INDEXED BY ";
    if (sql.find(kClause) == std::string_view::npos) return std::nullopt;
    std::string out;
    std::size_t at = 0;
    for (std::size_t hit; (hit = sql.find(kClause, at)) != std::string_view::npos;) {
        out.append(sql.substr(at, hit - at));
        std::size_t end = hit + kClause.size();
        while (end < sql.size() && (std::isalnum(static_cast<unsigned char>(sql[end])) ||
                                    sql[end] == '_'))
            ++end;
        at = end;
    }
    out.append(sql.substr(at));
    return out;
}

}  // namespace

Result<Statement> Connection::prepare(std::string_view sql) {
    sqlite3_stmt* st = nullptr;
    int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &st, nullptr);
    if (rc != SQLITE_OK) {
        auto err = db_error(db_, rc);
        // A read that names an index a bulk fill has set aside for the moment is
        // planned without it until the index is back.
        if (std::string_view(sqlite3_errmsg(db_)).starts_with("no such index"))
            if (auto plain = without_named_indexes(sql)) return prepare(*plain);
        return fail(err);
    }
    return Statement(this, st, std::string());
}

Result<Statement> Connection::prepare_cached(std::string_view sql) {
    for (auto it = cache_.begin(); it != cache_.end(); ++it) {
        if (it->first == sql) {
            sqlite3_stmt* st = it->second;
            std::string key = std::move(it->first);
            cache_.erase(it);
            return Statement(this, st, std::move(key));
        }
    }
    sqlite3_stmt* st = nullptr;
    int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &st, nullptr);
    if (rc != SQLITE_OK) {
        // Not kept: once the index is back the named form is prepared again.
        if (std::string_view(sqlite3_errmsg(db_)).starts_with("no such index") &&
            without_named_indexes(sql))
            return prepare(sql);
        return fail(db_error(db_, rc));
    }
    return Statement(this, st, std::string(sql.empty() ? " " : sql));
}

void Connection::give_back(std::string key, sqlite3_stmt* stmt) {
    cache_.emplace_front(std::move(key), stmt);
    while (cache_.size() > kStatementCacheSize) {
        sqlite3_finalize(cache_.back().second);
        cache_.pop_back();
    }
}

int64_t Connection::last_insert_rowid() const {
    return sqlite3_last_insert_rowid(db_);
}
int64_t Connection::changes() const {
    return sqlite3_changes64(db_);
}
AppError Connection::error(int rc) const {
    return db_error(db_, rc);
}

bool in_transaction(const Connection& conn) {
    return conn.raw() != nullptr && sqlite3_get_autocommit(conn.raw()) == 0;
}

Status set_cache_kib(Connection& conn, int64_t kib) {
    if (auto s = conn.execute_batch("PRAGMA cache_size = -" + std::to_string(kib)); !s) return s;
    sqlite3_db_release_memory(conn.raw());
    return {};
}

Status set_checkpoint_pages(Connection& conn, int64_t pages) {
    return conn.execute_batch("PRAGMA wal_autocheckpoint = " + std::to_string(pages));
}

Status tune_writer(Connection& conn) {
    if (auto s = conn.execute_batch("PRAGMA temp_store = FILE"); !s) return s;
    // A long write may grow the log up to the hard limit; when it starts again
    // from its beginning, the file is cut back to this instead of keeping its
    // largest size on disk.
    constexpr int64_t kKeptLogBytes = 64 << 20;
    if (auto s = conn.execute_batch("PRAGMA journal_size_limit = " + std::to_string(kKeptLogBytes));
        !s)
        return s;
    if (auto s = set_checkpoint_pages(conn, kWriterCheckpointPages); !s) return s;
    return set_cache_kib(conn, kWriterCacheKib);
}

Status tune_reader(Connection& conn) {
    if (auto s = conn.execute_batch("PRAGMA temp_store = FILE"); !s) return s;
    return set_cache_kib(conn, kReaderCacheKib);
}

Status tune_light_reader(Connection& conn) {
    return set_cache_kib(conn, kLightReaderCacheKib);
}

}  // namespace tavrin::index
