// Starts the real executable and checks what a run leaves behind.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "blackbox/served.hpp"
#include "index/bulk_fill.hpp"
#include "lib/json.hpp"
#include "lib/version.hpp"
#include "support/process.hpp"

using namespace tavrin;
using tavrin::testkit::AppProcess;
namespace fs = std::filesystem;

namespace {


std::vector<SortedJson> events(const fs::path& home) {
    std::vector<SortedJson> out;
    std::string text =
        testkit::read_file(AppProcess::data_dir(home) / "diagnostics" / "events.jsonl");
    std::size_t start = 0;
    for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
        out.push_back(SortedJson::parse(text.substr(start, nl - start)));
    return out;
}

}  // namespace

// A question about the program, or a word it does not know, is answered on the
// terminal before anything else: no data, cache or log folder is made under
// HOME. Standard error goes to a file of its own, so each stream is checked.
TEST(Startup, VersionHelpAndUnknownArgumentsLeaveNoDataFolder) {
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string out_starts;  // what standard output starts with ("": nothing)
        std::string err_holds;   // what standard error holds ("": nothing)
    };
    const Case cases[] = {
        {{"--version"}, 0, std::string("Tavrin ") + kAppVersion + "\n", ""},
        {{"--help"}, 0, "Usage: tavrin", ""},
        {{"--bogus"}, 2, "", "--bogus"},
        {{"--serve", "--bogus"}, 2, "", "--bogus"},
        {{"photos"}, 2, "", "photos"},
        // Echoed with what would act on the terminal escaped, and cut.
        {{"\x1b[31mred\r"}, 2, "", "\\x1b[31mred\\x0d"},
        {{"--dialog-answer", "\x1b]0;title\x07"}, 2, "", "\\x1b]0;title\\x07"},
        {{"--bo\u200bgus\u200e\u2028x\ufeff"}, 2, "", "--bo\\u200bgus\\u200e\\u2028x\\ufeff"},
        {{std::string(120000, 'x')}, 2, "", std::string(200, 'x') + "…（全长 120000 字节）"},
    };
    for (const auto& c : cases) {
        testkit::TempDir home, err_dir;
        fs::path err = err_dir.path() / "stderr";
        std::vector<std::string> args = {"-c", "exec \"$@\" 2>\"$0\"", err.string(), TAVRIN_BINARY};
        args.insert(args.end(), c.args.begin(), c.args.end());
        AppProcess app(home.path(), args, {}, "/bin/sh");
        int status = app.wait();
        std::string name = c.args.back().substr(0, 40);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == c.code) << name << ": " << status;
        if (c.out_starts.empty()) EXPECT_EQ(app.output(), "") << name;
        else EXPECT_TRUE(app.output().starts_with(c.out_starts)) << name << ": " << app.output();
        std::string said = testkit::read_file(err);
        EXPECT_EQ(said.find('\x1b'), std::string::npos) << name;
        EXPECT_LT(said.size(), 4096u) << name;
        if (c.err_holds.empty()) {
            EXPECT_EQ(said, "") << name;
        } else {
            EXPECT_NE(said.find(c.err_holds), std::string::npos) << name << ": " << said;
            EXPECT_NE(said.find("Usage: tavrin"), std::string::npos) << name << ": " << said;
        }
        EXPECT_TRUE(fs::is_empty(home.path())) << name << ": something was made under HOME";
    }
}

TEST(Startup, TermStampsACleanExit) {
    testkit::TempDir home;
    AppProcess app(home.path());
    ASSERT_TRUE(app.wait_for_output(testkit::kLibraryReady)) << app.output();
    auto data = AppProcess::data_dir(home.path());
    EXPECT_TRUE(fs::exists(data / "library.sqlite"));
    EXPECT_TRUE(fs::exists(data / "logs" / "tavrin.log"));
    int status = app.signal_and_wait(SIGTERM);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << app.output();
    auto marker = SortedJson::parse(testkit::read_file(data / "diagnostics" / "session.json"));
    EXPECT_TRUE(marker["cleanAt"].is_number_integer());
    // The log file holds the migration lines and the ready line.
    std::string log = testkit::read_file(data / "logs" / "tavrin.log");
    EXPECT_NE(log.find("已应用数据库迁移 版本 33"), std::string::npos);
    EXPECT_NE(log.find(testkit::kLibraryReady), std::string::npos);
    EXPECT_NE(log.find("tavrin_lib::index::migrations"), std::string::npos);
}

