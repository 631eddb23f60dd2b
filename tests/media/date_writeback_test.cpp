// Writing corrected capture dates into photo files, and putting the old tags back.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <map>

#include <vips/vips.h>

#include "index/migrations.hpp"
#include "lib/json.hpp"
#include "media/byte_edits.hpp"
#include "media/date_exif.hpp"
#include "media/date_writeback.hpp"
#include "media/edit_writeback.hpp"
#include "media/exif.hpp"
#include "media/png_chunks.hpp"
#include "lib/fd.hpp"
#include "media/vips_init.hpp"
#include "support/media_fixtures.hpp"
#include "support/process.hpp"
#include "support/thumb_fixtures.hpp"
#include "media_tools.hpp"

using namespace tavrin;
using namespace tavrin::media;
using namespace tavrin::testkit;
namespace fs = std::filesystem;

namespace {

constexpr int64_t kNewDate = 1562265005;  // 2019:07:04 18:30:05
const std::string kNewText = "2019:07:04 18:30:05";

// The text of one tag in a saved tag set (trailing NULs dropped); nullopt when absent.
std::optional<std::string> tag_text(const std::string& saved, int tag) {
    Json j = Json::parse(saved);
    for (const auto& t : j) {
        if (t["tag"] != tag) continue;
        std::string hex = t["bytes"], out;
        for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
            out += char(std::stoi(hex.substr(i, 2), nullptr, 16));
        while (!out.empty() && out.back() == '\0') out.pop_back();
        return out;
    }
    return std::nullopt;
}

// The file's date tags as the journal keeps them.
std::string tags_of_bytes(const std::string& bytes) {
    auto tags = read_date_tags(bytes);
    return tags ? saved_date_tags_json(*tags) : "unreadable: " + tags.error();
}
std::string tags_of(const fs::path& p) {
    return tags_of_bytes(read_file(p));
}

bool exiftool_says(const fs::path& p, const std::string& tag, const std::string& value) {
    return run_tool({"exiftool", "-q", "-q", "-if", "$" + tag + " eq '" + value + "'", "-" + tag,
                     p.string()});
}

bool decodes(const fs::path& p) {
    (void)ensure_vips();
    VipsImage* img = vips_image_new_from_file(p.c_str(), "access", VIPS_ACCESS_SEQUENTIAL, nullptr);
    if (!img) {
        vips_error_clear();
        return false;
    }
    double avg = 0;
    int rc = vips_avg(img, &avg, nullptr);
    g_object_unref(img);
    vips_error_clear();
    return rc == 0;
}

class DateWriteBack : public ::testing::Test {
  protected:
    ThumbEnv env;
    // A JPEG holding all six date tags, the digitized date differing.
    fs::path six_tag_jpeg(const std::string& name) {
        fs::path p = env.dir() / name;
        save_image(p, quadrant_pattern(32, 24));
        EXPECT_TRUE(run_exiftool({"-DateTimeOriginal=2010:01:02 03:04:05",
                                  "-CreateDate=2010:01:02 03:09:09", "-ModifyDate=2011:01:01 00:00:00",
                                  "-OffsetTimeOriginal=+01:00", "-OffsetTimeDigitized=+01:00",
                                  "-OffsetTime=+02:00", p.string()}));
        return p;
    }
    ExifWriteOutcome write(int64_t id, CaptureDateWrite w) {
        return write_capture_date_exif(*env.state(), id, w);
    }
};

}  // namespace

