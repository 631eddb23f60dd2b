// What a walk read of a file is held against a later pass over the file: a
// change in a stretch it read shows, one elsewhere does not, and a file cut
// short leaves a stretch unseen.

#include "media/file_bytes.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>

#include <functional>

#include "lib/fd.hpp"
#include "support/temp_dir.hpp"

using namespace tavrin;
using namespace tavrin::media;
using namespace tavrin::testkit;

TEST(ReadWitness, HoldsWhatAViewReadAgainstALaterPass) {
    TempDir dir;
    std::string bytes(20000, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = char(i * 7 + i / 251);
    write_file(dir / "photo", bytes);
    UniqueFd fd(::open((dir / "photo").c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(fd);
    FileBytes view(fd.get(), bytes.size());
    // What a walk reads: a run of bytes, a byte through its page, and a run
    // through a window of the view.
    ASSERT_EQ(view.substr(100, 50), bytes.substr(100, 50));
    ASSERT_EQ(view[9000], bytes[9000]);
    ASSERT_EQ(view.window(15000, 3000).substr(10, 20), bytes.substr(15010, 20));
    ASSERT_FALSE(view.failed());
    struct Case {
        const char* what;
        std::function<void(std::string&)> change;
        std::size_t block;  // the pass's reads
        bool same;
    };
    const Case cases[] = {
        {"the same bytes", [](std::string&) {}, 4096, true},
        {"the same bytes, read in odd blocks", [](std::string&) {}, 7, true},
        {"a byte changed in a run read", [](std::string& b) { b[120] ^= 1; }, 4096, false},
        {"a byte changed in the page read", [](std::string& b) { b[11000] ^= 1; }, 1000, false},
        {"a byte changed in the window's run", [](std::string& b) { b[15029] ^= 1; }, 3, false},
        {"a byte changed where nothing was read", [](std::string& b) { b[14000] ^= 1; }, 4096, true},
        {"the file cut short", [](std::string& b) { b.resize(15020); }, 4096, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string later = bytes;
        c.change(later);
        ReadWitness witness(view.read_marks());
        for (std::size_t at = 0; at < later.size(); at += c.block)
            witness.feed(at, std::string_view(later).substr(at, c.block));
        EXPECT_EQ(witness.all_same(), c.same);
    }
}