TEST(Startup, KilledSessionIsReportedOnceAtTheNextStart) {
    testkit::TempDir home;
    {
        AppProcess app(home.path());
        ASSERT_TRUE(app.wait_for_output(testkit::kLibraryReady)) << app.output();
        app.signal_and_wait(SIGKILL);
    }
    for (int run = 0; run < 2; ++run) {
        AppProcess app(home.path());
        ASSERT_TRUE(app.wait_for_output(testkit::kLibraryReady)) << app.output();
        app.signal_and_wait(SIGINT);
    }
    auto e = events(home.path());
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0]["kind"], "abnormal_exit");
    EXPECT_EQ(e[0]["reason"], "unknown");
    EXPECT_EQ(e[0]["version"], "0.1.4");
}

TEST(Startup, FatalSignalLeavesACrashMarker) {
    testkit::TempDir home;
    {
        AppProcess app(home.path());
        ASSERT_TRUE(app.wait_for_output(testkit::kLibraryReady)) << app.output();
        int status = app.signal_and_wait(SIGSEGV);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV);
    }
    auto marker = SortedJson::parse(testkit::read_file(AppProcess::data_dir(home.path()) /
                                                       "diagnostics" / "pending-crash.json"));
    EXPECT_EQ(marker["message"], "fatal signal SIGSEGV");
    {
        AppProcess app(home.path());
        ASSERT_TRUE(app.wait_for_output(testkit::kLibraryReady)) << app.output();
        app.signal_and_wait(SIGTERM);
    }
    // The crash, then the session it ended without a clean exit.
    auto e = events(home.path());
    ASSERT_EQ(e.size(), 2u);
    EXPECT_EQ(e[0]["kind"], "crash");
    EXPECT_EQ(e[0]["reason"], "panic");
    EXPECT_EQ(e[1]["kind"], "abnormal_exit");
}

TEST(Startup, UnopenableDatabaseStopsTheStart) {
    testkit::TempDir home;
    fs::create_directories(AppProcess::data_dir(home.path()) /
                           "library.sqlite");  // a folder in its place
    AppProcess app(home.path());
    int status = app.wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 101);
    EXPECT_NE(app.output().find("启动 Tavrin 失败"), std::string::npos) << app.output();
    EXPECT_TRUE(
        fs::exists(AppProcess::data_dir(home.path()) / "diagnostics" / "pending-crash.json"));
}

// Two programs on one library: the second finds the folder held, says so and
// leaves without touching the first one's session; once the first has ended,
// the next launch starts as usual.
TEST(Startup, ASecondServeOnTheSameDataFolderLeavesTheFirstAlone) {
    testkit::TempDir home;
    auto data = AppProcess::data_dir(home.path());
    {
        AppProcess first(home.path());
        ASSERT_TRUE(first.wait_for_output("Tavrin serving at ")) << first.output();
        for (const auto& args : {std::vector<std::string>{"--serve"}, std::vector<std::string>{}}) {
            // Without --serve the second launch asks the first for its window,
            // which a headless instance does not have.
            AppProcess second(home.path(), args, {"DISPLAY=", "WAYLAND_DISPLAY="});
            int status = second.wait();
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0) << second.output();
            EXPECT_NE(second.output().find("Tavrin 已在运行：数据文件夹 " + data.string()),
                      std::string::npos)
                << second.output();
            EXPECT_EQ(second.output().find("Tavrin serving at "), std::string::npos);
        }
        EXPECT_TRUE(fs::exists(data / "instance.json"));
        EXPECT_EQ(fs::status(data / "instance.json").permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write);
        EXPECT_EQ(::kill(first.pid(), 0), 0);  // still running
        int status = first.signal_and_wait(SIGTERM);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << first.output();
    }
    {
        AppProcess again(home.path());
        ASSERT_TRUE(again.wait_for_output(testkit::kLibraryReady)) << again.output();
        again.signal_and_wait(SIGTERM);
    }
    // Nobody recorded the live first program as a crash.
    EXPECT_TRUE(events(home.path()).empty());
}

