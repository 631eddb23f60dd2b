// Date corrections on real camera files, read back with the reference reader
// (exiftool): a date set, a shift and their undo leave every other tag as it
// was (an IFD the write makes carries only what readers expect of a new one),
// add no warning to the reader's validation, move the file's time so that
// backups and other libraries see the change, and the undo gives the original
// bytes and time back. Every date field of a photo's XMP reads the date written.
// PNG and WebP files, which the corpus lacks, are made here: with a date,
// without one, and with an XMP packet that carries dates; so is a HEIF without
// an Exif item (with heif-enc), a JPEG whose GPS IFD pointer counts 0 values,
// and JPEGs with a trailer that counts its offsets from the start of the file.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <set>
#include <sstream>

#include <fmt/format.h>
#include <vips/vips.h>

#include "commands/metadata.hpp"
#include "lib/json.hpp"
#include "media/byte_edits.hpp"
#include "media/media_tools.hpp"
#include "media/photo_evidence.hpp"
#include "media/vips_init.hpp"
#include "support/media_fixtures.hpp"
#include "support/thumb_fixtures.hpp"

extern char** environ;

using namespace tavrin;
using namespace tavrin::testkit;
namespace fs = std::filesystem;

namespace {

constexpr int64_t kSetDate = 1562265005;  // 2019:07:04 18:30:05

// Every tag of every file as the reference reader reports it, in one run.
std::map<std::string, Json> read_all_tags(const std::vector<fs::path>& files) {
    std::vector<std::string> argv = {"exiftool", "-j", "-a", "-G1", "-s", "-n", "-q", "-q"};
    for (const auto& f : files) argv.push_back(f.string());
    Json all = Json::parse(tool_output(argv), nullptr, false);
    std::map<std::string, Json> out;
    if (!all.is_array()) return out;
    for (auto& j : all) out[fs::path(j["SourceFile"].get<std::string>()).filename().string()] = j;
    return out;
}

// The date fields of a photo's XMP, which take the correction too.
const std::set<std::string> kXmpDates = {"XMP-exif:DateTimeOriginal", "XMP-exif:DateTimeDigitized",
                                         "XMP-xmp:CreateDate",        "XMP-xmp:ModifyDate",
                                         "XMP-xmp:MetadataDate",      "XMP-photoshop:DateCreated",
                                         "XMP-tiff:DateTime"};

// The tags a date correction may change: the EXIF dates and offsets and what is
// worked out from them, the XMP's dates, and the file system's own facts.
bool is_date_tag(const std::string& key) {
    static const std::set<std::string> dates = {
        "ExifIFD:DateTimeOriginal",  "ExifIFD:CreateDate",         "IFD0:ModifyDate",
        "ExifIFD:OffsetTime",        "ExifIFD:OffsetTimeOriginal", "ExifIFD:OffsetTimeDigitized"};
    if (dates.count(key) || kXmpDates.count(key)) return true;
    if (key.starts_with("Composite:") && key.find("Date") != std::string::npos) return true;
    // Where a HEIF's last media-data box lies: a new Exif block is put there.
    if (key == "QuickTime:MediaDataOffset" || key == "QuickTime:MediaDataSize") return true;
    return key.starts_with("System:") || key == "SourceFile";
}

// What a new IFD carries besides the dates, which every reader expects of it.
bool is_new_ifd_tag(const std::string& key, const Json& before) {
    static const std::set<std::string> exif = {"ExifIFD:ExifVersion",     "ExifIFD:FlashpixVersion",
                                               "ExifIFD:ColorSpace",      "ExifIFD:ComponentsConfiguration",
                                               "ExifIFD:ExifImageWidth",  "ExifIFD:ExifImageHeight"};
    static const std::set<std::string> ifd0 = {"IFD0:XResolution", "IFD0:YResolution", "IFD0:ResolutionUnit",
                                               "IFD0:YCbCrPositioning"};
    auto had = [&](std::string_view group) {
        for (auto it = before.begin(); it != before.end(); ++it)
            if (it.key().starts_with(group)) return true;
        return false;
    };
    if (exif.count(key)) return !had("ExifIFD:");
    if (ifd0.count(key)) return !had("IFD0:");
    // A file that had no EXIF block gains one, and with it its byte order.
    return key == "File:ExifByteOrder" && !had("IFD0:");
}

// The tags that differ outside the date tags ("" when none).
std::string other_tags_changed(const Json& before, const Json& after) {
    std::string out;
    for (auto it = before.begin(); it != before.end(); ++it) {
        if (is_date_tag(it.key())) continue;
        if (!after.contains(it.key()))
            out += it.key() + " lost; ";
        else if (after[it.key()] != it.value())
            out += it.key() + " " + it.value().dump() + " -> " + after[it.key()].dump() + "; ";
    }
    for (auto it = after.begin(); it != after.end(); ++it) {
        if (is_date_tag(it.key()) || before.contains(it.key()) || is_new_ifd_tag(it.key(), before)) continue;
        out += it.key() + " gained; ";
    }
    return out;
}

// The reference reader's validation warnings of every file, in one run.
std::map<std::string, std::set<std::string>> validation_warnings(const std::vector<fs::path>& files) {
    std::vector<std::string> argv = {"exiftool", "-validate", "-warning", "-a", "-G1", "-s"};
    for (const auto& f : files) argv.push_back(f.string());
    std::map<std::string, std::set<std::string>> out;
    std::string current = files.size() == 1 ? files.front().filename().string() : "";
    std::istringstream lines(tool_output(argv));
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("======== ")) {
            current = fs::path(line.substr(9)).filename().string();
            continue;
        }
        // "[ExifTool]      Warning      : text" (the Validate line only counts them).
        const auto colon = line.find(": ");
        if (!line.starts_with("[ExifTool]") || colon == std::string::npos) continue;
        std::string tag = line.substr(10, colon - 10);
        std::erase(tag, ' ');
        if (tag == "Warning") out[current].insert(line.substr(colon + 2));
    }
    return out;
}

