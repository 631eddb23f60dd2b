// A date undo writes into a file whose picture bytes differ from what it wrote
// only on exact proof, the same coded picture, or on the user's word. Real
// photos, all set to one date in one batch, then each one's name given to what
// another program made of it:
// - a neighbouring shot's picture (shifted 2 to 32 pixels, 2 and 5 % brighter
//   and darker, zoomed 2 %, turned 1°, black and white, a tenth painted over),
//   with the camera's tags a series shares, with the photo's own tags and
//   shot's id, with a shot's id of its own: it carries the date written and
//   waits for the user's word, nothing written; without tags it no longer
//   carries the date, and is left as it is, in words;
// - the photo encoded again by two encoders at qualities 70 to 95 with their
//   own settings, with its shot's id or without one: it waits for the user's
//   word just as a neighbour does;
// - the photo saved losslessly (optimised, made progressive, turned by whole
//   blocks): given its old date whether or not its tags name a shot.
// Given the word for every file that waits, the undo gives each its old date
// tags, the other program's picture kept.

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <memory>

#include "commands/library_app.hpp"
#include "commands/metadata.hpp"
#include "commands/roots.hpp"
#include "commands/scan.hpp"
#include "media/date_exif.hpp"
#include "media/media_tools.hpp"
#include "media/photo_evidence.hpp"
#include "scan/runner.hpp"
#include "support/jpeg_variants.hpp"
#include "support/media_fixtures.hpp"
#include "support/thumb_fixtures.hpp"

using namespace tavrin;
using namespace tavrin::testkit;
namespace fs = std::filesystem;

namespace undo_proof {

constexpr int64_t kDate = 1562265005;  // 2019:07:04 18:30:05
const std::string kText = "2019:07:04 18:30:05";
const std::string kUnproven = "程序无法自己确认它还是原来那张照片";
const std::string kLeft = "已经不带这次写入的拍摄日期";
const std::string kRefused = "参数无效";

std::string dto(const std::string& bytes) {
    auto mark = media::original_date_mark(bytes);
    if (!mark) return "unreadable";
    return mark->empty() ? "none" : *mark;
}

// What another program leaves under the photo's name, made of the file the
// date write left there, and what the undo does with it.
enum class Tags { Series, OwnShot, Kept, None };
enum class Outcome { GivenBack, ForWord, Left };
struct Variant {
    std::string name;
    std::function<std::string(const std::string& written)> make;
    Tags tags = Tags::Kept;
    Outcome outcome = Outcome::ForWord;
};

// The tags by which a camera names a shot.
const std::vector<std::string> kNaming = {"-ImageUniqueID=", "-SubSecTimeOriginal=", "-SubSecTime=",
                                          "-SubSecTimeDigitized=", "-GPSTimeStamp=", "-GPSDateStamp=",
                                          "-ImageNumber="};

std::vector<Variant> neighbours(Tags tags, const std::vector<Neighbour>& which) {
    std::vector<Variant> out;
    for (Neighbour n : which) {
        const char* with = tags == Tags::Series    ? ", the series' tags"
                           : tags == Tags::OwnShot ? ", a shot's id of its own"
                           : tags == Tags::Kept    ? ", the photo's tags"
                                                   : ", no tags";
        out.push_back({std::string(neighbour_name(n)) + with,
                       [n, tags](const std::string& written) {
                           const std::string picture = neighbour_of(written, n);
                           return tags == Tags::None ? picture : with_markers_of(written, picture);
                       },
                       tags, tags == Tags::None ? Outcome::Left : Outcome::ForWord});
    }
    return out;
}

std::vector<Variant> reencodes(bool lossy, bool lossless) {
    std::vector<Variant> out;
    if (lossy) {
        out.push_back({"vips at 70", [](const std::string& w) { return jpeg_reencoded_by_vips(w, {.quality = 70}); }});
        out.push_back({"vips at 95, 4:4:4, progressive", [](const std::string& w) {
                           return jpeg_reencoded_by_vips(w, {.quality = 95, .no_subsample = true, .interlace = true});
                       }});
        out.push_back({"libjpeg-turbo at 80, 4:2:2, fast DCT", [](const std::string& w) {
                           return jpeg_reencoded_by_turbo(w, 80, TJSAMP_422, TJFLAG_FASTDCT);
                       }});
        out.push_back({"libjpeg-turbo at 90, progressive", [](const std::string& w) {
                           return jpeg_reencoded_by_turbo(w, 90, TJSAMP_420, TJFLAG_PROGRESSIVE);
                       }});
    }
    if (lossless) {
        auto given = [&](const char* name, std::function<std::string(const std::string&)> make) {
            out.push_back({name, std::move(make), Tags::Kept, Outcome::GivenBack});
        };
        given("optimised", [](const std::string& w) { return jpeg_optimised(w); });
        given("made progressive", [](const std::string& w) { return jpeg_transformed(w, TJXOP_NONE, TJXOPT_PROGRESSIVE); });
        given("turned by whole blocks", [](const std::string& w) { return jpeg_transformed(w, TJXOP_ROT90, TJXOPT_TRIM); });
        given("turned twice, the edge as it was",
              [](const std::string& w) { return jpeg_transformed(w, TJXOP_ROT180, 0); });
    }
    return out;
}

}  // namespace undo_proof

