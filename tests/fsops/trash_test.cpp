/*
 * Moves files to the Trash and checks where they land, what their info files record and how
 * clashing or overlong names are resolved. The fixture points XDG_DATA_HOME into a temporary
 * folder, so the home Trash starts empty for each of its tests and the user's own is not touched.
 * Info files are read back with small helpers that find a key and undo the percent encoding, so
 * the recorded path can be compared with the original one. One test uses /dev/shm as a second
 * mount and is skipped where it is not one.
 */
#include "fsops/trash.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "fsops/files.hpp"
#include "lib/utf8.hpp"
#include "support/temp_dir.hpp"

using namespace tavrin;
using namespace tavrin::fsops;
namespace fs = std::filesystem;

namespace {

// Turns each %XX back into its byte. In "x%20y" the '%' at 1 reads "20" as hex, adds a space and
// moves i to 3, and the loop's own step then reaches 'y'. A '%' with fewer than two characters
// after it is copied as it stands; two that are not hex make stoi throw.
std::string decode(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() + 0) {
            out.push_back(static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16)));
            i += 2;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

std::string info_key(const fs::path& info, const std::string& key) {
    std::istringstream in(testkit::read_file(info));
    std::string line;
    // Matching at position 0 with the "=" included keeps a longer key or a value containing the
    // key from being taken. The first match wins, and a missing key gives an empty string.
    while (std::getline(in, line))
        if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
    return "";
}

class Trash : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* old = std::getenv("XDG_DATA_HOME");
        // Copied into a string before setenv, which may invalidate the pointer from getenv. An
        // unset variable leaves `saved_` empty, so TearDown can unset it again instead of setting
        // it to "".
        if (old) saved_ = old;
        setenv("XDG_DATA_HOME", (home_ / "data").c_str(), 1);
    }
    void TearDown() override {
        if (saved_) setenv("XDG_DATA_HOME", saved_->c_str(), 1);
        else unsetenv("XDG_DATA_HOME");
    }
    testkit::TempDir home_;
    std::optional<std::string> saved_;
};

}  // namespace

TEST_F(Trash, HomeTrashGetsTheFileAnInfoFileAndFreeNames) {
    fs::create_directories(home_ / "a");
    fs::create_directories(home_ / "b");
    std::ofstream(home_ / "a/夏天 1.jpg") << "one";
    std::ofstream(home_ / "b/夏天 1.jpg") << "two";

    auto first = move_to_trash(home_ / "a/夏天 1.jpg");
    ASSERT_TRUE(first) << first.error().debug();
    auto second = move_to_trash(home_ / "b/夏天 1.jpg");
    ASSERT_TRUE(second) << second.error().debug();

    fs::path trash = home_ / "data/Trash";
    EXPECT_EQ(*first, trash / "files/夏天 1.jpg");
    // The number that makes a taken name free goes before the extension, so the file keeps its
    // type.
    EXPECT_EQ(*second, trash / "files/夏天 1.2.jpg");
    EXPECT_EQ(testkit::read_file(*second), "two");
    EXPECT_FALSE(fs::exists(home_ / "a/夏天 1.jpg"));
    EXPECT_EQ(decode(info_key(trash_info_path(*first), "Path")), (home_ / "a/夏天 1.jpg").string());
    EXPECT_EQ(info_key(trash_info_path(*first), "Path").find(' '), std::string::npos);
    // Nineteen characters are a date and time to the second: 10 for the date, one separator and 8
    // for the time.
    EXPECT_EQ(info_key(trash_info_path(*first), "DeletionDate").size(), 19u);
    EXPECT_EQ(fs::status(trash).permissions() & fs::perms::all, fs::perms::owner_all);

    ASSERT_TRUE(discard_trash_info(*first));
    EXPECT_FALSE(fs::exists(trash_info_path(*first)));
    EXPECT_FALSE(move_to_trash(home_ / "a/none.jpg"));
}

