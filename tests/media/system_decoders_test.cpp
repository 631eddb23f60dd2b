/*
 * Checks which extensions are handed to the system's decoders and which files open_av_asset agrees
 * to open. The second test makes one real Matroska clip and reuses it under a misleading name and
 * as the target of a playlist.
 */
#include "media/system_decoders.hpp"

#include <gtest/gtest.h>

#include "media/media_tools.hpp"
#include "support/temp_dir.hpp"

using namespace tavrin;

TEST(SystemDecoders, ExtensionList) {
    for (const char* ext :
         {"HEIC", "heic", "Hif", "avif", "dng", "CR3", "rwl", "mp4", "MOV", "m2ts", "mkv", "3g2"})
        EXPECT_TRUE(media::needs_system_decoder(ext)) << ext;
    // Matching ignores case but needs the whole extension: a trailing space, an extra letter as in
    // "heics" or a bare prefix such as "mp" is refused.
    for (const char* ext : {"jpg", "png", "", "webm", "gif", "heic ", "heics", "mp"})
        EXPECT_FALSE(media::needs_system_decoder(ext)) << ext;
}

TEST(SystemDecoders, OpensLocalVideoContainersOnly) {
    testkit::TempDir dir;
    ASSERT_TRUE(testkit::make_clip((dir / "clip.mkv").string(), false, {"-f", "matroska"}));
    auto mkv = media::open_av_asset(dir / "clip.mkv");
    ASSERT_TRUE(mkv.has_value()) << mkv.error();
    EXPECT_NE(*mkv, nullptr);

    // A name with a colon is a file name, not a protocol.
    std::filesystem::copy_file(dir / "clip.mkv", dir / "http:clip.mkv");
    EXPECT_TRUE(media::open_av_asset(dir / "http:clip.mkv").has_value());

    // A playlist under a video name must not make the demuxer open what it lists.
    testkit::write_file(dir / "list.mp4",
                        "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\nclip.mkv\n"
                        "#EXT-X-ENDLIST\n");
    auto playlist = media::open_av_asset(dir / "list.mp4");
    ASSERT_FALSE(playlist.has_value());
    EXPECT_EQ(playlist.error(), "AVFoundation 无法打开这个文件");

    // A missing file gives the same message as a refused one, so callers can't tell the two apart
    // by text.
    EXPECT_EQ(media::open_av_asset(dir / "missing.mov").error(), "AVFoundation 无法打开这个文件");
}
