// The date write-back, its undo and the edit burn-in, repeated while a second
// thread plays another program (an editor, a sync tool) that saves the photo
// again and again the way such programs do: a new file written elsewhere and
// renamed over the photo's name. Whatever moment a save meets, no file ends
// under a hidden name, the other program's last save is always in sight (at
// the photo's name, or beside it under the name the answer gives), every file
// in the folder is a whole photo, and no answer tells of a folder that moved
// or a photo that could not be kept. The saves are counted, not timed.
//
// A second race plays a program that saves into the photo itself (opens it,
// truncates it and writes: the inode stays), during one writer at a time; a
// save is lost when the file it was written into has no name left and no file
// in the folder holds it.
//
// TAVRIN_SAVE_RACE_OPS sets the rounds (each a date write, its undo and an
// edit; 40 when it is not set; 12 per writer for the saves in place);
// TAVRIN_SAVE_RACE_SECONDS, when set, runs rounds for that long instead (the
// long run: bench/save_race.sh and bench/README.md); TAVRIN_SAVE_RACE_WRITER
// (date, undo or edit) races the saves in place with that writer alone, and
// TAVRIN_SAVE_RACE_PACE_MS waits a random 0 to that many milliseconds between
// two of them (none: back to back). The figures are printed.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <thread>

#include <fmt/format.h>

#include "commands/metadata.hpp"
#include "fsops/unchanged.hpp"
#include "lib/fd.hpp"
#include "media/edit_writeback.hpp"
#include "media/photo_replace.hpp"
#include "support/file_changes.hpp"
#include "support/loop_disk.hpp"
#include "support/media_fixtures.hpp"
#include "support/thumb_fixtures.hpp"

using namespace tavrin;
using namespace tavrin::testkit;
namespace fs = std::filesystem;

namespace {

constexpr int64_t kSaveRaceDate = 1562265005;  // 2019:07:04 18:30:05

int save_race_rounds() {
    if (const char* n = std::getenv("TAVRIN_SAVE_RACE_OPS"); n && std::atoi(n) > 0) return std::atoi(n);
    return 40;
}

std::optional<std::chrono::seconds> save_race_duration() {
    if (const char* n = std::getenv("TAVRIN_SAVE_RACE_SECONDS"); n && std::atoi(n) > 0)
        return std::chrono::seconds(std::atoi(n));
    return std::nullopt;
}

// The photo as the other program saves it the k-th time: the same picture,
// its camera make carrying the save's number.
std::string saved_bytes(const std::string& plain, uint64_t k) {
    const std::string tiff = TiffBuilder()
                                 .ascii(Dir::Primary, 0x010F, fmt::format("SAVE-{:06}", k))
                                 .ascii(Dir::Exif, 0x9003, "2015:05:05 10:00:00")
                                 .build();
    return with_exif(plain, tiff);
}

bool whole_jpeg(const std::string& bytes) {
    return bytes.size() > 4 && uint8_t(bytes[0]) == 0xFF && uint8_t(bytes[1]) == 0xD8 &&
           uint8_t(bytes[bytes.size() - 2]) == 0xFF && uint8_t(bytes[bytes.size() - 1]) == 0xD9;
}

// Answers that tell another story than the disk in this race: no folder moves
// here, and no photo is lost.
constexpr const char* kSaveRaceUntrue[] = {"文件夹在改写时被换掉了", "原来的照片没能保留", "可能在这个名字下"};

class PhotoSaveRace : public ::testing::Test {
  protected:
    ThumbEnv env;
    fs::path lib = env.dir() / "lib";
    fs::path photo = lib / "q.jpg";
    std::string plain;
    int64_t id = 0;
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> saves{0};
    std::map<std::string, int> answers;

    void SetUp() override {
        fs::create_directories(lib);
        save_image(env.dir() / "plain.jpg", quadrant_pattern(32, 24));
        plain = read_file(env.dir() / "plain.jpg");
        write_file(photo, saved_bytes(plain, 0));
        env.exec("INSERT INTO roots (path, added_at) VALUES ('" + lib.string() + "', 0)");
        id = env.add_indexed(photo);
    }

