#include "media/thumb_render.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include "media/media_tools.hpp"
#include "support/thumb_fixtures.hpp"

using namespace tavrin;
using namespace tavrin::media;
using tavrin::domain::AssetKind;
using namespace tavrin::testkit;
namespace fs = std::filesystem;

namespace {

// The budget of a render whose test is not about the limit: none it could reach
// on a loaded machine or under the sanitizers.
constexpr std::chrono::hours kNoTimeLimit{24};

Result<PixelSize> render(const fs::path& src, const fs::path& dst, uint32_t size,
                         std::optional<uint16_t> orientation = std::nullopt,
                         AssetKind kind = AssetKind::Image,
                         std::chrono::steady_clock::duration budget = kNoTimeLimit) {
    ThumbRenderRequest req;
    req.source = src;
    req.destination = dst;
    req.size = size;
    req.orientation = orientation;
    req.kind = kind;
    req.stop = std::make_shared<RenderStop>(budget);
    return render_thumbnail(req);
}

// Follows the renders of one test: counts the bands of rows they compute, and
// keeps their clock, which moves only when the test moves it.
struct WatchedRenders {
    std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
    int bands = 0;
    std::function<void()> after_band;
    WatchedRenders() {
        RenderHooks hooks;
        hooks.clock = [this] { return now; };
        hooks.band_done = [this] {
            ++bands;
            if (after_band) after_band();
        };
        set_render_hooks_for_tests(std::move(hooks));
    }
    ~WatchedRenders() { set_render_hooks_for_tests({}); }
    WatchedRenders(const WatchedRenders&) = delete;
    WatchedRenders& operator=(const WatchedRenders&) = delete;
};

}  // namespace

TEST(ThumbRender, FitSizeRule) {
    struct Case {
        uint64_t w, h;
        uint32_t size;
        PixelSize want;
    } cases[] = {
        {4000, 3000, 256, {256, 192}}, {3000, 4000, 1024, {768, 1024}}, {10000, 10, 256, {256, 1}},
        {200, 100, 256, {200, 100}},   {256, 256, 256, {256, 256}},     {257, 1, 256, {256, 1}},
        {1001, 333, 256, {256, 85}},  // 85.16 rounds down
        {1000, 334, 256, {256, 86}},  // 85.504 rounds up
    };
    for (const auto& c : cases) {
        auto got = fit_size(c.w, c.h, c.size);
        ASSERT_TRUE(got) << c.w << "x" << c.h;
        EXPECT_EQ(*got, c.want) << c.w << "x" << c.h << " at " << c.size;
    }
    auto zero = fit_size(0, 10, 256);
    ASSERT_FALSE(zero);
    EXPECT_EQ(zero.error().text(), "图片尺寸为 0");
}

TEST(ThumbRender, BuiltInRoadSizesAndOrientation) {
    TempDir dir;
    // One large photo serves both the plain case and the rotated one: the built-in road
    // takes the orientation from the index, not from the file.
    save_image(dir / "big.jpg", quadrant_pattern(4000, 3000));
    auto small = render(dir / "big.jpg", dir / "a.jpg", 256);
    ASSERT_TRUE(small) << small.error().display();
    EXPECT_EQ(*small, (PixelSize{256, 192}));
    RgbImage a = load_image(dir / "a.jpg");
    EXPECT_EQ(a.width, 256u);
    EXPECT_EQ(a.height, 192u);
    EXPECT_TRUE(shows_quadrant_pattern(a));

    auto turned = render(dir / "big.jpg", dir / "b.jpg", 1024, 6);
    ASSERT_TRUE(turned) << turned.error().display();
    EXPECT_EQ(*turned, (PixelSize{768, 1024}));
    RgbImage b = load_image(dir / "b.jpg");
    // Turned 90 degrees clockwise: the red top is now on the right.
    Rgb right = region_mean(b, 0.6, 0.3, 0.9, 0.7);
    EXPECT_GT(right.r, 150);
    Rgb top_left = region_mean(b, 0.1, 0.1, 0.4, 0.4);
    EXPECT_GT(top_left.g, 150);

    struct Case {
        const char* name;
        uint32_t w, h;
        PixelSize want;
    } cases[] = {{"strip.png", 10000, 10, {256, 1}},
                 {"small.png", 200, 100, {200, 100}},
                 {"wide.bmp", 600, 300, {256, 128}},
                 {"tiny.jpg", 40, 30, {40, 30}}};
    for (const auto& c : cases) {
        save_image(dir / c.name, quadrant_pattern(c.w, c.h));
        auto got = render(dir / c.name, dir / (std::string(c.name) + ".out.jpg"), 256);
        ASSERT_TRUE(got) << c.name << ": " << got.error().display();
        EXPECT_EQ(*got, c.want) << c.name;
        RgbImage out = load_image(dir / (std::string(c.name) + ".out.jpg"));
        EXPECT_EQ(out.width, c.want.width) << c.name;
        EXPECT_EQ(out.height, c.want.height) << c.name;
        if (c.want.height >= 16) {
            EXPECT_TRUE(shows_quadrant_pattern(out)) << c.name;
        }
    }
}