std::string joined(const std::set<std::string>& items) {
    std::string out;
    for (const auto& i : items) out += (out.empty() ? "" : "; ") + i;
    return out;
}

std::string format_of(const fs::path& p) {
    std::string e = p.extension().string();
    for (char& c : e) c = char(std::tolower(uint8_t(c)));
    if (e == ".jpg" || e == ".jpeg") return "JPEG";
    if (e == ".tif" || e == ".tiff") return "TIFF";
    if (e == ".png") return "PNG";
    if (e == ".webp") return "WebP";
    return "HEIF";
}

bool decodes(const fs::path& p) {
    (void)media::ensure_vips();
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

struct Outcome {
    std::string set, shift;   // "ok", "refused: ..." or "skipped"
    std::string changed;      // tags changed outside the dates after set / shift
    std::string made;         // what a new IFD brought (the set's)
    std::string warnings;     // validation warnings a write added
    std::string xmp;          // XMP date fields that do not read the date written
    bool seen_by_backup = true;  // every write changed the size or the time
    bool identical_after_undo = true;  // bytes and modification time
};

class MetadataCorpus : public ::testing::Test {
  protected:
    ThumbEnv env;
    fs::path lib = env.dir() / "photos";
    std::vector<fs::path> files;
    std::map<std::string, int64_t> ids;
    std::map<std::string, std::string> original;
    std::map<std::string, fs::file_time_type> mtimes;
    std::map<std::string, std::set<std::string>> warnings_before;
    int xmp_fields = 0;

    void add(const fs::path& src, const std::string& name) {
        fs::path p = lib / name;
        fs::copy_file(src, p, fs::copy_options::overwrite_existing);
        // A photo of the user's, which the user may write (the corpus is read-only).
        fs::permissions(p, fs::perms::owner_read | fs::perms::owner_write);
        files.push_back(p);
    }

    // The fixtures the corpus lacks.
    void make_fixtures() {
        const std::string tiff = TiffBuilder()
                                     .ascii(Dir::Primary, 0x010F, "Testcam")
                                     .ascii(Dir::Primary, 0x0132, "2015:05:05 10:00:00")
                                     .ascii(Dir::Exif, 0x9003, "2015:05:05 10:00:00")
                                     .ascii(Dir::Exif, 0x9011, "+02:00")
                                     .build();
        write_file(lib / "png_date.png", encode_png(24, 16, tiff));
        write_file(lib / "png_nodate.png", encode_png(24, 16));
        write_file(lib / "png_xmp.png", encode_png(24, 16));
        fs::path plain = env.dir() / "plain.jpg";
        save_image(plain, quadrant_pattern(24, 16));
        (void)media::ensure_vips();
        for (const char* name : {"webp_date.webp", "webp_nodate.webp", "webp_xmp.webp"}) {
            VipsImage* img = vips_image_new_from_file(plain.c_str(), nullptr);
            ASSERT_TRUE(img);
            ASSERT_EQ(vips_image_write_to_file(img, (lib / name).c_str(), "strip", TRUE, nullptr), 0) << name;
            g_object_unref(img);
        }
        ASSERT_TRUE(run_exiftool({"-DateTimeOriginal=2015:05:05 10:00:00", "-ModifyDate=2015:05:05 10:00:00",
                                  "-OffsetTimeOriginal=+02:00", "-Make=Testcam",
                                  (lib / "webp_date.webp").string()}));
        // The WebP's packet has no room: its chunk grows.
        for (const char* name : {"png_xmp.png", "webp_xmp.webp"}) {
            std::vector<std::string> args = {"-XMP-dc:Title=Harbour at dawn", "-XMP-xmp:Rating=4",
                                             "-XMP-exif:DateTimeOriginal=2015:05:05 10:00:00+02:00",
                                             "-XMP-xmp:CreateDate=2015:05:05 10:00:00",
                                             (lib / name).string()};
            if (std::string(name) == "webp_xmp.webp")
                args.insert(args.begin(), {"-api", "Compact=NoPadding,Shorthand"});
            ASSERT_TRUE(run_exiftool(args)) << name;
        }
        // A GPS IFD pointer that counts no values, which the scan reads past.
        const std::string gps_empty = TiffBuilder()
                                          .ascii(Dir::Primary, 0x010F, "Testcam")
                                          .raw(Dir::Primary, 0x8825, 4, 0, "")
                                          .build();
        write_file(lib / "jpg_gps_ifd_count0.jpg", with_exif(read_file(plain), gps_empty));
        // Without any EXIF from here on: a HEIF without an Exif item (the HEIF encoder runs as
        // its own program: it keeps memory the sanitizer build would report), and trailers with
        // offsets from the start of the file behind a JPEG that gains an EXIF block.
        ASSERT_TRUE(run_exiftool({"-all=", plain.string()}));
        ASSERT_TRUE(run_tool({"heif-enc", "-o", (lib / "heif_noexif.heic").string(), plain.string()}));
        write_file(lib / "jpg_afcp_be.jpg", with_afcp(read_file(plain), true));
        write_file(lib / "jpg_afcp_le.jpg", with_afcp(read_file(plain), false));
        for (const char* name : {"png_date.png", "png_nodate.png", "png_xmp.png", "webp_date.webp",
                                 "webp_nodate.webp", "webp_xmp.webp", "heif_noexif.heic",
                                 "jpg_gps_ifd_count0.jpg", "jpg_afcp_be.jpg", "jpg_afcp_le.jpg"})
            files.push_back(lib / name);
    }

    Outcome& row(std::map<std::string, Outcome>& table, const fs::path& p) { return table[p.filename().string()]; }

    // Applies one date per file, reads every file back, undoes, checks the bytes and times.
    void run_batch(const std::string& kind, std::map<std::string, Outcome>& table) {
        const auto before = read_all_tags(files);
        std::vector<commands::DateChange> changes;
        for (const auto& f : files) {
            const int64_t id = ids.at(f.filename().string());
            int64_t date = kSetDate;
            if (kind == "shift") {
                // As the page shifts: the asset's own date and three hours more.
                auto own = env.query_text("SELECT COALESCE(captured_at_local, '') FROM assets WHERE id = " +
                                          std::to_string(id));
                date = (own.empty() ? kSetDate : std::stoll(own)) + 3 * 3600;
            }
            changes.push_back({id, date, "user_override"});
        }
        auto r = commands::apply_capture_dates(*env.state(), env.jobs.batch, changes);
        ASSERT_TRUE(r) << r.error().debug();
        std::map<int64_t, std::string> failed;
        for (const auto& f : r->failures) failed[f.asset_id] = f.message;
        const auto after = read_all_tags(files);
        auto warnings_after = validation_warnings(files);
        for (const auto& f : files) {
            const std::string name = f.filename().string();
            Outcome& o = row(table, f);
            std::string& verdict = kind == "set" ? o.set : o.shift;
            if (auto it = failed.find(ids.at(name)); it != failed.end()) {
                verdict = "refused: " + it->second;
                // A file that could not be written is untouched, and the refusal says why.
                EXPECT_TRUE(read_file(f) == original.at(name)) << name;
                EXPECT_FALSE(it->second.starts_with("内部错误")) << name << ": " << it->second;
                continue;
            }
            verdict = "ok";
            // The picture's bytes are the same (an undo knows the photo by them).
            EXPECT_EQ(media::picture_digest(read_file(f)), media::picture_digest(original.at(name))) << name;
            // A container this writer grew still decodes.
            if (read_file(f).size() != original.at(name).size() && !decodes(f)) verdict = "does not decode";
            // Backups compare size and time: the write must show in one of them.
            if (read_file(f).size() == original.at(name).size() && fs::last_write_time(f) == mtimes.at(name))
                o.seen_by_backup = false;
            EXPECT_TRUE(before.count(name) && after.count(name)) << name << " not read by the reference reader";
            if (kind == "set" && after.count(name))
                EXPECT_EQ(after.at(name).value("ExifIFD:DateTimeOriginal", Json()), "2019:07:04 18:30:05") << name;
            // Each XMP date field holds the date written: the day, or the day and time.
            if (after.count(name)) {
                const Json& now = after.at(name);
                const std::string written = now.value("ExifIFD:DateTimeOriginal", "");
                for (const auto& key : kXmpDates) {
                    if (!now.contains(key)) continue;
                    ++xmp_fields;
                    const std::string value =
                        now[key].is_string() ? now[key].get<std::string>() : now[key].dump();
                    const std::size_t len = value.size() == 10 ? 10 : 19;
                    if (written.empty() || value.substr(0, len) != written.substr(0, len))
                        o.xmp += kind + ": " + key + " " + value + "; ";
                }
            }
            if (before.count(name) && after.count(name)) {
                std::string changed = other_tags_changed(before.at(name), after.at(name));
                if (!changed.empty()) o.changed += kind + ": " + changed;
                if (kind == "set")
                    for (auto it = after.at(name).begin(); it != after.at(name).end(); ++it)
                        if (!before.at(name).contains(it.key()) && is_new_ifd_tag(it.key(), before.at(name)))
                            o.made += (o.made.empty() ? "" : ", ") + it.key();
            }
            std::set<std::string> added;
            for (const auto& w : warnings_after[name])
                if (!warnings_before[name].count(w)) added.insert(w);
            if (!added.empty()) o.warnings += kind + ": " + joined(added) + " ";
        }
        auto u = commands::undo_metadata_batch(*env.state(), env.jobs.batch, r->batch_id);
        ASSERT_TRUE(u) << u.error().debug();
        EXPECT_TRUE(u->failures.empty()) << kind;
        for (const auto& f : files) {
            const std::string name = f.filename().string();
            Outcome& o = row(table, f);
            if (read_file(f) != original.at(name) || fs::last_write_time(f) != mtimes.at(name))
                o.identical_after_undo = false;
        }
    }
};

}  // namespace

