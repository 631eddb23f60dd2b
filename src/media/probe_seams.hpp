#pragma once
// Stand-ins for the companion lookups, the system decoder list and the video
// facts, which live in their own modules. Same names and meanings as those.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "media/probe_types.hpp"

namespace tavrin::media {

struct MotionPhotoLocation {
    uint64_t offset = 0;
    uint64_t length = 0;
};
std::optional<MotionPhotoLocation> find_motion_photo(const std::filesystem::path& path,
                                                     std::string_view ext);
std::optional<std::filesystem::path> find_live_companion(const std::filesystem::path& still);
std::optional<std::string> lowercase_extension(const std::filesystem::path& path);
bool needs_system_decoder(std::string_view ext);

// The video road: facts, playability and dates onto a blank video result.
void fill_video_road(ProbeResult& r, const ProbeInput& in, const std::optional<std::string>& mime);

}  // namespace tavrin::media
