/*
 * Checks how a library's database connections are shared out: one writer, lent to a single holder
 * at a time, and readers that work beside it when the library is a file in WAL mode. A guard gives
 * its connection back when it is destroyed, so the braces and the order of locals in these tests
 * decide who holds what. A writer guard left through an exception makes later locks fail, while a
 * failed read costs later callers nothing. An in-memory library serves its reads through the
 * writer, so those are refused once the writer is poisoned.
 */
#include "index/app_state.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace tavrin;

TEST(LockDb, AHolderThatFailsMidUnitPoisonsTheConnection) {
    auto conn = index::Connection::open_in_memory();
    ASSERT_TRUE(conn);
    AppState state(std::move(*conn), "db", "thumbs");
    {
        auto g = lock_db(state);
        ASSERT_TRUE(g);
        EXPECT_TRUE((*g)->execute_batch("CREATE TABLE t(x)"));
    }
    EXPECT_TRUE(lock_db(state));  // a clean release leaves it usable
    try {
        // The guard is destroyed while the exception unwinds the block; that, not the throw as
        // such, is what marks the connection as left halfway through its work.
        auto g = lock_db(state);
        throw std::runtime_error("mid-unit failure");
    } catch (const std::runtime_error&) {
    }
    auto again = lock_db(state);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().display(), "内部错误：数据库连接不可用");
    EXPECT_EQ(lock_db_or_restart(state).error().display(),
              "内部错误：数据库连接状态异常，请重启应用");
}

TEST(LockDb, TellsWhetherSomeoneWaitsForTheWriter) {
    auto conn = index::Connection::open_in_memory();
    ASSERT_TRUE(conn);
    AppState state(std::move(*conn), "db", "thumbs");
    EXPECT_FALSE(state.db.has_waiters());
    // Declared outside the block on purpose. The destructor of a future from std::async waits for
    // its thread, and inside the block it would run before held is released, while that thread
    // still waits for the writer.
    std::future<bool> other;
    {
        auto held = lock_db(state);
        ASSERT_TRUE(held);
        EXPECT_FALSE(state.db.has_waiters());  // the holder itself is not waiting
        other = std::async(std::launch::async, [&] { return lock_db(state).has_value(); });
        while (!state.db.has_waiters()) std::this_thread::yield();
    }
    EXPECT_TRUE(other.get());
    EXPECT_FALSE(state.db.has_waiters());
}

namespace {

// A library on disk in WAL mode with one row in t, because readers with connections of their own
// need a file to open. The process id and the test name in the folder's name keep test processes
// running side by side apart.
struct WalLibrary {
    std::filesystem::path dir;
    std::unique_ptr<AppState> state;

