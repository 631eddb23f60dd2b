// Updates over the loopback bridge: the status, a check against a loopback
// stub of the update service, a signed download with its progress, the refusals
// of versions that are not newer, the switch-over install in a private prefix,
// and kills at the steps that write files.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <regex>
#include <thread>

#include "served.hpp"
#include "support/update_fixtures.hpp"
#include "update/files.hpp"
#include "update/verify.hpp"
#include "update/manifest_format.hpp"

using namespace tavrin;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testkit::AppProcess;

namespace {

// The update test build of the application, started with a private home.
struct UpdateApp {
    // Starts the app and returns once it can be used: the address has been printed and parsed, and
    // the event stream is connected. Failures are recorded with EXPECT, since ASSERT cannot return
    // from a constructor. Without an address, client and stream stay empty.
    UpdateApp(const fs::path& home, std::vector<std::string> env,
              const fs::path& binary = TAVRIN_UPDATE_TEST_APP)
        : app(home, {"--serve"}, std::move(env), binary) {
        EXPECT_TRUE(app.wait_for_output("Tavrin serving at ")) << app.output();
        // The text awaited above can arrive before the rest of its line, so this gives the address
        // a moment to be complete before it is parsed.
        app.wait_for_output("\n", 100ms);
        auto addr = testkit::ServingAddress::parse(app.output());
        EXPECT_TRUE(addr) << app.output();
        if (addr) {
            client.emplace(*addr);
            stream.emplace(*addr);
            // Progress messages come over this stream, so it has to be connected before a test
            // starts a download, or the first ones could be missed.
            EXPECT_TRUE(stream->wait_connected());
        }
    }
    // Declared first, so it is destroyed last: the stream and the client go away while the process
    // object still exists.
    AppProcess app;
    std::optional<testkit::BridgeClient> client;
    std::optional<testkit::EventStream> stream;
};

// The full reply envelope, so tests compare the whole answer and not one field. Commands with
// nothing to return are matched with ok(nullptr).
Json ok(const Json& result) {
    return Json{{"ok", true}, {"result", result}};
}
Json refused(const std::string& code, const std::string& message) {
    return Json{{"ok", false}, {"error", Json{{"code", code}, {"message", message}}}};
}

// Keeps only the permission bits. The struct starts zeroed, so a failed stat gives 0, which
// matches neither 0600 nor 0700.
mode_t mode_of(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 0777;
}

// Each test gets its own home, stub service and signing key. env() points the app at the stub and
// makes it trust the key, publish() signs packages with that same key, and download() follows the
// progress. The app learns of a published package only through update_check, so a test publishes,
// checks and then downloads.
class UpdateOverBridge : public ::testing::Test {
  protected:
    void SetUp() override { paths = update::update_paths_in(AppProcess::data_dir(home.path())); }

    std::vector<std::string> env() const {
        return {"TAVRIN_UPDATE_API=" + stub.url("/api/app/v1"),
                "TAVRIN_TEST_UPDATE_PUBLIC_KEY=" + key.public_b64};
    }
    // A signed 0.1.5 package at /pkg whose executable is `exe`, announced as the latest.
    std::string publish(const std::string& exe, testkit::StubAnswer answer = {},
                        std::vector<testkit::TarEntry> extra = {}) {
        auto entries = testkit::bundle_entries("0.1.5", exe);
        entries.insert(entries.end(), extra.begin(), extra.end());
        std::string archive = testkit::make_tar_gz(entries);
        // The caller's answer only sets the pace of delivery, as its body is replaced here. Size
        // and signature in the manifest are taken from these same bytes, and the archive is
        // returned so that a test can compare it with what reached the disk.
        answer.body = archive;
        stub.answer("/pkg", answer);
        Json manifest = {{"version", "0.1.5"},
                         {"notes", Json::array({{{"title", "新"}, {"items", {"更快"}}}})},
                         {"update",
                          {{"url", stub.url("/pkg")},
                           {"size", archive.size()},
                           {"signature", testkit::minisign_sign(key, archive)}}}};
        stub.answer("/api/app/v1/latest", {200, manifest.dump()});
        return archive;
    }
    // Runs a download on channel `id` to its last message.
    std::vector<Json> download(UpdateApp& a, uint32_t id) {
        // The call answers at once and the work goes on in the background, so the result has to be
        // read from the stream. Any phase other than the three working ones ends the wait, so a
        // failed or cancelled download returns as well as a ready one.
        EXPECT_EQ(a.client->invoke("update_download", Json{{"channel", {{"channelId", id}}}}),
                  ok(nullptr));
        auto frames = testkit::frames_until(*a.stream, [&](const auto& f) {
            auto m = testkit::channel_messages(f, id);
            return !m.empty() && m.back()["phase"] != "downloading" &&
                   m.back()["phase"] != "verifying" && m.back()["phase"] != "extracting";
        });
        return testkit::channel_messages(frames, id);
    }

