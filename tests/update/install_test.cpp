// Settling an installation at the next start, pruning, and the switch-over
// script run for real with /bin/sh against stand-in executables.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <thread>

#include "support/temp_dir.hpp"
#include "update/install.hpp"
#include "update/manifest_format.hpp"

using namespace tavrin;
using namespace tavrin::update;
namespace fs = std::filesystem;

namespace {

// Backdates the modification time. Writing the time needs no conversion because now comes from the
// file clock itself. Creating something inside a folder later would renew the folder's time, so a
// folder has to be aged after it is filled.
void age(const fs::path& p, int64_t seconds) {
    auto t = fs::file_time_type::clock::now() - std::chrono::seconds(seconds);
    fs::last_write_time(p, t);
}

// Goes through stored_text, so the tests feed the reader the same form the updater writes. Only
// the target varies; the previous version is fixed at 0.1.4, which the pruning test relies on when
// it expects that folder to survive.
std::string record_text(const std::string& target) {
    InstallRecord r;
    r.target_version = target;
    r.previous_version = "0.1.4";
    r.backup_app = "/x/0.1.4";
    r.db_backup = "/x/library-0.1.4.sqlite";
    r.started_at = 1;
    return stored_text(r);
}

// Members are built in declaration order, so dir has to stay above paths, which is derived from
// it.
struct Folder {
    testkit::TempDir dir;
    UpdatePaths paths = update_paths_in(dir.path());
    Folder() {
        fs::create_directories(paths.downloads);
        fs::create_directories(paths.staging / "0.1.4" / "Tavrin.app");
        fs::create_directories(paths.backup / "old");
        fs::create_directories(paths.backup / "young");
        testkit::write_file(paths.downloads / "Tavrin-0.1.4.app.tar.gz", "a");
        testkit::write_file(paths.downloads / "Tavrin-0.1.5.app.tar.gz", "b");
        testkit::write_file(paths.backup / "library-0.1.3.sqlite", "db");
        // 604800 seconds are seven days; the extra 60 put this folder just past a week, while
        // "young" keeps the time of its creation. Together they bracket the age at which a backup
        // folder is pruned.
        age(paths.backup / "old", 604800 + 60);
        // Four weeks old, yet expected to survive the same pruning that removes "old": age alone
        // does not condemn the database copy.
        age(paths.backup / "library-0.1.3.sqlite", 604800 * 4);
    }
};

}  // namespace

// Each block builds its own Folder, because settling consumes the record and deletes files that
// the next block needs. The running version is 0.1.4 throughout, so the target written into the
// record decides between "done" and "failed".
TEST(UpdateFinish, SettlesTheRecordOfTheLastInstallation) {
    {  // nothing recorded: nothing changes, not even the backups
        Folder f;
        finish_pending_install_in(f.paths, std::nullopt);
        EXPECT_FALSE(fs::exists(f.paths.state));
        EXPECT_TRUE(fs::exists(f.paths.backup / "old"));
    }
    {  // the new version runs
        Folder f;
        testkit::write_file(f.paths.install, record_text("0.1.4"));
        finish_pending_install_in(f.paths, std::nullopt);
        auto st = load_update_state(f.paths.state);
        EXPECT_EQ(st.phase, "done");
        EXPECT_EQ(st.target_version, "0.1.4");
        EXPECT_FALSE(st.error_code);
        EXPECT_FALSE(fs::exists(f.paths.install));
        EXPECT_FALSE(fs::exists(f.paths.downloads / "Tavrin-0.1.4.app.tar.gz"));
        EXPECT_FALSE(fs::exists(f.paths.staging / "0.1.4"));
        EXPECT_FALSE(fs::exists(f.paths.backup / "old"));
        EXPECT_TRUE(fs::exists(f.paths.backup / "young"));
        EXPECT_TRUE(fs::exists(f.paths.backup / "library-0.1.3.sqlite"));
    }
    // "v0.1.4" ranks equal to 0.1.4 in version order, but still counts as a failed installation
    // here: the target has to match the running version as text.
    for (const char* other : {"0.1.5", "v0.1.4"}) {  // the old version still runs
        Folder f;
        testkit::write_file(f.paths.install, record_text(other));
        finish_pending_install_in(f.paths, std::nullopt);
        auto st = load_update_state(f.paths.state);
        EXPECT_EQ(st.phase, "failed") << other;
        EXPECT_EQ(st.error_code, "update_install_incomplete") << other;
        // After a failure the downloaded archive stays, but the record is removed just as after a
        // success, so the following start finds nothing left to settle.
        EXPECT_TRUE(fs::exists(f.paths.downloads / "Tavrin-0.1.5.app.tar.gz"));
        EXPECT_FALSE(fs::exists(f.paths.install));
    }
    {  // an invalid record stays; backups are pruned all the same
        Folder f;
        std::string text = record_text("0.1.4");
        // The quoted key is 11 characters long and so is its replacement. The text remains
        // well-formed JSON that merely lacks startedAt, so it is the record's own rules that
        // reject it, not the JSON parser.
        text.replace(text.find("\"startedAt\""), 11, "\"startedXX\"");
        testkit::write_file(f.paths.install, text);
        finish_pending_install_in(f.paths, std::nullopt);
        EXPECT_FALSE(fs::exists(f.paths.state));
        EXPECT_TRUE(fs::exists(f.paths.install));
        EXPECT_FALSE(fs::exists(f.paths.backup / "old"));
    }
    {  // a record without dbBackup is valid
        Folder f;
        std::string text = record_text("0.1.4");
        auto at = text.find("  \"dbBackup\"");
        // Removes the whole line: from its indentation to the next line break, with the + 1 taking
        // the break as well. The comma goes with it, which leaves valid JSON only while dbBackup
        // is not the last member.
        text.erase(at, text.find('\n', at) - at + 1);
        testkit::write_file(f.paths.install, text);
        finish_pending_install_in(f.paths, std::nullopt);
        EXPECT_EQ(load_update_state(f.paths.state).phase, "done");
    }
}

