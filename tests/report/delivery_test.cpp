/*
 * Exercises what happens to a finished report: its checks, the added contact details, saving to a
 * folder, posting to a service and the record of what was sent. Disk tests work in temporary
 * directories, while upload tests speak real HTTP to a loopback Service that plays back scripted
 * statuses and keeps the requests it got. The uploader finds that Service through the environment
 * variable TAVRIN_DIAGNOSTICS_API. The variable belongs to the whole process, so a Service has to
 * outlive the upload it answers, and two at once would overwrite each other's address.
 */
#include "report/delivery.hpp"

#include <gtest/gtest.h>
#include <httplib.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <mutex>
#include <thread>

#include "lib/atomic_file.hpp"
#include "report/redact.hpp"
#include "report/report_format.hpp"
#include "support/temp_dir.hpp"

using namespace tavrin;
using namespace tavrin::report;

namespace {

constexpr const char* kId = "r1700000000-0123abcd";

// The keys are deliberately out of alphabetical order: text passed through untouched keeps
// `reportId`, `z`, `a`, while text parsed and written again comes out sorted, so the tests can
// tell the two apart.
std::string report_text(std::string id = kId) {
    return R"({"reportId":")" + id + R"(","z":1,"a":2})";
}

// A loopback diagnostics service answering POSTs with scripted statuses.
struct Service {
    Service() {
        server.Post("/d", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(mu);
            requests.push_back(req);
            // Statuses are used up in order and then the answer is 200. With {503, 200} the first
            // post fails and the second succeeds.
            res.status = statuses.empty() ? 200 : statuses.front();
            if (!statuses.empty()) statuses.pop_front();
            // The body is not JSON even on success, so an upload has to be judged by its status.
            res.set_content("not json", "text/plain");
        });
        // Binding comes before the thread starts, so the port is known when the address is put in
        // the environment. The wait below keeps a test from posting before the server runs.
        port = server.bind_to_any_port("127.0.0.1");
        thread = std::thread([this] { server.listen_after_bind(); });
        while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // The spaces around the address are part of the test: the upload has to trim them to reach
        // the service.
        setenv("TAVRIN_DIAGNOSTICS_API", ("  http://127.0.0.1:" + std::to_string(port) + "/d ").c_str(), 1);
    }
    ~Service() {
        // Stopping comes first because the thread is inside the listen call, and the join would
        // otherwise wait forever.
        server.stop();
        thread.join();
        unsetenv("TAVRIN_DIAGNOSTICS_API");
    }
    httplib::Server server;
    std::thread thread;
    int port = 0;
    // Guards `statuses` and `requests` inside the handler, which runs on the server's threads.
    // Tests touch them without the lock, so they must do so only before an upload starts or after
    // it has returned.
    std::mutex mu;
    std::deque<int> statuses;
    std::vector<httplib::Request> requests;
};

}  // namespace

TEST(ReportChecks, SuppliedReports) {
    EXPECT_TRUE(check_report_json(kId, report_text()));
    struct Bad {
        std::string id, text, message;
    };
    // A number as `reportId` counts as a wrong id, not as damaged JSON. The last entry carries the
    // same id in both places and is still refused, so equality is not enough: the id must also
    // have the right form.
    const Bad cases[] = {
        {kId, "{", "报告格式损坏"},
        {kId, "[1]", "报告格式损坏"},
        {kId, R"({"reportId":5})", "报告编号不一致"},
        {kId, report_text("R1700000000-0123abcd"), "报告编号不一致"},
        {"../x", R"({"reportId":"../x"})", "报告编号不一致"},
    };
    for (const Bad& c : cases) {
        auto got = check_report_json(c.id, c.text);
        ASSERT_FALSE(got) << c.text;
        EXPECT_EQ(got.error().code(), "invalid_argument");
        EXPECT_EQ(got.error().text(), c.message) << c.text;
    }
    std::string big = report_text();
    // Pads the report to exactly the limit. The added member costs 7 bytes besides its filling, 6
    // for `,"p":"` and 1 for the closing quote, hence the 7 taken off; it goes in before the final
    // brace.
    big.insert(big.size() - 1, ",\"p\":\"" + std::string(kReportLimitBytes - big.size() - 7, 'x') + "\"");
    ASSERT_EQ(big.size(), kReportLimitBytes);
    EXPECT_TRUE(check_report_json(kId, big));
    // Puts one more x before the closing quote, so the text stays valid JSON and only its size,
    // one byte over, can be the reason for the refusal.
    big.insert(big.size() - 2, "x");
    EXPECT_EQ(check_report_json(kId, big).error().text(), "报告太大");
}