    testkit::TempDir home;
    testkit::UpdateStub stub;
    testkit::SigningKey key = testkit::make_signing_key();
    update::UpdatePaths paths;
};

// The install tests need a program that really starts, so they pack this one. Tests that only
// download make do with elf_header_bytes().
std::string elf_stub() {
    return testkit::read_file(TAVRIN_UPDATE_STUB);
}

}  // namespace

TEST_F(UpdateOverBridge, StatusCheckAndCache) {
    // The address has blanks around it and already ends in /latest/. The request seen below is
    // /api/app/v1/latest, so the app trims it and does not add the last part twice.
    UpdateApp a(home.path(), {"TAVRIN_UPDATE_API=  " + stub.url("/api/app/v1/latest/") + " "});
    auto& c = *a.client;
    EXPECT_EQ(c.invoke("update_status").dump(),
              R"({"ok":true,"result":{"currentVersion":"0.1.4","autoCheck":true,"lastCheckedAt":null,)"
              R"("latestVersion":null,"updateAvailable":false,"publishedAt":null,"notes":[],"size":null,)"
              R"("minSystemVersion":null,"update":null}})");
    EXPECT_EQ(c.invoke("update_local_state").dump(),
              R"({"ok":true,"result":{"version":1,"phase":"idle","targetVersion":null,"errorCode":null,)"
              R"("downloaded":0,"total":0,"updatedAt":null}})");

    stub.answer("/api/app/v1/latest", {200, R"({"version":"0.1.5","publishedAt":"2026-12-01"})"});
    Json checked = c.invoke("update_check", Json{{"manual", true}, {"lang", "zh-Hans"}});
    ASSERT_EQ(checked["ok"], true) << checked.dump();
    EXPECT_EQ(checked["result"]["latestVersion"], "0.1.5");
    EXPECT_EQ(checked["result"]["updateAvailable"], true);
    // One request in total: neither the start, with autoCheck on, nor the two status calls above
    // reached the stub. The language zh-Hans is sent shortened to zh.
    ASSERT_EQ(stub.requests().size(), 1u);
    EXPECT_EQ(stub.requests()[0], "/api/app/v1/latest?arch=x86_64&lang=zh");
    EXPECT_EQ(mode_of(paths.local), 0600u);
    EXPECT_EQ(mode_of(paths.dir), 0700u);
    // The status is answered from what the check stored, so both must agree field for field.
    EXPECT_EQ(c.invoke("update_status")["result"], checked["result"]);

    // A failed check must not cost the user the last good answer, so the cache file has to stay
    // the same byte for byte.
    std::string before = testkit::read_file(paths.local);
    stub.answer("/api/app/v1/latest", {500, "down"});
    EXPECT_EQ(c.invoke("update_check", Json{{"manual", true}, {"lang", nullptr}}),
              refused("update_server", "暂时无法检查更新"));
    EXPECT_EQ(testkit::read_file(paths.local), before);
    EXPECT_EQ(c.invoke("update_check", Json{{"lang", "en"}})["ok"], false);  // manual is required
}

