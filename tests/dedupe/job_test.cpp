/*
 * Drives the duplicate hashing job through its start and cancel calls and checks the running and
 * cancel flags, the reporter's messages and the stored hashes. The first test sets the flags by
 * hand and gets no job started, so the refusals depend on no timing. The second runs a real job on
 * three files and uses the database lock to order the cancel before the first batch.
 */
#include "dedupe/job.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "commands/dedupe.hpp"
#include "commands/library_app.hpp"
#include "support/fake_app.hpp"

using namespace tavrin;

TEST(DedupeJob, StartRefusesDuringAScanOrASecondRunAndCancelReportsRunning) {
    testkit::FakeApp app;
    app.jobs.scan.flags.running->store(true);
    auto refused = dedupe::start_dedupe_hashing(app, app.jobs.dedupe, {});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(), "参数无效：扫描进行中，等它结束再查找重复照片");
    // A refused start must leave this flag down, or the job would look busy with nothing running.
    EXPECT_FALSE(app.jobs.dedupe.flags.running->load());

    app.jobs.scan.flags.running->store(false);
    app.jobs.dedupe.flags.running->store(true);
    auto again = dedupe::start_dedupe_hashing(app, app.jobs.dedupe, {});
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().display(), "参数无效：已经在查找重复照片");
    EXPECT_TRUE(dedupe::cancel_dedupe_hashing(app.jobs.dedupe));
    EXPECT_TRUE(app.jobs.dedupe.flags.cancel->load());

    // The cancel flag is still up from the call above, so the false below follows from the running
    // flag.
    app.jobs.dedupe.flags.running->store(false);
    EXPECT_FALSE(dedupe::cancel_dedupe_hashing(app.jobs.dedupe));
}

// A cancel that lands before the first batch: the job reports that it started
// and that it stopped, writes no fingerprint and announces no finished run.
TEST(DedupeJob, ACancelBeforeTheFirstBatchHashesNothing) {
    testkit::TempDir dir;
    setenv("XDG_CACHE_HOME", (dir / "cache").c_str(), 1);
    testkit::LibraryApp app(dir.path());
    for (int i = 0; i < 3; ++i) {
        const auto path = dir / ("p" + std::to_string(i) + ".jpg");
        testkit::write_file(path, "bytes " + std::to_string(i));
        auto db = app.lock();
        // Leaves content_hash null, so all three rows need hashing; size 7 is the length of "bytes
        // 0".
        ASSERT_TRUE(db->execute("INSERT INTO assets (path, filename, size, mtime, created_at, "
                                "updated_at) VALUES (?1, 'p.jpg', 7, 1, 1, 1)",
                                path.string()));
    }
    auto channel = std::make_shared<testkit::ChannelLog>();
    {
        // The job reads its list under the database lock: holding it keeps the
        // job before its first batch until the cancel is in.
        auto db = app.lock();
        ASSERT_TRUE(dedupe::start_dedupe_hashing(app, app.jobs.dedupe,
                                                 commands::entry::dedupe_reporter(app, channel)));
        // True here means the running flag is already up when the start call returns.
        EXPECT_TRUE(dedupe::cancel_dedupe_hashing(app.jobs.dedupe));
    }
    ASSERT_TRUE(channel->wait_for([](const Json& m) { return m["phase"] == "cancelled"; }));
    // The flag drops just after the last message.
    for (auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         app.jobs.dedupe.flags.running->load() && std::chrono::steady_clock::now() < give_up;)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_FALSE(app.jobs.dedupe.flags.running->load());
    std::vector<std::string> phases;
    for (const auto& m : channel->messages()) phases.push_back(m["phase"]);
    EXPECT_EQ(phases, (std::vector<std::string>{"hashing", "cancelled"}));
    // The list was still read: the total counts all three rows though none was hashed.
    EXPECT_EQ(channel->messages().back()["total"], 3);
    EXPECT_FALSE(app.wait_for_event("dedupe://done", std::chrono::milliseconds(100)));
    auto db = app.lock();
    // A missing value becomes -1, which cannot pass for the expected 0.
    EXPECT_EQ(db->query_int64("SELECT count(*) FROM assets WHERE content_hash IS NOT NULL")
                  ->value_or(-1),
              0);
}
