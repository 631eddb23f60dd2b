// The update check against a loopback stub, and the download job: progress,
// the checks of length, digest and signature, cancellation, and its state file.

#include <gtest/gtest.h>

#include <thread>

#include "commands/update.hpp"
#include "support/fake_app.hpp"
#include "support/recording_app.hpp"
#include "support/temp_dir.hpp"
#include "support/update_fixtures.hpp"
#include "index/settings.hpp"
#include "index/settings_format.hpp"
#include "lib/time.hpp"
#include "update/background.hpp"
#include "update/client.hpp"
#include "update/download.hpp"
#include "update/verify.hpp"

using namespace tavrin;
using namespace tavrin::update;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Runs the update code against a local stub server, a data folder of its own and a key pair made
// for the test. The code finds the first two through environment variables and the key through an
// override, so all three must be in place before a check or a download starts.
class UpdateFlow : public ::testing::Test {
  protected:
    void SetUp() override {
        ::setenv("XDG_DATA_HOME", (home.path() / "data").c_str(), 1);
        ::setenv("TAVRIN_UPDATE_API", stub.url("/api/app/v1").c_str(), 1);
        // Packages here are signed with the test's own key; without its public half in the
        // verifier, no download could reach "ready".
        override_update_public_key(key.public_b64);
        // check_for_update is given no path, so this must name the same folder it works out from
        // XDG_DATA_HOME, or the tests would read the wrong state file.
        paths = update_paths_in(home.path() / "data" / "com.tavrin.app");
    }
    void TearDown() override {
        ::unsetenv("TAVRIN_UPDATE_API");
        override_update_public_key("");
    }

    // A signed 0.1.5 package served at /pkg.
    std::string serve_package(testkit::StubAnswer answer = {}, std::size_t padding = 0) {
        // Returns the exact bytes served, as the caller needs them for the size and the signature.
        // Padding goes in before packing and makes the body long enough to arrive in many chunks.
        auto entries = testkit::bundle_entries("0.1.5", testkit::elf_header_bytes());
        if (padding) entries.push_back({"Tavrin.app/padding", testkit::noise(padding)});
        std::string archive = testkit::make_tar_gz(entries);
        answer.body = archive;
        stub.answer("/pkg", answer);
        return archive;
    }

    // Builds a job that should succeed: size and signature come from the given archive, and no
    // digest is set. The answer at /pkg must be registered separately with the same bytes. Tests
    // that want a failure change one field afterwards.
    DownloadJob job_for(const std::string& archive, std::shared_ptr<testkit::RecordingChannel> ch) {
        DownloadJob job;
        job.package.url = stub.url("/pkg");
        job.package.size = archive.size();
        job.signature = testkit::minisign_sign(key, archive);
        job.paths = paths;
        job.target_version = "0.1.5";
        job.cancel = new_cancel_flag();
        // The channel is captured by shared pointer, so it lives as long as the job can still
        // report to it.
        job.progress = [ch](const UpdateProgress& p) { ch->send(commands::update_progress_json(p)); };
        {
            // Claims the one download slot by hand, since the tests call the job directly. The job
            // is expected to release both fields when it ends.
            std::lock_guard lock(download_control().mu);
            download_control().busy = true;
            download_control().cancel = job.cancel;
        }
        return job;
    }

    // Folds repeated phases into one, because the number of progress messages depends on timing:
    // downloading, downloading, verifying becomes downloading, verifying. The lock is needed as a
    // job may be sending from another thread.
    std::vector<std::string> phases(testkit::RecordingChannel& ch) {
        std::lock_guard lock(ch.mu);
        std::vector<std::string> out;
        for (const auto& m : ch.messages)
            if (out.empty() || out.back() != m["phase"]) out.push_back(m["phase"]);
        return out;
    }

    testkit::TempDir home;
    testkit::UpdateStub stub;
    testkit::SigningKey key = testkit::make_signing_key();
    UpdatePaths paths;
};

// What the running program hears of a newer release.
UpdateAnnouncer announcer(AppHandle& app) {
    // Holds the app by reference, so the app must outlive the announcer.
    return [&app](const UpdateStatus& s) { commands::announce_update(app, s); };
}

}  // namespace

