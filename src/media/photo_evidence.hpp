#pragma once
// What tells one photo from another after a program other than this one saved
// it. A file's digest changes with any tag; its inode is reused after a delete
// and kept by `cp`; a date is often written into many photos at once, frames
// of one burst share their camera's tags and often the tags that should name
// the shot, and a neighbouring frame looks as alike as a re-encode of the same
// one. So only the same coded picture proves the photo in a file whose bytes
// are not those the program wrote:
//
// - the picture's digest: BLAKE2b of the bytes that hold the image itself and
//   of nothing a metadata editor rewrites (a JPEG's tables and scans up to the
//   end of the image, a PNG's header, palette and image data, a TIFF's strips or
//   tiles, a WebP's bitstream chunks, a HEIF's or AVIF's coded image items). A
//   save that only changes tags leaves it as it was, wherever the tags went; a
//   re-encode, a rotation or another picture does not.
// - the decoded picture's digest: what a decoder makes of the file, not how it
//   is coded. For a JPEG, its quantised coefficients and tables
//   (media/jpeg_blocks.hpp): a lossless save (optimised or progressive) keeps
//   them, a lossless quarter turn moves and turns whole blocks, which the digest
//   is taken through. For a PNG, TIFF or lossless WebP, its pixels: compressed
//   again, they are the same. Any change of a pixel value, a re-encode
//   included, makes another digest.
//
// What neither proves (a re-encode, an edit, a neighbouring frame) is shown to
// the user, whose word decides.
//
// The shot's id (a digest of the tags by which a camera names one shot) is
// kept by the index and the journal, but proves nothing: frames of one burst
// share it where it is a GPS time in whole seconds or an image number.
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
// it names the shot of, as the index keeps make and model. Empty when the
// photo holds no naming tag (a unique image id, the capture's own sub-seconds,
// an image number, the GPS time of the shot), or only a placeholder.
struct ShotId {
    std::string id;
    std::optional<std::string> make, model;
};
ShotId shot_id(const exif::ReadOutcome& read);

// The marks of an open file: picture digest, shot id, the DateTimeOriginal
// ("" for none; nullopt when the EXIF does not read); the date tags (as the
// journal keeps them) and the picture's evidence only where a caller adds them.
struct PhotoMarks {
    std::optional<std::string> picture;
    std::string shot;
    std::optional<std::string> date;
    std::optional<std::string> tags = std::nullopt;
    std::optional<std::string> pixels = std::nullopt;  // evidence_text()
};
PhotoMarks photo_marks(int fd, uint64_t size);
// The same for a file whose picture is known to be that of another (a copy with
// only its tags changed): the picture is not read again.
PhotoMarks photo_marks(int fd, uint64_t size, const std::string& picture);
// The same of a file's bytes in memory.
PhotoMarks photo_marks(std::string_view file);

// What a write keeps of a picture beyond its digest: the decoded picture's
// digest, its kind first ('J' a JPEG's coefficients, 'P' pixels); nullopt
// where the file cannot give it without decoding it whole (a progressive JPEG
// whose coefficients exceed a budget, a HEIF, a lossy WebP, a picture that
// does not decode).
struct PictureEvidence {
    std::optional<std::string> decoded;
};
// As the journal keeps it (one blob), and back; a blob of an older build may
// hold a print of the pixels beside the digest, which is passed over, and one
// that reads as neither gives nothing.
std::string evidence_text(const PictureEvidence& e);
PictureEvidence evidence_of_text(std::string_view text);

// An open file's evidence, or that of its bytes in memory. The file is read
// through its descriptor, never mapped; a JPEG is read by its coded blocks;
// a TIFF a strip at a time, a PNG or lossless WebP only within a budget of
// pixels.
PictureEvidence picture_evidence(int fd, uint64_t size);
PictureEvidence picture_evidence(std::string_view file);

// What a file gives to be held against evidence kept: its decoded digests (the
// file as stored, then, for a JPEG, turned by one to three quarter turns)
// where the evidence kept has one of that kind.
std::vector<std::string> found_decoded(int fd, uint64_t size, const PictureEvidence& kept);

// What a date undo finds in a file that holds other bytes than it wrote there.
enum class PhotoFinding {
    Photo,                  // the picture's digest: the photo, still carrying the date written
    DateChanged,            // the same digest, but another program changed or removed the date
    SavedAgain,             // the same decoded picture (a lossless save or turn), carrying the date
    SavedAgainDateChanged,  // the same, without the date written
    Another,                // a picture the journal knows as another photo's (not a copy of this one)
    Unproven,  // nothing proves it is the photo, and a reader takes the date written for its capture date
    Unknown,   // nothing proves it is the photo, and it no longer carries the date written
};

// What the file at the name gives. `date`: its DateTimeOriginal ("" none,
// nullopt unreadable); `capture`: the date tag a reader takes for the capture
// date (DateTimeOriginal, else DateTimeDigitized, else DateTime, the first that
// reads as a date). `decoded`: as found_decoded.
struct FoundFile {
    std::optional<std::string> picture;
    std::optional<std::string> date;
    std::optional<std::string> capture = std::nullopt;
    std::vector<std::string> decoded = {};
};
// What the journal knows of the photo as the program last left it. `restoring`:
// an undo of it was under way, and the file may already hold the date it puts
// back. Marks unknown (nullopt) come from rows written before they were kept.
struct KnownMarks {
    std::optional<std::string> picture;
    std::optional<std::string> date;
    std::optional<std::string> restoring = std::nullopt;
    std::optional<std::string> decoded = std::nullopt;
};
// What the library says of the file's picture: it is another photo's (a copy
// of this one excepted).
struct MarksElsewhere {
    bool picture_of_another = false;
    std::optional<int64_t> another_asset = std::nullopt;  // whose picture it is, when known
};

// The one decision. A file whose picture bytes differ from what was written is
// the photo only where its decoded picture is the same (a lossless save, a
// lossless quarter turn). Nothing else proves it: a file that still carries
// the date written is Unproven, for the user to judge with the photo shown; a
// row that kept no mark proves nothing but the exact bytes it wrote (checked
// before this).
PhotoFinding recognise_photo(const FoundFile& file, const KnownMarks& known, const MarksElsewhere& elsewhere);

}  // namespace tavrin::media
