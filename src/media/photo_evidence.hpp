#pragma once
// What tells one photo from another after a program other than this one saved
// it. A file's digest changes with any tag; its inode is reused after a delete
// and kept by `cp`; a date is often written into many photos at once, and two
// frames of one scene look alike. What proves the photo in a file whose bytes
// are not those the program wrote is what another shot cannot carry:
//
// - the picture's digest: BLAKE2b of the bytes that hold the image itself and
//   of nothing a metadata editor rewrites (a JPEG's tables and scans up to the
//   end of the image, a PNG's header, palette and image data, a TIFF's strips or
//   tiles, a WebP's bitstream chunks, a HEIF's image items). A save that only
//   changes tags leaves it as it was, wherever the tags went; a re-encode, a
//   rotation or another picture does not.
// - the decoded picture's digest: what a decoder makes of the file, not how it
//   is coded. For a JPEG, its quantised coefficients and tables
//   (media/jpeg_blocks.hpp): a lossless save (optimised or progressive) keeps
//   them, a lossless quarter turn moves and turns whole blocks, which the digest
//   is taken through. For a PNG, TIFF or lossless WebP, its pixels: compressed again,
//   they are the same. Any change of a pixel value, a re-encode included, makes
//   another digest.
// - the shot's id: a digest of the tags by which a camera names one shot (a
//   unique image id, the capture's own sub-seconds, an image number, the GPS
//   time of the shot) with the camera's make, model and serial number. Not what
//   a series shares (lens, exposure): a frame taken a moment later has the same.
//   Programs that re-encode a photo carry it over with its EXIF. Empty when the
//   photo holds no such tag, or only a placeholder (a unique id of one repeated
//   character, sub-seconds or a GPS time of zero). It names one shot only where
//   no other photo of the library carries it (the index keeps every photo's).
// - the pixels' print: each plane's mean over a 32 × 32 grid (for a JPEG, from
//   its DC coefficients alone). A re-encode moves it very little; an edit of
//   the pixels (a shift, a zoom, exposure, black and white, a patch) more. Alone
//   it tells nothing: another frame of the scene may move it as little as a
//   re-encode does. It is taken only of a photo with a shot's id.
//
// The date write-back keeps these of the file it wrote and decides by them
// (recognise_photo) before it writes into a file it finds under the photo's name.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin::media {

namespace exif {
struct ReadOutcome;
}

// The picture's digest (32 raw bytes); nullopt when the file is none of the
// containers the date write-back writes, or its picture cannot be found.
std::optional<std::string> picture_digest(std::string_view file);
// The same, reading the open file; nullopt also when a read fails.
std::optional<std::string> picture_digest(int fd, uint64_t size);

// The shot's id of what the EXIF reader found ("" for none), with the camera
// it names the shot of, as the index keeps make and model.
struct ShotId {
    std::string id;
    std::optional<std::string> make, model;
};
ShotId shot_id(const exif::ReadOutcome& read);
// Rows written before shot ids were kept hold a mark of the camera's tags
// (make, model, serial numbers, lens, exposure, sub-seconds, unique id), which
// a series shares: it names one shot only where the tags behind it hold a unique
// id or sub-seconds. Those rows' marks are 32 bytes; shot ids are longer.
std::string legacy_shot_mark(const exif::ReadOutcome& read);
bool is_legacy_shot_mark(std::string_view mark);

// The marks of an open file: picture digest, shot id (and the camera), the
// DateTimeOriginal ("" for none; nullopt when the EXIF does not read), the
// legacy mark where its tags name a shot ("" otherwise); the date tags (as the
// journal keeps them) and the picture's evidence only where a caller adds them.
struct PhotoMarks {
    std::optional<std::string> picture;
    std::string shot;
    std::optional<std::string> date;
    std::optional<std::string> tags = std::nullopt;
    std::optional<std::string> pixels = std::nullopt;  // evidence_text()
    std::optional<std::string> camera_make = std::nullopt, camera_model = std::nullopt;
    std::string legacy_shot = {};
};
PhotoMarks photo_marks(int fd, uint64_t size);
// The same for a file whose picture is known to be that of another (a copy with
// only its tags changed): the picture is not read again.
PhotoMarks photo_marks(int fd, uint64_t size, const std::string& picture);
// The same of a file's bytes in memory.
PhotoMarks photo_marks(std::string_view file);

// What a write keeps of a picture beyond its digest. `decoded`: the decoded
// picture's digest, its kind first ('J' a JPEG's coefficients, 'P' pixels);
// nullopt where the file cannot give it cheaply (a progressive JPEG whose
// coefficients exceed a budget, a HEIF, a picture that does not decode).
// `print`: the pixels' print, taken only where asked.
struct PictureEvidence {
    std::optional<std::string> decoded;
    std::optional<std::string> print;
};
// As the journal keeps it (one blob), and back; a blob of a build before this
// one is a print alone ("px1"), and one that reads as neither gives nothing.
std::string evidence_text(const PictureEvidence& e);
PictureEvidence evidence_of_text(std::string_view text);

