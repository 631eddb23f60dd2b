#pragma once
// File type by magic bytes, the JPEG end check done at sniff time, and the camera
// RAW sniffer. The detector knows image, video and a range of non-media types so
// that a document or archive carrying a photo extension is told apart; content it
// does not know (a CR3, an ORF, plain text) gets no type at all.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tavrin::media {

class File;

// The first MIME type whose signature matches `head`, or nullopt.
std::optional<std::string_view> detect_mime(std::span<const uint8_t> head);

enum class SniffOutcome { Image, Video, OtherType, NoType, Unreadable };

struct SniffResult {
    SniffOutcome outcome = SniffOutcome::NoType;
    std::string mime;           // the detected type; empty for NoType and Unreadable
    std::string io_error;       // the system's text, for Unreadable
    bool jpeg_suspect = false;  // "image/jpeg" whose end-of-image marker was not found
};

// Sniffs an open file: one read of up to 4096 bytes at offset 0, then the JPEG
// end check for "image/jpeg". `head_out`, when given, receives the bytes read.
SniffResult sniff_open_file(File& file, std::string* head_out = nullptr);
// Opens, sniffs and closes.
SniffResult sniff_file(const std::filesystem::path& path);

// True when the JPEG in `file` looks complete: an FF D9 near its end (after up to
// 64 KiB of trailing zero bytes), a multi-picture segment, or a "SEFT" trailer.
bool jpeg_end_looks_complete(File& file);

enum class Found { Yes, No, Error };
// Walks the JPEG markers from the start looking for an APP2 "MPF\0" segment.
Found find_mpf_segment(File& file);
// The 4 bytes before the end are "SEFT".
Found has_seft_trailer(File& file);

// "cr2", "orf", "rw2", "raf" or "x3f" from the first bytes, or nullopt.
std::optional<std::string> sniff_raw_format(const std::filesystem::path& path);
std::optional<std::string> sniff_raw_format(File& file);

}  // namespace tavrin::media