// The lock is a file opened for writing: a data folder that can be written but
// not listed still keeps a second program out, and where no lock can be taken
// the launch refuses to start rather than share the library unguarded.
TEST(Startup, NoSecondServeWithoutTheLock) {
    {
        testkit::TempDir home;
        fs::create_directories(AppProcess::data_dir(home.path()) / "instance.lock");
        AppProcess app(home.path());
        int status = app.wait();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0) << app.output();
        EXPECT_NE(app.output().find("Tavrin 无法启动：没能锁住数据文件夹 "), std::string::npos)
            << app.output();
        EXPECT_EQ(app.output().find("Tavrin serving at "), std::string::npos);
    }
    if (::geteuid() != 0 || ::access("/usr/bin/setpriv", X_OK) != 0)
        GTEST_SKIP() << "needs root and setpriv";
    testkit::TempDir home;
    auto data = AppProcess::data_dir(home.path());
    for (const char* sub : {"xdg-cache", "xdg-config"}) fs::create_directories(home / sub);
    fs::create_directories(data);
    for (const auto& e : fs::recursive_directory_iterator(home.path()))
        ASSERT_EQ(::chown(e.path().c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chown(home.path().c_str(), 65534, 65534), 0);
    fs::permissions(data, fs::perms(0300));
    auto as_nobody = [&] {
        return std::make_unique<AppProcess>(
            home.path(),
            std::vector<std::string>{"--reuid=65534", "--regid=65534", "--clear-groups",
                                     TAVRIN_BINARY, "--serve"},
            std::vector<std::string>{}, "/usr/bin/setpriv");
    };
    auto first = as_nobody();
    ASSERT_TRUE(first->wait_for_output("Tavrin serving at ")) << first->output();
    auto second = as_nobody();
    int status = second->wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0) << second->output();
    EXPECT_NE(second->output().find("Tavrin 已在运行：数据文件夹 " + data.string()), std::string::npos)
        << second->output();
    EXPECT_EQ(second->output().find("Tavrin serving at "), std::string::npos);
    status = first->signal_and_wait(SIGTERM);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << first->output();
}

// A library whose first scan died while it filled: the next start serves at
// once, and the indexes and text indexes the fill set aside come back beside it.
TEST(Startup, ServesAtOnceAndMakesWhatAKilledFillSetAsideBesideIt) {
    testkit::TempDir home;
    const fs::path db = AppProcess::data_dir(home.path()) / "library.sqlite";
    std::string full;
    auto schema = [](index::Connection& c) {
        std::string out;
        auto st = c.prepare("SELECT name FROM sqlite_master ORDER BY name");
        while (*st->step()) out += st->text(0) + " ";
        return out;
    };
    {
        fs::create_directories(db.parent_path());
        auto c = index::open_library_db(db);
        ASSERT_TRUE(c);
        full = schema(*c);
        ASSERT_TRUE(*index::begin_bulk_fill(*c));
        ASSERT_TRUE(c->execute_batch(
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) "
            "INSERT INTO assets (path, filename, size, mtime, created_at, updated_at) "
            "SELECT '/lib/holiday/' || i || '.jpg', i || '.jpg', i, 1, 0, 0 FROM n"));
    }
    testkit::Served s(home.path());
    ASSERT_TRUE(s.client);
    EXPECT_EQ(s.client->invoke("library_stats")["result"]["total"], 3000);
    // The start's own thread finishes; the state it leaves is waited for.
    auto c = index::Connection::open_read_only(db);
    ASSERT_TRUE(c);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    auto left = [&] {
        return c->query_int64("SELECT (SELECT COUNT(*) FROM deferred_indexes) + (SELECT COUNT(*) "
                              "FROM fts_behind)")
            ->value_or(-1);
    };
    while (left() != 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(left(), 0);
    EXPECT_EQ(schema(*c), full);
    EXPECT_EQ(c->query_int64("SELECT COUNT(*) FROM assets_fts WHERE assets_fts MATCH "
                             "'\"holiday/2999.jpg\"'")
                  ->value_or(-1),
              1);
}