    WalLibrary() {
        dir = std::filesystem::temp_directory_path() /
              ("tavrin-readers-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        auto conn = index::Connection::open(dir / "library.sqlite");
        EXPECT_TRUE(conn);
        EXPECT_TRUE(
            conn->execute_batch("PRAGMA journal_mode = WAL; CREATE TABLE t(x);"
                                "INSERT INTO t VALUES (1);"));
        state = std::make_unique<AppState>(std::move(*conn), dir / "library.sqlite", dir);
    }
    ~WalLibrary() {
        // The connections must be closed before their files are removed, so the state goes first.
        state.reset();
        std::filesystem::remove_all(dir);
    }
};

int64_t count_rows(index::Connection& conn) {
    return conn.query_int64("SELECT count(*) FROM t").value().value_or(-1);
}

}  // namespace

TEST(ReadDb, ReadersNeverWaitForTheWriterAndSeeOneCommittedState) {
    WalLibrary lib;
    auto writer = lock_db(*lib.state);
    ASSERT_TRUE(writer);
    ASSERT_TRUE((*writer)->execute_batch("BEGIN; INSERT INTO t VALUES (2);"));

    // The writer is held mid-transaction by this very thread: a read that fell
    // back to it would never return.
    auto read = std::async(std::launch::async, [&]() -> int64_t {
        auto r = read_db(*lib.state);
        if (!r) return -1;
        int64_t before = count_rows(**r);
        // The writer's connection is used from this thread while the test's own thread only waits
        // for the result, so the two never use it at once.
        EXPECT_TRUE((*writer)->execute_batch("COMMIT"));
        // Still inside the same read: the commit is not seen yet.
        EXPECT_EQ(count_rows(**r), before);
        return before;
    });
    ASSERT_EQ(read.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_EQ(read.get(), 1);  // the uncommitted row was never seen

    auto after = read_db(*lib.state);
    ASSERT_TRUE(after);
    // A read begun after the commit takes a new snapshot: the first row and the committed one make
    // 2.
    EXPECT_EQ(count_rows(**after), 2);
    EXPECT_FALSE((*after)->execute_batch("INSERT INTO t VALUES (3)"));  // readers cannot write
}

TEST(ReadDb, AQuickReadNeverWaitsForAnotherOne) {
    WalLibrary lib;
    auto writer = lock_db(*lib.state);
    ASSERT_TRUE(writer);
    // One quick read held open (its thread set aside, say) while the writer and
    // every other reader are busy too.
    auto first = light_read_db(*lib.state);
    ASSERT_TRUE(first);
    auto second = std::async(std::launch::async, [&]() -> int64_t {
        auto r = light_read_db(*lib.state);
        return r ? count_rows(**r) : -1;
    });
    ASSERT_EQ(second.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_EQ(second.get(), 1);
    EXPECT_EQ(count_rows(**first), 1);
    // Assigning an error destroys the guard held in first, which gives the reader back without
    // ending the scope.
    first = fail(AppError::internal("given back"));

    // Given back, the light readers see later commits and still cannot write.
    ASSERT_TRUE((*writer)->execute_batch("INSERT INTO t VALUES (2)"));
    auto later = light_read_db(*lib.state);
    ASSERT_TRUE(later);
    EXPECT_EQ(count_rows(**later), 2);
    EXPECT_FALSE((*later)->execute_batch("INSERT INTO t VALUES (3)"));
}

TEST(ReadDb, ManyReadersAtOnceAndAFailedOneIsNotReused) {
    WalLibrary lib;
    std::vector<std::future<int64_t>> reads;
    for (int i = 0; i < 12; ++i)
        reads.push_back(std::async(std::launch::async, [&] {
            auto r = read_db(*lib.state);
            return r ? count_rows(**r) : -1;
        }));
    for (auto& f : reads) EXPECT_EQ(f.get(), 1);

    try {
        auto r = read_db(*lib.state);
        ASSERT_TRUE(r);
        ASSERT_TRUE((*r)->execute_batch("SELECT * FROM t"));
        // Thrown with the read guard still held, the same way a writer is poisoned in the first
        // LockDb test.
        throw std::runtime_error("mid-read failure");
    } catch (const std::runtime_error&) {
    }
    // A failed read poisons nothing: readers and the writer still serve.
    auto again = read_db(*lib.state);
    ASSERT_TRUE(again);
    EXPECT_EQ(count_rows(**again), 1);
    EXPECT_TRUE(lock_db(*lib.state));
}

// A second connection to an in-memory database would see an empty one without t, so counting 1 row
// shows that the read went to the writer.
TEST(ReadDb, WithoutAFileTheWriterServesAndAPoisonedWriterRefuses) {
    auto conn = index::Connection::open_in_memory();
    ASSERT_TRUE(conn);
    ASSERT_TRUE(conn->execute_batch("CREATE TABLE t(x); INSERT INTO t VALUES (1);"));
    AppState state(std::move(*conn), "db", "thumbs");
    {
        auto r = read_db(state);
        ASSERT_TRUE(r);
        EXPECT_EQ(count_rows(**r), 1);
    }
    state.db.poison();
    auto refused = read_db(state);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(), "内部错误：数据库连接不可用");
}
