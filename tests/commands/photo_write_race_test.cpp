// The date write-back, its undo and the edit burn-in, repeated while a second
// thread keeps swapping a folder below the library root for a link to an
// outside folder that holds another photo of the same name (the photo's own
// folder and the one above it, in turns). Whatever moment the swap meets, the
// library photo never holds the outside photo's bytes, the outside folder is
// never written, no new file is left beside either, and the photo's row keeps
// describing the library photo; an undo the swap refused is finished by undoing
// again. The count of operations
// is TAVRIN_RACE_OPS (each of the three), 300 when it is not set.

#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <random>
#include <thread>

#include <fmt/format.h>

#include "commands/metadata.hpp"
#include "media/edit_writeback.hpp"
#include "media/photo_replace.hpp"
#include "support/media_fixtures.hpp"
#include "support/thumb_fixtures.hpp"

using namespace tavrin;
using namespace tavrin::testkit;
namespace fs = std::filesystem;

namespace {

constexpr int64_t kRaceDate = 1562265005;  // 2019:07:04 18:30:05
const std::string kRaceInsideMake = "InsideCam";
const std::string kRaceOutsideMake = "OUTSIDE-PHOTO";

int race_ops() {
    if (const char* n = std::getenv("TAVRIN_RACE_OPS"); n && std::atoi(n) > 0) return std::atoi(n);
    return 300;
}

std::string race_photo_bytes(const std::string& make, uint32_t width) {
    TempDir tmp;
    save_image(tmp / "p.jpg", quadrant_pattern(width, 24));
    const std::string tiff = TiffBuilder()
                                 .ascii(Dir::Primary, 0x010F, make)
                                 .ascii(Dir::Exif, 0x9003, "2015:05:05 10:00:00")
                                 .build();
    return with_exif(read_file(tmp / "p.jpg"), tiff);
}

// Reads a file by its name in a folder held open, wherever that folder is now.
std::string race_read_at(int dir_fd, const char* name) {
    int fd = ::openat(dir_fd, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return {};
    std::string out;
    char buf[65536];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, std::size_t(n));
    ::close(fd);
    return out;
}

// The names in a folder held open that a writer would have left.
std::vector<std::string> race_strays_at(int dir_fd) {
    std::vector<std::string> out;
    int fd = ::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return out;
    DIR* d = ::fdopendir(fd);
    if (!d) {
        ::close(fd);
        return out;
    }
    while (dirent* e = ::readdir(d)) {
        std::string name = e->d_name;
        if (name != "." && name != ".." && name != "q.jpg" && name != "b") out.push_back(name);
    }
    ::closedir(d);
    return out;
}

// lib/a/b/q.jpg, the library root `lib`; outside, folders that mirror a/b and
// b, each with its own q.jpg.
class PhotoWriteRace : public ::testing::Test {
  protected:
    ThumbEnv env;
    fs::path lib = env.dir() / "lib";
    fs::path outside = env.dir() / "outside";
    fs::path photo = lib / "a" / "b" / "q.jpg";
    std::string inside_bytes, outside_bytes;
    int64_t id = 0;
    int lib_b = -1, out_b = -1, out_ab = -1;  // the folders that hold a q.jpg, held open
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> swaps{0};