    // The other program: writes each save in a folder of its own and renames
    // it over the photo, a random number of turns apart.
    void save_loop() {
        std::minstd_rand rng(std::random_device{}());
        const fs::path staging = env.dir() / "staging.jpg";
        while (!stop.load()) {
            for (int k = int(rng() % 200); k > 0 && !stop.load(); --k) std::this_thread::yield();
            const uint64_t next = saves.load() + 1;
            write_file(staging, saved_bytes(plain, next));
            if (::rename(staging.c_str(), photo.c_str()) == 0) saves.store(next);
        }
    }

    // Runs `op` while the other program saves, then looks at the folder.
    template <typename Op>
    void raced(const std::string& what, Op op) {
        stop = false;
        std::thread saver([&] { save_loop(); });
        std::string answer = op();
        stop = true;
        saver.join();
        tally(answer);
        for (const char* untrue : kSaveRaceUntrue)
            EXPECT_EQ(answer.find(untrue), std::string::npos) << what << ": " << answer;
        const std::string last = fmt::format("SAVE-{:06}", saves.load());
        bool seen = false;
        for (const auto& e : fs::directory_iterator(lib)) {
            const std::string name = e.path().filename().string();
            EXPECT_FALSE(name.starts_with(".")) << what << ": left under a hidden name: " << name;
            const std::string bytes = read_file(e.path());
            EXPECT_TRUE(whole_jpeg(bytes)) << what << ": " << name << " is not a whole photo";
            seen = seen || bytes.find(last) != std::string::npos;
            // A file put beside the photo must be one the answer names.
            if (name != "q.jpg") {
                EXPECT_NE(answer.find(e.path().string()), std::string::npos)
                    << what << ": " << name << " unnamed in the answer: " << answer;
                fs::remove(e.path());
            }
        }
        EXPECT_TRUE(seen) << what << ": the other program's last save (" << last << ") is nowhere in sight";
    }

    void tally(const std::string& answer) {
        if (answer.empty())
            ++answers["done"];
        else if (answer.find("同一刻") != std::string::npos)
            ++answers["met right at the swap"];
        else if (answer.find(media::kPhotoSavedMeanwhile) != std::string::npos)
            ++answers["written, then saved again"];
        else if (answer.find(media::kPhotoTakenByAnother) != std::string::npos)
            ++answers["another file in place"];
        else if (answer.find("撤销没有改动它") != std::string::npos)
            ++answers["undo left the photo as saved since"];
        else if (answer.find("改写时") != std::string::npos || answer.find("读取时") != std::string::npos)
            ++answers["saved before the swap: refused"];
        else
            ++answers["other: " + answer.substr(0, 60)];
    }
};

}  // namespace

TEST_F(PhotoSaveRace, WritesMeetingAnotherProgramsSavesHideAndLoseNothing) {
    const int rounds = save_race_rounds();
    const auto duration = save_race_duration();
    const auto t0 = std::chrono::steady_clock::now();
    int round = 0;
    for (; !HasFailure(); ++round) {
        if (duration ? std::chrono::steady_clock::now() - t0 >= *duration : round >= rounds) break;
        std::string batch;
        raced(fmt::format("date write {}", round), [&]() -> std::string {
            auto r = commands::apply_capture_dates(*env.state(), env.jobs.batch, {{id, kSaveRaceDate, "user_override"}});
            EXPECT_TRUE(r) << r.error().debug();
            if (!r) return {};
            batch = r->batch_id;
            return r->failures.empty() ? std::string() : r->failures.front().message;
        });
        // An undo the saves refused stays open; one more without them ends it,
        // one way or the other.
        uint64_t undone = 0;
        auto undo = [&]() -> std::string {
            auto u = commands::undo_metadata_batch(*env.state(), env.jobs.batch, batch);
            EXPECT_TRUE(u) << u.error().debug();
            if (!u) return {};
            undone = u->pending == 0 ? 1 : 0;
            return u->failures.empty() ? std::string() : u->failures.front().message;
        };
        for (int attempt = 0; attempt < 3 && undone == 0 && !HasFailure(); ++attempt)
            raced(fmt::format("date undo {}", round), undo);
        if (undone == 0) (void)undo();
        EXPECT_EQ(undone, 1u) << "round " << round;
        raced(fmt::format("edit {}", round), [&]() -> std::string {
            auto r = media::write_edit_to_original(*env.state(), id, domain::EditRecipe{90, std::nullopt});
            return r ? std::string() : r.error().display();
        });
    }
    std::cout << "[ race  ] " << round << " rounds (a date write, its undo, an edit), " << saves.load()
              << " saves by the other program:";
    for (const auto& [what, n] : answers) std::cout << " " << what << " " << n << ";";
    std::cout << "\n";
}

