// Capture dates as a library meets them over the bridge: a photo or video with no
// date of its own is dated by its file time and says so; such a date places it in
// the capture-time order but never on Home's timeline; the lists of doubtful and
// untrusted dates and a by-date plan count the same photos; and a shift of the
// whole library moves every file that has a date.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "media/media_tools.hpp"
#include "served.hpp"
#include "support/media_fixtures.hpp"

using namespace tavrin;
using testkit::Dir;
using testkit::ok_result;
using testkit::Served;
namespace fs = std::filesystem;

namespace {

void set_mtime(const fs::path& p, int64_t t) {
    const struct timespec times[2] = {{t, 0}, {t, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0) << p;
}

Json browse(testkit::BridgeClient& c, const Json& scope, const char* direction) {
    return ok_result(c.invoke(
        "assets_browse", Json{{"request",
                               {{"scope", scope}, {"sort", "captured"}, {"direction", direction},
                                {"limit", 100}}}}));
}

std::vector<std::string> names(const Json& page) {
    std::vector<std::string> out;
    for (const auto& r : page["rows"]) out.push_back(r["filename"]);
    return out;
}

}  // namespace

TEST(DatesOverBridge, TheFileTimeDatesWhatHasNoDateOfItsOwn) {
    testkit::TempDir home;
    testkit::TempDir place;
    fs::path photos = fs::canonical(place.path()) / "Photos";
    fs::create_directories(photos);
    using testkit::TiffBuilder;
    testkit::write_file(photos / "camera.jpg",
                        testkit::with_exif(testkit::encode_jpeg(16, 16),
                                           TiffBuilder()
                                               .ascii(Dir::Exif, 0x9003, "2019:05:06 07:08:09")
                                               .ascii(Dir::Exif, 0x9011, "+02:00")
                                               .build()));
    // Only the EXIF modify time: a date, but not one to trust.
    testkit::write_file(
        photos / "modified.jpg",
        testkit::with_exif(testkit::encode_jpeg(16, 16),
                           TiffBuilder().ascii(Dir::Primary, 0x0132, "2014:09:22 10:00:00").build()));
    testkit::write_file(photos / "IMG_20210304_101112.png", testkit::encode_png(8, 8));
    testkit::write_file(photos / "nodate.jpg", testkit::encode_jpeg(16, 16));
    ASSERT_TRUE(testkit::make_clip((photos / "clip.mp4").string(), false));
    // No media at all under a photo's name: no date of any kind.
    testkit::write_file(photos / "scan.jpg", "%PDF-1.4\n1 0 obj\n<<>>\nendobj\n%%EOF\n");
    const int64_t file_time = 1893499200;  // 2030-01-01 12:00 UTC, 20:00 in Shanghai
    for (const char* name : {"nodate.jpg", "clip.mp4", "scan.jpg"}) set_mtime(photos / name, file_time);

    Served s(home.path(), {"TZ=Asia/Shanghai"});
    ASSERT_TRUE(s.client);
    auto& c = *s.client;
    auto ids = testkit::index_folder(s, photos);
    ASSERT_EQ(ids.size(), 6u);

    // The file time, in the machine's offset at that instant, marked as such;
    // a video's zone says it is the machine's.
    Json all_ids = Json::array();
    for (const auto& [name, id] : ids) all_ids.push_back(id);
    std::map<std::string, Json> detail;
    for (const auto& d : ok_result(c.invoke("assets_details", Json{{"assetIds", all_ids}})))
        detail[d["filename"]] = d;
    for (const char* name : {"nodate.jpg", "clip.mp4"}) {
        const Json& d = detail[name];
        EXPECT_EQ(d["dateSource"], "file_modified") << name;
        EXPECT_EQ(d["capturedAtLocal"], 1893528000) << name;
        EXPECT_EQ(d["capturedAtUtc"], file_time) << name;
        EXPECT_EQ(d["tzOffsetMin"], 480) << name;
    }
    EXPECT_EQ(detail["clip.mp4"]["tzSource"], "system");
    EXPECT_TRUE(detail["nodate.jpg"]["tzSource"].is_null());
    EXPECT_TRUE(detail["scan.jpg"]["capturedAtLocal"].is_null());
    EXPECT_EQ(detail["modified.jpg"]["dateSource"], "exif_digitized");

    // Capture-time order places file-time dates by their time; what has no date
    // comes last either way (the two 2030 files: the later id first, then the other).
    const Json all = {{"kind", "all"}};
    auto newest = names(browse(c, all, "desc"));
    ASSERT_EQ(newest.size(), 6u);
    EXPECT_EQ(std::set<std::string>(newest.begin(), newest.begin() + 2),
              (std::set<std::string>{"nodate.jpg", "clip.mp4"}));
    EXPECT_EQ(std::vector<std::string>(newest.begin() + 2, newest.end()),
              (std::vector<std::string>{"IMG_20210304_101112.png", "camera.jpg", "modified.jpg", "scan.jpg"}));
    auto oldest = names(browse(c, all, "asc"));
    EXPECT_EQ(std::vector<std::string>(oldest.begin(), oldest.begin() + 3),
              (std::vector<std::string>{"modified.jpg", "camera.jpg", "IMG_20210304_101112.png"}));
    EXPECT_EQ(oldest.back(), "scan.jpg");

    // Home's timeline keeps to trusted dates: the camera's year alone.
    Json summary = ok_result(c.invoke("home_summary"));
    ASSERT_EQ(summary["years"].size(), 1u) << summary["years"].dump();
    EXPECT_EQ(summary["years"][0]["year"], 2019);
    EXPECT_EQ(summary["stats"]["total"], 6);
    EXPECT_EQ(summary["stats"]["trustedDate"], 1);

    // One rule: the untrusted ("unknown date") are the doubtful dated ones and the
    // one without a date, and a by-date plan leaves exactly them undated.
    Json issues = ok_result(c.invoke("library_issues"));
    EXPECT_EQ(issues["missingDate"], 5);
    EXPECT_EQ(issues["lowConfidenceDate"], 4);
    EXPECT_EQ(browse(c, {{"kind", "missing_date"}}, "desc")["total"], issues["missingDate"]);
    EXPECT_EQ(browse(c, {{"kind", "low_confidence_date"}}, "desc")["total"], issues["lowConfidenceDate"]);
    Json profile = ok_result(c.invoke(
        "organize_profile",
        Json{{"scope", {{"kind", "subtree"}, {"path", photos.string()}, {"includeChildren", true}}}}));
    EXPECT_EQ(profile["undated"], issues["missingDate"]) << profile.dump();
    EXPECT_EQ(profile["dated"], 1);

    // Shifting the whole library by an hour moves every file that has a date.
    Json changes = Json::array();
    std::map<int64_t, int64_t> shifted;
    for (const auto& [name, d] : detail)
        if (!d["capturedAtLocal"].is_null()) {
            const int64_t id = d["id"], at = int64_t(d["capturedAtLocal"]) + 3600;
            shifted[id] = at;
            changes.push_back({{"assetId", id}, {"capturedAtLocal", at}, {"source", "user_override"}});
        }
    EXPECT_EQ(changes.size(), 5u);
    Json applied = ok_result(c.invoke("metadata_apply_dates", Json{{"changes", changes}}));
    EXPECT_EQ(applied["count"], 5) << applied.dump();
    EXPECT_TRUE(applied["failures"].empty()) << applied.dump();
    for (const auto& d : ok_result(c.invoke("assets_details", Json{{"assetIds", all_ids}}))) {
        if (d["filename"] == "scan.jpg") continue;
        EXPECT_EQ(d["capturedAtLocal"], shifted[d["id"]]) << d["filename"];
        EXPECT_EQ(d["dateSource"], "user_override") << d["filename"];
    }
}