// Each writable format gets the new date, still decodes, is re-indexed with it,
// and the saved tags put back restore the old values exactly.
TEST_F(DateWriteBack, EveryFormatTakesTheDateAndGivesTheOldTagsBack) {
    ASSERT_TRUE(tool_available("exiftool")) << "exiftool, a test dependency, is not installed";
    std::vector<fs::path> files;
    fs::path corpus = corpus_dir();
    if (!corpus.empty()) {
        files.push_back(corpus / "jpg" / "Canon_40D.jpg");
        files.push_back(corpus / "tiff" / "DudleyLeavittUtah.tiff");
        // All six date tags; and one with only DateTime.
        files.push_back(corpus / "heic" / "mobile" / "iphone_13_pro_max.HEIC");
        files.push_back(corpus / "heic" / "mobile" / "HMD_Nokia_8.3_5G.heif");
    }
    fs::path png = env.dir() / "src.png";
    save_image(png, quadrant_pattern(32, 24));
    files.push_back(png);
    fs::path webp = env.dir() / "src.webp";
    {
        (void)ensure_vips();
        VipsImage* img = vips_image_new_from_file(png.c_str(), nullptr);
        ASSERT_TRUE(img);
        ASSERT_EQ(vips_image_write_to_file(img, webp.c_str(), nullptr), 0);
        g_object_unref(img);
    }
    files.push_back(webp);
    files.push_back(six_tag_jpeg("six.jpg"));

    for (const auto& src : files) {
        fs::path p = env.dir() / ("w_" + src.filename().string());
        fs::copy_file(src, p, fs::copy_options::overwrite_existing);
        fs::permissions(p, fs::perms::owner_read | fs::perms::owner_write);
        int64_t id = env.add_indexed(p);
        env.exec("UPDATE assets SET tz_offset_min = -210 WHERE id = " + std::to_string(id));
        const std::string before = tags_of(p);
        ASSERT_FALSE(before.starts_with("unreadable")) << src << before;
        const std::string original = read_file(p);
        // An old modification time, as a photo from a camera has.
        const auto mtime = fs::file_time_type::clock::now() - std::chrono::hours(24 * 400);
        fs::last_write_time(p, mtime);

        DateWriteIntent intent;
        auto journal = [&](index::Connection&, const DateWriteIntent& i) -> Status {
            intent = i;
            return {};
        };
        auto out = write(id, {.date = kNewDate, .journal = journal});
        ASSERT_EQ(out.kind, ExifWriteOutcome::Kind::Written) << src << out.message;
        EXPECT_TRUE(out.replaced) << src;
        EXPECT_EQ(intent.saved_tags, before) << src;
        EXPECT_EQ(intent.sha_before, sha256_bytes(original)) << src;
        EXPECT_EQ(intent.sha_after, sha256_bytes(read_file(p))) << src;
        // Backups and other libraries see the change: the time is the time of writing.
        EXPECT_GT(fs::last_write_time(p), mtime + std::chrono::hours(24 * 300)) << src;
        EXPECT_TRUE(exiftool_says(p, "DateTimeOriginal", kNewText)) << src;
        EXPECT_TRUE(decodes(p)) << src;
        const std::string after = tags_of(p);
        EXPECT_EQ(tag_text(after, 0x9003), kNewText) << src;
        // Only tags the file had are replaced; offsets only where present.
        EXPECT_EQ(tag_text(after, 0x9004).has_value(), tag_text(before, 0x9004).has_value()) << src;
        EXPECT_EQ(tag_text(after, 0x0132).has_value(), tag_text(before, 0x0132).has_value()) << src;
        for (int t : {0x9010, 0x9011, 0x9012})
            EXPECT_EQ(tag_text(after, t), tag_text(before, t) ? std::optional<std::string>("-03:30")
                                                                : std::nullopt)
                << src << " " << t;
        if (tag_text(before, 0x9004)) {
            EXPECT_TRUE(exiftool_says(p, "CreateDate", kNewText)) << src;
        }
        EXPECT_EQ(env.query_int("SELECT captured_at_local FROM assets WHERE id = " + std::to_string(id)),
                  kNewDate)
            << src;

        // The journal's bytes give the file back exactly, and its time with them.
        auto undone = write(id, {.date = std::nullopt,
                                 .write_date = false,
                                 .exact = ExactRestore{intent.sha_before, intent.sha_after, intent.undo_patch,
                                                       intent.mtime_before_ns}});
        ASSERT_EQ(undone.kind, ExifWriteOutcome::Kind::Written) << src << undone.message;
        EXPECT_FALSE(undone.changed_since) << src;
        EXPECT_EQ(read_file(p), original) << src;
        EXPECT_EQ(fs::last_write_time(p), mtime) << src;

        // Changed by someone else since, in the photo this writer wrote: the
        // saved tag values are put back instead.
        ASSERT_EQ(write(id, {.date = kNewDate, .journal = journal}).kind, ExifWriteOutcome::Kind::Written);
        ASSERT_TRUE(intent.written.picture) << src;
        EXPECT_EQ(intent.written.date, kNewText) << src;
        const std::string rewritten = read_file(p);
        // ...but not in another picture that carries no date this writer left: it
        // is left alone, for good.
        const KnownPhoto another{
            .marks = {.picture = std::string(32, 'x'), .date = "2001:01:01 01:01:01"}};
        auto other = write(id, {.date = std::nullopt,
                                .write_date = false,
                                .restore = intent.saved_tags,
                                .exact = ExactRestore{intent.sha_before, "elsewhere", intent.undo_patch,
                                                      intent.mtime_before_ns},
                                .known = another,
                                .giving_back = true});
        EXPECT_EQ(other.kind, ExifWriteOutcome::Kind::Failed) << src;
        EXPECT_TRUE(other.left && !other.retryable) << src;
        EXPECT_TRUE(other.changed_since) << src;
        EXPECT_EQ(read_file(p), rewritten) << src;
        const KnownPhoto same{
            .marks = {.picture = intent.written.picture, .date = intent.written.date}};
        auto changed = write(id, {.date = std::nullopt,
                                  .write_date = false,
                                  .restore = intent.saved_tags,
                                  .exact = ExactRestore{intent.sha_before, "elsewhere", intent.undo_patch,
                                                        intent.mtime_before_ns},
                                  .known = same,
                                  .made_parts = intent.made_parts});
        ASSERT_EQ(changed.kind, ExifWriteOutcome::Kind::Written) << src << changed.message;
        EXPECT_TRUE(changed.changed_since) << src;
        EXPECT_EQ(tags_of(p), before) << src;
        EXPECT_TRUE(decodes(p)) << src;
    }
    // The digitized date that differed is back as it was.
    EXPECT_TRUE(exiftool_says(env.dir() / "w_six.jpg", "CreateDate", "2010:01:02 03:09:09"));
    EXPECT_TRUE(exiftool_says(env.dir() / "w_six.jpg", "OffsetTime", "+02:00"));
}