// An open file's evidence, or that of its bytes in memory. The file is read
// through its descriptor, never mapped; a JPEG is read by its coded blocks, a
// large progressive one by its DC scans alone; other formats are decoded a
// strip at a time where they allow it, and not at all above a budget where they
// do not.
PictureEvidence picture_evidence(int fd, uint64_t size, bool with_print);
PictureEvidence picture_evidence(std::string_view file, bool with_print);

// What a file gives to be held against evidence kept: its decoded digests (the
// file as stored, then, for a JPEG, turned by one to three quarter turns) where
// the evidence kept has one of that kind, and its print of the kept print's kind
// where `with_print`.
struct FoundPixels {
    std::vector<std::string> decoded;
    std::optional<std::string> print;
};
FoundPixels found_pixels(int fd, uint64_t size, const PictureEvidence& kept, bool with_print);

// The print: a tag, the stored width and height (4 bytes each, little-endian),
// the planes (1 grey or 3: Y, Cb, Cr), then each plane's 32 × 32 cells row by
// row (2 bytes each: the mean sample times 128, 0xFFFF where no block fell).
inline constexpr std::size_t kPrintSide = 32;
inline constexpr std::size_t kPrintCells = kPrintSide * kPrintSide;
inline constexpr uint16_t kEmptyPrintCell = 0xFFFF;
std::string plane_print_text(uint32_t width, uint32_t height, int planes, const std::vector<uint16_t>& cells);
// The print of a build before this one: grey cells of one byte each, taken
// through libvips.
std::string pixel_print_text(uint32_t width, uint32_t height, std::string_view cells);
std::optional<std::string> legacy_pixel_print(int fd);
std::optional<std::string> legacy_pixel_print(std::string_view file);
// Whether two prints of one kind are of one picture as a re-encode leaves it:
// the same stored size, or the size turned by a quarter and the grid turned
// alike; every plane's cells within what a re-encode moves them, on the whole
// (mean and bias) and cell by cell. Prints of two kinds are never alike.
bool same_pixels(std::string_view a, std::string_view b);

// What a date undo finds in a file that holds other bytes than the program
// wrote there.
enum class PhotoFinding {
    Photo,               // the picture's digest: the photo, still carrying the date written
    DateChanged,         // the same digest, but another program changed or removed the date
    Reencoded,           // saved again with its pixels or its shot proven: the photo, carrying the date
    ReencodedDateChanged,// the same, without the date written
    Another,             // a picture the journal knows as another photo's (not a copy of this one)
    Ambiguous,           // its shot's id and print, but another photo of the library carries that id
    NoMarks,             // the journal keeps no mark of the photo (written before they were kept)
    Unknown,             // nothing proves it is the photo; it does not carry the date written
    UnknownCarrying,     // nothing proves it is the photo, though it carries the date written
};

// What the file at the name gives. `shot`: its mark of the kind the row keeps
// (its shot id, or for a row of a build before shot ids its legacy mark where
// its tags name a shot), "" for none. `decoded`, `print`: as found_pixels.
struct FoundFile {
    std::optional<std::string> picture;
    std::string shot;
    std::optional<std::string> date;  // DateTimeOriginal, "" none, nullopt unreadable
    std::vector<std::string> decoded = {};
    std::optional<std::string> print = std::nullopt;
};
// What the journal knows of the photo as the program last left it. `restoring`:
// an undo of it was under way, and the file may already hold the date it puts
// back. Marks unknown (nullopt) come from rows written before they were kept.
struct KnownMarks {
    std::optional<std::string> picture;
    std::optional<std::string> shot;
    std::optional<std::string> date;
    std::optional<std::string> restoring;
    std::optional<std::string> decoded = std::nullopt;
    std::optional<std::string> print = std::nullopt;
};
// What the library says of the file's marks: its picture is another photo's
// (a copy of this one excepted); another photo carries its shot's id (a copy of
// this one excepted), or may carry it (indexed before shot ids were kept, of
// the same camera).
struct MarksElsewhere {
    bool picture_of_another = false;
    bool shot_shared = false;
    std::optional<int64_t> another_asset = std::nullopt;  // whose picture it is, when known
};

// The one decision. A file whose picture bytes differ from what was written is
// the photo only on proof that a different shot cannot carry: the same decoded
// picture (a lossless save, a lossless quarter turn), or the print within what a
// re-encode moves together with a shot's id that no other photo of the library
// carries. Without a shot's id, only the same decoded picture proves it; the
// dates this program writes prove nothing. A row with no mark at all proves
// nothing but the exact bytes it wrote (checked before this).
PhotoFinding recognise_photo(const FoundFile& file, const KnownMarks& known, const MarksElsewhere& elsewhere);

}  // namespace tavrin::media
