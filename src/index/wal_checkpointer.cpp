#include "index/wal_checkpointer.hpp"

#include <pthread.h>

#include <optional>
#include <system_error>
#include <utility>

#include "lib/log.hpp"

namespace tavrin::index {

namespace {

constexpr const char* kCheckpointTarget = "tavrin_lib::index::checkpoint";

}  // namespace

WalCheckpointer::WalCheckpointer(Connection& writer, std::filesystem::path path, int64_t soft,
                                 int64_t hard)
    : writer_(writer), path_(std::move(path)), soft_(soft), hard_(hard) {
    sqlite3_wal_hook(writer_.raw(), &WalCheckpointer::on_commit, this);
}

WalCheckpointer::~WalCheckpointer() {
    if (writer_.raw()) sqlite3_wal_autocheckpoint(writer_.raw(), static_cast<int>(soft_));
    {
        std::lock_guard lock(mu_);
        stop_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
}

int WalCheckpointer::on_commit(void* self_ptr, sqlite3* db, const char* name, int pages) {
    auto* self = static_cast<WalCheckpointer*>(self_ptr);
    if (pages >= self->hard_) {
        // Far behind: the writer copies now rather than let the log grow on.
        int log_pages = 0, copied_pages = 0;
        if (sqlite3_wal_checkpoint_v2(db, name, SQLITE_CHECKPOINT_PASSIVE, &log_pages,
                                      &copied_pages) == SQLITE_OK) {
            std::lock_guard lock(self->mu_);
            ++self->inline_copies_;
            self->log_pages_ = log_pages;
            self->copied_ = copied_pages;
            self->copied_all_ = copied_pages == log_pages;
        }
        return SQLITE_OK;
    }
    std::unique_lock lock(self->mu_);
    self->log_pages_ = pages;
    // The log starts again from its beginning once all of it was copied (unless
    // a reader still reads its end); only what came after the last copy counts.
    // A log started again may be longer than the last copy after one commit, so
    // after a full copy all of it counts: at worst a copy too early.
    if (pages < self->copied_ || self->copied_all_) {
        self->copied_ = 0;
        self->copied_all_ = false;
    }
    if (pages - self->copied_ < self->soft_) return SQLITE_OK;
    if (self->stop_ || self->asked_) return SQLITE_OK;
    self->ask(lock);
    return SQLITE_OK;
}

void WalCheckpointer::ask(std::unique_lock<std::mutex>& lock) {
    asked_ = true;
    if (!thread_.joinable()) {
        try {
            thread_ = std::thread([this] { run(); });
        } catch (const std::system_error&) {
            asked_ = false;  // the hard limit still bounds the log
            return;
        }
    }
    lock.unlock();
    cv_.notify_all();
    lock.lock();
}

void WalCheckpointer::copy_when_long() {
    std::unique_lock lock(mu_);
    // A copy asked by the last commit may already have folded back all of it.
    auto behind = [&] { return log_pages_ - copied_ >= soft_; };
    auto idle = [&] { return stop_ || (!asked_ && !busy_); };
    if (!behind()) return;
    cv_.wait(lock, idle);
    if (stop_ || !behind()) return;
    ask(lock);
    cv_.wait(lock, idle);
}

void WalCheckpointer::run() {
    pthread_setname_np(pthread_self(), "wal-checkpoint");
    std::optional<Connection> conn;
    std::unique_lock lock(mu_);
    for (;;) {
        cv_.wait(lock, [&] { return stop_ || asked_; });
        if (stop_) break;
        asked_ = false;
        busy_ = true;
        auto hook = before_copy_;
        lock.unlock();
        if (hook) hook();
        if (!conn) {
            // The file must already be there: a library moved away meanwhile is
            // not made again empty.
            auto opened = Connection::open_existing(path_);
            Status ready = opened ? opened->execute_batch("PRAGMA synchronous = NORMAL")
                                  : Status(fail(opened.error()));
            if (ready)
                conn = std::move(*opened);
            else
                log::warn(kCheckpointTarget, "无法打开数据库以回写日志：{}",
                          ready.error().display());
        }
        bool copied = false;
        int log_pages = 0, copied_pages = 0;
        if (conn) {
            int rc = sqlite3_wal_checkpoint_v2(conn->raw(), "main", SQLITE_CHECKPOINT_PASSIVE,
                                               &log_pages, &copied_pages);
            copied = rc == SQLITE_OK;
            if (!copied && rc != SQLITE_BUSY && rc != SQLITE_LOCKED)
                log::debug(kCheckpointTarget, "日志回写失败：{}", conn->error(rc).display());
        }
        lock.lock();
        if (copied) {
            ++copies_;
            copied_ = copied_pages;
            copied_all_ = copied_pages == log_pages;
        }
        busy_ = false;
        cv_.notify_all();
    }
}

uint64_t WalCheckpointer::copies() const {
    std::lock_guard lock(mu_);
    return copies_;
}

uint64_t WalCheckpointer::inline_copies() const {
    std::lock_guard lock(mu_);
    return inline_copies_;
}

void WalCheckpointer::wait_idle() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return stop_ || (!asked_ && !busy_); });
}

void WalCheckpointer::set_before_copy_for_tests(std::function<void()> hook) {
    std::lock_guard lock(mu_);
    before_copy_ = std::move(hook);
}

}  // namespace tavrin::index