// A photo's XMP date fields take the correction with its EXIF, in XMP's own
// form, whether the packet holds them as attributes or as elements: within the
// packet's padding, or by growing the JPEG segment, WebP or PNG chunk that
// frames it; a TIFF's packet without room is left as it is, and the answer
// says so. The undo gives the fields' bytes back: the whole file when it is as
// written, field by field in the photo saved again since. A photo without XMP
// gets none.
TEST_F(DateWriteBack, TheXmpDateFieldsTakeTheCorrectionAndTheUndoGivesThemBack) {
    for (const char* tool : {"exiftool", "heif-enc"})
        ASSERT_TRUE(tool_available(tool)) << tool << ", a test dependency, is not installed";
    // `layout`: exiftool's compact layout of the packet (nullopt: no XMP);
    // `kept`: the packet cannot take the change.
    struct Case {
        const char* name;
        std::optional<std::string> layout;
        bool kept = false;
    };
    const Case cases[] = {
        {"elements_padded.jpg", ""},
        {"utf16.jpg", ""},  // the same packet, then turned into UTF-16 below
        {"elements_tight.jpg", "NoPadding"},
        {"attributes_padded.jpg", "Shorthand"},
        {"attributes_tight.jpg", "Shorthand,NoPadding"},
        {"elements_padded.webp", ""},
        {"elements_tight.webp", "NoPadding"},
        {"attributes_padded.webp", "Shorthand"},
        {"attributes_tight.webp", "Shorthand,NoPadding"},
        {"attributes_tight.png", "Shorthand,NoPadding"},
        {"elements_padded.tif", ""},
        {"attributes_tight.tif", "Shorthand,NoPadding", true},
        {"elements_padded.heic", ""},
        {"none.jpg", std::nullopt},
        {"none.webp", std::nullopt},
    };
    // Every date field, with a zone, without one, in UTC, with a fraction and as a day alone.
    const std::vector<std::string> fields = {"-XMP-exif:DateTimeOriginal=2010:01:02 03:04:05+01:00",
                                             "-XMP-exif:DateTimeDigitized=2010:01:02 03:04:05",
                                             "-XMP-xmp:CreateDate=2010:01:02 03:04:05Z",
                                             "-XMP-xmp:ModifyDate=2010:01:02 03:04:05",
                                             "-XMP-xmp:MetadataDate=2010:01:02 03:04:05.5+02:00",
                                             "-XMP-photoshop:DateCreated=2010:01:02",
                                             "-XMP-tiff:DateTime=2010:01:02 03:04:05"};
    const std::string corrected = "2019:07:04 18:30:05-03:30";
    const std::map<std::string, std::string> expected = {
        {"XMP-exif:DateTimeOriginal", corrected},
        {"XMP-exif:DateTimeDigitized", corrected},
        {"XMP-xmp:CreateDate", corrected},
        {"XMP-xmp:ModifyDate", corrected},
        {"XMP-xmp:MetadataDate", "2019:07:04 18:30:05.5-03:30"},
        {"XMP-photoshop:DateCreated", "2019:07:04"},
        {"XMP-tiff:DateTime", corrected}};

    const fs::path png = env.dir() / "base.png";
    save_image(png, quadrant_pattern(32, 24));
    (void)ensure_vips();
    std::map<std::string, std::vector<std::string>> by_layout;
    std::vector<fs::path> paths;
    for (const auto& c : cases) {
        const fs::path p = env.dir() / c.name;
        const std::string ext = p.extension().string();
        if (ext == ".webp") {
            VipsImage* img = vips_image_new_from_file(png.c_str(), nullptr);
            ASSERT_TRUE(img);
            ASSERT_EQ(vips_image_write_to_file(img, p.c_str(), nullptr), 0);
            g_object_unref(img);
        } else if (ext == ".heic") {
            ASSERT_TRUE(run_tool({"heif-enc", "-o", p.string(), png.string()}));
        } else {
            save_image(p, quadrant_pattern(32, 24));
        }
        if (c.layout) by_layout[*c.layout].push_back(p.string());
        paths.push_back(p);
    }
    // One run of the reference writer, one command for each layout.
    std::vector<std::string> argv = {"exiftool"};
    for (const auto& [layout, files] : by_layout) {
        if (argv.size() > 1) argv.push_back("-execute");
        if (!layout.empty()) argv.insert(argv.end(), {"-api", "Compact=" + layout});
        argv.insert(argv.end(), files.begin(), files.end());
    }
    argv.insert(argv.end(), {"-common_args", "-q", "-q", "-overwrite_original"});
    argv.insert(argv.end(), fields.begin(), fields.end());
    ASSERT_TRUE(run_tool(argv));
    {
        // A packet some writers keep in UTF-16: the same text, two bytes a character.
        const fs::path p = env.dir() / "utf16.jpg";
        std::string jpeg = read_file(p);
        const std::string head("http://ns.adobe.com/xap/1.0/\0", 29);
        const std::size_t at = jpeg.find(head);
        ASSERT_NE(at, std::string::npos);
        const std::size_t len = (std::size_t(uint8_t(jpeg[at - 2])) << 8) | uint8_t(jpeg[at - 1]);
        const std::string packet = jpeg.substr(at + head.size(), len - 2 - head.size());
        const std::string wide = utf16_text(packet, true);
        ASSERT_LT(wide.size() + head.size() + 2, 65536u);
        const std::size_t new_len = wide.size() + head.size() + 2;
        jpeg.replace(at - 2, len, std::string{char(new_len >> 8), char(new_len & 0xFF)} + head + wide);
        write_file(p, jpeg);
        ASSERT_EQ(read_xmp_dates(jpeg)->fields.size(), fields.size());
    }
    // The XMP as the reference reader reads it, of every file in one run.
    auto read_xmp = [&]() {
        std::vector<std::string> argv = {
            "exiftool", "-j", "-a", "-G1", "-s", "-XMP:all", "-ExifIFD:DateTimeOriginal"};
        for (const auto& p : paths) argv.push_back(p.string());
        std::map<std::string, Json> out;
        Json all = Json::parse(tool_output(argv), nullptr, false);
        if (all.is_array())
            for (auto& j : all)
                out[fs::path(j["SourceFile"].get<std::string>()).filename().string()] = j;
        return out;
    };

    std::map<std::string, int64_t> ids;
    std::map<std::string, std::string> original;
    std::map<std::string, DateWriteIntent> intents;
    for (const auto& c : cases) {
        const fs::path p = env.dir() / c.name;
        ids[c.name] = env.add_indexed(p);
        env.exec("UPDATE assets SET tz_offset_min = -210 WHERE id = " +
                 std::to_string(ids[c.name]));
        original[c.name] = read_file(p);
        auto out = write(ids[c.name],
                         {.date = kNewDate,
                          .journal = [&](index::Connection&, const DateWriteIntent& i) -> Status {
                              intents[c.name] = i;
                              return {};
                          }});
        ASSERT_EQ(out.kind, ExifWriteOutcome::Kind::Written) << c.name << out.message;
        // Written in part: the answer says the XMP kept its dates, and why.
        EXPECT_EQ(out.message.find("XMP") != std::string::npos, c.kept) << c.name << out.message;
        EXPECT_TRUE(decodes(p)) << c.name;
    }
    const auto after = read_xmp();
    for (const auto& c : cases) {
        ASSERT_TRUE(after.count(c.name)) << c.name;
        const Json& now = after.at(c.name);
        EXPECT_EQ(now.value("ExifIFD:DateTimeOriginal", Json()), kNewText) << c.name;
        const auto before = read_xmp_dates(original[c.name]);
        ASSERT_TRUE(before) << c.name;
        if (!c.layout) {
            // No packet was made.
            for (auto it = now.begin(); it != now.end(); ++it)
                EXPECT_FALSE(it.key().starts_with("XMP-")) << c.name;
            EXPECT_EQ(read_file(env.dir() / c.name).find("xmpmeta"), std::string::npos) << c.name;
            continue;
        }
        EXPECT_EQ(before->fields.size(), expected.size()) << c.name;
        if (c.kept) {
            EXPECT_EQ(read_xmp_dates(read_file(env.dir() / c.name))->fields, before->fields)
                << c.name;
            continue;
        }
        for (const auto& [key, value] : expected)
            EXPECT_EQ(now.value(key, Json()), value) << c.name << " " << key;
    }
    for (const auto& c : cases) {
        const fs::path p = env.dir() / c.name;
        const DateWriteIntent& intent = intents[c.name];
        // As written: the journal's bytes give the whole file back.
        auto undone =
            write(ids[c.name], {.date = std::nullopt,
                                .write_date = false,
                                .exact = ExactRestore{intent.sha_before, intent.sha_after,
                                                      intent.undo_patch, intent.mtime_before_ns}});
        ASSERT_EQ(undone.kind, ExifWriteOutcome::Kind::Written) << c.name << undone.message;
        EXPECT_EQ(read_file(p), original[c.name]) << c.name;
        // Saved again since (the bytes differ from those written): the fields
        // that hold what the program left take their own bytes back.
        ASSERT_EQ(write(ids[c.name],
                        {.date = kNewDate,
                         .journal = [&](index::Connection&, const DateWriteIntent& i) -> Status {
                             intents[c.name] = i;
                             return {};
                         }})
                      .kind,
                  ExifWriteOutcome::Kind::Written)
            << c.name;
        const DateWriteIntent& again = intents[c.name];
        auto changed =
            write(ids[c.name], {.date = std::nullopt,
                                .write_date = false,
                                .restore = again.saved_tags,
                                .exact = ExactRestore{again.sha_before, "elsewhere",
                                                      again.undo_patch, again.mtime_before_ns},
                                .known = KnownPhoto{.marks = {.picture = again.written.picture,
                                                              .date = again.written.date},
                                                    .tags = again.written.tags},
                                .made_parts = again.made_parts});
        ASSERT_EQ(changed.kind, ExifWriteOutcome::Kind::Written) << c.name << changed.message;
        EXPECT_TRUE(changed.changed_since) << c.name;
        EXPECT_EQ(read_xmp_dates(read_file(p))->fields, read_xmp_dates(original[c.name])->fields)
            << c.name;
        EXPECT_EQ(tags_of(p), tags_of_bytes(original[c.name])) << c.name;
        EXPECT_TRUE(decodes(p)) << c.name;
    }
}