TEST(DateUndoProof, OnlyWhatAnotherShotCannotCarryProvesThePhoto) {
    ASSERT_TRUE(tool_available("exiftool")) << "exiftool, a test dependency, is not installed";
    const fs::path corpus = corpus_dir();
    if (corpus.empty()) GTEST_SKIP() << "needs the camera files of the corpus";
    using undo_proof::Tags;
    using undo_proof::Variant;
    struct Source {
        const char* file;
        std::vector<Variant> variants;
    };
    const std::vector<Neighbour> all(std::begin(kNeighbours), std::end(kNeighbours));
    auto join = [](std::vector<std::vector<Variant>> parts) {
        std::vector<Variant> out;
        for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    const Source sources[] = {
        // A camera's photo: the time of its GPS fix in whole seconds "names" the
        // shot, as it names every frame of that second.
        {"jpg/gps/DSCN0010.jpg",
         join({undo_proof::neighbours(Tags::Series, all),
               undo_proof::neighbours(Tags::Kept, {Neighbour::ShiftedBy2, Neighbour::Brighter2}),
               undo_proof::neighbours(Tags::OwnShot, {Neighbour::ShiftedBy2, Neighbour::Brighter2}),
               undo_proof::neighbours(Tags::None, {Neighbour::ShiftedBy8, Neighbour::Darker5, Neighbour::Patched}),
               undo_proof::reencodes(true, true)})},
        // An export without camera tags.
        {"jpg/orientation/landscape_1.jpg",
         join({undo_proof::neighbours(Tags::Kept, all), undo_proof::reencodes(false, true),
               {{"vips at 90, no shot's id", [](const std::string& w) {
                     return jpeg_reencoded_by_vips(w, {.quality = 90});
                 }}}})},
    };
    for (const Source& source : sources) {
        TempDir dir;
        const fs::path photos = dir / "photos";
        fs::create_directories(photos);
        fs::create_directories(dir / "lib");
        const std::string original = read_file(corpus / source.file);
        const std::string old = undo_proof::dto(original);
        for (std::size_t i = 0; i < source.variants.size(); ++i)
            write_file(photos / ("p" + std::to_string(i) + ".jpg"), original);
        auto app = std::make_unique<LibraryApp>(dir / "lib");
        ASSERT_TRUE(commands::roots_add(app->context(), photos.string()));
        {
            auto channel = std::make_shared<ChannelLog>();
            ASSERT_TRUE(commands::scan_start(app->context(), channel, std::nullopt));
            ASSERT_TRUE(scan::wait_for_scan_threads(std::chrono::seconds(60)));
        }
        std::vector<commands::DateChange> changes;
        std::vector<int64_t> ids;
        for (std::size_t i = 0; i < source.variants.size(); ++i) {
            ids.push_back(app->count("SELECT id FROM assets WHERE filename = 'p" + std::to_string(i) + ".jpg'"));
            changes.push_back({ids.back(), undo_proof::kDate, "user_override"});
        }
        auto applied = commands::apply_capture_dates(*app->state(), app->jobs.batch, changes);
        ASSERT_TRUE(applied && applied->written == changes.size()) << source.file;
        // Each name takes what another program made of the photo there.
        std::vector<std::string> series, own;
        for (std::size_t i = 0; i < source.variants.size(); ++i) {
            const fs::path p = photos / ("p" + std::to_string(i) + ".jpg");
            const fs::path saved = photos / ("saved" + std::to_string(i) + ".jpg");
            write_file(saved, source.variants[i].make(read_file(p)));
            if (source.variants[i].tags == Tags::Series) series.push_back(saved.string());
            if (source.variants[i].tags == Tags::OwnShot) own.push_back(saved.string());
        }
        // A frame of the series: the camera's tags without those naming the shot;
        // another shot: a GPS fix of its own.
        if (!series.empty() || !own.empty()) {
            std::vector<std::string> args = undo_proof::kNaming;
            args.insert(args.end(), series.begin(), series.end());
            args.insert(args.end(), own.begin(), own.end());
            ASSERT_TRUE(run_exiftool(args));
        }
        if (!own.empty()) {
            std::vector<std::string> args = {"-GPSTimeStamp=14:27:09.61", "-GPSDateStamp=2008:10:22"};
            args.insert(args.end(), own.begin(), own.end());
            ASSERT_TRUE(run_exiftool(args));
        }
        std::vector<std::string> there;
        for (std::size_t i = 0; i < source.variants.size(); ++i) {
            const fs::path p = photos / ("p" + std::to_string(i) + ".jpg");
            const fs::path saved = photos / ("saved" + std::to_string(i) + ".jpg");
            fs::rename(saved, p);
            there.push_back(read_file(p));
        }
        const auto u = commands::undo_metadata_batch(*app->state(), app->jobs.batch, applied->batch_id);
        ASSERT_TRUE(u) << u.error().debug();
        using undo_proof::Outcome;
        std::size_t undone = 0;
        std::vector<int64_t> for_word;
        for (std::size_t i = 0; i < source.variants.size(); ++i) {
            const Variant& v = source.variants[i];
            const std::string what = std::string(source.file) + ": " + v.name;
            const fs::path p = photos / ("p" + std::to_string(i) + ".jpg");
            const std::string now = read_file(p);
            std::string said, kind;
            for (const auto& f : u->failures)
                if (f.asset_id == ids[i]) said = f.message, kind = f.kind;
            const std::string shown = app->text("SELECT COALESCE(captured_at_local, 'none') || ' ' || "
                                                "(date_source_custom IS NOT NULL) FROM assets WHERE id = " +
                                                std::to_string(ids[i]));
            if (v.outcome == Outcome::GivenBack) {
                ++undone;
                EXPECT_EQ(said, "") << what;
                EXPECT_EQ(undo_proof::dto(now), old) << what;
                // The other program's change stays: the picture as it coded it.
                EXPECT_EQ(media::picture_digest(now), media::picture_digest(there[i])) << what;
                EXPECT_EQ(shown.substr(shown.size() - 1), "0") << what;
                continue;
            }
            EXPECT_TRUE(now == there[i]) << what << ": the file was written";
            EXPECT_EQ(said.find(undo_proof::kRefused), std::string::npos) << what << ": " << said;
            if (v.outcome == Outcome::Left) {
                EXPECT_EQ(kind, "not_carrying") << what << ": " << said;
                EXPECT_NE(said.find(undo_proof::kLeft), std::string::npos) << what << ": " << said;
                continue;
            }
            // It carries the date written, which stays the user's while it waits.
            EXPECT_EQ(kind, "waits") << what << ": " << said;
            EXPECT_NE(said.find(undo_proof::kUnproven), std::string::npos) << what << ": " << said;
            EXPECT_EQ(shown, std::to_string(undo_proof::kDate) + " 1") << what;
            for_word.push_back(ids[i]);
        }
        EXPECT_EQ(u->written, undone) << source.file;
        EXPECT_EQ(u->waiting.size(), for_word.size()) << source.file;
        // The user's word for every photo that waits for it.
        const auto given = commands::undo_metadata_batch(*app->state(), app->jobs.batch, applied->batch_id,
                                                         {.all = true});
        ASSERT_TRUE(given) << given.error().debug();
        EXPECT_EQ(given->confirmed.size(), for_word.size()) << source.file;
        for (std::size_t i = 0; i < source.variants.size(); ++i) {
            if (source.variants[i].outcome != Outcome::ForWord) continue;
            const std::string what = std::string(source.file) + ": " + source.variants[i].name + ", on the word";
            const std::string now = read_file(photos / ("p" + std::to_string(i) + ".jpg"));
            EXPECT_EQ(undo_proof::dto(now), old) << what;
            EXPECT_EQ(media::picture_digest(now), media::picture_digest(there[i])) << what;
        }
        EXPECT_EQ(app->text("SELECT state FROM meta_batches WHERE batch_id = '" + applied->batch_id + "'"), "undone")
            << source.file;
    }
}
