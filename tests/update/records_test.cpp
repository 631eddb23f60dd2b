// The updater's records: version order, strict readers with defaults, the
// stored form and the private atomic writer.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "commands/update_json.hpp"
#include "support/temp_dir.hpp"
#include "update/files.hpp"
#include "update/manifest_format.hpp"
#include "update/records.hpp"

using namespace tavrin;
using namespace tavrin::update;

namespace {

// Returns 99 when either text does not parse, a value no row of the table expects. EXPECT is used
// because ASSERT would need a function that returns void.
int cmp(const char* a, const char* b) {
    auto va = parse_version(a);
    auto vb = parse_version(b);
    EXPECT_TRUE(va && vb) << a << " / " << b;
    return va && vb ? compare_versions(*va, *vb) : 99;
}

// st starts out zeroed, so a failed stat reads as mode 0 and fails the comparison instead of
// passing by chance. The mask keeps the nine permission bits.
mode_t mode_of(const std::filesystem::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 0777;
}

}  // namespace

TEST(UpdateVersions, OrderAndParsing) {
    struct Case {
        const char* a;
        const char* b;
        int want;
    };
    // The rows fix the order: absent parts count as zero; a leading v, blanks, leading zeros and
    // build data do not matter; a pre-release ranks below its release. Numeric identifiers compare
    // as numbers, so alpha.2 comes before alpha.10, and they rank below words. When one list is
    // the start of the other, the shorter ranks lower.
    const Case cases[] = {
        {"v1.2", "1.2.0", 0},           {" 1.2.3 ", "1.2.3", 0},
        {"1.2.3+build.7", "1.2.3", 0},  {"01.2.3", "1.2.3", 0},
        {"1.2.3-beta", "1.2.3", -1},    {"1.2.3-alpha.2", "1.2.3-alpha.10", -1},
        {"1.2.3-alpha", "1.2.3-alpha.1", -1}, {"1.2.3-1", "1.2.3-alpha", -1},
        {"0.2", "0.1.4", 1},            {"V2", "1.9.9", 1},
    };
    for (const auto& c : cases) EXPECT_EQ(cmp(c.a, c.b), c.want) << c.a << " vs " << c.b;
    // Only the first hyphen separates the pre-release; later ones belong to it. "rc-1" has no dot,
    // so it stays a single text identifier.
    auto rc = parse_version("1.2.3-rc-1");
    ASSERT_TRUE(rc);
    ASSERT_EQ(rc->pre.size(), 1u);
    EXPECT_EQ(std::get<std::string>(rc->pre[0]), "rc-1");

    // The last text has 20 digits and exceeds the largest 64-bit value, 18446744073709551615, so
    // an overflowing part is refused instead of wrapping round.
    for (const char* bad : {"", "1.2.3.4", "1.2.x", "1..2", "1.2.3-", "1.2.3-a..b", "1.2.3-a_b", "V",
                            "99999999999999999999"})
        EXPECT_FALSE(parse_version(bad)) << '"' << bad << '"';

    // Against the running 0.1.4.
    for (auto [v, newer] : std::initializer_list<std::pair<const char*, bool>>{
             {"0.1.4", false}, {"0.1.5", true}, {"0.2", true}, {"0.1.5-beta", true},
             {"0.1.4-beta", false}, {"nonsense", false}}) {
        // Text that does not parse counts as not newer, so a malformed version never offers an
        // update.
        EXPECT_EQ(is_newer_than_running(v), newer) << v;
        LocalUpdateState local;
        local.latest = Manifest{.version = v};
        EXPECT_EQ(build_update_status(local, true).update_available, newer) << v;
    }
}

// This check is stricter than parse_version: a leading v, blanks and pre-releases can be compared
// as versions but are refused here, since each would end up in a file name.
TEST(UpdateVersions, OnlyPlainDottedNumbersBecomePaths) {
    // A part may have nine digits but not ten, as 123456789.0.1 here and 1234567890.0.0 below
    // show.
    for (const char* ok : {"0.1.5", "1", "1.2", "123456789.0.1"}) EXPECT_TRUE(is_plain_version(ok)) << ok;
    for (const char* bad : {"", "9.9.9+/../../x", "0.1.5-beta", "v0.1.5", "1.2.3.4", "1..2", "../1",
                            "1234567890.0.0", "0.1.5/", " 0.1.5"})
        EXPECT_FALSE(is_plain_version(bad)) << bad;
}