TEST_F(DateWriteBack, RemovingTakesTheDatesAndLeavesTheOffsets) {
    ASSERT_TRUE(tool_available("exiftool")) << "exiftool, a test dependency, is not installed";
    fs::path p = six_tag_jpeg("r.jpg");
    int64_t id = env.add_indexed(p);
    auto out = write(id, {.date = kNewDate, .write_date = false});
    ASSERT_EQ(out.kind, ExifWriteOutcome::Kind::Written) << out.message;
    const std::string tags = tags_of(p);
    for (int t : {0x9003, 0x9004, 0x0132}) EXPECT_FALSE(tag_text(tags, t)) << t;
    EXPECT_EQ(tag_text(tags, 0x9010), "+02:00");
    EXPECT_EQ(tag_text(tags, 0x9011), "+01:00");
}

TEST_F(DateWriteBack, SkipsAndFailures) {
    fs::path video = env.dir() / "v.mp4";
    write_file(video, "not really");
    EXPECT_EQ(write(env.add_asset({.path = video.string(), .kind = "video"}), {.date = kNewDate}).kind,
              ExifWriteOutcome::Kind::Skipped);
    // A Canon RAW under a .tif name is never written.
    fs::path raw = env.dir() / "c.TIF";
    std::string cr2 = std::string("II*\0\x10\0\0\0CR\x02\0", 12) + std::string(64, '\0');
    write_file(raw, cr2);
    EXPECT_EQ(write(env.add_asset({.path = raw.string()}), {.date = kNewDate}).kind,
              ExifWriteOutcome::Kind::Skipped);
    EXPECT_EQ(read_file(raw), cr2);
    fs::path gone = env.dir() / "gone.jpg";
    auto missing = write(env.add_asset({.path = gone.string()}), {.date = kNewDate});
    EXPECT_EQ(missing.kind, ExifWriteOutcome::Kind::Failed);
    EXPECT_EQ(missing.message, "找不到：原文件不存在：" + gone.string());
    auto norow = write(9999, {.date = kNewDate});
    EXPECT_EQ(norow.message, "照片已经不在索引里");
    // A journal that cannot be written leaves the file as it was, with no temporary beside it.
    fs::path p = env.dir() / "j.JPG";
    save_image(p, quadrant_pattern(16, 16));
    int64_t id = env.add_indexed(p);
    std::string bytes = read_file(p);
    auto refused = write(id, {.date = kNewDate, .journal = [](index::Connection&, const DateWriteIntent&) -> Status {
                                  return fail(AppError::internal("journal down"));
                              }});
    EXPECT_EQ(refused.kind, ExifWriteOutcome::Kind::Failed);
    EXPECT_EQ(read_file(p), bytes);
    for (const auto& e : fs::directory_iterator(env.dir()))
        EXPECT_FALSE(e.path().filename().string().starts_with(".tavrin-")) << e.path();
}

