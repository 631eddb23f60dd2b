#pragma once
// Copies the write-ahead log of a WAL database back into the database file on a
// thread of its own, with a connection of its own, so that no commit of the
// writer waits for the copy and its flushes to disk. After each commit the
// writer tells it how long the log is; past `soft` pages it is woken, and only
// past `hard` pages (it could not keep up, or could not open its connection)
// does the writer copy on its own, as SQLite does by default. The copy never
// waits for readers or the writer: it folds back what it can and the log is
// reused from its start once all of it is in the file.

#include <sqlite3.h>

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include "index/db.hpp"

namespace tavrin::index {

class WalCheckpointer {
  public:
    // Takes over the copying for `writer`, whose database file is `path`.
    WalCheckpointer(Connection& writer, std::filesystem::path path, int64_t soft, int64_t hard);
    // Gives the writer SQLite's own copying back and stops the thread.
    ~WalCheckpointer();
    WalCheckpointer(const WalCheckpointer&) = delete;
    WalCheckpointer& operator=(const WalCheckpointer&) = delete;

    // Copies the thread has made, and copies the writer had to make itself.
    uint64_t copies() const;
    uint64_t inline_copies() const;
    // Waits until no copy is asked for or running.
    void wait_idle();
    // For a writer that commits batch after batch, called between two: while
    // it writes, a copy never reaches the end of the log, which then grows to
    // `hard` and is copied by the writer, holding the database. Past `soft`
    // pages not yet copied, this has the thread copy all it can now and waits
    // for it (the database is not held meanwhile), so that the next write starts
    // the log again from its beginning. Returns at once when the copier stops.
    void copy_when_long();
    // Runs before each copy on the thread (tests hold it there).
    void set_before_copy_for_tests(std::function<void()> hook);

  private:
    static int on_commit(void* self, sqlite3* db, const char* name, int pages);
    // Asks the thread for a copy, starting it at the first ask (under mu_).
    void ask(std::unique_lock<std::mutex>& lock);
    void run();

    Connection& writer_;
    std::filesystem::path path_;
    int64_t soft_, hard_;

    mutable std::mutex mu_;
    std::condition_variable cv_;
    bool asked_ = false, busy_ = false, stop_ = false;
    uint64_t copies_ = 0, inline_copies_ = 0;
    int64_t copied_ = 0;  // pages of the log the last copy had folded back
    bool copied_all_ = false;  // the last copy reached the log's end
    int64_t log_pages_ = 0;  // pages of the log after the last commit
    std::function<void()> before_copy_;
    std::thread thread_;  // started at the first ask
};

}  // namespace tavrin::index