TEST(ReportChecks, ContactFields) {
    EXPECT_EQ(*add_report_contact(report_text(), std::nullopt, std::nullopt), report_text());
    // A blank address adds no member, yet the text is still parsed and rewritten with sorted keys.
    // Only when both fields are absent does it come back byte for byte, as above.
    EXPECT_EQ(*add_report_contact(report_text(), "   ", std::nullopt),
              R"({"a":2,"reportId":"r1700000000-0123abcd","z":1})");
    EXPECT_EQ(*add_report_contact(report_text(), "  a@b.c  ", " hi "),
              R"({"a":2,"email":"a@b.c","note":"hi","reportId":"r1700000000-0123abcd","z":1})");
    EXPECT_EQ(add_report_contact("[1]", "a", std::nullopt).error().text(), "报告不是 JSON 对象");
}

TEST(ReportSave, WritesTheFileWholeAndCreatesTheFolder) {
    testkit::TempDir dir;
    auto folder = dir / "Downloads";
    auto path = folder / report_file_name(kId);
    auto saved = save_report_file(folder, path, "new");
    ASSERT_TRUE(saved);
    EXPECT_EQ(*saved, path.string());
    EXPECT_EQ(testkit::read_file(path), "new");
    ASSERT_TRUE(save_report_file(folder, path, "newer"));
    EXPECT_EQ(testkit::read_file(path), "newer");
    // Counts the folder's entries after an overwrite: one means that no temporary file was left
    // beside the report.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 1);
}

// A save writes through a hidden temporary file whose full name is journalled
// before it is made and forgotten once renamed; every other file of the folder
// stays, those named like an earlier save's leftovers or this program's own
// temporary files included (only a journal says what was ours).
TEST(ReportSave, JournalsItsTemporaryFileAndTouchesNothingElse) {
    testkit::TempDir dir;
    auto folder = dir / "Downloads";
    std::filesystem::create_directories(folder);
    const std::string name = report_file_name(kId);
    const std::vector<std::string> others = {
        "." + name + ".tmp-999999-42", "." + name, ".tavrin-report-1-0123456789abcdef.json",
        ".tavrin-notes.txt", "notes.txt"};
    for (const auto& f : others) testkit::write_file(folder / f, "other");

    std::vector<std::string> kept, forgotten;
    fsops::TempJournal journal;
    // Called with the name before the file exists, so a save cut short at any later point leaves a
    // name on record.
    journal.keep = [&](const std::filesystem::path& temp, const fsops::FileId&) -> Status {
        EXPECT_FALSE(std::filesystem::exists(temp));
        kept.push_back(temp.string());
        return {};
    };
    journal.forget = [&](const std::filesystem::path& temp) {
        // By now the rename has taken the temporary name away, so forgetting it loses track of
        // nothing.
        EXPECT_FALSE(std::filesystem::exists(temp));
        forgotten.push_back(temp.string());
    };
    ASSERT_TRUE(save_report_file(folder, folder / name, "whole", journal));
    EXPECT_EQ(testkit::read_file(folder / name), "whole");
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(forgotten, kept);
    EXPECT_TRUE(fsops::is_generated_temp_name(std::filesystem::path(kept[0]).filename().string(), "report"));
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        left.push_back(e.path().filename().string());
    std::vector<std::string> expected = others;
    expected.push_back(name);
    // Directory iteration has no fixed order, so both lists are sorted before they are compared.
    std::sort(left.begin(), left.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(left, expected);
    for (const auto& f : others) EXPECT_EQ(testkit::read_file(folder / f), "other") << f;

    // A journal that refuses the name stops the save before any file is made.
    journal.keep = [](const std::filesystem::path&, const fsops::FileId&) -> Status {
        return fail(AppError::internal("journal full"));
    };
    EXPECT_FALSE(save_report_file(folder, folder / name, "newer", journal));
    // The refused save leaves the earlier report's content in place.
    EXPECT_EQ(testkit::read_file(folder / name), "whole");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}),
              static_cast<std::ptrdiff_t>(expected.size()));
}

TEST(ReportFolder, DownloadsFromUserDirs) {
    testkit::TempDir home;
    const char* old_home = getenv("HOME");
    // Copied at once, because the pointer from getenv may no longer hold the old value after the
    // setenv below.
    std::string saved_home = old_home ? old_home : "";
    setenv("HOME", home.path().c_str(), 1);
    // With this unset, the lookup falls back to `.config` under the temporary home, so the
    // developer's own settings cannot leak in.
    unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(*report_folder(), home / "Downloads");
    std::filesystem::create_directories(home / ".config");
    // The reader has to skip the comment line and expand `$HOME` inside the quotes.
    testkit::write_file(home / ".config/user-dirs.dirs", "# x\nXDG_DOWNLOAD_DIR=\"$HOME/下载\"\n");
    EXPECT_EQ(*report_folder(), home / "下载");
    setenv("HOME", saved_home.c_str(), 1);
}