// The photo is read once: a write decides by the tags it reads and copies the
// file afterwards. Another program's save between the two, of the same size
// and with the time set back, changes what the write decided by: nothing is
// written, and the photo keeps that program's save.
TEST_F(DateWriteBack, ASaveBetweenTheReadAndTheCopyIsNeverOverwritten) {
    ASSERT_TRUE(tool_available("exiftool")) << "exiftool, a test dependency, is not installed";
    fs::path p = six_tag_jpeg("s.jpg");
    int64_t id = env.add_indexed(p);
    std::string saved = read_file(p);
    const std::size_t at = saved.find("2010:01:02 03:04:05");
    ASSERT_NE(at, std::string::npos);
    saved.replace(at, 4, "2012");
    bool done = false;
    CaptureDateWrite w{.date = kNewDate};
    // The new file is named once the write has decided, before it is filled.
    w.naming = [&](index::Connection&, const fsops::JournalledTemp&) -> Status {
        if (done) return {};
        done = true;
        UniqueFd fd(::open(p.c_str(), O_WRONLY | O_CLOEXEC));
        struct stat st {};
        EXPECT_TRUE(fd && ::fstat(fd.get(), &st) == 0);
        EXPECT_EQ(::pwrite(fd.get(), saved.data(), saved.size(), 0), ssize_t(saved.size()));
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        EXPECT_EQ(::futimens(fd.get(), times), 0);
        return {};
    };
    auto out = write(id, w);
    ASSERT_TRUE(done);
    EXPECT_EQ(out.kind, ExifWriteOutcome::Kind::Failed);
    EXPECT_NE(out.message.find("照片在改写时被别的程序改动了"), std::string::npos) << out.message;
    EXPECT_EQ(read_file(p), saved);
    for (const auto& e : fs::directory_iterator(env.dir()))
        EXPECT_FALSE(e.path().filename().string().starts_with(".tavrin-")) << e.path();
}