// The configured address has blanks around it and already ends in /latest/, yet the request must
// come out as one clean /latest with its query. The language is cut down to what the server is
// asked for: zh-Hans gives zh, no language gives en.
TEST_F(UpdateFlow, CheckAsksForTheLatestReleaseAndAnnouncesItOnce) {
    testkit::RecordingApp app;
    ::setenv("TAVRIN_UPDATE_API", ("  " + stub.url("/api/app/v1/latest/") + " ").c_str(), 1);
    stub.answer("/api/app/v1/latest", {200, R"({"version":"0.1.5","notes":[]})"});
    auto first = check_for_update(app, false, std::string("zh-Hans"), announcer(app));
    ASSERT_TRUE(first) << first.error().debug();
    EXPECT_TRUE(first->update_available);
    ASSERT_EQ(stub.requests().size(), 1u);
    EXPECT_EQ(stub.requests()[0], "/api/app/v1/latest?arch=x86_64&lang=zh");
    ASSERT_EQ(app.events().size(), 1u);
    EXPECT_EQ(app.events()[0].event, "update://available");
    EXPECT_EQ(app.events()[0].payload["latestVersion"], "0.1.5");
    // The announced version is kept on disk, which is what lets a later check of the same version
    // stay silent.
    EXPECT_EQ(load_local_update_state(paths.local).notified_version, "0.1.5");

    ASSERT_TRUE(check_for_update(app, false, std::nullopt, announcer(app)));
    EXPECT_EQ(app.events().size(), 1u);  // same version: silent
    EXPECT_EQ(stub.requests()[1], "/api/app/v1/latest?arch=x86_64&lang=en");

    stub.answer("/api/app/v1/latest", {200, R"({"version":"0.1.6"})"});
    ASSERT_TRUE(check_for_update(app, true, std::nullopt, announcer(app)));
    EXPECT_EQ(app.events().size(), 1u);  // a manual check records it without the event
    EXPECT_EQ(load_local_update_state(paths.local).notified_version, "0.1.6");

    // No release: success with nothing latest.
    stub.answer("/api/app/v1/latest", {404, R"({"error":"no_release"})"});
    auto none = check_for_update(app, true, std::nullopt, announcer(app));
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->latest_version);
    EXPECT_TRUE(none->last_checked_at);
}

TEST_F(UpdateFlow, BackgroundPassChecksOnceADayWhileAllowed) {
    testkit::RecordingApp app;
    stub.answer("/api/app/v1/latest", {200, R"({"version":"0.1.5"})"});
    update_check_pass(app, announcer(app));  // never checked: due
    ASSERT_EQ(stub.requests().size(), 1u);
    EXPECT_EQ(stub.requests()[0], "/api/app/v1/latest?arch=x86_64&lang=en");  // "system"
    EXPECT_EQ(app.events().size(), 1u);
    // Moves the time of the last check into the past, or removes it to look like never checked.
    // The rest of the state is loaded and written back unchanged, so the announced version
    // survives and the later passes stay silent about it.
    auto age_cache = [&](std::optional<int64_t> seconds_ago) {
        auto local = load_local_update_state(paths.local);
        local.last_checked_at = seconds_ago ? std::optional(now_unix_secs() - *seconds_ago) : std::nullopt;
        ASSERT_TRUE(write_local_update_state(paths.local, local));
    };
    // Checked a minute short of a day ago: not due yet (the minute is room for
    // a loaded machine between writing the time and the pass reading the clock).
    age_cache(86400 - 60);
    update_check_pass(app, announcer(app));
    EXPECT_EQ(stub.requests().size(), 1u);
    age_cache(86400);
    update_check_pass(app, announcer(app));
    EXPECT_EQ(stub.requests().size(), 2u);
    EXPECT_EQ(app.events().size(), 1u);  // announced once per version
    {
        // The inner block gives the database handle back before the next pass reads the settings.
        auto db = app.db();
        ASSERT_TRUE(index::write_settings_patch(
            *db, Json{{"updates.auto_check", false}, {"appearance.language", "zh-Hans"}}, 1));
    }
    // With no last check a pass would be due, so the request count staying at 2 shows that the
    // switched-off setting holds it back.
    age_cache(std::nullopt);
    update_check_pass(app, announcer(app));
    EXPECT_EQ(stub.requests().size(), 2u);
}