TEST(ThumbRender, CmykAndGreyJpegs) {
    TempDir dir;
    save_image(dir / "cmyk.jpg", quadrant_pattern(640, 480), std::nullopt, "cmyk");
    auto cmyk = render(dir / "cmyk.jpg", dir / "c.jpg", 256);
    ASSERT_TRUE(cmyk) << cmyk.error().display();
    EXPECT_EQ(*cmyk, (PixelSize{256, 192}));
    // Through a press profile and back: duller, but still the same picture.
    EXPECT_TRUE(shows_quadrant_pattern(load_image(dir / "c.jpg"), 40));

    save_image(dir / "grey.jpg", quadrant_pattern(640, 480), std::nullopt, "grey");
    auto grey = render(dir / "grey.jpg", dir / "g.jpg", 256);
    ASSERT_TRUE(grey) << grey.error().display();
    EXPECT_EQ(*grey, (PixelSize{256, 192}));
    Rgb top = region_mean(load_image(dir / "g.jpg"), 0.3, 0.1, 0.7, 0.4);
    EXPECT_NEAR(top.r, top.b, 4);
}

TEST(ThumbRender, EveryOrientationComesOutUpright) {
    TempDir dir;
    RgbImage upright = quadrant_pattern(96, 64);
    for (uint16_t o = 1; o <= 8; ++o) {
        fs::path src = dir / ("o" + std::to_string(o) + ".png");
        save_image(src, stored_for_orientation(upright, o));
        fs::path dst = dir / ("o" + std::to_string(o) + ".jpg");
        auto got = render(src, dst, 256, o);
        ASSERT_TRUE(got) << o << ": " << got.error().display();
        EXPECT_EQ(*got, (PixelSize{96, 64})) << o;
        EXPECT_TRUE(shows_quadrant_pattern(load_image(dst))) << "orientation " << o;
    }
}

TEST(ThumbRender, CorpusOrientationSetRendersUpright) {
    if (corpus_dir().empty()) GTEST_SKIP() << no_corpus_note();
    fs::path set = corpus_dir() / "jpg" / "orientation";
    if (!fs::exists(set / "landscape_1.jpg")) GTEST_SKIP() << "the corpus has no " << set;
    TempDir dir;
    // Coarse 8x6 grid of mean colours; the upright renders must match orientation 1's.
    auto grid = [](const RgbImage& img) {
        std::vector<int> g;
        for (int gy = 0; gy < 6; ++gy)
            for (int gx = 0; gx < 8; ++gx) {
                Rgb c = region_mean(img, gx / 8.0, gy / 6.0, (gx + 1) / 8.0, (gy + 1) / 6.0);
                g.insert(g.end(), {c.r, c.g, c.b});
            }
        return g;
    };
    auto distance = [](const std::vector<int>& a, const std::vector<int>& b) {
        double d = 0;
        for (std::size_t i = 0; i < a.size(); ++i) d += std::abs(a[i] - b[i]);
        return d / a.size();
    };
    for (const char* shape : {"landscape", "portrait"}) {
        fs::path ref_out = dir / (std::string(shape) + "_ref.jpg");
        auto ref = render(set / (std::string(shape) + "_1.jpg"), ref_out, 256, 1);
        ASSERT_TRUE(ref) << ref.error().display();
        auto ref_grid = grid(load_image(ref_out));
        for (uint16_t o = 2; o <= 8; ++o) {
            std::string name = std::string(shape) + "_" + std::to_string(o);
            fs::path out = dir / (name + ".out.jpg");
            auto got = render(set / (name + ".jpg"), out, 256, o);
            ASSERT_TRUE(got) << name << ": " << got.error().display();
            EXPECT_EQ(*got, *ref) << name;
            double upright = distance(grid(load_image(out)), ref_grid);
            // Rendered without turning it, the same file is far from the reference.
            fs::path raw_out = dir / (name + ".raw.jpg");
            ASSERT_TRUE(render(set / (name + ".jpg"), raw_out, 256, 1));
            RgbImage raw = load_image(raw_out);
            double unturned = raw.width == ref->width ? distance(grid(raw), ref_grid) : 999;
            EXPECT_LT(upright, 20) << name;
            // A mirrored copy of this nearly symmetric scene is the closest wrong answer.
            EXPECT_GT(unturned, upright * 1.4) << name;
        }
    }
}

