// Moving photos to the desktop Trash and back over the bridge: the Trash layout
// and info files, the journal, the undo's refusals, and a process killed between
// recording a move and finishing it.

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "fsops/files.hpp"
#include "index/db.hpp"
#include "served.hpp"
#include "media/media_tools.hpp"
#include "support/media_fixtures.hpp"

using namespace tavrin;
using testkit::Served;
using testkit::index_folder;
using testkit::is_final;
using testkit::ok_result;
namespace fs = std::filesystem;

namespace {

// Reads in binary so that image bytes compare exactly. A file that cannot be opened gives an empty
// string, so a comparison with real contents fails instead of throwing.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Reads the row straight from the library database beside the running app, so the check does not
// rest on what the bridge reports. A failed open or query, or an id with no row, gives "?", which
// equals neither "ok" nor "missing".
std::string status_of(const fs::path& home, int64_t id) {
    auto db = index::Connection::open(testkit::AppProcess::data_dir(home) / "library.sqlite");
    if (!db) return "?";
    auto st = db->prepare("SELECT status FROM assets WHERE id = ?1");
    if (!st || !st->bind(1, id) || !st->step().value_or(false)) return "?";
    return st->text(0);
}

}  // namespace

TEST(TrashOverBridge, MovesToTheDesktopTrashAndBackByteForByte) {
    testkit::TempDir home;
    testkit::TempDir place;
    // The info file is later compared with this path as text, so links in the temporary path are
    // resolved first. Only the parent is made canonical, because Photos does not exist yet and
    // fs::canonical needs an existing path.
    fs::path photos = fs::canonical(place.path()) / "Photos";
    fs::create_directories(photos / "a");
    fs::create_directories(photos / "b");
    const std::string jpeg = testkit::encode_jpeg(32, 24);
    testkit::write_file(photos / "夏天 1.jpg", jpeg);
    testkit::write_file(photos / "a/x.jpg", testkit::encode_jpeg(20, 10));
    testkit::write_file(photos / "b/x.jpg", testkit::encode_jpeg(10, 20));
    // The PNG lies beside Photos, not in it, so it feeds heif-enc without being indexed as a photo
    // of its own.
    fs::path png = place.path() / "still.png";
    ASSERT_TRUE(testkit::run_ffmpeg(
        {"-f", "lavfi", "-i", "testsrc=size=64x48", "-frames:v", "1", png.string()}));
    ASSERT_TRUE(
        testkit::run_tool({"heif-enc", "-o", (photos / "IMG_0001.HEIC").string(), png.string()}));
    ASSERT_TRUE(testkit::make_clip((photos / "IMG_0001.MOV").string(), false));
    // Read before anything moves, so the later checks compare the Trash copy and the restored file
    // with the original bytes.
    const std::string movie = read_file(photos / "IMG_0001.MOV");

    Served s(home.path(), {"TZ=UTC"});
    ASSERT_TRUE(s.client);
    auto ids = index_folder(s, photos);
    ASSERT_EQ(ids.size(), 4u);  // the movie belongs to its still
    auto& c = *s.client;
    fs::path trash = home.path() / "xdg-data/Trash";

    // The preview splits a mixed selection: 999, which has no row, is listed under blocked with
    // its reason, while the valid id stays in assetIds and alone counts towards totalBytes.
    Json preview = ok_result(c.invoke("trash_preview", Json{{"assetIds", {ids["夏天 1.jpg"], 999}}}));
    EXPECT_EQ(preview["blocked"].dump(),
              R"([{"assetId":999,"filename":"#999","reason":"索引里找不到这张照片"}])");
    EXPECT_EQ(preview["assetIds"], Json::array({ids["夏天 1.jpg"]}));
    EXPECT_EQ(preview["totalBytes"], static_cast<int64_t>(jpeg.size()));
    EXPECT_EQ(c.invoke("trash_preview", Json{{"assetIds", Json::array()}})["error"]["message"],
              "参数无效：没有选择要删除的照片");
    // The same selection that the preview splits is refused whole here. Had the valid photo been
    // moved anyway, the next call could not report one file for it.
    EXPECT_EQ(c.invoke("trash_assets", Json{{"assetIds", {ids["夏天 1.jpg"], 999}}})["error"]["message"],
              "参数无效：有 1 张不能删除：索引里找不到这张照片（#999）");

    Json out = ok_result(c.invoke("trash_assets", Json{{"assetIds", {ids["夏天 1.jpg"]}}}));
    EXPECT_EQ(out["files"], 1);
    EXPECT_EQ(out["assets"], 1);
    EXPECT_EQ(out["unrestorable"], 0);
    EXPECT_FALSE(fs::exists(photos / "夏天 1.jpg"));
    EXPECT_EQ(read_file(trash / "files/夏天 1.jpg"), jpeg);
    // Path is percent-encoded byte by byte in UTF-8 with the slashes kept: 夏 is E5 A4 8F, 天 is E5
    // A4 A9 and the space is %20. The folder part is compared unencoded, so it must hold only
    // characters that need no encoding.
    std::string info = read_file(trash / "info/夏天 1.jpg.trashinfo");
    EXPECT_NE(info.find("Path=" + fs::path(photos).string() + "/%E5%A4%8F%E5%A4%A9%201.jpg\n"),
              std::string::npos)
        << info;
    // The row is kept and only marked, which is how the undo can later turn the same id back to
    // "ok".
    EXPECT_EQ(status_of(home.path(), ids["夏天 1.jpg"]), "missing");

    const int64_t batch = out["batchId"];
    Json undo = ok_result(c.invoke("trash_undo", Json{{"batchId", batch}}));
    // Comparing the dumped text pins the whole reply, its field order included, so an added or
    // renamed field fails here too.
    EXPECT_EQ(undo.dump(), R"({"batchId":)" + std::to_string(batch) +
                               R"(,"done":1,"failed":0,"failures":[],"fullyUndone":true})");
    EXPECT_EQ(read_file(photos / "夏天 1.jpg"), jpeg);
    EXPECT_FALSE(fs::exists(trash / "info/夏天 1.jpg.trashinfo"));
    EXPECT_EQ(status_of(home.path(), ids["夏天 1.jpg"]), "ok");
    // A batch can be undone once. Repeating it is a parameter error, while a batch number that was
    // never given out is answered with not_found.
    EXPECT_EQ(c.invoke("trash_undo", Json{{"batchId", batch}})["error"]["message"],
              "参数无效：这一批已经撤销过了");
    EXPECT_EQ(c.invoke("trash_undo", Json{{"batchId", 4242}})["error"]["code"], "not_found");

    // A Live Photo pair goes as two files and comes back as two.
    Json pair = ok_result(c.invoke("trash_assets", Json{{"assetIds", {ids["IMG_0001.HEIC"]}}}));
    // files counts what moved on disk and assets counts what was selected, so one id for the pair
    // gives 2 and 1. The undo's done counts files again.
    EXPECT_EQ(pair["files"], 2);
    EXPECT_EQ(pair["assets"], 1);
    EXPECT_FALSE(fs::exists(photos / "IMG_0001.MOV"));
    EXPECT_TRUE(read_file(trash / "files/IMG_0001.MOV") == movie);
    EXPECT_EQ(ok_result(c.invoke("trash_undo", Json{{"batchId", pair["batchId"]}}))["done"], 2);
    EXPECT_TRUE(read_file(photos / "IMG_0001.MOV") == movie);

    // Two files of one name get two names; a re-occupied original and an emptied
    // Trash are refused with their reasons.
    out = ok_result(c.invoke("trash_assets", Json{{"assetIds", {ids["a/x.jpg"]}}}));
    Json second = ok_result(c.invoke("trash_assets", Json{{"assetIds", {ids["b/x.jpg"]}}}));
    // The first x.jpg keeps its name in the Trash. For the second, the number goes before the
    // extension, giving x.2.jpg, so the file type stays readable from the name.
    EXPECT_TRUE(fs::exists(trash / "files/x.jpg"));
    EXPECT_TRUE(fs::exists(trash / "files/x.2.jpg"));

    // A refusal for a single file comes inside a successful reply, as a count and a message, so
    // ok_result still accepts it. The new file must keep its contents.
    testkit::write_file(photos / "a/x.jpg", "new");
    Json refused = ok_result(c.invoke("trash_undo", Json{{"batchId", out["batchId"]}}));
    EXPECT_EQ(refused["failed"], 1);
    EXPECT_EQ(refused["fullyUndone"], false);
    EXPECT_EQ(refused["failures"][0]["message"], "原位置已经有文件了，跳过以免覆盖");
    EXPECT_EQ(read_file(photos / "a/x.jpg"), "new");

    // Only the stored file is removed and its info file stays, so the undo has to notice the
    // missing contents itself. x.2.jpg belongs to the second batch.
    fs::remove(trash / "files/x.2.jpg");
    Json emptied = ok_result(c.invoke("trash_undo", Json{{"batchId", second["batchId"]}}));
    EXPECT_EQ(emptied["failures"][0]["message"], "废纸篓里已经找不到这个文件（可能已清空废纸篓）");
}

// A process killed right after recording where a file goes in the Trash, or
// right after the move, leaves a batch that the next start settles and that
// the undo brings back whole.
TEST(TrashOverBridge, AKillBetweenRecordAndFinishLeavesAnUndoableBatch) {
    for (const char* point : {"trash-recorded:1", "trash-moved:1"}) {
        SCOPED_TRACE(point);
        testkit::TempDir home;
        testkit::TempDir place;
        fs::path photos = fs::canonical(place.path()) / "Photos";
        const std::string jpeg = testkit::encode_jpeg(40, 30);
        testkit::write_file(photos / "p.jpg", jpeg);
        fs::path trash = home.path() / "xdg-data/Trash";

        int64_t id = 0;
        {
            // The inner block ends this app before the next one opens the same home. The kill
            // point is set only here, so the second start runs through.
            Served s(home.path(), {"TZ=UTC", std::string("TAVRIN_TEST_KILL_AT=") + point});
            ASSERT_TRUE(s.client);
            auto ids = index_folder(s, photos);
            id = ids["p.jpg"];
            Json reply = s.client->invoke("trash_assets", Json{{"assetIds", {id}}});
            EXPECT_NE(reply["ok"], true);  // the process died under the call
            s.app.wait();
        }
        Served s(home.path(), {"TZ=UTC"});
        ASSERT_TRUE(s.client);
        // The killed call never returned its batch number. Each round has a fresh home, so the
        // first batch recorded there is number 1.
        Json undo = ok_result(s.client->invoke("trash_undo", Json{{"batchId", 1}}));
        EXPECT_EQ(undo["failed"], 0) << undo.dump();
        EXPECT_EQ(undo["fullyUndone"], true) << undo.dump();
        EXPECT_EQ(read_file(photos / "p.jpg"), jpeg);
        // fs::is_empty throws for a path that does not exist, so these lines also require that
        // both Trash folders were made.
        EXPECT_TRUE(fs::is_empty(trash / "info"));
        EXPECT_TRUE(fs::is_empty(trash / "files"));
        EXPECT_EQ(status_of(home.path(), id), "ok");
    }
}

// A name too long for "<name>.trashinfo" still goes to the Trash, under a
// shorter name there, and the undo brings it back under its own name.
TEST(TrashOverBridge, ALongNameGoesToTheTrashAndComesBackWhole) {
    testkit::TempDir home;
    testkit::TempDir place;
    fs::path photos = fs::canonical(place.path()) / "Photos";
    std::string name;
    // 82 characters of 3 bytes and ".jpg" make 246 + 4 = 250 bytes, which fits the usual limit of
    // 255 for a file name. With the 10 bytes of ".trashinfo" it would be 260.
    for (int i = 0; i < 82; ++i) name += "夏";
    name += ".jpg";  // 250 bytes
    const std::string jpeg = testkit::encode_jpeg(24, 16);
    testkit::write_file(photos / name, jpeg);
    fs::path trash = home.path() / "xdg-data/Trash";

    Served s(home.path(), {"TZ=UTC"});
    ASSERT_TRUE(s.client);
    auto ids = index_folder(s, photos);
    ASSERT_EQ(ids.count(name), 1u);
    Json out = ok_result(s.client->invoke("trash_assets", Json{{"assetIds", {ids[name]}}}));
    EXPECT_EQ(out["files"], 1);
    EXPECT_FALSE(fs::exists(photos / name));
    std::vector<fs::path> in_trash;
    for (const auto& e : fs::directory_iterator(trash / "files")) in_trash.push_back(e.path());
    // Must stop the test when it fails, because the lines below index the first element.
    ASSERT_EQ(in_trash.size(), 1u);
    EXPECT_LT(in_trash[0].filename().string().size(), name.size());
    EXPECT_EQ(in_trash[0].extension(), ".jpg");
    EXPECT_EQ(read_file(in_trash[0]), jpeg);

    Json undo = ok_result(s.client->invoke("trash_undo", Json{{"batchId", out["batchId"]}}));
    EXPECT_EQ(undo["fullyUndone"], true) << undo.dump();
    EXPECT_EQ(read_file(photos / name), jpeg);
    EXPECT_TRUE(fs::is_empty(trash / "files"));
    EXPECT_TRUE(fs::is_empty(trash / "info"));
}