// A good check first fills the state file, then its bytes are compared after the failures, so even
// a changed check time would show.
TEST_F(UpdateFlow, FailedChecksLeaveTheCacheAlone) {
    testkit::RecordingApp app;
    stub.answer("/api/app/v1/latest", {200, R"({"version":"0.1.5"})"});
    ASSERT_TRUE(check_for_update(app, true, std::nullopt, announcer(app)));
    std::string before = testkit::read_file(paths.local);
    // A server error, a 404 without the no_release body and a success that is not JSON must all
    // end in the same error code and text.
    for (auto answer : {testkit::StubAnswer{500, "oops"}, testkit::StubAnswer{404, ""},
                        testkit::StubAnswer{200, "<html></html>"}}) {
        stub.answer("/api/app/v1/latest", answer);
        auto r = check_for_update(app, true, std::nullopt, announcer(app));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().code(), "update_server") << answer.status;
        EXPECT_EQ(r.error().text(), "暂时无法检查更新");
    }
    EXPECT_EQ(testkit::read_file(paths.local), before);

    // Only https, or http to a loopback host.
    ::setenv("TAVRIN_UPDATE_API", "http://example.com/api/app/v1", 1);
    auto refused = check_for_update(app, true, std::nullopt, announcer(app));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code(), "update_network");
    EXPECT_TRUE(url_allowed("https://example.com/x"));
    EXPECT_TRUE(url_allowed("http://127.9.8.7:1/x"));
    EXPECT_TRUE(url_allowed("http://[::1]:1/x"));
    EXPECT_TRUE(url_allowed("http://localhost/x"));
    EXPECT_FALSE(url_allowed("http://128.0.0.1/x"));
    EXPECT_FALSE(url_allowed("file:///etc/passwd"));
    EXPECT_FALSE(url_allowed("ftp://127.0.0.1/x"));
    EXPECT_EQ(testkit::read_file(paths.local), before);
}

// The body comes in 4096-byte chunks, so the padded package arrives in several pieces. The job
// runs on this thread, and everything it leaves behind can be checked as soon as it returns.
TEST_F(UpdateFlow, DownloadVerifiesAndStagesASignedPackage) {
    std::string archive = serve_package({.chunk = 4096, .pause = 1ms}, 64 * 1024);
    auto ch = std::make_shared<testkit::RecordingChannel>(1);
    update_download_job(job_for(archive, ch));
    EXPECT_EQ(phases(*ch), (std::vector<std::string>{"downloading", "verifying", "extracting", "ready"}));
    auto state = load_update_state(paths.state);
    EXPECT_EQ(state.phase, "ready");
    EXPECT_EQ(state.target_version, "0.1.5");
    EXPECT_EQ(state.downloaded, archive.size());
    EXPECT_TRUE(fs::exists(paths.downloads / "Tavrin-0.1.5.app.tar.gz"));
    EXPECT_FALSE(fs::exists(paths.downloads / "Tavrin-0.1.5.app.tar.part"));
    EXPECT_TRUE(fs::exists(paths.staging / "0.1.5/Tavrin.app/bin/tavrin"));
    // The slot claimed in job_for must be free again, or a later download would find it busy.
    std::lock_guard lock(download_control().mu);
    EXPECT_FALSE(download_control().busy);
    EXPECT_FALSE(download_control().cancel);
    Json last = ch->messages.back();
    // Compares the text and not the parsed object, which also fixes the order of the keys and
    // 100.0 as a decimal number.
    EXPECT_EQ(last.dump(), R"({"phase":"ready","downloaded":)" + std::to_string(archive.size()) +
                               R"(,"total":)" + std::to_string(archive.size()) +
                               R"(,"percent":100.0,"bytesPerSec":0})");
}

