/*
 * Pins down how a still is paired with the movie of the same name beside it. The first test covers
 * the extension parsing as a pure table. The second builds one folder of numbered pairs, each pair
 * holding one condition, and then asks for companions in both directions, still to movie and movie
 * to still.
 */
#include "media/live_photo.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace tavrin;
using testkit::write_file;

TEST(LowercaseExtension, Table) {
    struct Case {
        const char* path;
        std::optional<std::string> want;
    };
    // An empty string and no value are different answers: "name." has an extension of zero
    // letters, while ".mov" is a bare dotfile name and has none. A dot in a folder name doesn't
    // count, and a byte that is not valid UTF-8 voids the extension.
    const std::vector<Case> cases = {
        {"/p/IMG_0001.HEIC", "heic"}, {"IMG.tar.GZ", "gz"},
        {"/p/.hidden.JPG", "jpg"},    {"/p/name.", ""},
        {"/p/.mov", std::nullopt},    {"/p/noext", std::nullopt},
        {"/p.d/noext", std::nullopt}, {"/p/x.m\xffv", std::nullopt},
        {"/p/x.Ära", "Ära"},  // only ASCII letters fold
    };
    for (const auto& c : cases) EXPECT_EQ(media::lowercase_extension(c.path), c.want) << c.path;
}

TEST(LiveCompanion, SiblingMovieOnACaseSensitiveFileSystem) {
    testkit::TempDir dir;
    write_file(dir / "IMG_0001.HEIC", "still");
    write_file(dir / "IMG_0001.MOV", "upper movie");
    write_file(dir / "IMG_0002.jpg", "still");
    write_file(dir / "IMG_0002.mov", "lower movie");
    write_file(dir / "IMG_0003.JPEG", "still");
    fs::create_directory(dir / "IMG_0003.MOV");  // a folder is no movie
    write_file(dir / "IMG_0004.png", "still");
    write_file(dir / "IMG_0004.MOV", "movie");  // png is no Live Photo still
    write_file(dir / "IMG_0005.heif", "still");
    // Both spellings exist only where file names are case-sensitive; elsewhere the second write
    // would land in the first file.
    write_file(dir / "IMG_0005.MOV", "upper");
    write_file(dir / "IMG_0005.mov", "lower");
    write_file(dir / "target.bin", "linked");
    write_file(dir / "IMG_0006.hif", "still");
    fs::create_symlink(dir / "target.bin", dir / "IMG_0006.mov");
    write_file(dir / "IMG_0007.jpe", "still");
    fs::create_symlink(dir / "gone.bin", dir / "IMG_0007.MOV");

    EXPECT_EQ(media::find_live_companion(dir / "IMG_0001.HEIC"), dir / "IMG_0001.MOV");
    EXPECT_EQ(media::find_live_companion(dir / "IMG_0002.jpg"), dir / "IMG_0002.mov");
    EXPECT_EQ(media::find_live_companion(dir / "IMG_0003.JPEG"), std::nullopt);
    EXPECT_EQ(media::find_live_companion(dir / "IMG_0004.png"), std::nullopt);
    EXPECT_EQ(media::find_live_companion(dir / "IMG_0005.heif"), dir / "IMG_0005.MOV");
    EXPECT_EQ(media::find_live_companion(dir / "IMG_0006.hif"), dir / "IMG_0006.mov");
    EXPECT_EQ(media::find_live_companion(dir / "IMG_0007.jpe"), std::nullopt);

    auto companion = media::find_still_companion(dir / "IMG_0001.HEIC");
    ASSERT_TRUE(companion);
    // A sibling movie is used whole: offset 0, and a length of 11, the bytes of "upper movie".
    EXPECT_EQ(*companion, (media::LiveCompanion{(dir / "IMG_0001.MOV").string(), 0, 11}));
    EXPECT_EQ(media::find_still_companion(dir / "IMG_0004.png"), std::nullopt);

    // The scan's direction: from the movie to its still, upper case tried first.
    EXPECT_EQ(media::sibling_with_extension(dir / "IMG_0001.MOV", "heic"), dir / "IMG_0001.HEIC");
    EXPECT_EQ(media::sibling_with_extension(dir / "IMG_0002.mov", "jpg"), dir / "IMG_0002.jpg");
    EXPECT_EQ(media::sibling_with_extension(dir / "IMG_0002.mov", "jpeg"), std::nullopt);
}