TEST_F(Trash, AFileOnAnotherMountGoesToThatMountsTrashWithARelativePath) {
    fs::path dir = fs::path("/dev/shm") / ("tavrin-trash-" + std::to_string(::getpid()));
    fs::create_directories(dir / "sub");
    std::ofstream(dir / "sub/x y.jpg") << "x";
    auto here = mount_of(dir);
    auto home = mount_of(home_.path());
    if (!here || !home || *here == *home) GTEST_SKIP() << "/dev/shm is not a mount of its own";

    auto got = move_to_trash(dir / "sub/x y.jpg");
    ASSERT_TRUE(got) << got.error().debug();
    fs::path trash = fs::path("/dev/shm") / (".Trash-" + std::to_string(::getuid()));
    EXPECT_EQ(*got, trash / "files/x y.jpg");
    // The recorded path starts at the top of the mount, here /dev/shm, so it begins with the test
    // folder's name and has no leading slash.
    EXPECT_EQ(info_key(trash_info_path(*got), "Path"),
              dir.filename().string() + "/sub/x%20y.jpg");
    std::error_code ec;
    fs::remove_all(dir, ec);
    fs::remove(*got, ec);
    fs::remove(trash_info_path(*got), ec);
}

// The slash stays, since it separates folders. A character beyond ASCII is encoded byte by byte: é
// is the two bytes C3 A9 in UTF-8.
TEST(TrashNames, PercentEncodingKeepsOnlyTheUnreservedBytes) {
    EXPECT_EQ(trash_encode_path("/a b/c%d/é~._-"), "/a%20b/c%25d/%C3%A9~._-");
}

// A name of 246 to 255 bytes has no room for ".trashinfo" after it: its place
// in the Trash gets a shorter name that keeps the extension, and stays unique.
TEST_F(Trash, LongNamesAreShortenedToFitTheirInfoFile) {
    std::string chinese;
    for (int i = 0; i < 82; ++i) chinese += "夏";  // 246 bytes
    struct Case {
        std::string name;
        std::string ext;  // kept in the Trash name
    };
    const Case cases[] = {
        {std::string(246, 'x') + ".jpg", ".jpg"},
        {std::string(255, 'y'), ""},
        {chinese + ".jpeg", ".jpeg"},
        {std::string(200, 'z') + "." + std::string(54, 'e'), ""},  // too long to be kept
    };
    int folder = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.name.size() >= 246 && c.name.size() <= 255);
        std::vector<fs::path> got;
        for (int copy = 0; copy < 3; ++copy) {
            // A new folder for each copy lets the same long name exist again, so the three copies
            // compete for one name in the Trash.
            fs::path dir = home_ / std::to_string(folder++);
            fs::create_directories(dir);
            std::ofstream(dir / c.name) << copy;
            auto moved = move_to_trash(dir / c.name);
            ASSERT_TRUE(moved) << moved.error().debug();
            std::string name = moved->filename().string();
            // ".trashinfo" takes 10 bytes, which leaves at most 245 for the name in the Trash.
            EXPECT_LE(name.size() + std::string_view(".trashinfo").size(), 255u) << name;
            EXPECT_TRUE(name.ends_with(c.ext)) << name;
            // Each 夏 is three bytes long, so a cut at an arbitrary byte could split one and leave
            // invalid UTF-8.
            EXPECT_TRUE(is_valid_utf8(name)) << name;
            EXPECT_TRUE(c.name.starts_with(name.substr(0, 100))) << name;
            EXPECT_EQ(testkit::read_file(*moved), std::to_string(copy));
            // Only the name in the Trash is shortened; the info file must still record the full
            // original path.
            EXPECT_EQ(decode(info_key(trash_info_path(*moved), "Path")), (dir / c.name).string());
            for (const auto& earlier : got) EXPECT_NE(*moved, earlier);
            got.push_back(*moved);
        }
    }
}
