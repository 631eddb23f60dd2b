// Real camera files: none of them is a motion photo, has a Live Photo movie or reads
// as a video, and none of them trips the readers.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "media/live_photo.hpp"
#include "media/motion_photo.hpp"
#include "media/video.hpp"

namespace fs = std::filesystem;
using namespace tavrin;

namespace {

std::optional<fs::path> companions_corpus_dir() {
    if (const char* env = std::getenv("TAVRIN_CORPUS_DIR")) return fs::path(env);
    for (const char* rel : {"/../shared/corpus", "/../../shared/corpus"}) {
        fs::path p = fs::path(TAVRIN_SOURCE_DIR + std::string(rel));
        std::error_code ec;
        if (fs::is_directory(p, ec)) return p;
    }
    return std::nullopt;
}

}  // namespace

TEST(CompanionsCorpus, CameraStillsHaveNoMovies) {
    auto dir = companions_corpus_dir();
    if (!dir) GTEST_SKIP() << "no corpus of camera files";
    int stills = 0;
    for (const auto& entry : fs::recursive_directory_iterator(*dir)) {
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
