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
// A third mark survives a program that encodes the picture again (a
// recompression, a lossless turn):
//
// - the pixels' print: the picture decoded, without its orientation applied,
//   squeezed to a small grid of lightness, with the stored pixel size. Another
//   picture does not come out alike by chance; the same one encoded again, or
//   turned by quarter turns, does.
//
// The date write-back keeps all three of the file it wrote and compares them
// with the file it finds before it writes into it again (recognise_photo).

#include <cstddef>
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
// not read) of an open file; all the date tags (as the journal keeps them) and
// the pixels' print only where a caller adds them.
struct PhotoMarks {
    std::optional<std::string> picture;
    std::string shot;
    std::optional<std::string> date;
    std::optional<std::string> tags = std::nullopt;
    std::optional<std::string> pixels = std::nullopt;
};
PhotoMarks photo_marks(int fd, uint64_t size);
// The same for a file whose picture is known to be that of another (a copy with
// only its tags changed): the picture is not read again.
PhotoMarks photo_marks(int fd, uint64_t size, const std::string& picture);

// The pixels' print of an open file (an opaque text of a few hundred bytes);
// nullopt when the picture does not decode. Decodes at a small scale where the
// format allows it, so memory stays small for any size of photo.
std::optional<std::string> pixel_print(int fd);
std::optional<std::string> pixel_print(std::string_view file);
inline constexpr std::size_t kPrintSide = 32;
inline constexpr std::size_t kPrintCells = kPrintSide * kPrintSide;
// A print of the stored size and kPrintCells lightness values, row by row.
std::string pixel_print_text(uint32_t width, uint32_t height, std::string_view cells);
// Whether two prints are of one picture: the same stored size, or the size
// turned by a quarter, and the grids alike in that turn (a re-encode moves
// each cell a little, another picture many cells a lot).
bool same_pixels(std::string_view a, std::string_view b);

// What a date undo finds in a file that holds other bytes than the program
// wrote there.
enum class PhotoFinding {
    Photo,               // the picture's digest: the photo, still carrying the date written
    DateChanged,         // the same digest, but another program changed or removed the date
    Reencoded,           // the pixels (and the shot's mark, where it has one): the photo, carrying the date
    ReencodedDateChanged,// the same, without the date written
    Another,             // a picture the journal knows as another photo's (not a copy of this one)
    Ambiguous,           // the pixels and mark agree, but another photo has that mark and that date
    NoMarks,             // the journal keeps no mark of the photo (written before they were kept)
    Unknown,             // nothing proves it is the photo; it does not carry the date written
    UnknownCarrying,     // nothing proves it is the photo, though it carries the date written
};

// What the file at the name holds.
struct FoundFile {
    std::optional<std::string> picture;
    std::string shot;
    std::optional<std::string> date;  // DateTimeOriginal, "" none, nullopt unreadable
    std::optional<std::string> pixels;
};
// What the journal knows of the photo as the program last left it. `restoring`:
// an undo of it was under way, and the file may already hold the date it puts
// back. Marks unknown (nullopt) come from rows written before they were kept.
struct KnownMarks {
    std::optional<std::string> picture;
    std::optional<std::string> shot;
    std::optional<std::string> date;
    std::optional<std::string> restoring;
    std::optional<std::string> pixels;
};
// What the library says of the file's marks: its picture is another photo's
// (a copy of this one excepted), another photo carries this one's non-empty
// mark and the date written (a copy excepted).
struct MarksElsewhere {
    bool picture_of_another = false;
    bool mark_and_date_of_another = false;
    std::optional<int64_t> another_asset = std::nullopt;  // whose picture it is, when known
};

// The one decision. The picture's digest proves the photo. A re-encoded file
// is the photo only by its pixels, and by the shot's mark where the photo has
// one; an empty mark, and the dates this program writes, prove nothing. A row
// with no mark at all proves nothing but the exact bytes it wrote (checked
// before this).
PhotoFinding recognise_photo(const FoundFile& file, const KnownMarks& known, const MarksElsewhere& elsewhere);

}  // namespace tavrin::media