// The record targets 0.1.5 while 0.1.4 is running, a mismatch that settles as a failure; the
// version folders are pruned all the same.
TEST(UpdateFinish, PrunesVersionFoldersButCurrentAndPrevious) {
    Folder f;
    testkit::TempDir prefix_dir;
    fs::path prefix = prefix_dir / "opt";
    // Besides versions to drop and to keep, the list has a name that is no version and must be
    // left alone, and a leftover installation folder that must go.
    for (const char* v : {"0.1.2", "0.1.3", "0.1.4", "0.1.5", "notes", ".tavrin-install-0.1.6"})
        fs::create_directories(prefix / v / "bin");
    fs::create_directory_symlink("0.1.5", prefix / "current");
    testkit::write_file(f.paths.install, record_text("0.1.5"));
    finish_pending_install_in(f.paths, InstallLayout{prefix, prefix / "0.1.5"});
    EXPECT_TRUE(fs::exists(prefix / "0.1.5"));
    EXPECT_TRUE(fs::exists(prefix / "0.1.4"));  // the previous one
    EXPECT_FALSE(fs::exists(prefix / "0.1.3"));
    EXPECT_FALSE(fs::exists(prefix / "0.1.2"));
    EXPECT_FALSE(fs::exists(prefix / ".tavrin-install-0.1.6"));
    EXPECT_TRUE(fs::exists(prefix / "notes"));
    EXPECT_TRUE(fs::is_symlink(prefix / "current"));
}

// The same executable path is refused before the `current` link exists and accepted after it, so
// the link is what makes a folder an installation.
TEST(UpdateInstall, LayoutAndQuoting) {
    testkit::TempDir dir;
    fs::path prefix = dir / "opt";
    fs::create_directories(prefix / "0.1.4" / "bin");
    testkit::write_file(prefix / "0.1.4/bin/tavrin", "x");
    auto none = install_layout_of(prefix / "0.1.4/bin/tavrin");  // no `current`
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().code(), "update_install_failed");
    fs::create_directory_symlink("0.1.4", prefix / "current");
    auto ok = install_layout_of(prefix / "0.1.4/bin/tavrin");
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->prefix, prefix);
    fs::create_directories(prefix / "0.1.3" / "bin");
    EXPECT_FALSE(install_layout_of(prefix / "0.1.3/bin/tavrin"));  // not the running version
    // Single quotes cannot be escaped inside a single-quoted shell word. The word is closed after
    // it, an escaped quote follows, and a new word opens for the s; the shell joins the three
    // pieces into it's.
    EXPECT_EQ(shell_quote("it's"), "'it'\\''s'");
}

