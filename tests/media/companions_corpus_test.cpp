// Real camera files: none of them is a motion photo, has a Live Photo movie or reads
// as a video, and none of them trips the readers.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "media/live_photo.hpp"
#include "media/motion_photo.hpp"
#include "media/video.hpp"
#include "support/media_fixtures.hpp"

namespace fs = std::filesystem;
using namespace tavrin;

TEST(CompanionsCorpus, CameraStillsHaveNoMovies) {
    auto dir = testkit::corpus_dir();
    if (dir.empty()) GTEST_SKIP() << testkit::no_corpus_note();
    int stills = 0;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        if (!entry.is_regular_file()) continue;
        const fs::path& p = entry.path();
        auto ext = media::lowercase_extension(p).value_or("");
        if (ext == "md" || ext.empty()) continue;
        ++stills;
        EXPECT_FALSE(media::find_motion_photo(p, ext)) << p;
        EXPECT_FALSE(media::find_still_companion(p)) << p;
        auto facts = media::probe_video_facts(p, "mov");
        EXPECT_FALSE(facts.has_value()) << p;
    }
    EXPECT_GT(stills, 50);
}