namespace {

// A program that saves into the photo itself, and what became of its saves.
class InPlaceSaver {
  public:
    // `keep_size_and_time`: each save writes only the save's number over the
    // one the photo carries, whatever it holds now, and puts the modification
    // time back, as a tool that keeps the file's date does: its size and times
    // stay as they were (on a disk that keeps no change time, all of them).
    InPlaceSaver(fs::path photo, fs::path lib, std::string plain, int pace_ms, bool keep_size_and_time = false)
        : photo_(std::move(photo)), lib_(std::move(lib)), plain_(std::move(plain)), pace_ms_(pace_ms),
          keep_(keep_size_and_time) {}

    // Saves until stopped, a random 0 to `pace_ms` milliseconds apart (or a
    // few turns when no pace is given), whatever the writers do meanwhile;
    // each save's descriptor is kept to tell whether the file it went into
    // still has a name. `mu` is held for each save: who holds it has the
    // folder to itself.
    void run(std::atomic<bool>& stop) {
        std::minstd_rand rng(std::random_device{}());
        while (!stop.load()) {
            if (pace_ms_ > 0) {
                const auto until = std::chrono::steady_clock::now() +
                                   std::chrono::microseconds(rng() % (uint64_t(pace_ms_) * 1000 + 1));
                while (!stop.load() && std::chrono::steady_clock::now() < until)
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
            } else {
                for (int k = int(rng() % 200); k > 0 && !stop.load(); --k) std::this_thread::yield();
            }
            std::lock_guard lock(mu);
            if (stop.load()) break;
            if (keep_) {
                save_keeping_size_and_time();
                continue;
            }
            UniqueFd fd(::open(photo_.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
            if (!fd) continue;
            const uint64_t k = ++saves_;
            const std::string bytes = saved_bytes(plain_, k);
            if (::pwrite(fd.get(), bytes.data(), bytes.size(), 0) != ssize_t(bytes.size())) continue;
            open_.emplace_back(k, std::move(fd));
        }
    }

    // With `mu` held, after a writer: the saves whose file has no name and
    // whose bytes no file in the folder holds are lost (of the saves that
    // kept size and time, only the last one into each file: the next one
    // writes over its number).
    void settle() {
        std::string folder;
        for (const auto& e : fs::directory_iterator(lib_)) folder += read_file(e.path());
        std::map<ino_t, uint64_t> last_into;
        for (auto& [k, fd] : open_) {
            struct stat st {};
            if (::fstat(fd.get(), &st) == 0) last_into[st.st_ino] = k;
        }
        for (auto& [k, fd] : open_) {
            struct stat st {};
            if (::fstat(fd.get(), &st) == 0 && st.st_nlink == 0 && (!keep_ || last_into[st.st_ino] == k) &&
                folder.find(fmt::format("SAVE-{:06}", k)) == std::string::npos)
                ++lost_;
        }
        open_.clear();
    }
    uint64_t saves() const { return saves_; }
    uint64_t lost() const { return lost_; }

    std::mutex mu;

  private:
    // The number the photo carries, written over in place, its times put back.
    void save_keeping_size_and_time() {
        UniqueFd fd(::open(photo_.c_str(), O_RDWR | O_CLOEXEC));
        struct stat st {};
        if (!fd || ::fstat(fd.get(), &st) != 0) return;
        std::string bytes(std::size_t(st.st_size), '\0');
        if (::pread(fd.get(), bytes.data(), bytes.size(), 0) != ssize_t(bytes.size())) return;
        const auto at = bytes.find("SAVE-");
        if (at == std::string::npos || at + 11 > bytes.size()) return;
        const uint64_t k = ++saves_;
        const std::string number = fmt::format("{:06}", k % 1000000);
        if (::pwrite(fd.get(), number.data(), number.size(), off_t(at + 5)) != ssize_t(number.size())) return;
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        (void)::futimens(fd.get(), times);
        open_.emplace_back(k, std::move(fd));
    }

    fs::path photo_, lib_;
    std::string plain_;
    int pace_ms_;
    bool keep_ = false;
    uint64_t saves_ = 0, lost_ = 0;
    std::vector<std::pair<uint64_t, UniqueFd>> open_;
};

}  // namespace

TEST_F(PhotoSaveRace, SavesIntoThePhotoItselfAreKeptAndTheProgramLives) {
    const char* only = std::getenv("TAVRIN_SAVE_RACE_WRITER");
    const char* pace = std::getenv("TAVRIN_SAVE_RACE_PACE_MS");
    const int pace_ms = pace ? std::atoi(pace) : 0;
    const int rounds = std::getenv("TAVRIN_SAVE_RACE_OPS") ? save_race_rounds() : 12;
    const auto duration = save_race_duration();
    for (const std::string writer : {"date", "undo", "edit"}) {
        if (only && writer != only) continue;
        // The saves go on all along, the writers one after another: date
        // writes of two dates in turn, a date write and its undo in turn, or
        // edits.
        InPlaceSaver saver(photo, lib, plain, pace_ms);
        std::atomic<bool> stop_saving{false};
        std::thread saving([&] { saver.run(stop_saving); });
        std::map<std::string, int> said;
        std::map<std::string, uint64_t> ops;
        // One writer's step; what it answered is tallied, and the folder looked at.
        auto step = [&](const std::string& what, const std::string& answer) {
            ++ops[what];
            ++said[what + " " +
                   (answer.empty()                                                    ? "written"
                    : answer.find(media::kPhotoSavedInPlace) != std::string::npos ? "saved into meanwhile: refused"
                    : answer.find(media::kPhotoOpenToWrite) != std::string::npos  ? "open to write: refused"
                    : answer.find(media::kPhotoTakenByAnother) != std::string::npos ? "another file in place"
                    : answer.find("改写时") != std::string::npos || answer.find("读取时") != std::string::npos ||
                            answer.find("撤销时") != std::string::npos
                        ? "changed while read: refused"
                        : "other: " + answer.substr(0, 90))];
            std::lock_guard lock(saver.mu);
            saver.settle();
            for (const auto& e : fs::directory_iterator(lib)) {
                const std::string name = e.path().filename().string();
                EXPECT_FALSE(name.starts_with(".")) << writer << ": left under a hidden name: " << name;
                EXPECT_TRUE(whole_jpeg(read_file(e.path()))) << writer << ": " << name << " is not a whole photo";
                if (name != "q.jpg") fs::remove(e.path());
            }
        };
        std::string batch;
        auto date_write = [&](int64_t date) {
            auto r = commands::apply_capture_dates(*env.state(), env.jobs.batch, {{id, date, "user_override"}});
            EXPECT_TRUE(r) << r.error().debug();
            if (!r) return;
            batch = r->batch_id;
            step("date write", r->failures.empty() ? std::string() : r->failures.front().message);
        };
        auto undo = [&]() {
            auto u = commands::undo_metadata_batch(*env.state(), env.jobs.batch, batch);
            EXPECT_TRUE(u) << u.error().debug();
            if (!u) return;
            // An undo the saves refused waits; the next one ends it.
            if (u->pending > 0) (void)commands::undo_metadata_batch(*env.state(), env.jobs.batch, batch);
            step("date undo", u->failures.empty() ? std::string() : u->failures.front().message);
        };
        const auto t0 = std::chrono::steady_clock::now();
        for (int round = 0; !HasFailure(); ++round) {
            if (duration ? std::chrono::steady_clock::now() - t0 >= *duration : round >= rounds) break;
            if (writer == "date") {
                date_write(round % 2 ? kSaveRaceDate : kSaveRaceDate + 86400);
            } else if (writer == "undo") {
                date_write(kSaveRaceDate);
                undo();
            } else {
                auto r = media::write_edit_to_original(*env.state(), id, domain::EditRecipe{90, std::nullopt});
                step("edit", r ? std::string() : r.error().display());
            }
        }
        stop_saving = true;
        saving.join();
        {
            std::lock_guard lock(saver.mu);
            saver.settle();
        }
        std::cout << "[ race  ] saves into the photo itself during " << writer << ":";
        for (const auto& [what, n] : ops) std::cout << " " << n << " " << what << ",";
        std::cout << " " << saver.saves() << " saves, " << saver.lost() << " lost;";
        for (const auto& [what, n] : said) std::cout << " " << what << " " << n << ";";
        std::cout << "\n";
    }
}

namespace {

// Another program saving the photo by rename (its save written beside it and
// renamed over the photo's name), and what became of each save: one is lost
// when its file has no name left, no file of the folder holds its bytes, and
// no later save of its own replaced it.
class RenameSaver {
  public:
    RenameSaver(fs::path photo, fs::path staging, std::string plain, int pace_ms)
        : photo_(std::move(photo)), staging_(std::move(staging)), plain_(std::move(plain)), pace_ms_(pace_ms) {}

