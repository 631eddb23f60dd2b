#pragma once
// Files whose pixels the built-in image decoders leave alone, and the one way the
// program opens a video container. FFmpeg headers stay in the .cpp: only the
// context type is named here.

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

struct AVFormatContext;

namespace tavrin::media {

// True for the HEIF family, camera RAW and the video containers (34 extensions),
// compared ASCII case-insensitively. The empty text matches nothing.
bool needs_system_decoder(std::string_view ext);

struct AvAssetCloser {
    void operator()(AVFormatContext* ctx) const;
};
// An opened container: the header has been read, no frame has been decoded and
// avformat_find_stream_info has not run (callers that decode run it themselves).
using AvAsset = std::unique_ptr<AVFormatContext, AvAssetCloser>;

// Opens a media file for reading. Only local files and the demuxers of the video
// containers the library indexes are allowed, so a crafted file (a playlist named
// .mp4, say) cannot make the demuxer reach other files or the network. FFmpeg's own
// logging is silenced the first time this runs.
// Errors: "系统没有 AVURLAsset" when FFmpeg cannot make a context,
// "AVFoundation 无法打开这个文件" when the file does not open as a container.
std::expected<AvAsset, std::string> open_av_asset(const std::filesystem::path& path);

// Silences FFmpeg's logging (idempotent, thread-safe). open_av_asset calls it; other
// FFmpeg users that do not go through open_av_asset call it before their first use.
void quiet_ffmpeg_logging();

}  // namespace tavrin::media
