#pragma once
// Motion photos: a JPEG with an MP4 appended to its end, announced in its XMP
// (GCamera MicroVideoOffset, or a Container directory item with the semantic
// MotionPhoto). Reads are bounded: at most the first 256 KiB are searched, and the
// video is accepted only where an "ftyp" box sits inside the file.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace tavrin::media {

inline constexpr uint64_t MOTION_PHOTO_MIN_SIZE = 32;
inline constexpr uint64_t MOTION_PHOTO_XMP_WINDOW = 262144;
inline constexpr std::size_t MOTION_PHOTO_FTYP_WINDOW = 64;

// Where the embedded video lies: its first box starts at `offset` and runs to the end
// of the file (`length` bytes). offset > 0 and offset + length = the file size.
struct MotionPhotoLocation {
    uint64_t offset = 0;
    uint64_t length = 0;
    bool operator==(const MotionPhotoLocation&) const = default;
};

// The embedded video of a JPEG motion photo; `ext` is the path's lower-cased
// extension and only jpg, jpeg and jpe are looked at.
std::optional<MotionPhotoLocation> find_motion_photo(const std::filesystem::path& path,
                                                     std::string_view ext);

// The number of the attribute `name="123"` in `text` (spaces allowed around "=", an
// optional leading "+"); absent when the first occurrence of the name has no such
// value or it does not fit 64 bits.
std::optional<uint64_t> xmp_attr_number(std::string_view text, std::string_view name);

// The start of the MP4 near `start`: the position of the box holding the "ftyp" type
// found among the 64 bytes read there. Absent when there is none or it would lie at
// or beyond `size`.
std::optional<uint64_t> confirm_ftyp_near(const std::filesystem::path& path, uint64_t start,
                                          uint64_t size);

}  // namespace tavrin::media