    void run(std::atomic<bool>& stop) {
        std::minstd_rand rng(std::random_device{}());
        while (!stop.load()) {
            const auto until = std::chrono::steady_clock::now() +
                               std::chrono::microseconds(rng() % (uint64_t(pace_ms_) * 1000 + 1));
            while (!stop.load() && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            const uint64_t k = saves_ + 1;
            write_file(staging_, saved_bytes(plain_, k));
            std::lock_guard lock(mu);
            if (stop.load()) break;
            UniqueFd fd(::open(staging_.c_str(), O_RDONLY | O_CLOEXEC));
            struct stat at_name {};
            const bool replaces_own = !open_.empty() && ::stat(photo_.c_str(), &at_name) == 0 &&
                                      at_name.st_ino == open_.back().ino;
            if (!fd || ::rename(staging_.c_str(), photo_.c_str()) != 0) continue;
            if (replaces_own) open_.back().replaced_by_own = true;
            struct stat st {};
            ::fstat(fd.get(), &st);
            saves_ = k;
            open_.push_back({k, st.st_ino, std::move(fd), false});
        }
    }

    // With `mu` held, after a writer: counts the lost saves, keeps the last
    // one's file (a later save may replace it), and clears the folder of all
    // but the photo.
    void settle(const fs::path& lib) {
        std::string folder;
        for (const auto& e : fs::directory_iterator(lib)) folder += read_file(e.path());
        for (std::size_t i = 0; i + 1 < open_.size() || (i < open_.size() && !keep_last_); ++i) {
            struct stat st {};
            auto& s = open_[i];
            if (::fstat(s.fd.get(), &st) == 0 && st.st_nlink == 0 && !s.replaced_by_own &&
                folder.find(fmt::format("SAVE-{:06}", s.k)) == std::string::npos)
                ++lost_;
        }
        if (!open_.empty()) open_.erase(open_.begin(), open_.end() - 1);
        for (const auto& e : fs::directory_iterator(lib))
            if (e.path() != photo_) fs::remove(e.path());
    }
    void last_look(const fs::path& lib) {
        keep_last_ = false;
        settle(lib);
    }
    uint64_t saves() const { return saves_; }
    uint64_t lost() const { return lost_; }
    std::mutex mu;

  private:
    struct Save {
        uint64_t k;
        ino_t ino;
        UniqueFd fd;
        bool replaced_by_own;
    };
    fs::path photo_, staging_;
    std::string plain_;
    int pace_ms_;
    uint64_t saves_ = 0, lost_ = 0;
    bool keep_last_ = true;
    std::vector<Save> open_;
};

}  // namespace

// The long races bench/save_race.sh runs, on the disk TAVRIN_SAVE_RACE_DISK
// names ("exfat": an exFAT image through FUSE, "bindfs", or a folder of the
// temporary disk): TAVRIN_SAVE_RACE_OTHER "rename" saves the photo by rename,
// "kept" saves into the photo itself keeping its size and modification time,
// "none" leaves the writers alone (what they cost, TAVRIN_SAVE_RACE_OPS rounds),
// "changes" changes what is not its bytes (its mode, owner, an attribute, its
// times set back, its atime, a hard link), a random 0 to
// TAVRIN_SAVE_RACE_PACE_MS apart, for TAVRIN_SAVE_RACE_SECONDS per writer
// (TAVRIN_SAVE_RACE_WRITER: date, undo or edit). Prints the writers' answers
// and the saves lost, or the writes refused. Only the bench runs it (it asks
// for the tests gtest leaves out), and a disk it names that cannot be mounted
// fails it.
TEST(PhotoSaveRaceBench, DISABLED_AnotherProgramRacesTheWritersOnAGivenDisk) {
    const char* other = std::getenv("TAVRIN_SAVE_RACE_OTHER");
    ASSERT_TRUE(other && *other) << "TAVRIN_SAVE_RACE_OTHER names the other program: rename, kept, changes or none";
    const char* disk_env = std::getenv("TAVRIN_SAVE_RACE_DISK");
    const std::string disk_kind = disk_env ? disk_env : "";
    const int pace_ms = std::getenv("TAVRIN_SAVE_RACE_PACE_MS") ? std::atoi(std::getenv("TAVRIN_SAVE_RACE_PACE_MS")) : 20;
    const auto duration = save_race_duration().value_or(std::chrono::seconds(10));
    const char* only = std::getenv("TAVRIN_SAVE_RACE_WRITER");
    for (const std::string writer : {"date", "undo", "edit"}) {
        if (only && writer != only) continue;
        TempDir dir;
        std::optional<LoopDisk> disk;
        fs::path top = fs::canonical(dir.path()) / "top";
        if (!disk_kind.empty()) {
            disk.emplace(disk_kind == "bindfs" ? LoopDisk::Kind::Bindfs : LoopDisk::Kind::ExfatFuse, top, 64);
            ASSERT_EQ(disk->skip_reason() + disk->failure(), "");
        }
        const fs::path lib = top / "lib", photo = lib / "q.jpg", spare = top / "spare";
        fs::create_directories(lib);
        fs::create_directories(spare);
        ThumbEnv env;
        save_image(env.dir() / "plain.jpg", quadrant_pattern(32, 24));
        const std::string plain = read_file(env.dir() / "plain.jpg");
        // TAVRIN_SAVE_RACE_PHOTO: a photo of one's own in place of the small
        // one (with "none": what the writers cost on a camera's file).
        const char* own = std::getenv("TAVRIN_SAVE_RACE_PHOTO");
        write_file(photo, own && *own ? read_file(own) : saved_bytes(plain, 0));
        // TAVRIN_SAVE_RACE_TRUST_CTIME=1: every change time trusted, the bytes
        // compared only where it moved (what the comparison costs).
        fsops::set_change_time_trusted_for_tests(std::getenv("TAVRIN_SAVE_RACE_TRUST_CTIME") != nullptr);
        env.exec("INSERT INTO roots (path, added_at) VALUES ('" + lib.string() + "', 0)");
        const int64_t id = env.add_indexed(photo);

        RenameSaver saver(photo, top / "staging.jpg", plain, pace_ms);
        InPlaceSaver keeper(photo, lib, plain, pace_ms, true);
        const bool kept = std::string(other) == "kept";
        std::atomic<bool> stop{false};
        std::mutex changing;
        std::thread racing([&] {
            if (std::string(other) == "rename") return saver.run(stop);
            if (kept) return keeper.run(stop);
            if (std::string(other) == "none") return;
            std::minstd_rand rng(std::random_device{}());
            const auto& changes = file_changes();
            while (!stop.load()) {
                std::this_thread::sleep_for(std::chrono::microseconds(rng() % (uint64_t(pace_ms) * 1000 + 1)));
                std::lock_guard lock(changing);
                const auto& c = changes[rng() % (changes.size() - 1)];
                try {
                    c.make(photo, spare);
                } catch (...) {
                }
                fs::remove(spare / "snapshot.jpg");
            }
        });
        std::map<std::string, uint64_t> said;
        uint64_t ops = 0;
        auto step = [&](const std::string& what, const std::string& answer) {
            ++ops;
            ++said[what + " " + (answer.empty() ? std::string("written") : answer.substr(0, 120))];
            if (std::string(other) == "rename") {
                std::lock_guard lock(saver.mu);
                saver.settle(lib);
            }
            if (kept) {
                std::lock_guard lock(keeper.mu);
                keeper.settle();
                for (const auto& e : fs::directory_iterator(lib))
                    if (e.path() != photo) fs::remove(e.path());
            }
        };
        std::string batch;
        auto date_write = [&](int64_t date) {
            auto r = commands::apply_capture_dates(*env.state(), env.jobs.batch, {{id, date, "user_override"}});
            if (!r) return;
            batch = r->batch_id;
            step("date write", r->failures.empty() ? std::string() : r->failures.front().message);
        };
        const auto t0 = std::chrono::steady_clock::now();
        const int rounds = std::getenv("TAVRIN_SAVE_RACE_OPS") ? save_race_rounds() : 0;
        for (int round = 0; rounds ? round < rounds : std::chrono::steady_clock::now() - t0 < duration; ++round) {
            if (writer == "date") {
                date_write(round % 2 ? kSaveRaceDate : kSaveRaceDate + 86400);
            } else if (writer == "undo") {
                date_write(kSaveRaceDate);
                auto u = commands::undo_metadata_batch(*env.state(), env.jobs.batch, batch);
                if (u && u->pending > 0) (void)commands::undo_metadata_batch(*env.state(), env.jobs.batch, batch);
                if (u) step("date undo", u->failures.empty() ? std::string() : u->failures.front().message);
            } else {
                auto r = media::write_edit_to_original(*env.state(), id, domain::EditRecipe{90, std::nullopt});
                step("edit", r ? std::string() : r.error().display());
            }
        }
        stop = true;
        racing.join();
        if (std::string(other) == "rename") {
            std::lock_guard lock(saver.mu);
            saver.last_look(lib);
        }
        if (kept) {
            std::lock_guard lock(keeper.mu);
            keeper.settle();
        }
        std::cout << "[ race  ] " << other << " every 0-" << pace_ms << " ms on "
                  << (disk_kind.empty() ? "the temporary disk" : disk_kind) << " during " << writer << ": " << ops
                  << " operations";
        if (std::string(other) == "rename") std::cout << ", " << saver.saves() << " saves, " << saver.lost() << " lost";
        if (kept) std::cout << ", " << keeper.saves() << " saves, " << keeper.lost() << " lost";
        std::cout << ";";
        for (const auto& [what, n] : said) std::cout << " " << what << " " << n << ";";
        std::cout << "\n";
    }
}