TEST_F(UpdateOverBridge, SignedDownloadThenCancel) {
    UpdateApp a(home.path(), env());
    publish(testkit::elf_header_bytes(), {.chunk = 2048, .pause = 2ms});
    ASSERT_EQ(a.client->invoke("update_check", Json{{"manual", true}})["ok"], true);
    auto messages = download(a, 7);
    // Repeated neighbours are folded into one, so downloading, downloading, verifying becomes
    // downloading, verifying. A return to an earlier phase would still show up as an extra entry.
    std::vector<std::string> phases;
    for (const auto& m : messages)
        if (phases.empty() || phases.back() != m["phase"]) phases.push_back(m["phase"]);
    EXPECT_EQ(phases, (std::vector<std::string>{"downloading", "verifying", "extracting", "ready"}));
    EXPECT_EQ(update::load_update_state(paths.state).phase, "ready");
    EXPECT_EQ(a.client->invoke("update_local_state")["result"]["phase"], "ready");
    EXPECT_FALSE(fs::exists(paths.downloads / "Tavrin-0.1.5.app.tar.part"));

    // A slow body, cancelled while it streams.
    publish(testkit::elf_header_bytes(), {.chunk = 512, .pause = 50ms},
            {{"Tavrin.app/padding", testkit::noise(64 * 1024)}});
    // The new package has another size and signature under the same version, so it must be checked
    // again before the download.
    ASSERT_EQ(a.client->invoke("update_check", Json{{"manual", true}})["ok"], true);
    ASSERT_EQ(a.client->invoke("update_download", Json{{"channel", {{"channelId", 8}}}}), ok(nullptr));
    // Only one download runs at a time. The second is refused in its reply, and channel 8 carries
    // on undisturbed.
    EXPECT_EQ(a.client->invoke("update_download", Json{{"channel", {{"channelId", 9}}}}),
              refused("update_busy", "已经有一个下载在进行"));
    // Waits for the first progress message so that the cancel meets a running transfer. At 512
    // bytes every 50 ms, the 64 KiB of padding alone take 128 pieces, or about 6.4 seconds, which
    // leaves ample time.
    testkit::frames_until(*a.stream, [](const auto& f) { return !testkit::channel_messages(f, 8).empty(); });
    EXPECT_EQ(a.client->invoke("update_cancel"), ok(nullptr));
    auto frames = testkit::frames_until(*a.stream, [](const auto& f) {
        auto m = testkit::channel_messages(f, 8);
        return !m.empty() && m.back()["phase"] == "cancelled";
    });
    EXPECT_EQ(testkit::channel_messages(frames, 8).back()["errorCode"], "update_cancelled");
    auto state = update::load_update_state(paths.state);
    EXPECT_EQ(state.phase, "cancelled");
    EXPECT_FALSE(fs::exists(paths.downloads / "Tavrin-0.1.5.app.tar.part"));
}

TEST_F(UpdateOverBridge, VersionsThatAreNotNewerAreRefused) {
    // The running version, one whose numbers are higher but which contains path parts, and an
    // older one. The middle one must be turned down for its form, since comparing the numbers
    // alone would call it newer.
    for (const char* version : {"0.1.4", "9.9.9+/../../x", "0.1.3"}) {
        testkit::TempDir h;
        auto p = update::update_paths_in(AppProcess::data_dir(h.path()));
        update::LocalUpdateState local;
        // Writes the cached manifest by hand before the start, so the download has an artifact to
        // consider without any check being made.
        local.latest = update::Manifest{
            .version = version,
            .update = update::UpdateArtifact{.url = stub.url("/pkg"), .signature = "sig"}};
        ASSERT_TRUE(update::write_local_update_state(p.local, local));
        // With a ready state on disk, the install cannot be turned down merely because no download
        // was finished.
        auto ready = update::make_update_state_without_error("ready", version, 1);
        ASSERT_TRUE(update::write_update_state(p.state, ready));
        std::string state_before = testkit::read_file(p.state);
        UpdateApp a(h.path(), env());
        EXPECT_EQ(a.client->invoke("update_download", Json{{"channel", {{"channelId", 1}}}}),
                  refused("update_no_artifact", "当前已经是最新版本"))
            << version;
        EXPECT_EQ(a.client->invoke("update_install"), refused("update_no_artifact", "当前已经是最新版本"))
            << version;
        // The refusal has to come before any folder is made. The path x further down is where the
        // middle version's "../.." could lead if it were used in a file name.
        EXPECT_FALSE(fs::exists(p.downloads)) << version;
        EXPECT_FALSE(fs::exists(p.staging)) << version;
        EXPECT_FALSE(fs::exists(p.install)) << version;
        EXPECT_FALSE(fs::exists(AppProcess::data_dir(h.path()) / "x")) << version;
        EXPECT_EQ(testkit::read_file(p.state), state_before) << version;
        // The stub is shared by all three rounds and its list is never cleared, so this also
        // covers the rounds before.
        EXPECT_TRUE(stub.requests().empty()) << version;
    }
}

