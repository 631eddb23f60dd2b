// Video facts per file against FFmpeg's full stream probe (what ffprobe runs), and the
// motion-photo search over a JPEG with an embedded movie. Fixtures are made with
// ffmpeg and exiftool in a temporary folder at start.

#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "media/motion_photo.hpp"
#include "media/system_decoders.hpp"
#include "media/video.hpp"

// Compares the project's video probe with a plain libavformat open and stream search on the same
// clip, and times the motion-photo search separately. The shared Fixtures object makes the clip
// first and then builds the motion photo from the clip's bytes. Each benchmark fetches it before
// its loop, so running the external tools is not part of the measured time.
extern char** environ;
namespace fs = std::filesystem;

namespace {

// True only when the program started, exited by itself and returned 0. The pointers in args refer
// to argv's strings, which live until the return.
bool run(std::vector<std::string> argv) {
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    pid_t pid;
    if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return false;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

struct Fixtures {
    fs::path dir;
    fs::path clip;
    fs::path motion;
    Fixtures() {
        // mkdtemp writes the final name into this string's own buffer.
        std::string tmpl = (fs::temp_directory_path() / "tavrin-video-bench-XXXXXX").string();
        dir = mkdtemp(tmpl.data());
        clip = dir / "clip.mov";
        // Five seconds at 30 frames per second, so 150 frames, plus a sine tone as the audio
        // track.
        run({"ffmpeg",
             "-loglevel",
             "error",
             "-nostdin",
             "-y",
             "-f",
             "lavfi",
             "-i",
             "testsrc=size=1280x720:rate=30:duration=5",
             "-f",
             "lavfi",
             "-i",
             "sine=duration=5",
             "-c:v",
             "libx264",
             "-preset",
             "ultrafast",
             "-pix_fmt",
             "yuv420p",
             "-c:a",
             "aac",
             "-shortest",
             clip.string()});
        // Rewrites the clip in place, so it must come before the clip is read for the motion
        // photo: its final size is needed there.
        run({"exiftool", "-q", "-q", "-overwrite_original", "-Rotation=90",
             "-Keys:CreationDate=2021-06-01T12:00:00+02:00",
             "-Keys:GPSCoordinates=+34.0522, -118.2437, 10", clip.string()});
        std::ifstream in(clip, std::ios::binary);
        std::string mp4((std::istreambuf_iterator<char>(in)), {});
        // The offset is counted back from the end of the file, so it equals the movie's size, and
        // nothing may be written after the movie.
        std::string xmp = "GCamera:MicroVideo=\"1\" GCamera:MicroVideoOffset=\"" +
                          std::to_string(mp4.size()) + "\"";
        motion = dir / "motion.jpg";
        std::ofstream out(motion, std::ios::binary);
        // Start marker, 200,000 filler bytes, the XMP as bare text, end marker, movie. The text
        // therefore begins at byte 200,002. The stream closes when the constructor ends, which
        // completes the file.
        out << "\xFF\xD8" << std::string(200000, 'j') << xmp << "\xFF\xD9" << mp4;
    }
    ~Fixtures() { fs::remove_all(dir); }
};

// Made once, on the first call, and removed when the program exits.
Fixtures& fixtures() {
    static Fixtures f;
    return f;
}

void BM_ProbeVideoFacts(benchmark::State& state) {
    auto& f = fixtures();
    for (auto _ : state) {
        auto facts = tavrin::media::probe_video_facts(f.clip, "mov");
        benchmark::DoNotOptimize(facts);
        // The result has two levels, and either one being empty counts as a failure.
        if (!facts || !*facts) state.SkipWithError("no facts");
    }
}
BENCHMARK(BM_ProbeVideoFacts);

void BM_ReferenceFfmpegFullProbe(benchmark::State& state) {
    auto& f = fixtures();
    tavrin::media::quiet_ffmpeg_logging();
    for (auto _ : state) {
        // A null context makes avformat_open_input allocate one. On failure it leaves nothing to
        // close, so the loop can break at once.
        AVFormatContext* ctx = nullptr;
        if (avformat_open_input(&ctx, f.clip.c_str(), nullptr, nullptr) < 0) {
            state.SkipWithError("open");
            break;
        }
        // Reads packets to work out the stream details, which is the costly part of a full probe.
        avformat_find_stream_info(ctx, nullptr);
        benchmark::DoNotOptimize(ctx->duration);
        // Frees the context and resets the pointer, so every iteration starts from an unopened
        // file.
        avformat_close_input(&ctx);
    }
}
BENCHMARK(BM_ReferenceFfmpegFullProbe);

void BM_FindMotionPhoto(benchmark::State& state) {
    auto& f = fixtures();
    for (auto _ : state) {
        auto found = tavrin::media::find_motion_photo(f.motion, "jpg");
        benchmark::DoNotOptimize(found);
        if (!found) state.SkipWithError("not found");
    }
}
BENCHMARK(BM_FindMotionPhoto);

}  // namespace

BENCHMARK_MAIN();