namespace {

// Runs the script to its end; returns its exit status.
int run_script(const fs::path& script) {
    pid_t pid = ::fork();
    // The child only gets past execl when that fails. _exit then ends it without running the exit
    // handlers or flushing the output buffers it inherited from the test process.
    if (pid == 0) {
        ::execl("/bin/sh", "/bin/sh", script.c_str(), nullptr);
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A shell killed by a signal yields -1, which no real exit status (0 to 255) can equal.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The child exits at once and is reaped, so its number belongs to no process until the system
// hands it out again. The script gets it as the pid of an app that has already ended.
long gone_pid() {
    pid_t pid = ::fork();
    if (pid == 0) ::_exit(0);
    ::waitpid(pid, nullptr, 0);
    return pid;
}

struct ScriptCase {
    testkit::TempDir dir;
    fs::path prefix = dir / "opt";
    fs::path script = dir / "install.sh";
    fs::path log = dir / "install.log";
    ScriptCase(const std::string& new_body) {
        for (const char* v : {"0.1.4", "0.1.5"}) fs::create_directories(prefix / v / "bin");
        testkit::write_file(prefix / "0.1.4/bin/tavrin",
                            "#!/bin/sh\necho \"old $*\" > '" + (dir / "old-started").string() + "'\n");
        testkit::write_file(prefix / "0.1.5/bin/tavrin", new_body);
        fs::permissions(prefix / "0.1.4/bin/tavrin", fs::perms::owner_all);
        fs::permissions(prefix / "0.1.5/bin/tavrin", fs::perms::owner_all);
        fs::create_directory_symlink("0.1.4", prefix / "current");
        ScriptValues v;
        v.pid = gone_pid();
        v.prefix = prefix;
        v.app = prefix / "0.1.4";
        v.fresh = prefix / "0.1.5";
        v.log = log;
        v.target = "0.1.5";
        v.previous = "0.1.4";
        v.exec_name = "tavrin";
        // The apostrophe carries the quoting through a real shell: it must reach the old version
        // unchanged after a rollback.
        v.args = {"--serve", "it's"};
        testkit::write_file(script, install_script_text(v));
    }
};

}  // namespace

TEST(UpdateInstallScript, SwitchesToANewVersionThatKeepsRunning) {
    // The new version stays up until the test ends it: however slowly a loaded
    // machine runs the script's wait, it is still running when the script looks.
    ScriptCase c("");
    const fs::path pid_file = c.dir / "new.pid";
    // The body needs a path inside c.dir, so it can only be written once c exists; the execute
    // permission set by the constructor has to outlast the rewrite. exec keeps the process number,
    // so the one echoed beforehand is that of the sleep.
    testkit::write_file(c.prefix / "0.1.5/bin/tavrin",
                        "#!/bin/sh\necho $$ > '" + pid_file.string() + "'\nexec sleep 600\n");
    EXPECT_EQ(run_script(c.script), 0) << testkit::read_file(c.log);
    // Without the kill the sleep would outlive the test by up to ten minutes. An empty file is
    // skipped because std::stoi throws on it.
    if (const std::string pid = testkit::read_file(pid_file); !pid.empty())
        ::kill(std::stoi(pid), SIGKILL);
    EXPECT_EQ(fs::read_symlink(c.prefix / "current"), "0.1.5");
    EXPECT_TRUE(fs::exists(c.prefix / "0.1.4/bin/tavrin"));
    EXPECT_NE(testkit::read_file(c.log).find("new app is running"), std::string::npos);
    EXPECT_FALSE(fs::exists(c.dir / "old-started"));
}

TEST(UpdateInstallScript, SwitchesBackWhenTheNewVersionExits) {
    ScriptCase c("#!/bin/sh\nexit 3\n");
    EXPECT_EQ(run_script(c.script), 1) << testkit::read_file(c.log);
    EXPECT_EQ(fs::read_symlink(c.prefix / "current"), "0.1.4");
    EXPECT_FALSE(fs::exists(c.prefix / "0.1.5"));
    EXPECT_NE(testkit::read_file(c.log).find("new app did not start; rolling back"),
              std::string::npos);
    // The old version starts detached; its shell creates the file before it writes the line.
    for (int i = 0; i < 300 && testkit::read_file(c.dir / "old-started").empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // The loop above waits at most 300 times 100 ms, 30 seconds, and ends early once there is
    // content. If the old version never starts, this comparison is what fails.
    EXPECT_EQ(testkit::read_file(c.dir / "old-started"), "old --serve it's\n");
}
