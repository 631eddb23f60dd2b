// What tells one disk from another at the same place: the volume's id as the
// system's own tools show it, read from the disk's first bytes, the table of
// mounts and the device database; and the verdict on a chosen folder by what
// both its records know.

#include "fsops/volume_ids.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>

#include "fsops/volume_text.hpp"
#include "support/temp_dir.hpp"

using namespace tavrin;
using namespace tavrin::fsops;
namespace fs = std::filesystem;

namespace volume_ids_test {

// A command's output, trimmed; nullopt when it fails.
std::optional<std::string> output_of(const std::string& command) {
    FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r");
    if (!pipe) return std::nullopt;
    std::string text;
    std::array<char, 256> buf{};
    while (std::fgets(buf.data(), int(buf.size()), pipe)) text += buf.data();
    if (::pclose(pipe) != 0) return std::nullopt;
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

std::string head_of(const fs::path& image) {
    std::ifstream in(image, std::ios::binary);
    std::string head(4096, '\0');
    in.read(head.data(), std::streamsize(head.size()));
    head.resize(std::size_t(in.gcount()));
    return head;
}

// A boot sector of 512 bytes with `at` bytes set.
std::string boot_sector(std::initializer_list<std::pair<std::size_t, std::string>> at) {
    std::string s(512, '\0');
    for (const auto& [pos, bytes] : at) s.replace(pos, bytes.size(), bytes);
    s[510] = char(0x55);
    s[511] = char(0xAA);
    return s;
}

}  // namespace volume_ids_test

using namespace volume_ids_test;

// A card made by the system's own tools reads as blkid (and /dev/disk/by-uuid)
// shows it; FAT and NTFS, whose tools this machine may lack, by their boot
// sector; bytes of none of these, or an id of zeros, read as nothing.
TEST(VolumeIds, TheFirstBytesOfADiskReadAsTheSystemShowsThem) {
    testkit::TempDir tmp;
    for (const char* mkfs : {"mkfs.ext4 -q -F", "mkfs.exfat"}) {
        const fs::path image = tmp.path() / "card.img";
        fs::remove(image);
        // scripts/install-deps.sh installs both tools, and blkid comes with every system.
        ASSERT_TRUE(output_of("truncate -s 8M '" + image.string() + "' && " + mkfs + " '" + image.string() + "'"))
            << mkfs << " did not make a disk image (is it installed?)";
        const auto shown = output_of("blkid -o value -s UUID '" + image.string() + "'");
        ASSERT_TRUE(shown) << "blkid did not read the image's id (is it installed?)";
        EXPECT_EQ(volume_id_in_head(head_of(image)), "uuid:" + *shown) << mkfs;
        EXPECT_EQ(volume_id_in_head(head_of(image).substr(0, 500)), std::nullopt) << mkfs << ", cut short";
    }
    const std::string jump = "\xEB\x58\x90";
    const std::string sector = std::string("\x00\x02", 2);  // 512 bytes
    const std::string serial = "\x15\x7E\xAE\x6B";
    struct Case {
        std::string bytes;
        std::optional<std::string> id;
    };
    const Case cases[] = {
        {boot_sector({{0, jump}, {11, sector}, {0x42, "\x29"}, {0x43, serial}, {0x52, "FAT32   "}}),
         "uuid:6BAE-7E15"},
        {boot_sector({{0, jump}, {11, sector}, {22, "\x20"}, {0x26, "\x29"}, {0x27, serial}, {0x36, "FAT16   "}}),
         "uuid:6BAE-7E15"},
        {boot_sector({{0, jump}, {3, "NTFS    "}, {0x48, "\x01\x23\x45\x67\x89\xAB\xCD\xEF"}}),
         "uuid:EFCDAB8967452301"},
        // No extended boot signature: no serial follows.
        {boot_sector({{0, jump}, {11, sector}, {0x43, serial}, {0x52, "FAT32   "}}), std::nullopt},
        // A serial of zeros names no disk.
        {boot_sector({{0, jump}, {11, sector}, {0x42, "\x29"}, {0x52, "FAT32   "}}), std::nullopt},
        {boot_sector({{3, "EXFAT   "}}), std::nullopt},
        {std::string(4096, '\0'), std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(volume_id_in_head(c.bytes), c.id) << c.id.value_or("none");
}

TEST(VolumeIds, TheMountTableAndTheDeviceDatabaseNameTheSource) {
    const std::string table =
        "27 1 254:0 / / rw,relatime - ext4 /dev/vda rw\n"
        "61 27 0:52 / /media/kim/EOS_DIGITAL rw,nosuid shared:33 master:1 - fuseblk /dev/sdb1 rw,user_id=0\n"
        "62 27 7:3 / /media/kim/My\\040Card rw - exfat /home/kim/card\\040one.img rw\n"
        "63 27 7:4 / /broken rw\n";
    EXPECT_EQ(mount_source_in(table, 254, 0), "/dev/vda");
    EXPECT_EQ(mount_source_in(table, 0, 52), "/dev/sdb1");
    EXPECT_EQ(mount_source_in(table, 7, 3), "/home/kim/card one.img");
    EXPECT_EQ(mount_source_in(table, 7, 4), std::nullopt);
    EXPECT_EQ(mount_source_in(table, 8, 1), std::nullopt);

    EXPECT_EQ(udev_volume_id("S:disk/by-uuid/6BAE-7E15\nE:ID_FS_TYPE=exfat\nE:ID_FS_UUID=6BAE-7E15\n"),
              "uuid:6BAE-7E15");
    EXPECT_EQ(udev_volume_id("E:ID_FS_TYPE=exfat\n"), std::nullopt);
    EXPECT_EQ(udev_volume_id("E:ID_FS_UUID=../../sda\n"), std::nullopt);
    EXPECT_TRUE(plain_uuid_name("d0a5506b-004c-49ef-b034-f2cdddb2deac"));
    EXPECT_FALSE(plain_uuid_name("my\\x2fcard"));
}

// Two records of a folder disagree only on what both know: another volume id,
// or with no id on one side another kind of file system or birth time, is
// another disk; another birth time on the same volume is another folder;
// nothing known on one side is nothing to say.
TEST(VolumeIds, RecordsOfAFolderDisagreeOnlyOnWhatBothKnow) {
    const FolderPin ext4{{1, 12}, 100, "fsid:0000000100000002", 0xEF53};
    auto with = [](FolderPin p, auto change) {
        change(p);
        return p;
    };
    struct Case {
        const char* what;
        FolderPin now;
        PinVerdict verdict;
    };
    const Case cases[] = {
        {"the same folder, its disk put back under another device", with(ext4, [](auto& p) { p.id.dev = 9; }),
         PinVerdict::Agrees},
        {"another card of the same kind", with(ext4, [](auto& p) { p.volume = "fsid:0000000300000004"; }),
         PinVerdict::AnotherDisk},
        {"a folder made again on the same disk", with(ext4, [](auto& p) { p.birth_ns = 101; }),
         PinVerdict::AnotherFolder},
        {"a card of another kind whose id cannot be read",
         FolderPin{{1, 1}, std::nullopt, "", 0x65735546}, PinVerdict::AnotherDisk},
        {"no id now, another birth time", with(ext4, [](auto& p) {
             p.volume.clear();
             p.birth_ns = 7;
         }),
         PinVerdict::AnotherDisk},
        {"no id now, the same birth time", with(ext4, [](auto& p) { p.volume.clear(); }), PinVerdict::Agrees},
    };
    for (const auto& c : cases) EXPECT_EQ(compare_pins(ext4, c.now), c.verdict) << c.what;

    const FolderPin fuse{{40, 1}, std::nullopt, "", 0x65735546};
    EXPECT_EQ(compare_pins(fuse, with(fuse, [](auto& p) { p.id = {41, 1}; })), PinVerdict::Unknown)
        << "a card through FUSE whose id cannot be read: nothing to tell";
    EXPECT_EQ(compare_pins(FolderPin{{1, 12}}, ext4), PinVerdict::Unknown) << "a folder of an older version";
}

// The folder a test runs in: its record knows its kind, and on ext4 and the
// like its volume's id and its birth time, the same each time it is read.
TEST(VolumeIds, AFolderReadTwiceAgrees) {
    testkit::TempDir tmp;
    auto first = pin_folder_whole(fs::canonical(tmp.path()));
    auto again = pin_folder_whole(fs::canonical(tmp.path()));
    ASSERT_TRUE(first && again);
    EXPECT_NE(first->fs_type, 0u);
    EXPECT_NE(compare_pins(*first, *again), PinVerdict::AnotherDisk);
    EXPECT_NE(compare_pins(*first, *again), PinVerdict::AnotherFolder);
    EXPECT_EQ(first->volume, again->volume);
}