TEST_F(MetadataCorpus, EveryFileKeepsItsOtherTagsAndComesBackByteForByte) {
    ASSERT_TRUE(tool_available("exiftool")) << "exiftool, a test dependency, is not installed";
    fs::create_directories(lib);
    if (fs::path corpus = corpus_dir(); !corpus.empty()) {
        for (const auto& e : fs::recursive_directory_iterator(corpus)) {
            if (!e.is_regular_file()) continue;
            const std::string ext = e.path().extension().string();
            if (ext == ".md" || e.path().filename() == "README") continue;
            // Flat names that keep the folder they came from.
            std::string name = fs::relative(e.path(), corpus).string();
            for (char& c : name)
                if (c == '/') c = '_';
            add(e.path(), name);
        }
    }
    make_fixtures();
    // An old modification time, as a photo from a camera has.
    const auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(24 * 400);
    for (const auto& f : files) {
        const std::string name = f.filename().string();
        fs::last_write_time(f, old_time);
        ids[name] = env.add_indexed(f);
        original[name] = read_file(f);
        mtimes[name] = fs::last_write_time(f);
    }
    warnings_before = validation_warnings(files);
    std::map<std::string, Outcome> table;
    run_batch("set", table);
    run_batch("shift", table);

    std::string report =
        "\n| file | format | set | shift | tags a new IFD brought | other tags changed | validation warnings added | "
        "seen by a backup | bytes and time as before after undo |\n|---|---|---|---|---|---|---|---|---|\n";
    int written = 0, refused = 0;
    for (const auto& f : files) {
        const std::string name = f.filename().string();
        const Outcome& o = table.at(name);
        const bool wrote = o.set == "ok" && o.shift == "ok";
        written += wrote;
        refused += o.set.starts_with("refused") || o.shift.starts_with("refused");
        report += fmt::format("| {} | {} | {} | {} | {} | {} | {} | {} | {} |\n", name, format_of(f), o.set, o.shift,
                              o.made.empty() ? "none" : o.made, o.changed.empty() ? "none" : o.changed,
                              o.warnings.empty() ? "none" : o.warnings,
                              o.seen_by_backup ? "yes" : "NO", o.identical_after_undo ? "yes" : "NO");
        EXPECT_TRUE(o.changed.empty()) << name << ": " << o.changed;
        EXPECT_TRUE(o.warnings.empty()) << name << ": " << o.warnings;
        EXPECT_TRUE(o.xmp.empty()) << name << ": " << o.xmp;
        EXPECT_TRUE(o.seen_by_backup) << name;
        EXPECT_TRUE(o.identical_after_undo) << name;
        // Only files whose own EXIF is broken may refuse a date.
        if (!wrote) EXPECT_TRUE(name.starts_with("jpg_invalid_") || name == "jpg_corrupted.jpg") << name << " " << o.set;
    }
    std::cout << report << written << " of " << files.size() << " files took both dates, "
              << refused << " refused; " << xmp_fields
              << " XMP date fields read the date written\n";
}
