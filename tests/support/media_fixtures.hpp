#pragma once
// Builders for small media files used by the probe tests: JPEGs encoded in
// process, TIFF/EXIF blocks written byte by byte, and the containers that carry
// them (JPEG APP1, PNG eXIf, WebP EXIF, HEIF Exif item).

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavrin::testkit {

// The folder of real camera files beside the checkout (../shared/corpus), or the
// folder named by TAVRIN_CORPUS_DIR; empty when neither exists.
std::filesystem::path corpus_dir();
// What a test that needs those files says when it skips without them: how to
// point the tests at a corpus.
const char* no_corpus_note();

// A baseline (or progressive) JPEG of w x h grey-gradient pixels.
std::string encode_jpeg(int w, int h, int quality = 85, bool progressive = false);
// Inserts a segment with the given marker right after SOI.
std::string with_segment(const std::string& jpeg, uint8_t marker, const std::string& payload);
// UTF-8 text as UTF-16, little- or big-endian (as some writers keep an XMP packet).
std::string utf16_text(std::string_view utf8, bool little_endian);
// Wraps a TIFF block as an APP1 "Exif\0\0" segment after SOI.
std::string with_exif(const std::string& jpeg, const std::string& tiff);

// `file` followed by an AFCP trailer holding one IPTC caption: a directory and a
// footer that give places from the start of the file (big- or little-endian).
std::string with_afcp(const std::string& file, bool big_endian);

// A minimal PNG of w x h pixels; `exif`, when not empty, goes into an eXIf chunk.
std::string encode_png(int w, int h, const std::string& exif = {});
// A lossless WebP header-only file (VP8X + VP8L) carrying an EXIF chunk.
std::string webp_with_exif(int w, int h, const std::string& exif);

// A HEIF of w x h pixels from the system's encoder, shown turned and mirrored as
// EXIF `orientation` says (the file's own rotation and mirror properties); an
// odd width or height is kept by a clean aperture over the coded picture. A
// `tiff` block, when given, goes in as its EXIF. Throws when it cannot be made.
std::string encode_heif(int w, int h, int orientation = 1, const std::string& tiff = {});
// The size the system's decoder gives the primary picture of `heif`, all its
// transforms applied.
std::pair<int, int> decoded_heif_size(const std::string& heif);

enum class Dir : uint8_t { Primary, Exif, Gps };

// A 64 x 48 uncompressed CFA raw in DNG form (make "Testcam", model "DNG1",
// orientation 6, ISO 800, f/4, taken 2022:03:04 05:06:07) whose Exif IFD claims a
// 16 x 12 image, as previews do. With `olympus_header` the TIFF magic becomes
// "IIRO", the form of an Olympus ORF.
// `wide_pixels`: a DNG whose pixels are twice as wide as high (DefaultScale 2, 1).
// `crop_w` x `crop_h`, when not 0: the DNG's DefaultCropSize.
std::string tiny_raw(bool olympus_header, bool wide_pixels = false, uint32_t crop_w = 0,
                     uint32_t crop_h = 0);

class TiffBuilder {
  public:
    explicit TiffBuilder(bool little_endian = true) : le_(little_endian) {}
    TiffBuilder& ascii(Dir d, uint16_t tag, const std::string& s);  // NUL appended
    TiffBuilder& u16(Dir d, uint16_t tag, uint16_t v);
    TiffBuilder& u32(Dir d, uint16_t tag, uint32_t v);
    TiffBuilder& rational(Dir d, uint16_t tag, std::vector<std::pair<uint32_t, uint32_t>> v);
    TiffBuilder& srational(Dir d, uint16_t tag, int32_t num, int32_t den);
    // Raw entry: value bytes in the builder's byte order (placed inline when <= 4).
    TiffBuilder& raw(Dir d, uint16_t tag, uint16_t type, uint32_t count, const std::string& bytes);
    std::string build() const;

  private:
    struct Entry {
        uint16_t tag, type;
        uint32_t count;
        std::string bytes;
    };
    std::string enc16(uint16_t v) const;
    std::string enc32(uint32_t v) const;
    bool le_;
    std::vector<Entry> dirs_[3];
};

}  // namespace tavrin::testkit
