/*
 * Answers the probe's side questions about a file: whether a movie goes with a still, what its
 * extension is, and how a video's record gets its mime and dates. Both companion lookups report
 * none, so a still probed through them stays a plain image.
 */
#include "media/probe_seams.hpp"

#include <array>

#include "domain/datetime.hpp"

namespace tavrin::media {

std::optional<MotionPhotoLocation> find_motion_photo(const std::filesystem::path&,
                                                     std::string_view) {
    return std::nullopt;
}

std::optional<std::filesystem::path> find_live_companion(const std::filesystem::path&) {
    return std::nullopt;
}

std::optional<std::string> lowercase_extension(const std::filesystem::path& path) {
    std::string name = path.filename().string();
    auto dot = name.rfind('.');
    // A leading dot is part of the name: ".jpg" has no extension, while "a.JPG" gives "jpg" and
    // "a." gives an empty string.
    if (dot == std::string::npos || dot == 0) return std::nullopt;
    std::string ext = name.substr(dot + 1);
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return ext;
}

bool needs_system_decoder(std::string_view ext) {
    // The array size must equal the number of entries: a spare slot would be an empty view and
    // match an empty extension.
    static constexpr std::array<std::string_view, 34> kList = {
        "heic", "heif", "hif", "avif", "dng", "cr2", "cr3", "crw",  "nef", "nrw", "arw", "srf",
        "sr2",  "raf",  "rw2", "orf",  "pef", "srw", "3fr", "fff",  "mos", "mrw", "x3f", "iiq",
        "rwl",  "mp4",  "mov", "m4v",  "3gp", "3g2", "mts", "m2ts", "avi", "mkv"};
    std::string lower(ext);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    for (auto e : kList)
        if (e == lower) return true;
    return false;
}

void fill_video_road(ProbeResult& r, const ProbeInput& in, const std::optional<std::string>& mime) {
    r.mime = mime;
    // With empty video facts, the date can come only from the file name or the modification time.
    auto dates = domain::choose_video_capture({}, r.filename, in.mtime);
    r.captured_at_local = dates.captured_at_local;
    r.tz_offset_min = dates.tz_offset_min;
    r.captured_at_utc = dates.captured_at_utc;
    r.date_source = dates.date_source;
    r.tz_source = dates.tz_source;
}

}  // namespace tavrin::media