namespace {

// PREFIX/0.1.4/bin/tavrin is the update test build; `current` names it.
struct Prefix {
    // The members build on each other in this order. The destructor's body runs before dir is
    // removed, so processes from the prefix are killed while their files still exist.
    testkit::TempDir dir;
    fs::path prefix = dir / "opt";
    fs::path binary = prefix / "0.1.4/bin/tavrin";
    Prefix() { testkit::make_install_prefix(prefix, "0.1.4", TAVRIN_UPDATE_TEST_APP); }
    // Versions the switch-over script started from this prefix end with the test.
    ~Prefix() {
        // Entries of /proc that are not processes have no readable exe link and are skipped before
        // std::stoi sees their names. "self" leads to the test program, which lies outside the
        // prefix. The added slash keeps a neighbour such as "opt2" from matching "opt".
        for (const auto& e : fs::directory_iterator("/proc")) {
            std::error_code ec;
            fs::path exe = fs::read_symlink(e.path() / "exe", ec);
            if (ec || !exe.string().starts_with(prefix.string() + "/")) continue;
            ::kill(std::stoi(e.path().filename().string()), SIGKILL);
        }
    }
    // Gives the link's own text, such as "0.1.4", and does not resolve it to a full path.
    fs::path current() const { return fs::read_symlink(prefix / "current"); }
    bool old_intact() const {
        return fs::file_size(binary) == fs::file_size(TAVRIN_UPDATE_TEST_APP);
    }
};

// The switch-over goes on after the app has exited, so there is no process to wait for and the log
// is polled. On a timeout the last text read is returned, or an empty one if the log never
// appeared, and the caller has to look for the needle itself.
std::string wait_for_log(const fs::path& log, const std::string& needle,
                         std::chrono::seconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string text;
    while (std::chrono::steady_clock::now() < deadline) {
        if (fs::exists(log)) text = testkit::read_file(log);
        if (text.find(needle) != std::string::npos) break;
        std::this_thread::sleep_for(200ms);
    }
    return text;
}

}  // namespace

TEST_F(UpdateOverBridge, InstallSwitchesToTheNewVersion) {
    Prefix px;
    {
        // Runs the copy inside the prefix, not the default binary, because the install works on
        // the prefix that holds the running program.
        UpdateApp a(home.path(), env(), px.binary);
        publish(elf_stub());
        ASSERT_EQ(a.client->invoke("update_check", Json{{"manual", true}})["ok"], true);
        ASSERT_EQ(download(a, 1).back()["phase"], "ready");
        EXPECT_EQ(a.client->invoke("update_install"), ok(nullptr));
        // The app has to quit by itself with status 0 after accepting the install; the test sends
        // no app_quit.
        EXPECT_EQ(a.app.wait(60s), 0);
    }
    std::string log = wait_for_log(paths.dir / "install.log", "new app is running", 60s);
    EXPECT_NE(log.find("new app is running"), std::string::npos) << log;
    EXPECT_EQ(px.current(), "0.1.5");
    // The stub goes two folders up from its own executable, from 0.1.5/bin to 0.1.5, and writes
    // the file there. It therefore proves that the program ran from the new folder.
    EXPECT_TRUE(fs::exists(px.prefix / "0.1.5/started"));
    EXPECT_TRUE(px.old_intact());
    // The record is still there because the stub does nothing with it. Settling it is the work of
    // the real app at its next start.
    auto record = update::parse_install_record(testkit::read_file(paths.install));
    ASSERT_TRUE(record);
    EXPECT_EQ(record->target_version, "0.1.5");
    EXPECT_EQ(record->backup_app, (px.prefix / "0.1.4").string());
    EXPECT_TRUE(fs::exists(paths.backup / "library-0.1.4.sqlite"));
}

