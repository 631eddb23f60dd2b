/*
 * Hands out the library's single writing connection under a mutex, and lends read-only connections
 * beside it for work that only reads. On a WAL file, read() and light_read() draw from separate
 * pools and open a read transaction; the ReadGuard's destructor commits and returns the
 * connection. Without a WAL file, or when no reader can be had, the read goes through lock() and
 * holds the writer. An exception leaving a writer's guard sets the poison flag, after which new
 * locks and reads are refused. Guards keep a raw pointer to their DbMutex, so they must be gone
 * before it is.
 */
#include "index/app_state.hpp"

#include <exception>
#include <string>

#include "lib/log.hpp"

namespace tavrin {

namespace {

// Counts lent and idle readers together: a fifth simultaneous read() waits until one of the four
// comes back.
constexpr int kMaxReaders = 4;
// Light readers kept open between quick commands; one more is opened whenever
// all are in use, and closed again when it comes back to a full set.
constexpr std::size_t kMaxIdleLightReaders = 4;

// The file behind the connection when it is a WAL database; empty otherwise.
std::filesystem::path reader_path(index::Connection& conn) {
    if (!conn.is_open()) return {};
    auto mode = conn.prepare("PRAGMA journal_mode");
    if (!mode) return {};
    auto has = mode->step();
    // A database in memory reports "memory" and one with a rollback journal a mode such as
    // "delete"; both get an empty path and do their reads on the writer.
    if (!has || !*has || mode->text(0) != "wal") return {};
    auto list = conn.prepare("PRAGMA database_list");
    if (!list) return {};
    while (true) {
        auto row = list->step();
        if (!row || !*row) return {};
        if (list->text(1) == "main") return list->text(2);
    }
}

}  // namespace

DbMutex::DbMutex(index::Connection conn) : conn_(std::move(conn)) {
    read_path_ = reader_path(conn_);
    if (!read_path_.empty())
        checkpointer_ = std::make_unique<index::WalCheckpointer>(
            conn_, read_path_, index::kWriterCheckpointPages, index::kWriterCheckpointHardPages);
}

DbMutex::Guard::Guard(DbMutex* owner)
    : owner_(owner), lock_(owner->mu_), exceptions_(std::uncaught_exceptions()) {}

DbMutex::Guard::~Guard() {
    // The counts are compared rather than tested for zero: a guard taken during unwinding may
    // start at 1 and poisons only if the count has risen to 2. This body runs before lock_ is
    // released, so the next holder of the mutex already sees the flag.
    if (owner_ && std::uncaught_exceptions() > exceptions_) owner_->poison();
}

// mu_ is not recursive: a thread holding a Guard must not call this again, nor start a read that
// may fall back to the writer.
std::optional<DbMutex::Guard> DbMutex::lock() {
    struct Waiting {
        std::atomic<int>& n;
        explicit Waiting(std::atomic<int>& c) : n(c) { n.fetch_add(1); }
        ~Waiting() { n.fetch_sub(1); }
    };
    std::optional<Waiting> waiting(std::in_place, waiting_);
    Guard g(this);
    waiting.reset();
    // Checked once the mutex is held, because the previous holder may have poisoned the connection
    // during the wait.
    if (poisoned_.load()) return std::nullopt;  // the guard unlocks at once
    return std::optional<Guard>(std::move(g));
}

DbMutex::ReadGuard::ReadGuard(DbMutex* owner, std::optional<index::Connection> reader)
    : owner_(owner), reader_(std::move(reader)), exceptions_(std::uncaught_exceptions()) {}

// owner_ stays null here, so ~ReadGuard returns at once and the inner Guard alone unlocks or
// poisons.
DbMutex::ReadGuard::ReadGuard(Guard writer) : writer_(std::move(writer)) {}

DbMutex::ReadGuard::ReadGuard(DbMutex* owner, index::Connection light)
    : owner_(owner),
      reader_(std::move(light)),
      light_(true),
      exceptions_(std::uncaught_exceptions()) {}

DbMutex::ReadGuard::ReadGuard(ReadGuard&& o) noexcept
    : owner_(o.owner_),
      reader_(std::move(o.reader_)),
      writer_(std::move(o.writer_)),
      light_(o.light_),
      exceptions_(o.exceptions_) {
    // A moved-from optional still counts as holding a value, so the source is emptied by hand;
    // otherwise its destructor would commit and give back a reader it no longer has.
    o.owner_ = nullptr;
    o.reader_.reset();
    o.writer_.reset();
}

DbMutex::ReadGuard::~ReadGuard() {
    if (!owner_ || !reader_) return;
    // A reader left by an exception may be anywhere; it is closed, not reused.
    bool broken = std::uncaught_exceptions() > exceptions_;
    // A reader put back with its transaction open would fail its next BEGIN, so a failed COMMIT
    // also drops it. None of this poisons the writer.
    if (!broken && !reader_->execute_batch("COMMIT")) broken = true;
    if (light_)
        owner_->give_back_light(std::move(reader_), broken);
    else
        owner_->give_back(std::move(reader_), broken);
}

std::optional<index::Connection> DbMutex::take_reader() {
    std::unique_lock lock(readers_mu_);
    while (true) {
        if (!idle_readers_.empty()) {
            auto conn = std::move(idle_readers_.back());
            idle_readers_.pop_back();
            return conn;
        }
        if (open_readers_ < kMaxReaders) break;
        readers_cv_.wait(lock);
    }
    // The slot is claimed before the lock is dropped, so threads opening files at the same time
    // cannot pass the limit together.
    ++open_readers_;
    lock.unlock();
    auto conn = index::Connection::open_read_only(read_path_);
    Status ready = conn ? index::tune_reader(*conn) : Status(fail(conn.error()));
    if (ready) return std::move(*conn);
    log::warn("tavrin_lib::index::app_state", "无法打开只读数据库连接：{}",
              ready.error().display());
    // Returns the claimed slot and wakes a waiter, which could otherwise sleep on although a
    // reader may be opened again.
    give_back(std::nullopt, true);
    return std::nullopt;
}

std::optional<index::Connection> DbMutex::open_reader() {
    // The connection made here is not counted in open_readers_ and never comes back to a pool; the
    // caller owns it.
    if (poisoned_.load() || read_path_.empty()) return std::nullopt;
    auto conn = index::Connection::open_read_only(read_path_);
    if (!conn || !index::tune_reader(*conn)) return std::nullopt;
    return std::move(*conn);
}

void DbMutex::give_back(std::optional<index::Connection> reader, bool broken) {
    {
        std::lock_guard lock(readers_mu_);
        if (broken || !reader)
            --open_readers_;
        else
            idle_readers_.push_back(std::move(*reader));
    }
    readers_cv_.notify_one();
}

std::optional<DbMutex::ReadGuard> DbMutex::read() {
    if (poisoned_.load()) return std::nullopt;
    if (!read_path_.empty()) {
        if (auto reader = take_reader()) {
            // DEFERRED fixes no snapshot yet: SQLite does that at the first read, so commits made
            // before then are still seen.
            if (reader->execute_batch("BEGIN DEFERRED"))
                return std::optional<ReadGuard>(ReadGuard(this, std::move(reader)));
            give_back(std::move(reader), true);
        }
    }
    // No reader could be had: the writer serves the read.
    auto writer = lock();
    if (!writer) return std::nullopt;
    return std::optional<ReadGuard>(ReadGuard(std::move(*writer)));
}

std::optional<DbMutex::ReadGuard> DbMutex::light_read() {
    if (poisoned_.load()) return std::nullopt;
    if (read_path_.empty()) return read();
    // An idle light reader, or a new one when all are in use: a quick command
    // never waits for another one's read, whose thread the machine may have set
    // aside for a while.
    std::optional<index::Connection> conn;
    {
        std::lock_guard lock(light_mu_);
        if (!idle_light_.empty()) {
            conn = std::move(idle_light_.back());
            idle_light_.pop_back();
        }
    }
    if (!conn) {
        auto opened = index::Connection::open_read_only(read_path_);
        if (opened && index::tune_light_reader(*opened)) conn = std::move(*opened);
    }
    if (conn && conn->execute_batch("BEGIN DEFERRED"))
        return std::optional<ReadGuard>(ReadGuard(this, std::move(*conn)));
    return read();
}

void DbMutex::give_back_light(std::optional<index::Connection> conn, bool broken) {
    if (broken || !conn) return;
    std::lock_guard lock(light_mu_);
    // With six light reads at once, the first four connections to return are kept and the other
    // two are dropped, if none is taken again meanwhile.
    if (idle_light_.size() < kMaxIdleLightReaders) idle_light_.push_back(std::move(*conn));
}

Result<DbMutex::ReadGuard> light_read_db(AppState& state) {
    // Empty only when the writer is poisoned, since a reader that cannot be opened is replaced by
    // the writer.
    auto g = state.db.light_read();
    if (!g) return fail(AppError::internal("数据库连接不可用"));
    return std::move(*g);
}

Result<DbMutex::ReadGuard> read_db(AppState& state) {
    auto g = state.db.read();
    if (!g) return fail(AppError::internal("数据库连接不可用"));
    return std::move(*g);
}

Result<DbMutex::ReadGuard> read_db_or_restart(AppState& state) {
    auto g = state.db.read();
    if (!g) return fail(AppError::internal("数据库连接状态异常，请重启应用"));
    return std::move(*g);
}

Result<DbMutex::Guard> lock_db(AppState& state) {
    auto g = state.db.lock();
    if (!g) return fail(AppError::internal("数据库连接不可用"));
    return std::move(*g);
}

Result<DbMutex::Guard> lock_db_or_restart(AppState& state) {
    auto g = state.db.lock();
    if (!g) return fail(AppError::internal("数据库连接状态异常，请重启应用"));
    return std::move(*g);
}

}  // namespace tavrin