    void SetUp() override {
        fs::create_directories(lib / "a" / "b");
        fs::create_directories(outside / "b");
        fs::create_directories(outside / "a" / "b");
        inside_bytes = race_photo_bytes(kRaceInsideMake, 32);
        outside_bytes = race_photo_bytes(kRaceOutsideMake, 40);
        write_file(photo, inside_bytes);
        write_file(outside / "b" / "q.jpg", outside_bytes);
        write_file(outside / "a" / "b" / "q.jpg", outside_bytes);
        env.exec("INSERT INTO roots (path, added_at) VALUES ('" + lib.string() + "', 0)");
        id = env.add_indexed(photo);
        lib_b = ::open((lib / "a" / "b").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        out_b = ::open((outside / "b").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        out_ab = ::open((outside / "a" / "b").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(lib_b, 0);
        ASSERT_GE(out_b, 0);
        ASSERT_GE(out_ab, 0);
    }
    void TearDown() override {
        for (int fd : {lib_b, out_b, out_ab})
            if (fd >= 0) ::close(fd);
    }

    // The photo's folder, then the one above it, swapped for a link and back.
    // Between two swaps the folders stay real for a random number of turns, so
    // that operations also get through the walk and meet a swap later on.
    void swap_loop() {
        const fs::path a = lib / "a", b = lib / "a" / "b";
        std::minstd_rand rng(std::random_device{}());
        while (!stop.load()) {
            for (int k = int(rng() % 400); k > 0 && !stop.load(); --k) std::this_thread::yield();
            const bool upper = swaps.load() % 2 == 1;
            const fs::path& swapped = upper ? a : b;
            const fs::path real = swapped.string() + ".real";
            if (::rename(swapped.c_str(), real.c_str()) != 0) continue;
            ::symlink((upper ? outside / "a" : outside / "b").c_str(), swapped.c_str());
            std::this_thread::yield();
            ::unlink(swapped.c_str());
            ::rename(real.c_str(), swapped.c_str());
            swaps.fetch_add(1);
        }
    }

    // Nothing of the outside photo reached the library, the outside photos are
    // as they were, and no new file was left in any of the three folders.
    void expect_apart(const std::string& when) {
        const std::string now = race_read_at(lib_b, "q.jpg");
        ASSERT_FALSE(now.empty()) << when;
        EXPECT_EQ(now.find(kRaceOutsideMake), std::string::npos) << when << ": the library photo holds the outside photo";
        EXPECT_NE(now.find(kRaceInsideMake), std::string::npos) << when;
        EXPECT_EQ(race_read_at(out_b, "q.jpg"), outside_bytes) << when << ": an outside photo was written";
        EXPECT_EQ(race_read_at(out_ab, "q.jpg"), outside_bytes) << when << ": an outside photo was written";
        for (int fd : {lib_b, out_b, out_ab})
            for (const auto& name : race_strays_at(fd)) ADD_FAILURE() << when << ": left " << name;
        // The photo's row describes the library photo: the probe after a write
        // read the file that was written, not what its path led to meanwhile.
        // (Its picture is 32 × 24, turned or not; the outside one is 40 × 24.)
        EXPECT_EQ(env.query_text("SELECT coalesce(camera_make, '') || ' ' || coalesce(width * height, 0) "
                                 "FROM assets WHERE id = " + std::to_string(id)),
                  kRaceInsideMake + " 768")
            << when << ": the index describes the outside photo";
    }
};

// Link refusals: the operations the swap met while they walked to the photo.
bool race_refused_by_link(const std::string& message) {
    return message.find("符号链接") != std::string::npos;
}

}  // namespace

TEST_F(PhotoWriteRace, DatesAndTheirUndoNeverCrossIntoAnOutsideFolder) {
    const int ops = race_ops();
    // What the photo holds with the new date, written while nothing is swapped.
    auto first = commands::apply_capture_dates(*env.state(), env.jobs.batch, {{id, kRaceDate, "user_override"}});
    ASSERT_TRUE(first && first->written == 1) << (first ? "" : first.error().debug());
    const std::string dated = race_read_at(lib_b, "q.jpg");
    ASSERT_TRUE(commands::undo_metadata_batch(*env.state(), env.jobs.batch, first->batch_id));
    ASSERT_EQ(race_read_at(lib_b, "q.jpg"), inside_bytes);

    std::thread swapper([&] { swap_loop(); });
    int written = 0, restored = 0, refused = 0, retried = 0;
    for (int k = 0; k < ops && !HasFatalFailure(); ++k) {
        auto r = commands::apply_capture_dates(*env.state(), env.jobs.batch, {{id, kRaceDate, "user_override"}});
        ASSERT_TRUE(r) << r.error().debug();
        written += int(r->written);
        for (const auto& f : r->failures) refused += race_refused_by_link(f.message);
        expect_apart(fmt::format("date write {}", k));
        // An undo the swap refused leaves the date in the file and in the index,
        // and undoing again finishes it (the swapper leaves the folders real
        // between its swaps, so a retry gets through).
        uint64_t undone = 0;
        for (int attempt = 0; attempt < 1000 && undone == 0 && !HasFatalFailure(); ++attempt) {
            auto u = commands::undo_metadata_batch(*env.state(), env.jobs.batch, r->batch_id);
            ASSERT_TRUE(u) << u.error().debug();
            undone = u->count;
            restored += int(u->written);
            for (const auto& f : u->failures) refused += race_refused_by_link(f.message);
            if (attempt > 0) ++retried;
            expect_apart(fmt::format("date undo {}", k));
            if (undone == 0) {
                EXPECT_EQ(race_read_at(lib_b, "q.jpg"), dated) << "after a refused undo in round " << k;
                EXPECT_EQ(env.query_int("SELECT captured_at_local FROM assets WHERE id = " + std::to_string(id)),
                          kRaceDate)
                    << "after a refused undo in round " << k;
            }
        }
        EXPECT_EQ(undone, 1u) << "round " << k;
        EXPECT_EQ(race_read_at(lib_b, "q.jpg"), inside_bytes) << "after round " << k;
    }
    stop = true;
    swapper.join();
    std::cout << "[ race  ] " << ops << " date writes and " << ops << " undos, " << swaps.load() << " swaps: "
              << written << " written, " << restored << " undone, " << refused << " refused at a link, " << retried
              << " undos retried\n";
}

TEST_F(PhotoWriteRace, EditsNeverCrossIntoAnOutsideFolder) {
    const int ops = race_ops();
    std::thread swapper([&] { swap_loop(); });
    int done = 0, unindexed = 0, refused = 0;
    for (int k = 0; k < ops && !HasFatalFailure(); ++k) {
        auto r = media::write_edit_to_original(*env.state(), id, domain::EditRecipe{90, std::nullopt});
        if (r)
            ++done;
        else if (race_refused_by_link(r.error().display()))
            ++refused;
        else if (media::photo_saved_meanwhile(r.error()))
            ++unindexed;  // written, but another file under the name when the photo was probed again
        expect_apart(fmt::format("edit {}", k));
    }
    stop = true;
    swapper.join();
    std::cout << "[ race  ] " << ops << " edits, " << swaps.load() << " swaps: " << done << " written, " << unindexed
              << " written but another file under the name right after, " << refused << " refused at a link\n";
}
