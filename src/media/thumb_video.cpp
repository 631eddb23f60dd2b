// The video road of the thumbnails: one still frame through FFmpeg.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <expected>
#include <memory>

#include "lib/log.hpp"
#include "lib/utf8.hpp"
#include "media/system_decoders.hpp"
#include "media/thumb_render.hpp"

namespace tavrin::media {

namespace {

// Turns one video file into an upright JPEG through a chain of steps, each of which can end the
// render with an error text. video_thumbnail checks the path, then grab_frame opens the container,
// seeks, decodes forward and scales the chosen picture into an RgbImage. The orientation travels
// beside the pixels through an out parameter, because the picture is scaled while it still lies as
// decoded and turned only afterwards. FFmpeg objects are held by unique_ptr with the small
// deleters below, so every early return releases them.
constexpr const char* kVideoTarget = "tavrin_lib::media::thumb";

// avcodec_free_context wants the address of a pointer so that it can null it; the by-value
// parameter supplies one, and the unique_ptr itself is never touched.
struct CodecCloser {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFree {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct SwsFree {
    void operator()(SwsContext* s) const { sws_freeContext(s); }
};

// The display matrix as the EXIF orientation that turns the decoded picture
// upright (the same reading as FFmpeg's own autorotation).
uint16_t orientation_from_matrix(const int32_t* m) {
    if (!m) return 1;
    // FFmpeg reports the angle counterclockwise, so the sign flip makes theta clockwise, as EXIF
    // counts. A matrix that cannot be inverted gives NaN, which is caught below.
    double theta = -std::round(av_display_rotation_get(m));
    if (std::isnan(theta)) return 1;
    // Brings theta into the range from -0.9 up to 359.1: a reported 90 becomes -90, then 270, and
    // ends as orientation 8.
    theta -= 360.0 * std::floor(theta / 360.0 + 0.9 / 360.0);
    // A plain clockwise quarter turn has a negative m[3]; a positive one means the picture is
    // mirrored as well, hence 5 instead of 6. At 270 the signs are reversed.
    if (std::fabs(theta - 90) < 1.0) return m[3] > 0 ? 5 : 6;
    if (std::fabs(theta - 270) < 1.0) return m[3] < 0 ? 7 : 8;
    // The angle alone cannot tell a mirrored picture from a turned one: a horizontal flip also
    // reads as 180 degrees. The signs of the diagonal decide, and only both negative together mean
    // a real half turn.
    bool hflip = m[0] < 0, vflip = m[4] < 0;
    if (std::fabs(theta - 180) < 1.0 || std::fabs(theta) < 1.0) {
        if (hflip && vflip) return 3;
        if (hflip) return 2;
        if (vflip) return 4;
    }
    // Angles that are not near a quarter turn have no EXIF value, so the picture stays as decoded.
    return 1;
}

std::expected<RgbImage, std::string> grab_frame(const std::filesystem::path& path, uint32_t size,
                                                uint16_t* orientation) {
    // Only local files and the video containers' demuxers: a crafted file cannot make
    // the demuxer read other files.
    auto opened = open_av_asset(path);
    if (!opened) return std::unexpected(opened.error());
    AvAsset fmt = std::move(*opened);
    if (avformat_find_stream_info(fmt.get(), nullptr) < 0)
        return std::unexpected(std::string("AVFoundation 无法打开这个文件"));
    const AVCodec* codec = nullptr;
    int index = av_find_best_stream(fmt.get(), AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    if (index < 0 || !codec) return std::unexpected(std::string("无法创建视频取帧器"));
    AVStream* stream = fmt->streams[index];
    std::unique_ptr<AVCodecContext, CodecCloser> dec(avcodec_alloc_context3(codec));
    if (!dec || avcodec_parameters_to_context(dec.get(), stream->codecpar) < 0)
        return std::unexpected(std::string("无法创建视频取帧器"));
    // Zero lets FFmpeg pick the thread count; it has to be set before avcodec_open2 to count.
    dec->thread_count = 0;
    if (avcodec_open2(dec.get(), codec, nullptr) < 0)
        return std::unexpected(std::string("无法创建视频取帧器"));

    *orientation = orientation_from_matrix(reinterpret_cast<const int32_t*>(
        av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, nullptr)));

    // A tenth of the clip, never later than one second, on a 1/600 s grid.
    double length = 0;
    if (fmt->duration > 0 && fmt->duration != AV_NOPTS_VALUE)
        length = double(fmt->duration) / AV_TIME_BASE;
    else if (stream->duration > 0 && stream->time_base.den > 0)
        length = double(stream->duration) * av_q2d(stream->time_base);
    if (!std::isfinite(length) || length < 0) length = 0;
    // A 4 s clip gives 0.4 s, or 240 ticks; a 30 s clip is capped at 1 s, or 600 ticks. An unknown
    // length gives 0, which skips the seek and takes the first frame.
    int64_t ticks =
        length > 0 ? int64_t(std::round(std::min(std::max(length * 0.1, 0.0), 1.0) * 600)) : 0;
    // Timestamps need not begin at zero, so the target is counted from the stream's own start.
    // With a time base of 1/90000, 240 ticks add 36000.
    int64_t start = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
    int64_t target = start + av_rescale_q(ticks, AVRational{1, 600}, stream->time_base);
    // Seeking backward lands on a keyframe at or before the target, from which the decoder can run
    // forward to it.
    if (ticks > 0 && av_seek_frame(fmt.get(), index, target, AVSEEK_FLAG_BACKWARD) < 0)
        av_seek_frame(fmt.get(), index, start, AVSEEK_FLAG_BACKWARD);

    std::unique_ptr<AVPacket, PacketFree> pkt(av_packet_alloc());
    std::unique_ptr<AVFrame, FrameFree> frame(av_frame_alloc());
    std::unique_ptr<AVFrame, FrameFree> kept(av_frame_alloc());
    if (!pkt || !frame || !kept) return std::unexpected(std::string("无法创建视频取帧器"));
    bool have = false, done = false, draining = false;
    // Decode forward to the first frame at or past the target; keep the last one seen.
    while (!done) {
        if (!draining) {
            int rc = av_read_frame(fmt.get(), pkt.get());
            if (rc < 0) {
                draining = true;
                // The null packet tells the decoder that input has ended, so that it hands out the
                // frames it still holds back.
                avcodec_send_packet(dec.get(), nullptr);
            } else {
                if (pkt->stream_index == index) avcodec_send_packet(dec.get(), pkt.get());
                av_packet_unref(pkt.get());
            }
        }
        // Empties the decoder before the next packet is sent, since it may refuse input while
        // finished frames are waiting.
        for (;;) {
            int rc = avcodec_receive_frame(dec.get(), frame.get());
            if (rc == AVERROR(EAGAIN)) break;
            if (rc < 0) {
                done = true;
                break;
            }
            // Read before the move below, which resets `frame` to its blank state.
            int64_t pts = frame->best_effort_timestamp;
            // av_frame_move_ref does not release what its destination holds, so the previous frame
            // is dropped first.
            av_frame_unref(kept.get());
            av_frame_move_ref(kept.get(), frame.get());
            have = true;
            // A frame without a timestamp cannot be compared with the target and is accepted at
            // once. If the stream ends before the target, the last frame decoded stays in `kept`
            // and is used.
            if (pts == AV_NOPTS_VALUE || pts >= target) {
                done = true;
                break;
            }
        }
        if (draining && !done) break;
    }
    if (!have) return std::unexpected(std::string("AVFoundation 没有返回封面帧"));

    int w = kept->width, h = kept->height;
    if (w <= 0 || h <= 0) return std::unexpected(std::string("视频封面尺寸为 0"));
    // A matrix carried by the frame itself overrides the one from the stream.
    if (const AVFrameSideData* sd = av_frame_get_side_data(kept.get(), AV_FRAME_DATA_DISPLAYMATRIX))
        *orientation = orientation_from_matrix(reinterpret_cast<const int32_t*>(sd->data));
    // Non-square pixels: the picture is shown at its display aspect.
    AVRational sar = kept->sample_aspect_ratio.num > 0 ? kept->sample_aspect_ratio
                                                       : stream->codecpar->sample_aspect_ratio;
    double display_w = w;
    if (sar.num > 0 && sar.den > 0) display_w = double(w) * sar.num / sar.den;
    // A 1440x1080 frame with 4:3 pixels counts as 1920x1080 and becomes 256x144 at size 256.
    // Fitting before the turn is harmless, as a quarter turn only swaps the sides and keeps the
    // long edge.
    auto fit = fit_size(uint64_t(std::max(1.0, std::round(display_w))), uint64_t(h), size);
    if (!fit) return std::unexpected(fit.error().text());

    std::unique_ptr<SwsContext, SwsFree> sws(sws_getContext(
        w, h, AVPixelFormat(kept->format), int(fit->width), int(fit->height), AV_PIX_FMT_RGB24,
        SWS_LANCZOS | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr, nullptr, nullptr));
    if (!sws) return std::unexpected(std::string("无法创建视频取帧器"));
    RgbImage out;
    out.width = fit->width;
    out.height = fit->height;
    out.pixels.resize(std::size_t(out.width) * out.height * 3);
    uint8_t* dst[4] = {out.pixels.data(), nullptr, nullptr, nullptr};
    // Rows are packed without padding, as RgbImage requires.
    int dst_stride[4] = {int(out.width) * 3, 0, 0, 0};
    if (sws_scale(sws.get(), kept->data, kept->linesize, 0, h, dst, dst_stride) <= 0)
        return std::unexpected(std::string("AVFoundation 没有返回封面帧"));
    return out;
}

}  // namespace

Result<PixelSize> video_thumbnail(const std::filesystem::path& source,
                                  const std::filesystem::path& destination, uint32_t size) {
    auto failed = [](const std::string& text) {
        return fail(AppError::internal("生成视频封面失败：" + text));
    };
    if (!is_valid_utf8(source.native())) return failed("视频路径不是合法 UTF-8");
    // Regular files only: opening a FIFO under a video's name would block for good.
    struct stat st {};
    // stat follows links, so a link to a regular file passes.
    if (::stat(source.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return failed("AVFoundation 无法打开这个文件");
    uint16_t orientation = 1;
    auto frame = grab_frame(source, size, &orientation);
    if (!frame) return failed(frame.error());
    RgbImage image = apply_orientation(std::move(*frame), orientation);
    if (image.width == 0 || image.height == 0) return failed("视频封面尺寸为 0");
    if (auto w = write_mozjpeg_file(destination, image, kThumbQuality); !w) {
        log::debug(kVideoTarget, "视频封面写出失败：{}", w.error().display());
        return failed("写出 JPEG 失败");
    }
    // The sides are taken after the turn, so orientations 5 to 8 report them swapped against the
    // scaled frame.
    return PixelSize{image.width, image.height};
}

}  // namespace tavrin::media
