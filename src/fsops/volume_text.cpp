/*
 * Gets volume ids out of bytes and text that the caller has already read; nothing here opens a
 * file or keeps state. A disk's first bytes are tried as an ext superblock, then as a boot sector,
 * and a udev record is searched for its id line. Both ways put "uuid:" before the id, so results
 * can be compared as plain strings. The mount table lookup comes earlier in that path: it names
 * the source whose first bytes are then read. Input that does not fit yields nullopt, never a
 * partial id.
 */
#include "fsops/volume_text.hpp"

#include <cstdint>
#include <cstdio>
#include <vector>

namespace tavrin::fsops {

namespace {

// The cast keeps bytes from 0x80 up from turning negative in shifts and comparisons. Nothing here
// checks bounds, so callers test the size first.
uint8_t byte_at(std::string_view s, std::size_t at) {
    return static_cast<uint8_t>(s[at]);
}

uint16_t le16(std::string_view s, std::size_t at) {
    return static_cast<uint16_t>(byte_at(s, at) | (byte_at(s, at + 1) << 8));
}

uint64_t le64(std::string_view s, std::size_t at) {
    uint64_t v = 0;
    // The test runs before the decrement, so the body sees i from 7 down to 0 and the highest byte
    // goes in first.
    for (std::size_t i = 8; i-- > 0;) v = (v << 8) | byte_at(s, at + i);
    return v;
}

bool all_zero(std::string_view s, std::size_t at, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        if (s[at + i] != 0) return false;
    return true;
}

// A four-byte serial stored little-endian, as FAT and exFAT show it.
std::string serial4(std::string_view s, std::size_t at) {
    char out[16];
    // Bytes 78 56 34 12 give "1234-5678".
    std::snprintf(out, sizeof out, "%02X%02X-%02X%02X", byte_at(s, at + 3), byte_at(s, at + 2),
                  byte_at(s, at + 1), byte_at(s, at));
    return out;
}

constexpr std::size_t kExtSuper = 1024;
constexpr std::size_t kExtMagicAt = kExtSuper + 0x38;
constexpr std::size_t kExtUuidAt = kExtSuper + 0x68;

std::optional<std::string> ext_uuid(std::string_view h) {
    // The size test must come first: the UUID ends at byte 1144, and that also covers the magic.
    if (h.size() < kExtUuidAt + 16 || le16(h, kExtMagicAt) != 0xEF53) return std::nullopt;
    if (all_zero(h, kExtUuidAt, 16)) return std::nullopt;
    std::string out;
    for (std::size_t i = 0; i < 16; ++i) {
        // Dashes before these bytes group the digits 8-4-4-4-12.
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02x", byte_at(h, kExtUuidAt + i));
        out += hex;
    }
    return out;
}

// The boot sector of a file system that keeps its id there, by the name it
// gives itself at byte 3 (exFAT, NTFS) or by its FAT parameter block.
std::optional<std::string> boot_sector_id(std::string_view h) {
    // 512 bytes cover every fixed offset read below.
    if (h.size() < 512 || byte_at(h, 510) != 0x55 || byte_at(h, 511) != 0xAA) return std::nullopt;
    const std::string_view oem = h.substr(3, 8);
    if (oem == "EXFAT   ") {
        if (all_zero(h, 100, 4)) return std::nullopt;
        return serial4(h, 100);
    }
    if (oem == "NTFS    ") {
        const uint64_t serial = le64(h, 0x48);
        if (serial == 0) return std::nullopt;
        char out[20];
        std::snprintf(out, sizeof out, "%016llX", static_cast<unsigned long long>(serial));
        return std::string(out);
    }
    // FAT: a jump to the boot code, a sector size of 512 to 4096 bytes, and the
    // extended boot signature (0x29) that says a serial follows.
    if (byte_at(h, 0) != 0xEB && byte_at(h, 0) != 0xE9) return std::nullopt;
    const uint16_t sector = le16(h, 11);
    // Only a power of two shares no bit with the number below it: 1024 & 1023 is 0, but 1536 &
    // 1535 is 1024.
    if (sector < 512 || sector > 4096 || (sector & (sector - 1)) != 0) return std::nullopt;
    // FAT32 has a longer parameter block, which moves the signature, serial and type name further
    // on.
    const bool fat32 = le16(h, 22) == 0;  // sectors per FAT of FAT12/16
    const std::size_t sig = fat32 ? 0x42 : 0x26;
    const std::size_t type = fat32 ? 0x52 : 0x36;
    if (byte_at(h, sig) != 0x29 || h.substr(type, 3) != "FAT") return std::nullopt;
    if (all_zero(h, sig + 1, 4)) return std::nullopt;
    return serial4(h, sig + 1);
}

// /proc's escapes of a blank, tab, newline and backslash (\040 and the like).
std::string decode_octal(std::string_view f) {
    auto oct = [](char c) { return c >= '0' && c <= '7'; };
    std::string out;
    for (std::size_t i = 0; i < f.size(); ++i) {
        // A backslash without three octal digits after it is copied as it stands.
        if (f[i] == '\\' && i + 3 < f.size() && oct(f[i + 1]) && oct(f[i + 2]) && oct(f[i + 3])) {
            // For \040 this is 0 * 64 + 4 * 8 + 0 = 32, a blank.
            out.push_back(static_cast<char>((f[i + 1] - '0') * 64 + (f[i + 2] - '0') * 8 + (f[i + 3] - '0')));
            i += 3;
            continue;
        }
        out.push_back(f[i]);
    }
    return out;
}

// The views point into `line` and last only as long as its text. Runs of blanks make no empty
// fields.
std::vector<std::string_view> fields_of(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t at = 0;
    while (at < line.size()) {
        while (at < line.size() && line[at] == ' ') ++at;
        if (at >= line.size()) break;
        std::size_t end = line.find(' ', at);
        if (end == std::string_view::npos) end = line.size();
        out.push_back(line.substr(at, end - at));
        at = end;
    }
    return out;
}

}  // namespace

std::optional<std::string> volume_id_in_head(std::string_view head) {
    // ext goes first because its superblock starts at byte 1024 and leaves the boot sector free,
    // so one head could pass both tests.
    std::optional<std::string> id = ext_uuid(head);
    if (!id) id = boot_sector_id(head);
    if (!id) return std::nullopt;
    return "uuid:" + *id;
}

std::optional<std::string> mount_source_in(std::string_view mountinfo, unsigned major, unsigned minor) {
    char want[32];
    std::snprintf(want, sizeof want, "%u:%u", major, minor);
    while (!mountinfo.empty()) {
        std::size_t end = mountinfo.find('\n');
        std::string_view line = mountinfo.substr(0, end);
        // The line is taken off before it is judged, so each `continue` below still moves on.
        mountinfo = end == std::string_view::npos ? std::string_view() : mountinfo.substr(end + 1);
        const auto f = fields_of(line);
        // id, parent, major:minor, root, mount point, options, optional
        // fields, "-", type, source, super options.
        if (f.size() < 10 || f[2] != want) continue;
        // The number of optional fields varies, so the dash is searched for: with one such field
        // it is f[7] and the source f[9].
        std::size_t dash = 6;
        while (dash < f.size() && f[dash] != "-") ++dash;
        if (dash + 2 >= f.size()) continue;
        // Decoded only after the split, or a blank in the path would cut the field in two. The
        // first usable line of the device wins.
        return decode_octal(f[dash + 2]);
    }
    return std::nullopt;
}

std::optional<std::string> udev_volume_id(std::string_view record) {
    constexpr std::string_view kKey = "E:ID_FS_UUID=";
    while (!record.empty()) {
        std::size_t end = record.find('\n');
        std::string_view line = record.substr(0, end);
        record = end == std::string_view::npos ? std::string_view() : record.substr(end + 1);
        if (!line.starts_with(kKey)) continue;
        std::string_view value = line.substr(kKey.size());
        // The first id line decides; a value refused here ends the search.
        if (!plain_uuid_name(value)) return std::nullopt;
        return "uuid:" + std::string(value);
    }
    return std::nullopt;
}

// Also turns away "." and ".." when folder entries are tested, as a dot is no hex digit.
bool plain_uuid_name(std::string_view name) {
    if (name.empty() || name.size() > 64) return false;
    for (char c : name) {
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex && c != '-') return false;
    }
    return true;
}

}  // namespace tavrin::fsops