TEST(ThumbRender, SystemDecoderRoadUsesTheFilesOwnOrientation) {
    TempDir dir;
    RgbImage upright = quadrant_pattern(64, 48);
    // A photo whose file says "no turn" while the index says 6: a name that sends it to
    // the system decoders (upper-case extension included) keeps it as the file says.
    save_image(dir / "photo.jpg", upright, 1);
    fs::copy_file(dir / "photo.jpg", dir / "photo.HEIC");
    auto sys = render(dir / "photo.HEIC", dir / "sys.jpg", 256, 6);
    ASSERT_TRUE(sys) << sys.error().display();
    EXPECT_EQ(*sys, (PixelSize{64, 48}));
    EXPECT_TRUE(shows_quadrant_pattern(load_image(dir / "sys.jpg")));
    auto builtin = render(dir / "photo.jpg", dir / "builtin.jpg", 256, 6);
    ASSERT_TRUE(builtin);
    EXPECT_EQ(*builtin, (PixelSize{48, 64}));

    // The file's own EXIF orientation is what the system decoders honour.
    save_image(dir / "turned.png", stored_for_orientation(upright, 6));
    save_image(dir / "turned.jpg", stored_for_orientation(upright, 6), 6);
    fs::rename(dir / "turned.jpg", dir / "turned.jp2x");  // unknown extension
    auto by_file = system_decoder_thumbnail(dir / "turned.jp2x", dir / "t.jpg", 256);
    ASSERT_TRUE(by_file) << by_file.error().display();
    EXPECT_EQ(*by_file, (PixelSize{64, 48}));
    EXPECT_TRUE(shows_quadrant_pattern(load_image(dir / "t.jpg")));
}

TEST(ThumbRender, HeifRendersUpright) {
    if (!tool_available("heif-enc")) GTEST_SKIP() << "heif-enc missing";
    TempDir dir;
    save_image(dir / "src.png", quadrant_pattern(96, 128));
    ASSERT_TRUE(run_tool(
        {"heif-enc", "-q", "90", "-o", (dir / "p.heic").string(), (dir / "src.png").string()}));
    auto got = render(dir / "p.heic", dir / "p.jpg", 256, 6);  // index says 6: not applied
    ASSERT_TRUE(got) << got.error().display();
    EXPECT_EQ(*got, (PixelSize{96, 128}));
    EXPECT_TRUE(shows_quadrant_pattern(load_image(dir / "p.jpg")));

    // A phone HEIC whose picture is turned by the container (and whose EXIF also says 6):
    // upright portrait, not turned twice.
    fs::path phone = corpus_dir() / "heic" / "mobile" / "iphone_13_pro_max.HEIC";
    if (fs::exists(phone)) {
        auto p = render(phone, dir / "phone.jpg", 256, 6);
        ASSERT_TRUE(p) << p.error().display();
        EXPECT_EQ(*p, (PixelSize{192, 256}));
    }
}