TEST(UpdateRecords, StateReaderAcceptsOnlyValidDocuments) {
    UpdateState idle;
    EXPECT_EQ(parse_update_state(R"({"version":1,"phase":"idle"})").value(), idle);
    // Member order does not matter, unknown members are skipped, a version other than 1 is kept as
    // read, and null is accepted for errorCode.
    auto seven = parse_update_state(
        R"({"updatedAt":5,"extra":[1],"phase":"ready","version":7,"total":3,"downloaded":2,"targetVersion":"0.1.5","errorCode":null})");
    ASSERT_TRUE(seven);
    EXPECT_EQ(seven->version, 7u);
    EXPECT_EQ(seven->phase, "ready");
    EXPECT_EQ(seven->target_version, "0.1.5");
    EXPECT_EQ(seven->downloaded, 2u);
    EXPECT_EQ(seven->updated_at, 5);
    // 4294967296 is 2^32, one more than 32 bits can hold. 1.0 and 1e3 have whole values but are
    // not written as integers, which is enough to refuse them. Unlike errorCode, downloaded may be
    // left out but not null.
    for (const char* bad : {
             R"({"version":1})",                                  // no phase
             R"({"version":1,"phase":"ready","downloaded":-1})",  // negative
             R"({"version":1,"phase":"ready","downloaded":null})",
             R"({"version":1,"phase":"ready","phase":"failed"})",  // twice
             R"({"version":1.0,"phase":"ready"})",
             R"({"version":4294967296,"phase":"ready"})",
             R"({"version":1,"phase":"ready","total":1e3})",
             R"({"version":1,"phase":"ready"} x)",
             R"([])",
         })
        EXPECT_FALSE(parse_update_state(bad)) << bad;
}

TEST(UpdateRecords, LocalStateAndManifest) {
    const char* good = R"({"version":1,"lastCheckedAt":10,"latest":{"version":"0.1.5","notes":[{"items":["a"]}],
        "update":{"url":"https://x/p.tar.gz","signature":"s"}},"notifiedVersion":null})";
    auto local = parse_local_update_state(good);
    ASSERT_TRUE(local);
    ASSERT_TRUE(local->latest && local->latest->update);
    // An absent format falls back to "app.tar.gz" and, below, an absent title to empty text.
    EXPECT_EQ(local->latest->update->format, "app.tar.gz");
    EXPECT_EQ(local->latest->notes.at(0).title, "");
    // Absent and null differ here: notes and title have defaults when left out, but an explicit
    // null spoils the whole document. A repeated member is caught inside nested objects too.
    for (const char* bad : {
             R"({"version":1,"latest":{"notes":[]}})",                             // no version
             R"({"version":1,"latest":{"version":"0.1.5","notes":null}})",         // null notes
             R"({"version":1,"latest":{"version":"0.1.5","update":{"size":1}}})",  // no url
             R"({"version":1,"latest":{"version":"0.1.5","version":"0.1.6"}})",    // nested twice
             R"({"version":1,"latest":{"version":"0.1.5","notes":[{"title":null}]}})",
         })
        EXPECT_FALSE(parse_local_update_state(bad)) << bad;
}

TEST(UpdateRecords, StoredFormAndPrivateFiles) {
    testkit::TempDir dir;
    auto paths = update_paths_in(dir.path());
    LocalUpdateState local;
    local.last_checked_at = 42;
    ASSERT_TRUE(write_local_update_state(paths.local, local));
    // Compares the exact text: unset values are written as null instead of being left out, the
    // indentation is two spaces and no line break follows the last brace.
    EXPECT_EQ(testkit::read_file(paths.local),
              "{\n  \"version\": 1,\n  \"lastCheckedAt\": 42,\n  \"latest\": null,\n"
              "  \"notifiedVersion\": null\n}");
    EXPECT_EQ(mode_of(paths.local), 0600u);
    EXPECT_EQ(mode_of(paths.dir), 0700u);
    EXPECT_EQ(load_local_update_state(paths.local), local);

    // A round trip keeps every member; non-ASCII text stays plain UTF-8.
    local.latest = Manifest{.version = "0.1.5",
                            .published_at = "2026-12-01",
                            .notes = {{"新功能", {"更快"}}},
                            .size = 7,
                            .update = UpdateArtifact{.url = "https://x", .sha256 = "ab"}};
    ASSERT_TRUE(write_local_update_state(paths.local, local));
    EXPECT_NE(testkit::read_file(paths.local).find("\"新功能\""), std::string::npos);
    EXPECT_EQ(load_local_update_state(paths.local), local);

    // Missing or broken files read as the defaults.
    EXPECT_EQ(load_update_state(paths.state), UpdateState{});
    // Cut off in the middle of the object. The result equals that of a missing file, so callers
    // cannot tell the two apart.
    testkit::write_file(paths.state, "{\"version\":1,");
    EXPECT_EQ(load_update_state(paths.state), UpdateState{});
}

// The comparison covers member order and the nulls for unknown values. It also contains the
// running version, so a version bump has to change this text along with the other tests that
// assume 0.1.4.
TEST(UpdateRecords, StatusOfAFreshInstallation) {
    EXPECT_EQ(commands::update_status_json(build_update_status(LocalUpdateState{}, true)).dump(),
              R"({"currentVersion":"0.1.4","autoCheck":true,"lastCheckedAt":null,"latestVersion":null,)"
              R"("updateAvailable":false,"publishedAt":null,"notes":[],"size":null,)"
              R"("minSystemVersion":null,"update":null})");
}