TEST_F(UpdateFlow, DownloadFailures) {
    struct Case {
        const char* name;
        // Gets the valid job and its archive and spoils or adds one thing, so each case has a
        // single cause.
        std::function<void(DownloadJob&, std::string&)> tweak;
        std::string code;
        // Whether the finished archive may remain in the downloads folder; it does so just in the
        // case that ends ready.
        bool archive_left;
    };
    const Case cases[] = {
        {"bad signature", [&](DownloadJob& j, std::string&) {
             // The right key over the wrong bytes: the signature is well formed but belongs to
             // other content.
             j.signature = testkit::minisign_sign(key, "something else");
         }, "update_signature_invalid", false},
        {"digest mismatch", [](DownloadJob& j, std::string&) { j.package.sha256 = std::string(64, 'a'); },
         "update_signature_invalid", false},
        {"digest in capitals matches", [](DownloadJob& j, std::string& a) {
             // The digest helper takes a path, so the archive is written to a scratch file first.
             // The result is turned to capitals to show that the comparison ignores case.
             std::string hex;
             testkit::TempDir d;
             testkit::write_file(d / "x", a);
             hex = *sha256_file_hex(d / "x");
             for (auto& c : hex) c = char(std::toupper(c));
             j.package.sha256 = hex;
         }, "ok", true},
        {"size differs from the manifest", [](DownloadJob& j, std::string&) { j.package.size = *j.package.size + 1; },
         "update_download_io", false},
        {"404", [&](DownloadJob& j, std::string&) { j.package.url = stub.url("/nothing"); },
         "update_download_network", false},
    };
    for (const auto& c : cases) {
        // Clears the archive, staging and state of the case before, which could otherwise satisfy
        // or upset the checks below.
        fs::remove_all(paths.dir);
        std::string archive = serve_package();
        auto ch = std::make_shared<testkit::RecordingChannel>(1);
        DownloadJob job = job_for(archive, ch);
        c.tweak(job, archive);
        update_download_job(job);
        auto state = load_update_state(paths.state);
        // "ok" is a marker of this table for the case that should succeed, not an error code of
        // the job.
        if (c.code == "ok") {
            EXPECT_EQ(state.phase, "ready") << c.name;
        } else {
            EXPECT_EQ(state.phase, "failed") << c.name;
            EXPECT_EQ(state.error_code, c.code) << c.name;
            EXPECT_EQ(ch->messages.back()["errorCode"], c.code) << c.name;
        }
        EXPECT_EQ(fs::exists(paths.downloads / "Tavrin-0.1.5.app.tar.gz"), c.archive_left) << c.name;
        EXPECT_FALSE(fs::exists(paths.downloads / "Tavrin-0.1.5.app.tar.part")) << c.name;
    }
}

TEST_F(UpdateFlow, SignedPackagesWithDevicesPipesOrOutwardLinksAreRefused) {
    // Each package is validly signed: the signature vouches for the sender,
    // not for what a device node or a link would reach on this machine.
    struct Case {
        const char* name;
        std::vector<testkit::TarEntry> extra;
        const char* left_out;  // must not exist in the staged bundle afterwards
    };
    testkit::TarEntry mem{"Tavrin.app/mem", "", 0666, 'c'};
    mem.dev_major = 1;
    mem.dev_minor = 1;  // the numbers of /dev/mem
    testkit::TarEntry disk{"Tavrin.app/disk", "", 0666, 'b'};
    disk.dev_major = 8;
    // The links are judged by where they lead. "../Other.app" stays in the 0.1.5 folder but leaves
    // the bundle. In the chain, a/b leads to c, so a/b/../.. goes from c up to Tavrin.app and then
    // to the folder above it, although by its text alone it would end at Tavrin.app.
    const Case cases[] = {
        {"character device", {mem}, "mem"},
        {"block device", {disk}, "disk"},
        {"named pipe", {{"Tavrin.app/pipe", "", 0666, 'p'}}, "pipe"},
        {"absolute link", {{"Tavrin.app/etc", "", 0777, 'l', "/etc"}}, "etc"},
        {"link above the staging folder", {{"Tavrin.app/up", "", 0777, 'l', "../../../outside"}}, "up"},
        {"link beside the bundle", {{"Tavrin.app/side", "", 0777, 'l', "../Other.app"}}, "side"},
        {"chain of links that each stay inside",
         {{"Tavrin.app/c", "", 0755, 'd'},
          {"Tavrin.app/a/b", "", 0777, 'l', "../c"},
          {"Tavrin.app/d", "", 0777, 'l', "a/b/../.."}},
         "d"},
    };
    for (const auto& c : cases) {
        fs::remove_all(paths.dir);
        auto entries = testkit::bundle_entries("0.1.5", testkit::elf_header_bytes());
        entries.insert(entries.end(), c.extra.begin(), c.extra.end());
        std::string archive = testkit::make_tar_gz(entries);
        stub.answer("/pkg", {200, archive});
        auto ch = std::make_shared<testkit::RecordingChannel>(1);
        update_download_job(job_for(archive, ch));
        auto state = load_update_state(paths.state);
        EXPECT_EQ(state.phase, "failed") << c.name;
        EXPECT_EQ(state.error_code, "update_archive_invalid") << c.name;
        std::error_code ec;
        // Looks at the link itself: a plain exists follows it, and a link whose target is absent
        // would pass as not unpacked.
        EXPECT_FALSE(fs::exists(fs::symlink_status(paths.staging / "0.1.5/Tavrin.app" / c.left_out, ec)))
            << c.name;
    }

    // Links between the bundle's own files still unpack.
    fs::remove_all(paths.dir);
    auto entries = testkit::bundle_entries("0.1.5", testkit::elf_header_bytes());
    // Three shapes that stay inside: a relative link resolved from lib, a link to the bundle
    // folder itself, and a hard link, whose target is named from the top of the archive and not
    // from its own folder.
    entries.push_back({"Tavrin.app/lib/current", "", 0777, 'l', "../bin/tavrin"});
    entries.push_back({"Tavrin.app/self", "", 0777, 'l', "."});
    entries.push_back({"Tavrin.app/lib/again", "", 0755, 'h', "Tavrin.app/bin/tavrin"});
    std::string archive = testkit::make_tar_gz(entries);
    stub.answer("/pkg", {200, archive});
    auto ch = std::make_shared<testkit::RecordingChannel>(1);
    update_download_job(job_for(archive, ch));
    EXPECT_EQ(load_update_state(paths.state).phase, "ready");
    EXPECT_EQ(fs::read_symlink(paths.staging / "0.1.5/Tavrin.app/lib/current"), "../bin/tavrin");
    // True just when both names lead to the same file, so a copy with equal bytes would not pass.
    EXPECT_TRUE(fs::equivalent(paths.staging / "0.1.5/Tavrin.app/lib/again",
                               paths.staging / "0.1.5/Tavrin.app/bin/tavrin"));
}

