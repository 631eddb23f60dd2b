#include "media/system_decoders.hpp"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/log.h>
}

#include <algorithm>
#include <array>
#include <mutex>

namespace tavrin::media {

namespace {

constexpr std::array<std::string_view, 34> kSystemDecoderExtensions = {
    // HEIF family
    "heic", "heif", "hif", "avif",
    // camera RAW
    "dng", "cr2", "cr3", "crw", "nef", "nrw", "arw", "srf", "sr2", "raf", "rw2", "orf", "pef",
    "srw", "3fr", "fff", "mos", "mrw", "x3f", "iiq", "rwl",
    // video containers
    "mp4", "mov", "m4v", "3gp", "3g2", "mts", "m2ts", "avi", "mkv"};

// Demuxers of the containers in the scan's video list (mov covers mp4, m4v, 3gp, 3g2,
// insv and lrv; asf is wmv; mpegts is mts and m2ts; mpeg and mpegvideo are program
// streams and raw m2v). Playlist and concatenation demuxers are deliberately absent.
constexpr const char* kFormatWhitelist = "mov,matroska,webm,avi,asf,flv,mpegts,mpeg,mpegvideo";

}  // namespace

bool needs_system_decoder(std::string_view ext) {
    if (ext.empty() || ext.size() > 8) return false;
    std::string lower(ext);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) {
        return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c);
    });
    return std::find(kSystemDecoderExtensions.begin(), kSystemDecoderExtensions.end(), lower) !=
           kSystemDecoderExtensions.end();
}

void AvAssetCloser::operator()(AVFormatContext* ctx) const {
    if (ctx) avformat_close_input(&ctx);
}

void quiet_ffmpeg_logging() {
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

std::expected<AvAsset, std::string> open_av_asset(const std::filesystem::path& path) {
    quiet_ffmpeg_logging();
    AVFormatContext* ctx = avformat_alloc_context();
    if (!ctx) return std::unexpected(std::string("系统没有 AVURLAsset"));
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    av_dict_set(&options, "format_whitelist", kFormatWhitelist, 0);
    // "file:" keeps a name with a colon in it from being read as a protocol.
    std::string url = "file:" + path.native();
    int rc = avformat_open_input(&ctx, url.c_str(), nullptr, &options);
    av_dict_free(&options);
    if (rc < 0) {
        // avformat_open_input frees the context on failure.
        return std::unexpected(std::string("AVFoundation 无法打开这个文件"));
    }
    return AvAsset(ctx);
}

}  // namespace tavrin::media