// A PNG whose EXIF another program keeps in a text chunk ("Raw profile type
// exif", as exiv2 saves it) is read by the scan and written where it is, so
// every reader sees the new date; a PNG with that chunk and an eXIf chunk too is
// refused in words, since a change of one copy would leave the other saying
// something else.
TEST_F(DateWriteBack, APngWithItsExifInATextChunk) {
    for (const char* tool : {"exiftool", "exiv2"})
        ASSERT_TRUE(tool_available(tool)) << tool << ", a test dependency, is not installed";
    const fs::path p = env.dir() / "text.png";
    save_image(p, quadrant_pattern(32, 24));
    ASSERT_TRUE(run_exiftool({"-DateTimeOriginal=2015:05:05 10:00:00", p.string()}));
    ASSERT_TRUE(run_tool({"exiv2", "-M", "set Exif.Image.Artist Someone Else", p.string()}));
    auto chunks = [](const std::string& png) {
        std::string types;
        for (std::size_t pos = 8; pos + 12 <= png.size();) {
            uint32_t len = 0;
            for (int i = 0; i < 4; ++i) len = len << 8 | uint8_t(png[pos + std::size_t(i)]);
            types += png.substr(pos + 4, 4) + " ";
            pos += 12 + std::size_t(len);
        }
        return types;
    };
    ASSERT_EQ(chunks(read_file(p)).find("eXIf"), std::string::npos) << chunks(read_file(p));
    ASSERT_NE(chunks(read_file(p)).find("zTXt"), std::string::npos) << chunks(read_file(p));

    const int64_t id = env.add_indexed(p);
    EXPECT_EQ(env.query_text("SELECT date_source FROM assets WHERE id = " + std::to_string(id)), "exif_original");
    auto out = write(id, {.date = kNewDate});
    ASSERT_EQ(out.kind, ExifWriteOutcome::Kind::Written) << out.message;
    EXPECT_TRUE(exiftool_says(p, "DateTimeOriginal", kNewText));
    EXPECT_TRUE(exiftool_says(p, "Artist", "Someone Else"));
    EXPECT_EQ(chunks(read_file(p)).find("eXIf"), std::string::npos) << chunks(read_file(p));
    EXPECT_EQ(env.query_int("SELECT captured_at_local FROM assets WHERE id = " + std::to_string(id)), kNewDate);
    EXPECT_TRUE(decodes(p));

    // Both kinds of chunk: refused, the file as it was.
    std::string png = read_file(p);
    const std::string exif = TiffBuilder().ascii(Dir::Exif, 0x9003, "2001:01:01 01:01:01").build();
    uint32_t ihdr = 0;
    for (int i = 0; i < 4; ++i) ihdr = ihdr << 8 | uint8_t(png[8 + std::size_t(i)]);
    png.insert(8 + 12 + ihdr, png_chunk("eXIf", exif));
    const fs::path both = env.dir() / "both.png";
    write_file(both, png);
    const int64_t both_id = env.add_indexed(both);
    auto refused = write(both_id, {.date = kNewDate});
    EXPECT_EQ(refused.kind, ExifWriteOutcome::Kind::Failed);
    EXPECT_NE(refused.message.find("两份 EXIF"), std::string::npos) << refused.message;
    EXPECT_EQ(read_file(both), png);
}

// A file whose EXIF the writer cannot change safely is refused in the user's
// words, naming the photo, as an invalid-data error (never an internal one).
TEST_F(DateWriteBack, ARefusalSaysWhichPhotoAndWhy) {
    fs::path p = env.dir() / "broken.jpg";
    // The Exif IFD pointer leads past the end of the block.
    std::string block = TiffBuilder().ascii(Dir::Exif, 0x9003, "2015:05:05 10:00:00").build();
    block[8 + 2 + 8] = '\x7F';
    write_file(p, with_exif(encode_jpeg(8, 8), block));
    const std::string bytes = read_file(p);
    auto out = write(env.add_indexed(p), {.date = kNewDate});
    ASSERT_EQ(out.kind, ExifWriteOutcome::Kind::Failed);
    EXPECT_TRUE(out.message.starts_with("参数无效：没有改动照片 " + p.string() + "：")) << out.message;
    EXPECT_NE(out.message.find("EXIF"), std::string::npos) << out.message;
    EXPECT_EQ(read_file(p), bytes);
}

