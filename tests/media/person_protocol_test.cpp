/*
 * Drives the person portrait route through one long story against a test database and thumbnail
 * folder: refusals, a first render, a repeat from the cached file, a changed cover and a vanished
 * photo. The steps build on each other, since each later request depends on the files and rows the
 * earlier ones left, so their order matters.
 */
#include "media/person_protocol.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "media/face.hpp"
#include "support/thumb_fixtures.hpp"

using namespace tavrin;
using namespace tavrin::media;
using namespace tavrin::testkit;
using shell::MediaRequest;
using shell::MediaResponse;
namespace fs = std::filesystem;

namespace {

MediaResponse get(ThumbEnv& env, std::string path) {
    MediaRequest request;
    request.method = "GET";
    request.path = std::move(path);
    return person_protocol_task(env, request);
}

// Directory order is unspecified, hence the sort. The error code makes a folder that doesn't exist
// yet read as empty instead of throwing.
std::vector<std::string> files_in(const fs::path& dir) {
    std::vector<std::string> out;
    std::error_code ec;
    for (auto& e : fs::directory_iterator(dir, ec)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

TEST(PersonRoute, ServesCachesAndReplacesThePortrait) {
    ThumbEnv env;
    fs::path p = env.dir() / "a.jpg";
    save_image(p, quadrant_pattern(640, 480));
    int64_t asset = env.add_asset({.path = p.string()});
    // Ids 5 and 51 share a leading digit on purpose: clearing old files by the bare prefix "5"
    // would also hit those of person 51.
    env.exec(
        "INSERT INTO persons (id, name, created_at, updated_at) VALUES (5, 'Five', 1, 1), "
        "(51, 'Other', 1, 1), (6, 'Nobody', 1, 1)");
    // Quality 0.9 with a small box loses to quality 0.5 with a larger one.
    env.exec(
        "INSERT INTO faces (id, asset_id, bbox_json, embedding, quality, person_id, model, "
        "model_version, created_at) VALUES "
        "(10, " +
        std::to_string(asset) +
        ", '{\"x\":0.1,\"y\":0.1,\"width\":0.1,\"height\":0.1}', x'00', 0.9, 5, 'm', 1, 1),"
        "(11, " +
        std::to_string(asset) +
        ", '{\"x\":0.4,\"y\":0.4,\"width\":0.3,\"height\":0.3}', x'00', 0.5, 5, 'm', 1, 1),"
        "(12, " +
        std::to_string(asset) + ", '[0.2,0.2,0.2,0.2]', x'00', NULL, 51, 'm', 1, 1)");
    const fs::path people = env.thumbs_root() / "people";

    // A malformed id, zero or with a trailing slash, is 400; a well-formed one with nothing to
    // show is 404.
    EXPECT_EQ(get(env, "/0").status, 400);
    EXPECT_EQ(get(env, "/5/").status, 400);
    EXPECT_EQ(get(env, "/777").status, 404);  // no such person
    EXPECT_EQ(get(env, "/6").status, 404);    // no usable face

    // Requested before person 5 so that its file is already there when the other's is replaced.
    // Its face has a box written as an array and no quality, and still counts as usable.
    auto other = get(env, "/51");
    ASSERT_EQ(other.status, 200);
    auto first = get(env, "/5");
    ASSERT_EQ(first.status, 200);
    EXPECT_EQ(response_header(first, "content-type"), "image/jpeg");
    EXPECT_EQ(response_header(first, "cache-control"), "no-cache");
    EXPECT_EQ(response_header(first, "etag"), std::nullopt);
    // The name holds person, face and asset id, so another chosen face leads to another file name
    // and the old portrait can't be served for it.
    const std::string name = "5-11-" + std::to_string(asset) + "-v2.jpg";
    EXPECT_EQ(files_in(people),
              (std::vector<std::string>{name, "51-12-" + std::to_string(asset) + "-v2.jpg"}));
    auto decoded = decode_rgb(first.body);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->width, 128u);
    EXPECT_EQ(decoded->height, 128u);

    // Served again from the file, without rendering: the thumbnail may be gone.
    fs::remove_all(env.thumbs_root() / "v2");
    env.exec("UPDATE assets SET mtime = mtime");
    auto again = get(env, "/5");
    EXPECT_EQ(again.status, 200);
    EXPECT_EQ(again.body, first.body);

    // A new cover writes a new file and prunes this person's old one only.
    env.exec("UPDATE persons SET cover_face_id = 10 WHERE id = 5");
    auto covered = get(env, "/5");
    ASSERT_EQ(covered.status, 200);
    // The cover, face 10, now beats the better-ranked face 11. The list is compared whole, so it
    // shows both that 5-11 is gone and that 51-12 stayed.
    EXPECT_EQ(files_in(people),
              (std::vector<std::string>{"5-10-" + std::to_string(asset) + "-v2.jpg",
                                        "51-12-" + std::to_string(asset) + "-v2.jpg"}));
    // A cover on a missing photo falls back to the best face; a person only on missing photos is
    // 404.
    env.exec("UPDATE assets SET status = 'missing'");
    // The portrait 5-10 was still on disk after the last request, so a cached file alone must not
    // be enough to answer 200.
    EXPECT_EQ(get(env, "/5").status, 404);
}