TEST_F(UpdateFlow, CancelDuringTheBody) {
    // Half a second between chunks: the body takes half a minute, and the
    // cancel lands in it however slowly a loaded machine gets there.
    std::string archive = serve_package({.chunk = 1024, .pause = 500ms}, 64 * 1024);
    auto ch = std::make_shared<testkit::RecordingChannel>(1);
    DownloadJob job = job_for(archive, ch);
    // A second handle on the flag, to set it from this thread while the job runs on the other.
    auto cancel = job.cancel;
    std::thread t([&] { update_download_job(job); });
    // Waits for a message with bytes already counted, so the cancel hits the body and not the
    // connection before it.
    auto body_arrives = [&] {
        std::lock_guard lock(ch->mu);
        for (const auto& m : ch->messages)
            if (m["phase"] == "downloading" && m["downloaded"].get<uint64_t>() > 0) return true;
        return false;
    };
    // The limit of 60 seconds turns a download that never starts into a failed check instead of an
    // endless wait.
    for (auto give_up = std::chrono::steady_clock::now() + 60s;
         !body_arrives() && std::chrono::steady_clock::now() < give_up;)
        std::this_thread::sleep_for(5ms);
    // Must not be an ASSERT: that would return with the thread still joinable, and destroying such
    // a thread ends the whole program.
    EXPECT_TRUE(body_arrives());
    cancel->store(true);
    t.join();
    auto state = load_update_state(paths.state);
    EXPECT_EQ(state.phase, "cancelled");
    EXPECT_EQ(state.error_code, "update_cancelled");
    // The closing message reports zero for both counts, though part of the body had arrived.
    EXPECT_EQ(ch->messages.back().dump(),
              R"({"phase":"cancelled","downloaded":0,"total":0,"percent":0.0,"bytesPerSec":0,"errorCode":"update_cancelled"})");
    EXPECT_FALSE(fs::exists(paths.downloads / "Tavrin-0.1.5.app.tar.part"));
    EXPECT_FALSE(fs::exists(paths.downloads / "Tavrin-0.1.5.app.tar.gz"));
}

// An unknown total of 0 gives 0 percent instead of a division by zero, and 50 of 10 is held at 100
// instead of 500. 1 of 4 gives 25.0. Without an error the JSON has no errorCode key, unlike the
// cancelled message above.
TEST(UpdateProgressMessages, PercentAndKeys) {
    EXPECT_EQ(make_update_progress("downloading", 5, 0, 0).percent, 0.0);
    EXPECT_EQ(make_update_progress("downloading", 50, 10, 0).percent, 100.0);
    EXPECT_EQ(commands::update_progress_json(make_update_progress("downloading", 1, 4, 9)).dump(),
              R"({"phase":"downloading","downloaded":1,"total":4,"percent":25.0,"bytesPerSec":9})");
}