// An undo that finds other bytes in the TIFF it wrote puts only the date tags
// back, and takes out the Exif IFD the write made for them.
TEST_F(DateWriteBack, AnUndoByTagsTakesOutTheIfdTheWriteMade) {
    fs::path p = env.dir() / "plain.tif";
    // A picture the undo knows by its digest, and no Exif IFD.
    save_image(p, quadrant_pattern(24, 16));
    ASSERT_TRUE(run_exiftool({"-Software=Testapp", p.string()}));
    const int64_t id = env.add_indexed(p);
    DateWriteIntent intent;
    auto journal = [&](index::Connection&, const DateWriteIntent& i) -> Status {
        intent = i;
        return {};
    };
    ASSERT_EQ(write(id, {.date = kNewDate, .journal = journal}).kind, ExifWriteOutcome::Kind::Written);
    EXPECT_EQ(intent.made_parts, kMadeExifIfd);
    auto read = exif::read_exif_path(p);
    ASSERT_EQ(read.status, exif::ReadStatus::Ok);
    ASSERT_TRUE(read.exif.find(exif::Ifd::Exif, 0x9000));
    // Another program changes the software's name in that very file.
    std::string bytes = read_file(p);
    const auto at = bytes.find("Testapp");
    ASSERT_NE(at, std::string::npos);
    {
        UniqueFd fd(::open(p.c_str(), O_WRONLY | O_CLOEXEC));
        ASSERT_EQ(::pwrite(fd.get(), "Tostapp", 7, off_t(at)), 7);
    }
    auto undone = write(id, {.date = std::nullopt,
                             .write_date = false,
                             .restore = intent.saved_tags,
                             .exact = ExactRestore{intent.sha_before, intent.sha_after, intent.undo_patch,
                                                   intent.mtime_before_ns},
                             .known = KnownPhoto{.marks = {.picture = intent.written.picture,
                                                           .date = intent.written.date}},
                             .made_parts = intent.made_parts});
    ASSERT_EQ(undone.kind, ExifWriteOutcome::Kind::Written) << undone.message;
    EXPECT_TRUE(undone.changed_since);
    read = exif::read_exif_path(p);
    ASSERT_EQ(read.status, exif::ReadStatus::Ok);
    EXPECT_EQ(exif_text_field(read.exif, exif::Ifd::Primary, 0x0131), "Tostapp");
    EXPECT_FALSE(read.exif.find(exif::Ifd::Exif, 0x9003));
    EXPECT_FALSE(read.exif.find(exif::Ifd::Exif, 0x9000));
    // No empty directory is left: IFD0 no longer points at an Exif IFD.
    const std::string now = read_file(p);
    EXPECT_EQ(now.find(std::string("\x87\x69", 2)), std::string::npos);
    EXPECT_EQ(now.find(std::string("\x69\x87", 2)), std::string::npos);
}

// A photo that gets its first EXIF block keeps the density its container
// states (JFIF in dots per inch or per centimetre, PNG's pHYs): readers take
// IFD0's resolution over the container's, so a made-up 72 dpi would change the
// print size. Only a container that states none (or only an aspect ratio) gets
// 72 dpi.
TEST_F(DateWriteBack, ANewBlockKeepsTheDensityTheContainerStates) {
    ASSERT_TRUE(tool_available("exiftool")) << "exiftool, a test dependency, is not installed";
    // encode_jpeg's JFIF header: "JFIF\0", version, units, X and Y density.
    auto jfif = [](int units, int x, int y) {
        std::string j = encode_jpeg(24, 16);
        EXPECT_EQ(j.substr(6, 5), std::string("JFIF\0", 5));
        j[13] = char(units);
        j[14] = char(x >> 8), j[15] = char(x & 0xFF), j[16] = char(y >> 8), j[17] = char(y & 0xFF);
        return j;
    };
    auto phys = [](uint32_t x, uint32_t y, char unit) {
        auto be = [](uint32_t v) { return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; };
        std::string png = encode_png(24, 16);
        return png.substr(0, 33) + png_chunk("pHYs", be(x) + be(y) + unit) + png.substr(33);
    };
    struct Case {
        const char* name;
        std::string bytes;
        const char* resolution;  // IFD0 X and Y resolution and unit, as exiftool reads them
        bool stated;             // the container states a density, which libvips reads the same after
    } cases[] = {
        {"jfif_180dpi.jpg", jfif(1, 180, 180), "180 180 2", true},
        {"jfif_144x72dpi.jpg", jfif(1, 144, 72), "144 72 2", true},
        {"jfif_50dpcm.jpg", jfif(2, 50, 50), "50 50 3", true},
        {"jfif_aspect.jpg", jfif(0, 1, 1), "72 72 2", false},
        {"phys.png", phys(5669, 5669, 1), "56.69 56.69 3", true},
        {"phys_aspect.png", phys(2, 1, 0), "72 72 2", false},
        {"plain.png", encode_png(24, 16), "72 72 2", false},
    };
    (void)ensure_vips();
    auto density = [](const fs::path& p) {
        VipsImage* img = vips_image_new_from_file(p.c_str(), nullptr);
        if (!img) {
            vips_error_clear();
            return std::pair<double, double>{-1, -1};
        }
        std::pair<double, double> out{img->Xres, img->Yres};
        g_object_unref(img);
        return out;
    };
    for (const auto& c : cases) {
        const fs::path p = env.dir() / c.name;
        write_file(p, c.bytes);
        const auto before = density(p);
        const int64_t id = env.add_indexed(p);
        DateWriteIntent intent;
        auto journal = [&](index::Connection&, const DateWriteIntent& i) -> Status {
            intent = i;
            return {};
        };
        auto out = write(id, {.date = kNewDate, .journal = journal});
        ASSERT_EQ(out.kind, ExifWriteOutcome::Kind::Written) << c.name << " " << out.message;
        EXPECT_EQ(intent.made_parts & kMadeBlock, kMadeBlock) << c.name;
        EXPECT_TRUE(run_tool({"exiftool", "-q", "-q", "-n", "-if",
                              std::string("\"$IFD0:XResolution $IFD0:YResolution $IFD0:ResolutionUnit\" eq '") +
                                  c.resolution + "'",
                              "-IFD0:XResolution", p.string()}))
            << c.name;
        if (!c.stated) continue;
        const auto after = density(p);
        EXPECT_NEAR(after.first, before.first, 1e-9) << c.name;
        EXPECT_NEAR(after.second, before.second, 1e-9) << c.name;
    }
}

