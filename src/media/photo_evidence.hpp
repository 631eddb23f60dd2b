#pragma once
// What tells one photo from another after a program other than this one saved
// it. A file's digest changes with any tag; its inode is reused after a delete
// and kept by `cp`; a date is often written into many photos at once. Two marks
// survive what other programs do to a photo and are still its own:
//
// - the picture's digest: BLAKE2b of the bytes that hold the image itself and
//   of nothing a metadata editor rewrites (a JPEG's tables and scans up to the
//   end of the image, a PNG's header, palette and image data, a TIFF's strips or
//   tiles, a WebP's bitstream chunks, a HEIF's image items). A save that only
//   changes tags leaves it as it was, wherever the tags went; a re-encode, a
//   rotation or another picture does not.
// - the shot's mark: a digest of the tags a camera writes once for each shot
//   (make, model, serial numbers, lens, exposure, sub-second time, unique id),
//   which programs that re-encode a photo carry over with its EXIF. Empty when
//   the photo holds none of them.
//
// The date write-back keeps both of the file it wrote and compares them with
// the file it finds before it writes into it again.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavrin::media {

namespace exif {
struct ReadOutcome;
}

// The picture's digest (32 raw bytes); nullopt when the file is none of the
// containers the date write-back writes, or its picture cannot be found.
std::optional<std::string> picture_digest(std::string_view file);
// The same, reading the open file; nullopt also when a read fails.
std::optional<std::string> picture_digest(int fd, uint64_t size);

// The shot's mark of what the EXIF reader found (32 raw bytes), "" without any
// of its tags or EXIF.
std::string shot_mark(const exif::ReadOutcome& read);

// Both marks and the DateTimeOriginal ("" for none; nullopt when the EXIF does
// not read) of an open file.
struct PhotoMarks {
    std::optional<std::string> picture;
    std::string shot;
    std::optional<std::string> date;
};
PhotoMarks photo_marks(int fd, uint64_t size);
// The same for a file whose picture is known to be that of another (a copy with
// only its tags changed): the picture is not read again.
PhotoMarks photo_marks(int fd, uint64_t size, const std::string& picture);

}  // namespace tavrin::media