TEST_F(UpdateOverBridge, InstallSwitchesBackWhenTheNewVersionExits) {
    Prefix px;
    {
        UpdateApp a(home.path(), env(), px.binary);
        // The empty file lands in the 0.1.5 folder, where the stub finds it and returns 3 at once,
        // so the script sees the new version fail.
        publish(elf_stub(), {}, {{"Tavrin.app/exit-now", ""}});
        ASSERT_EQ(a.client->invoke("update_check", Json{{"manual", true}})["ok"], true);
        ASSERT_EQ(download(a, 1).back()["phase"], "ready");
        EXPECT_EQ(a.client->invoke("update_install"), ok(nullptr));
        EXPECT_EQ(a.app.wait(60s), 0);
    }
    // The old version is started again; it settles the record and serves.
    std::string log = wait_for_log(paths.dir / "install.log", "Tavrin serving at", 60s);
    EXPECT_NE(log.find("new app did not start; rolling back"), std::string::npos) << log;
    EXPECT_EQ(px.current(), "0.1.4");
    EXPECT_FALSE(fs::exists(px.prefix / "0.1.5"));
    EXPECT_TRUE(px.old_intact());
    // The restarted app was launched by the script and has no AppProcess here, so its new address
    // is taken from the log. The match ends at the first blank, and the line is rebuilt in the
    // form that parse expects.
    std::smatch m;
    ASSERT_TRUE(std::regex_search(log, m, std::regex(R"(Tavrin serving at (http://\S+))")));
    auto addr = testkit::ServingAddress::parse("Tavrin serving at " + m[1].str() + "\n");
    ASSERT_TRUE(addr);
    testkit::BridgeClient restarted(*addr);
    Json state = restarted.invoke("update_local_state")["result"];
    EXPECT_EQ(state["phase"], "failed");
    EXPECT_EQ(state["errorCode"], "update_install_incomplete");
    restarted.invoke("app_quit");
}

TEST_F(UpdateOverBridge, KilledInstallLeavesCurrentOnAWholeFolder) {
    struct Case {
        const char* point;
        // Whether the install record is already on disk at the kill. That alone decides what the
        // next start must do: without a record the download stays ready, with one the install
        // counts as failed.
        bool recorded;
    };
    for (const Case& c : {Case{"update.install.unpacked", false}, Case{"update.backup.written", false},
                          Case{"update.install.recorded", true}, Case{"update.install.placed", true},
                          Case{"update.install.script", true}}) {
        testkit::TempDir h;
        auto p = update::update_paths_in(AppProcess::data_dir(h.path()));
        Prefix px;
        {
            // The first of three runs on one home: download without a kill point, then quit
            // normally. The second run can then install from the stored state, and the kill falls
            // in the install.
            UpdateApp a(h.path(), env(), px.binary);
            publish(elf_stub());
            ASSERT_EQ(a.client->invoke("update_check", Json{{"manual", true}})["ok"], true);
            ASSERT_EQ(download(a, 1).back()["phase"], "ready");
            a.client->invoke("app_quit");
            a.app.wait(60s);
        }
        {
            auto kill_env = env();
            kill_env.push_back(std::string("TAVRIN_TEST_KILL_AT=") + c.point + ":1");
            UpdateApp a(h.path(), kill_env, px.binary);
            a.client->invoke("update_install");
            int status = a.app.wait(60s);
            // wait() gives the raw wait status, so the signal is unpacked with the macros.
            // Requiring SIGKILL shows that the point was reached and the app did not simply exit.
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << c.point;
        }
        EXPECT_EQ(px.current(), "0.1.4") << c.point;
        EXPECT_TRUE(px.old_intact()) << c.point;
        EXPECT_EQ(fs::exists(p.install), c.recorded) << c.point;
        {
            UpdateApp a(h.path(), env(), px.binary);
            Json state = a.client->invoke("update_local_state")["result"];
            EXPECT_EQ(state["phase"], c.recorded ? "failed" : "ready") << c.point;
            if (c.recorded) {
                EXPECT_EQ(state["errorCode"], "update_install_incomplete") << c.point;
                EXPECT_FALSE(fs::exists(px.prefix / "0.1.5")) << c.point;
            }
            EXPECT_FALSE(fs::exists(p.install)) << c.point;
            // Nothing of the interrupted install is left: no unpacked copy beside
            // the versions, no half-written backup, no script.
            for (const auto& e : fs::directory_iterator(px.prefix))
                EXPECT_FALSE(e.path().filename().string().starts_with(".tavrin-install-"))
                    << c.point << " " << e.path();
            // A kill before the backup may leave no such folder, and iterating over a missing one
            // would throw.
            if (fs::exists(p.backup))
                for (const auto& e : fs::directory_iterator(p.backup))
                    EXPECT_FALSE(e.path().filename().string().ends_with(".partial"))
                        << c.point << " " << e.path();
            if (!c.recorded)
                for (const auto& e : fs::directory_iterator(p.dir))
                    EXPECT_FALSE(e.path().extension() == ".sh") << c.point << " " << e.path();
            a.client->invoke("app_quit");
            a.app.wait(60s);
        }
    }
}