// A folder of the library, or the photo itself, swapped for a link after the
// photo was indexed: neither writer writes through it, and nothing is left in
// the place the link points to.
TEST_F(DateWriteBack, NoWriterFollowsALinkSwappedIn) {
    const fs::path lib = env.dir() / "lib", outside = env.dir() / "outside";
    fs::create_directories(outside);
    env.exec("INSERT INTO roots (path, added_at) VALUES ('" + lib.string() + "', 0)");
    struct Case {
        const char* name;
        bool folder;  // the photo's folder is swapped, else the photo itself
        std::string refusal;
    } cases[] = {
        {"folder", true, "参数无效：路径里有符号链接，拒绝经过："},
        {"photo", false, "找不到：原文件不存在："},
    };
    for (const auto& c : cases) {
        const fs::path sub = lib / c.name, photo = sub / "a.jpg";
        fs::create_directories(sub);
        save_image(photo, quadrant_pattern(32, 24));
        const int64_t id = env.add_indexed(photo);
        fs::create_directories(outside / c.name);
        const fs::path planted = outside / c.name / "a.jpg";
        fs::copy_file(photo, planted);
        const std::string bytes = read_file(planted);
        if (c.folder) {
            fs::rename(sub, lib / (std::string(c.name) + "-real"));
            fs::create_directory_symlink(outside / c.name, sub);
        } else {
            fs::rename(photo, sub / "real.jpg");
            fs::create_symlink(planted, photo);
        }
        auto dated = write(id, {.date = kNewDate});
        EXPECT_EQ(dated.kind, ExifWriteOutcome::Kind::Failed) << c.name;
        EXPECT_TRUE(dated.message.starts_with(c.refusal)) << c.name << ": " << dated.message;
        auto edited = write_edit_to_original(*env.state(), id, domain::EditRecipe{90, std::nullopt});
        ASSERT_FALSE(edited) << c.name;
        EXPECT_EQ(read_file(planted), bytes) << c.name;
        for (const auto& e : fs::directory_iterator(outside / c.name))
            EXPECT_EQ(e.path().filename(), "a.jpg") << c.name;
    }
}

// ---------------------------------------------------------------------------
// Killed in the middle of a date write: the photo is the old one or the new one.

TEST(DateWriteBackKillChild, Run) {
    const char* dir = std::getenv("TAVRIN_DATE_KILL_CHILD_DIR");
    if (!dir) GTEST_SKIP() << "runs only as the child of the kill test";
    auto conn = index::open_library_db(fs::path(dir) / "library.sqlite");
    ASSERT_TRUE(conn);
    AppState state(std::move(*conn), fs::path(dir) / "library.sqlite", fs::path(dir) / "thumbs");
    auto r = write_capture_date_exif(state, 1, {.date = kNewDate});
    ASSERT_EQ(r.kind, ExifWriteOutcome::Kind::Written) << r.message;
    std::_Exit(0);
}

TEST_F(DateWriteBack, KilledAtEveryStepLeavesAWholePhoto) {
    fs::path jpeg = env.dir() / "src.jpg";
    save_image(jpeg, quadrant_pattern(40, 20));
    std::vector<fs::path> sources{jpeg};
    if (fs::path corpus = corpus_dir(); !corpus.empty())
        sources.push_back(corpus / "heic" / "mobile" / "iphone_13_pro_max.HEIC");
    for (const auto& src : sources) {
        for (const char* point :
             {"date_write:copied", "date_write:before_rename", "date_write:exchanged", "date_write:after_rename"}) {
            fs::path p = env.dir() / ("k" + src.extension().string());
            fs::copy_file(src, p, fs::copy_options::overwrite_existing);
            fs::permissions(p, fs::perms::owner_read | fs::perms::owner_write);
            env.exec("DELETE FROM assets");
            ASSERT_EQ(env.add_indexed(p), 1);
            std::string before = read_file(p);
            const int status = testkit::run_own_test(
                "DateWriteBackKillChild.Run",
                {{"TAVRIN_DATE_KILL_CHILD_DIR", env.dir().c_str()},
                 {"TAVRIN_TEST_KILL_AT", std::string(point) + ":1"}});
            ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << point << " " << status;
            EXPECT_TRUE(decodes(p)) << point << " " << p;
            const std::string tags = tags_of(p);
            if (std::string(point) == "date_write:after_rename" || std::string(point) == "date_write:exchanged") {
                EXPECT_EQ(tag_text(tags, 0x9003), kNewText) << p;
            } else {
                EXPECT_EQ(read_file(p), before) << point << " " << p;
            }
            for (const auto& e : fs::directory_iterator(env.dir()))
                if (e.path().filename().string().starts_with(".tavrin-")) fs::remove(e.path());
        }
    }
}