TEST(ThumbRender, DngRendersTheRawImageUpright) {
    TempDir dir;
    RgbImage upright = quadrant_pattern(120, 80);
    RgbImage preview;
    preview.width = 30;
    preview.height = 20;
    preview.pixels.assign(30 * 20 * 3, 0);
    for (std::size_t i = 0; i < preview.pixels.size(); i += 3)
        preview.pixels[i] = 240, preview.pixels[i + 1] = 240;  // yellow: never shown
    write_linear_dng(dir / "shot.dng", stored_for_orientation(upright, 6), 6, preview);
    auto got = render(dir / "shot.dng", dir / "shot.jpg", 256, 6);
    ASSERT_TRUE(got) << got.error().display();
    EXPECT_EQ(*got, (PixelSize{120, 80}));
    EXPECT_TRUE(shows_quadrant_pattern(load_image(dir / "shot.jpg")));
}

TEST(ThumbRender, RotatedPhoneVideoComesOutUprightAtATenth) {
    if (!tool_available("ffmpeg") || !tool_available("exiftool")) GTEST_SKIP() << "tools missing";
    TempDir dir;
    fs::path mov = dir / "clip.mov";
    // 3 s: red-top/blue-bottom picture, all black during the first 0.2 s, so a frame taken
    // at a tenth of the clip (0.3 s) is the picture and one taken at 0 s would be black.
    ASSERT_TRUE(run_ffmpeg({"-f", "lavfi", "-i", "color=black:s=160x120:d=0.2:r=25", "-f", "lavfi",
                            "-i", "color=red:s=160x60:d=2.8:r=25", "-f", "lavfi", "-i",
                            "color=blue:s=160x60:d=2.8:r=25", "-filter_complex",
                            "[1][2]vstack[p];[0][p]concat=n=2:v=1:a=0,format=yuv420p", "-c:v",
                            "libx264", "-g", "100", mov.string()}));
    ASSERT_TRUE(run_exiftool({"-Rotation=90", mov.string()}));
    auto got = render(mov, dir / "v.jpg", 256, std::nullopt, AssetKind::Video);
    ASSERT_TRUE(got) << got.error().display();
    EXPECT_EQ(*got, (PixelSize{120, 160}));
    RgbImage v = load_image(dir / "v.jpg");
    Rgb right = region_mean(v, 0.65, 0.3, 0.95, 0.7);
    Rgb left = region_mean(v, 0.05, 0.3, 0.35, 0.7);
    EXPECT_GT(right.r, 150) << right.r << "," << right.g << "," << right.b;
    EXPECT_GT(left.b, 150) << left.r << "," << left.g << "," << left.b;

    auto missing = render(dir / "none.mov", dir / "n.jpg", 256, std::nullopt, AssetKind::Video);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text(), "生成视频封面失败：AVFoundation 无法打开这个文件");
}

TEST(ThumbRender, FailureTexts) {
    TempDir dir;
    write_file(dir / "junk.jpg", std::string(4000, 'x'));
    auto junk = render(dir / "junk.jpg", dir / "j.jpg", 256);
    ASSERT_FALSE(junk);
    EXPECT_EQ(junk.error().kind(), ErrorKind::Internal);
    EXPECT_TRUE(junk.error().text().starts_with("解码失败：读取尺寸失败：")) << junk.error().text();
    EXPECT_TRUE(
        junk.error().text().ends_with("；内部错误：系统解码器失败：ImageIO 无法打开这个文件"))
        << junk.error().text();

    // A .jpg that starts like a RAW file goes to the system decoders alone.
    write_file(dir / "fake.jpg", std::string("FUJIFILMCCD-RAW 0201") + std::string(100, '\0'));
    auto fake = render(dir / "fake.jpg", dir / "f.jpg", 256);
    ASSERT_FALSE(fake);
    EXPECT_TRUE(fake.error().text().starts_with("系统解码器失败：")) << fake.error().text();

    // A FIFO under a photo's or a video's name is refused, not waited on.
    ASSERT_EQ(::mkfifo((dir / "pipe.jpg").c_str(), 0600), 0);
    auto pipe = render(dir / "pipe.jpg", dir / "p.jpg", 256);
    ASSERT_FALSE(pipe);
    EXPECT_TRUE(pipe.error().text().starts_with("解码失败：打开失败：不是普通文件；"))
        << pipe.error().text();
    auto video_pipe = render(dir / "pipe.jpg", dir / "p.jpg", 256, std::nullopt, AssetKind::Video);
    ASSERT_FALSE(video_pipe);
    EXPECT_EQ(video_pipe.error().text(), "生成视频封面失败：AVFoundation 无法打开这个文件");

    // A JPEG cut off in the middle of its picture data still gives a picture.
    save_image(dir / "whole.jpg", quadrant_pattern(64, 48));
    std::string bytes = read_file(dir / "whole.jpg");
    std::size_t scan = bytes.rfind("\xFF\xDA");
    ASSERT_NE(scan, std::string::npos);
    write_file(dir / "cut.jpg", bytes.substr(0, scan + (bytes.size() - scan) / 2));
    auto cut = render(dir / "cut.jpg", dir / "c.jpg", 256);
    ASSERT_TRUE(cut) << cut.error().display();
    EXPECT_EQ(*cut, (PixelSize{64, 48}));
}