TEST(ReportUpload, AnswersAndRetries) {
    struct Case {
        std::vector<int> statuses;
        const char* code;  // nullptr: success
        std::size_t posts;
    };
    // A 503 or 502 is tried once more, while the 4xx answers end after one post. A third try after
    // {502, 502} would get the default 200 and fail both the count and the expected error.
    const Case cases[] = {
        {{503, 200}, nullptr, 2}, {{502, 502}, "diagnostics_server", 2},
        {{400}, "diagnostics_invalid", 1}, {{404}, "diagnostics_server", 1},
        {{413}, "diagnostics_too_large", 1}, {{429}, "diagnostics_rate_limited", 1},
        {{204}, nullptr, 1},
    };
    for (const Case& c : cases) {
        Service s;
        s.statuses.assign(c.statuses.begin(), c.statuses.end());
        auto sent = upload_report(kId, report_text());
        EXPECT_EQ(s.requests.size(), c.posts);
        if (c.code) {
            ASSERT_FALSE(sent);
            EXPECT_EQ(sent.error().code(), c.code);
        } else {
            EXPECT_TRUE(sent) << sent.error().text();
        }
        const auto& r = s.requests.front();
        EXPECT_EQ(r.get_header_value("X-Tavrin-Report"), kId);
        EXPECT_EQ(r.get_header_value("Content-Type"), "application/json");
        EXPECT_EQ(r.get_header_value("User-Agent"), "Tavrin/0.1.4");
        // The body arrives with its keys in their original order, so the upload sends the given
        // text unchanged.
        EXPECT_EQ(r.body, report_text());
    }
}

TEST(ReportUpload, NoServiceIsNoNetwork) {
    int port;
    {
        // Started and stopped just to obtain a port that nothing listens on any more. Its
        // destructor also unsets the variable, which is why the address is set again below.
        Service s;
        port = s.port;
    }
    setenv("TAVRIN_DIAGNOSTICS_API", ("http://127.0.0.1:" + std::to_string(port) + "/d").c_str(), 1);
    auto closed = upload_report(kId, report_text());
    ASSERT_FALSE(closed);
    EXPECT_EQ(closed.error().code(), "diagnostics_network");
    EXPECT_EQ(closed.error().text(), "网络不通");
    // The `.invalid` domain is reserved and never resolves, so a failed name lookup must give the
    // same code as a refused connection.
    setenv("TAVRIN_DIAGNOSTICS_API", "http://example.invalid/d", 1);
    EXPECT_EQ(upload_report(kId, report_text()).error().code(), "diagnostics_network");
    setenv("TAVRIN_DIAGNOSTICS_API", "   ", 1);
    EXPECT_EQ(diagnostics_endpoint(), "");
    unsetenv("TAVRIN_DIAGNOSTICS_API");
}

TEST(ReportHistory, KeepsTheLastTenAndReadsDamageAsEmpty) {
    testkit::TempDir dir;
    for (int i = 0; i < 11; ++i)
        record_sent_report(dir.path(), {"r" + std::to_string(i) + "-0123abcd", i, uint64_t(i)});
    // Eleven records, 0 to 10, go in and the oldest falls out: r1 is at the front and the one with
    // `at` 10 at the back.
    auto items = load_send_history(dir.path());
    ASSERT_EQ(items.size(), 10u);
    EXPECT_EQ(items.front().report_id, "r1-0123abcd");
    EXPECT_EQ(items.back().at, 10);
    // One item without `bytes` empties the whole history, as do trailing text and a missing
    // `items`; an unknown key such as `x` is ignored.
    EXPECT_TRUE(parse_send_history(R"({"items":[{"reportId":"a","at":1}]})").empty());
    EXPECT_TRUE(parse_send_history(R"({"items":[]} x)").empty());
    EXPECT_TRUE(parse_send_history(R"({})").empty());
    EXPECT_EQ(parse_send_history(R"({"items":[{"reportId":"a","at":1,"bytes":2,"x":0}]})").size(), 1u);
    // A damaged file does not block recording: it reads as empty, and the next record starts a
    // fresh list of one.
    testkit::write_file(dir / "history.json", "garbage");
    record_sent_report(dir.path(), {"r1-0123abcd", 1, 1});
    EXPECT_EQ(load_send_history(dir.path()).size(), 1u);
    EXPECT_TRUE(load_send_history(std::nullopt).empty());
}
