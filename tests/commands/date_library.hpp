#pragma once
// A library with one root, "photos", scanned as the user would, for the tests of
// date corrections and their undos: rows by file name, their dates as the index
// holds them, batches set and undone, and a new start of the program.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/services.hpp"
#include "commands/library_app.hpp"
#include "commands/metadata.hpp"
#include "commands/roots.hpp"
#include "commands/scan.hpp"
#include "media/date_exif.hpp"
#include "media/media_tools.hpp"
#include "support/media_fixtures.hpp"
#include "support/thumb_fixtures.hpp"

namespace tavrin::testkit {

// The DateTimeOriginal the program's own reader finds ("none" without one).
inline std::string original_date_text(const std::filesystem::path& p) {
    auto mark = media::original_date_mark(read_file(p));
    if (!mark) return "unreadable";
    return mark->empty() ? "none" : *mark;
}

// A photo with a camera's date of its own: a real camera file where the corpus
// is at hand (`k` picks one), else one made in `dir` with a picture of its own.
inline std::filesystem::path dated_photo(const std::filesystem::path& dir, int k) {
    static const char* kCameras[] = {"Canon_40D.jpg", "Nikon_D70.jpg", "Pentax_K10D.jpg"};
    if (std::filesystem::path corpus = corpus_dir(); !corpus.empty()) return corpus / "jpg" / kCameras[k % 3];
    const std::filesystem::path made = dir / ("made_" + std::to_string(k) + ".jpg");
    save_image(made, quadrant_pattern(40 + 8 * uint32_t(k), 32));
    const std::string year = "201" + std::to_string(k);
    EXPECT_TRUE(run_exiftool({"-DateTimeOriginal=" + year + ":03:04 05:06:07", "-CreateDate=" + year + ":03:04 05:06:07",
                              "-ModifyDate=" + year + ":03:04 05:06:08", "-Model=Made " + std::to_string(k),
                              made.string()}));
    return made;
}

// A copy of `src` at `to` the user may write.
inline void put_photo(const std::filesystem::path& src, const std::filesystem::path& to) {
    std::filesystem::copy_file(src, to, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::permissions(to, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

class DateLibrary {
  public:
    DateLibrary() {
        std::filesystem::create_directories(photos);
        std::filesystem::create_directories(dir / "lib");
        open();
        EXPECT_TRUE(commands::roots_add(app->context(), photos.string()));
    }
    void scan() {
        auto channel = std::make_shared<ChannelLog>();
        ASSERT_TRUE(commands::scan_start(app->context(), channel, std::nullopt));
        ASSERT_TRUE(wait_for_scans());
    }
    // A new start: the interrupted and open work is settled.
    void restart() {
        app.reset();
        open();
        services::settle_open_journals(*app->state());
    }
    int64_t id(const std::string& name) {
        return app->count("SELECT id FROM assets WHERE filename = '" + name + "'");
    }
    // The row's date as the index holds it: local time, effective source, and
    // whether it is held as the user's correction.
    std::string date_of(int64_t id) {
        return app->text("SELECT COALESCE(captured_at_local, 'none') || ' ' || "
                         "COALESCE(date_source_custom, date_source) || ' ' || "
                         "(date_source_custom IS NOT NULL) FROM assets WHERE id = " +
                         std::to_string(id));
    }
    // A batch of corrections every photo of which is written.
    std::string set(std::vector<commands::DateChange> changes) {
        auto r = commands::apply_capture_dates(*app->state(), app->jobs.batch, changes);
        EXPECT_TRUE(r && r->failures.empty()) << (r ? r->failures.front().message : r.error().debug());
        return r ? r->batch_id : "";
    }
    commands::MetadataUndoResult undo(const std::string& batch) {
        auto u = commands::undo_metadata_batch(*app->state(), app->jobs.batch, batch);
        EXPECT_TRUE(u) << u.error().debug();
        return u ? *u : commands::MetadataUndoResult{};
    }
    std::string batch_state(const std::string& batch) {
        return app->text("SELECT state FROM meta_batches WHERE batch_id = '" + batch + "'");
    }
    // The message the undo gave for the asset, "" for none.
    static std::string failure_of(const commands::MetadataUndoResult& u, int64_t id) {
        for (const auto& f : u.failures)
            if (f.asset_id == id) return f.message;
        return "";
    }
    // What kind of words the undo gave for the asset, "" for none.
    static std::string kind_of(const commands::MetadataUndoResult& u, int64_t id) {
        for (const auto& f : u.failures)
            if (f.asset_id == id) return f.kind;
        return "";
    }

    TempDir dir;
    std::filesystem::path photos = dir / "photos";
    std::unique_ptr<LibraryApp> app;

  private:
    void open() { app = std::make_unique<LibraryApp>(dir / "lib"); }
};

}  // namespace tavrin::testkit