TEST(ThumbRender, DeclaredSizesBeyondTheCapsAreRefusedBeforeDecoding) {
    TempDir dir;
    struct Case {
        std::string name, bytes, refusal;
    };
    const Case cases[] = {
        {"bomb.gif", gif_bomb(), "图片像素过多：65535 × 65535"},
        {"bomb.png", png_of_size(100000, 100000), "图片像素过多：100000 × 100000"},
        // Interlaced rows only come together in a whole frame: the smaller cap.
        {"laced.png", png_of_size(12000, 12000, false, true), "图片像素过多：12000 × 12000"},
        // Other formats under another name: the content decides.
        {"bomb.heic", gif_bomb(), "图片像素过多：65535 × 65535"},
    };
    WatchedRenders watched;
    // A decoder handed one of these would be stopped after its first band, as if
    // it had run into the budget.
    watched.after_band = [&] { watched.now += kRenderBudget; };
    for (const auto& c : cases) {
        write_file(dir / c.name, c.bytes);
        watched.bands = 0;
        auto r = render(dir / c.name, dir / "out.jpg", 2048, std::nullopt, AssetKind::Image,
                        kRenderBudget);
        ASSERT_FALSE(r) << c.name;
        EXPECT_NE(r.error().text().find(c.refusal), std::string::npos) << r.error().text();
        // Refused from the header alone: not one row of pixels was decoded.
        EXPECT_EQ(watched.bands, 0) << c.name;
    }
}

TEST(ThumbRender, LargeStreamedPngAndStoppedRenders) {
    TempDir dir;
    // More pixels than a whole-frame decoder may hold, fewer than a streamed one:
    // read row band by row band.
    write_file(dir / "wide.png", png_of_size(16000, 9000, true));
    WatchedRenders watched;
    auto wide = render(dir / "wide.png", dir / "w.jpg", 256);
    ASSERT_TRUE(wide) << wide.error().display();
    EXPECT_EQ(*wide, (PixelSize{256, 144}));
    const int whole_bands = watched.bands;
    EXPECT_EQ(whole_bands, 9);  // 144 rows, 16 a band

    ThumbRenderRequest req;
    req.source = dir / "wide.png";
    req.destination = dir / "s.jpg";
    req.stop = std::make_shared<RenderStop>(kNoTimeLimit);
    req.stop->cancel();
    auto cancelled = render_thumbnail(req);
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error().text(), "缩略图生成已取消：没有人在等它");

    EXPECT_EQ(watched.bands, whole_bands);  // nothing read

    // The budget runs out while the first band is computed: the render ends at
    // the next band, not after the whole picture.
    req.stop = std::make_shared<RenderStop>(std::chrono::milliseconds(50));
    watched.after_band = [&] {
        if (watched.bands == whole_bands + 1) watched.now += std::chrono::milliseconds(50);
    };
    auto late = render_thumbnail(req);
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error().text(), "缩略图生成超时：用时超过 50 毫秒");
    EXPECT_EQ(watched.bands - whole_bands, 1);

    // A render cancelled in the middle ends at the next band as well.
    req.stop = std::make_shared<RenderStop>(kNoTimeLimit);
    watched.bands = 0;
    watched.after_band = [&, stop = req.stop] {
        if (watched.bands == 3) stop->cancel();
    };
    auto left = render_thumbnail(req);
    ASSERT_FALSE(left);
    EXPECT_EQ(left.error().text(), "缩略图生成已取消：没有人在等它");
    EXPECT_EQ(watched.bands, 3);
}
