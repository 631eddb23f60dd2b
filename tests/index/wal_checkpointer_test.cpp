#include "index/wal_checkpointer.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <string>

#include "index/app_state.hpp"

using namespace tavrin;
namespace fs = std::filesystem;

namespace {

// One row a page.
constexpr const char* kInsertPages =
    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?1) "
    "INSERT INTO t SELECT randomblob(3500) FROM n";

// A WAL database with a table of wide rows; each write() adds about `pages`
// pages of log.
struct WalFile {
    fs::path dir, db;
    index::Connection conn;

    WalFile() {
        dir = fs::temp_directory_path() /
              ("tavrin-checkpoint-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        db = dir / "library.sqlite";
        conn = std::move(*index::Connection::open(db));
        EXPECT_TRUE(conn.execute_batch(
            "PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0; CREATE TABLE t(x BLOB);"));
    }
    ~WalFile() {
        conn.close();
        fs::remove_all(dir);
    }
    void write(int pages) { EXPECT_TRUE(conn.execute(kInsertPages, pages)); }
    uintmax_t file_pages() const { return fs::file_size(db) / 4096; }
};

// Holds the copying thread before its copy until released.
struct Gate {
    std::promise<void> reached, open;
    std::shared_future<void> opened{open.get_future().share()};
    bool told = false;
    std::function<void()> hook() {
        return [this] {
            if (!told) {
                told = true;
                reached.set_value();
            }
            opened.wait();
        };
    }
};

}  // namespace

TEST(WalCheckpointer, CopiesOnItsOwnThreadWhileCommitsGoOn) {
    WalFile f;
    Gate gate;  // outlives the copier, whose thread may still be in it
    index::WalCheckpointer copier(f.conn, f.db, 20, 1000);
    copier.set_before_copy_for_tests(gate.hook());
    auto reached = gate.reached.get_future();

    const auto before = f.file_pages();
    f.write(30);  // past the soft limit: the thread is asked, and held
    reached.wait();
    for (int i = 0; i < 10; ++i) f.write(30);  // commits never wait for the held copy
    EXPECT_EQ(f.file_pages(), before);         // nothing copied yet: all of it is in the log
    EXPECT_EQ(copier.copies(), 0u);

    gate.open.set_value();
    copier.wait_idle();
    EXPECT_GE(copier.copies(), 1u);
    EXPECT_EQ(copier.inline_copies(), 0u);
    EXPECT_GE(f.file_pages(), before + 300);  // the rows are in the database file now
}

TEST(WalCheckpointer, TheLogStaysShortAndTheWriterCopiesOnlyPastTheHardLimit) {
    WalFile f;
    Gate gate;  // outlives the copier, whose thread may still be in it
    {
        index::WalCheckpointer copier(f.conn, f.db, 20, 200);
        for (int i = 0; i < 40; ++i) {
            f.write(30);
            copier.wait_idle();
        }
        // Each copy lets the log start again from its beginning.
        EXPECT_LT(fs::file_size(f.db.string() + "-wal"), 200u * 4120u);
        EXPECT_EQ(copier.inline_copies(), 0u);

        copier.set_before_copy_for_tests(gate.hook());
        auto reached = gate.reached.get_future();
        f.write(30);
        reached.wait();
        const auto held = f.file_pages();
        for (int i = 0; i < 10; ++i) f.write(30);  // 300 pages of log: past 200
        EXPECT_GE(copier.inline_copies(), 1u);
        EXPECT_GT(f.file_pages(), held);  // the writer copied while the thread was held
        gate.open.set_value();
    }
    // Given back: the connection copies on its own again.
    ASSERT_TRUE(f.conn.execute_batch("PRAGMA wal_checkpoint(TRUNCATE)"));
    const auto truncated = f.file_pages();
    f.write(10);
    EXPECT_EQ(f.file_pages(), truncated);  // below its own limit, set back to 20 pages...
    f.write(15);
    EXPECT_GT(f.file_pages(), truncated);  // ...and past it
}

// A writer that commits batch after batch and asks between two: each time it
// goes on, all it wrote is in the database file, so the log starts again from
// its beginning and never reaches the limit where the writer copies it itself.
TEST(WalCheckpointer, CopyWhenLongReturnsWithAllOfALongLogCopied) {
    WalFile f;
    index::WalCheckpointer copier(f.conn, f.db, 20, 200);
    copier.copy_when_long();  // nothing written: nothing to wait for
    EXPECT_EQ(copier.copies(), 0u);
    f.write(10);
    copier.copy_when_long();  // a short log is left to grow
    EXPECT_EQ(copier.copies(), 0u);
    for (int i = 0; i < 30; ++i) {
        const auto before = f.file_pages();
        f.write(i % 2 ? 30 : 5);  // past the soft limit now and then
        copier.copy_when_long();
        if (i % 2) EXPECT_GE(f.file_pages(), before + 30) << "batch " << i;
    }
    EXPECT_LT(fs::file_size(f.db.string() + "-wal"), 200u * 4120u);
    EXPECT_EQ(copier.inline_copies(), 0u);
}

TEST(WalCheckpointer, TheLibraryWriterHasOneOnlyWhereThereIsALog) {
    auto memory = index::Connection::open_in_memory();
    ASSERT_TRUE(memory);
    AppState in_memory(std::move(*memory), "db", "thumbs");
    EXPECT_EQ(in_memory.db.checkpointer(), nullptr);

    WalFile f;
    AppState state(std::move(f.conn), f.db, f.dir);
    ASSERT_NE(state.db.checkpointer(), nullptr);
    auto db = lock_db(state);
    ASSERT_TRUE(db);
    // Far below the library's limits: nothing is copied, by anyone.
    const auto before = f.file_pages();
    EXPECT_TRUE((*db)->execute(kInsertPages, 50));
    EXPECT_EQ(f.file_pages(), before);
}