TEST_F(UpdateOverBridge, KilledDownloadNeverLeavesAShortArchive) {
    // The first piece written: how many pieces the archive comes in depends on
    // how fast the client reads (a loaded machine reads it in one or two), the
    // first is always there, mostly with more to come.
    for (const char* point : {"update.download.chunk:1", "update.download.renamed:1"}) {
        testkit::TempDir h;
        auto p = update::update_paths_in(AppProcess::data_dir(h.path()));
        std::string archive;
        {
            auto kill_env = env();
            kill_env.push_back(std::string("TAVRIN_TEST_KILL_AT=") + point);
            UpdateApp a(h.path(), kill_env);
            archive = publish(testkit::elf_header_bytes(), {.chunk = 1024, .pause = 1ms},
                              {{"Tavrin.app/padding", testkit::noise(16 * 1024)}});
            ASSERT_EQ(a.client->invoke("update_check", Json{{"manual", true}})["ok"], true);
            a.client->invoke("update_download", Json{{"channel", {{"channelId", 1}}}});
            int status = a.app.wait(60s);
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << point;
        }
        // The final name may be absent, as a kill at the first piece comes before the rename. What
        // counts is that, once it exists, it holds the whole archive.
        fs::path final_archive = p.downloads / "Tavrin-0.1.5.app.tar.gz";
        if (fs::exists(final_archive)) {
            EXPECT_EQ(testkit::read_file(final_archive), archive) << point;
        }
        EXPECT_FALSE(fs::exists(p.state)) << point;
        UpdateApp a(h.path(), env());
        // No new check is made here: the manifest cached by the killed run is enough to download
        // again. Its leftover partial file must not get in the way or remain afterwards.
        EXPECT_EQ(download(a, 2).back()["phase"], "ready") << point;
        EXPECT_FALSE(fs::exists(p.downloads / "Tavrin-0.1.5.app.tar.part")) << point;
    }
}

TEST_F(UpdateOverBridge, KilledCacheWriteKeepsTheOldFile) {
    stub.answer("/api/app/v1/latest", {200, R"({"version":"0.1.5"})"});
    {
        UpdateApp a(home.path(), env());
        ASSERT_EQ(a.client->invoke("update_check", Json{{"manual", true}})["ok"], true);
        a.client->invoke("app_quit");
        a.app.wait(60s);
    }
    // The first run has stored 0.1.5. The second is killed while storing 0.1.6, and the file must
    // then be exactly this text, neither mixed nor cut short.
    std::string before = testkit::read_file(paths.local);
    stub.answer("/api/app/v1/latest", {200, R"({"version":"0.1.6"})"});
    {
        auto kill_env = env();
        kill_env.push_back("TAVRIN_TEST_KILL_AT=update.private_file.written:1");
        UpdateApp a(home.path(), kill_env);
        a.client->invoke("update_check", Json{{"manual", true}});
        int status = a.app.wait(60s);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    }
    EXPECT_EQ(testkit::read_file(paths.local), before);
    UpdateApp a(home.path(), env());
    EXPECT_EQ(a.client->invoke("update_status")["result"]["latestVersion"], "0.1.5");
}

TEST_F(UpdateOverBridge, NextStartSettlesTheRecord) {
    update::InstallRecord record;
    // The target equals the running version, which is how the start can tell that the switch
    // worked. In the rollback test the target is 0.1.5 while 0.1.4 runs, and the same step ends in
    // "failed".
    record.target_version = "0.1.4";  // the version that now runs
    record.previous_version = "0.1.3";
    // This folder does not exist, so settling a finished install must not depend on finding the
    // old version.
    record.backup_app = "/nowhere/0.1.3";
    record.started_at = 1;
    ASSERT_TRUE(update::write_private_file_atomic(paths.install, update::stored_text(record)));
    // Once its version is running, the archive has served its purpose, and the start removes it
    // together with the record.
    testkit::write_file(paths.downloads / "Tavrin-0.1.4.app.tar.gz", "old archive");
    UpdateApp a(home.path(), env());
    Json state = a.client->invoke("update_local_state")["result"];
    EXPECT_EQ(state["phase"], "done");
    EXPECT_EQ(state["targetVersion"], "0.1.4");
    EXPECT_EQ(state["errorCode"], nullptr);
    EXPECT_FALSE(fs::exists(paths.install));
    EXPECT_FALSE(fs::exists(paths.downloads / "Tavrin-0.1.4.app.tar.gz"));
}
