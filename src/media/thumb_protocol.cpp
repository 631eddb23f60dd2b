/*
 * Answers the "thumb", "video" and "live" media routes with file bytes or a bare status. A handler
 * parses the id from the path, reads what it needs from the index and then serves a file:
 * thumbnails whole, after ensure_thumbnail has made them, and video in ranges through
 * serve_video_range, which the video and live routes share. Pictures under "written/" come
 * straight from the index. A path that does not parse is 400, an asset or file that cannot be
 * served is mostly 404, and a missing state or database guard is 500. The handlers take effect
 * once register_thumb_routes has run.
 */
#include "media/thumb_protocol.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <limits>
#include <vector>

#include "index/asset_lookup.hpp"
#include "index/meta_journal.hpp"
#include "lib/app.hpp"
#include "lib/fd.hpp"
#include "lib/log.hpp"
#include "lib/text.hpp"
#include "lib/time.hpp"
#include "lib/utf8.hpp"
#include "media/thumb.hpp"

namespace tavrin::media {

namespace fs = std::filesystem;
using shell::MediaRequest;
using shell::MediaResponse;
using shell::status_only;

namespace {

constexpr const char* kProtocolTarget = "tavrin_lib::media::thumb_protocol";

// Splits the route path: the query (if the bridge left one) goes, leading "/" go.
std::vector<std::string_view> path_parts(std::string_view path) {
    // For example "//256/7?x=1" is cut to "256/7" and gives "256" and "7".
    if (auto q = path.find('?'); q != std::string_view::npos) path = path.substr(0, q);
    while (!path.empty() && path.front() == '/') path.remove_prefix(1);
    // Holds at least one part, an empty one for an empty path. A trailing slash adds an empty
    // part, so "256/7/" has three and fails the callers' count check.
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        std::size_t slash = path.find('/', start);
        if (slash == std::string_view::npos) {
            parts.push_back(path.substr(start));
            break;
        }
        parts.push_back(path.substr(start, slash - start));
        start = slash + 1;
    }
    return parts;
}

// Decimal signed 64-bit with an optional sign, at least 1.
std::optional<int64_t> parse_id(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    // Refuses a second sign, spaces and trailing text before the conversion, which leaves overflow
    // as its one way to fail.
    for (char c : text)
        if (c < '0' || c > '9') return std::nullopt;
    // Parse the magnitude as unsigned so that the most negative value still fits.
    uint64_t magnitude = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
    if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
    if (negative) return std::nullopt;  // never at least 1
    // 9223372036854775808 fits the unsigned type but not the result, so it is refused here along
    // with 0.
    if (magnitude > uint64_t(std::numeric_limits<int64_t>::max()) || magnitude < 1)
        return std::nullopt;
    return int64_t(magnitude);
}

// Tab and printable ASCII pass. Line breaks do not, so a value cannot start a header line of its
// own; an empty value is accepted.
bool valid_header_value(std::string_view v) {
    for (unsigned char c : v)
        if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
    return true;
}

// The fallback when no MIME type is given. "clip.MP4" has the extension ".MP4", which loses its
// dot, is lowered to "mp4" and gives "video/mp4". A name such as ".mp4" has no extension by the
// rules of std::filesystem and gets the general type.
std::string mime_for_extension(const fs::path& path) {
    std::string ext = path.extension().string();
    if (ext.empty() || !is_valid_utf8(ext)) return "application/octet-stream";
    ext.erase(0, 1);
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    if (ext == "mp4" || ext == "m4v") return "video/mp4";
    if (ext == "mov") return "video/quicktime";
    if (ext == "mkv") return "video/x-matroska";
    if (ext == "avi") return "video/x-msvideo";
    if (ext == "mts" || ext == "m2ts") return "video/mp2t";
    if (ext == "3gp") return "video/3gpp";
    if (ext == "3g2") return "video/3gpp2";
    if (ext == "webm") return "video/webm";
    return "application/octet-stream";
}

// Unsigned decimal with an optional leading "+".
std::optional<uint64_t> parse_range_number(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    for (char c : text)
        if (c < '0' || c > '9') return std::nullopt;
    // A number too large for 64 bits yields nothing, and the request ends as a 416.
    uint64_t v = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
    return v;
}

// Positions count from the start of the served slice, not of the file.
struct ByteSpan {
    uint64_t first = 0;
    uint64_t last = 0;  // inclusive
};

// The one range a Range header asks for within `total` bytes, or nothing (416).
std::optional<ByteSpan> parse_range(std::string_view text, uint64_t total) {
    // `total` must be at least 1, or `total - 1` below would wrap; serve_video_range has turned
    // zero away before it calls this. The unit is compared case-sensitively.
    constexpr std::string_view kUnit = "bytes=";
    if (text.substr(0, kUnit.size()) != kUnit) return std::nullopt;
    std::string_view set = text.substr(kUnit.size());
    // A list of ranges would need a multipart body, so it is refused as a whole.
    if (set.find(',') != std::string_view::npos) return std::nullopt;
    auto dash = set.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    std::string_view a = set.substr(0, dash), b = set.substr(dash + 1);
    ByteSpan span;
    if (!a.empty() && !b.empty()) {
        auto first = parse_range_number(a), last = parse_range_number(b);
        if (!first || !last || *first >= total || *last < *first) return std::nullopt;
        // An end past the data is pulled back: "bytes=100-5000" of 1000 bytes gives 100 to 999. A
        // start past the data has already been refused.
        span = {*first, std::min(*last, total - 1)};
    } else if (!a.empty()) {
        auto first = parse_range_number(a);
        if (!first || *first >= total) return std::nullopt;
        span = {*first, total - 1};
    } else if (!b.empty()) {
        auto n = parse_range_number(b);
        if (!n || *n < 1) return std::nullopt;
        // A suffix asks for the last n bytes: "bytes=-200" of 1000 gives 800 to 999, and
        // "bytes=-5000" gives all of them, 0 to 999.
        span = {*n > total ? 0 : total - *n, total - 1};
    } else {
        return std::nullopt;
    }
    // Shortens a long range to kMaxRangeBytes. The reply's Content-Range shows the client where it
    // ended, so it can ask for the rest.
    span.last = std::min(span.last, span.first + kMaxRangeBytes - 1);
    return span;
}

// pread may return less than asked, so it is repeated until `length` bytes are in. End of file
// before that is a failure, and a length of 0 succeeds without a read. On failure `out` keeps its
// full size with only part of it filled.
bool read_exact(int fd, uint64_t offset, std::string& out, uint64_t length) {
    out.resize(length);
    uint64_t done = 0;
    while (done < length) {
        ssize_t n = retry_eintr(
            [&] { return ::pread(fd, out.data() + done, length - done, off_t(offset + done)); });
        if (n <= 0) return false;
        done += uint64_t(n);
    }
    return true;
}

AppState* state_of(AppHandle& app) {
    auto s = app.state();
    return s.get();
}

}  // namespace

std::optional<ThumbPath> parse_variant_id_path(std::string_view path) {
    auto parts = path_parts(path);
    if (parts.size() != 2) return std::nullopt;
    // thumb_variant_size serves as the list of accepted variants: "256/42" parses, "300/42" does
    // not.
    if (!thumb_variant_size(parts[0])) return std::nullopt;
    auto id = parse_id(parts[1]);
    if (!id) return std::nullopt;
    return ThumbPath{std::string(parts[0]), *id};
}

std::optional<int64_t> parse_id_path(std::string_view path) {
    auto parts = path_parts(path);
    if (parts.size() != 1) return std::nullopt;
    return parse_id(parts[0]);
}

// The headers let a browser keep the picture for a year without asking again, so a changed picture
// shows only under a changed URL.
MediaResponse jpeg_response(std::string bytes) {
    MediaResponse r;
    r.status = 200;
    r.headers = {{"content-type", "image/jpeg"},
                 {"cache-control", "public, max-age=31536000, immutable"}};
    r.body = std::move(bytes);
    return r;
}

// Serves `file` only if it lies under `root` once links and ".." are resolved in both. canonical
// fails on a path that does not exist, which gives the 404 for a thumbnail that has vanished.
MediaResponse serve_cached_file(const fs::path& root, const fs::path& file) {
    std::error_code ec;
    fs::path canon_root = fs::canonical(root, ec);
    if (ec) return status_only(404);
    fs::path canon_file = fs::canonical(file, ec);
    if (ec) return status_only(404);
    auto r = canon_root.begin(), f = canon_file.begin();
    // Compares whole components, as a text prefix would let "/c/thumbs-old/x" pass for a root of
    // "/c/thumbs". The root itself gets through this loop but is not a regular file, so it fails
    // below.
    for (; r != canon_root.end(); ++r, ++f) {
        if (f == canon_file.end() || *r != *f) {
            log::warn(kProtocolTarget, "拒绝读取缩略图缓存目录之外的路径");
            return status_only(404);
        }
    }
    int fd = ::open(canon_file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        log::warn(kProtocolTarget, "读取缩略图失败：{}", std::strerror(errno));
        return status_only(404);
    }
    std::string bytes;
    struct stat st {};
    // Size and type are taken from the open descriptor, so they belong to the file being read even
    // if a new render has been renamed over the path since.
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
              read_exact(fd, 0, bytes, uint64_t(st.st_size));
    // Saved first, because close can change errno.
    int err = errno;
    ::close(fd);
    if (!ok) {
        log::warn(kProtocolTarget, "读取缩略图失败：{}", std::strerror(err));
        return status_only(404);
    }
    return jpeg_response(std::move(bytes));
}

// `offset` and `length` select a slice of the file, and ranges are relative to it. With a file of
// 1000 bytes and an offset of 600, the slice is 400 bytes long; "bytes=0-99" then reads file bytes
// 600 to 699 and is reported as "bytes 0-99/400".
MediaResponse serve_video_range(const fs::path& path, std::optional<int64_t> offset,
                                std::optional<int64_t> length, std::optional<std::string> range,
                                bool head, std::optional<std::string> mime) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return status_only(404);
    const uint64_t size = uint64_t(st.st_size);
    // A missing or negative offset means the start of the file, and a missing or negative length
    // means all that follows the offset.
    const uint64_t start = offset && *offset >= 0 ? uint64_t(*offset) : 0;
    const uint64_t total =
        length && *length >= 0 ? uint64_t(*length) : (start > size ? 0 : size - start);
    // The start is tested first so that `size - start` cannot wrap. Comparing `total` with that
    // difference also avoids the overflow that `start + total` could have with a huge stored
    // length.
    if (start >= size || total == 0 || total > size - start) return status_only(404);

    std::string type;
    // A slice from inside a file is a clip embedded in something else, so neither the file's
    // extension nor a given type would describe it.
    if (start != 0) {
        type = "video/mp4";
    } else if (mime && !trim_ascii(*mime).empty()) {
        type = std::string(trim_ascii(*mime));
    } else {
        type = mime_for_extension(path);
    }

    std::optional<std::string> range_text;
    // A malformed header value counts as no Range header, not as a range that cannot be met.
    if (range && valid_header_value(*range)) range_text = std::string(trim_ascii(*range));

    int status = 200;
    ByteSpan span{0, total - 1};
    if (!range_text) {
        // The body is built in memory, so a large file is cut to its first part even when no range
        // was asked for, and 206 with Content-Range says so.
        if (total > kMaxRangeBytes) {
            status = 206;
            span = {0, kMaxRangeBytes - 1};
        }
    } else {
        auto parsed = parse_range(*range_text, total);
        if (!parsed) {
            MediaResponse r;
            r.status = 416;
            // Tells the client the real length, from which it can form a valid range.
            r.headers = {{"content-range", "bytes */" + std::to_string(total)}};
            return r;
        }
        status = 206;
        span = *parsed;
    }
    const uint64_t count = span.last - span.first + 1;

    MediaResponse r;
    r.status = status;
    // A HEAD request skips the open and the read but gets the same status and headers, with the
    // length the body would have had.
    if (!head) {
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return status_only(500);
        struct stat now {};
        // The file may have shrunk since it was examined: never read past the slice.
        bool fits = ::fstat(fd, &now) == 0 && uint64_t(now.st_size) >= start + total;
        // `span.first` is relative to the slice, so `start` is added to reach the place in the
        // file.
        bool ok = fits && read_exact(fd, start + span.first, r.body, count);
        ::close(fd);
        if (!ok) {
            if (!fits) log::debug(kProtocolTarget, "range 超出文件");
            return status_only(500);
        }
    }
    // Same-origin page behind the bridge's token: no cross-origin allowance here.
    if (valid_header_value(type)) r.headers.emplace_back("content-type", type);
    // Makes the browser keep to the declared type instead of guessing one from the bytes.
    r.headers.emplace_back("x-content-type-options", "nosniff");
    r.headers.emplace_back("accept-ranges", "bytes");
    r.headers.emplace_back("cache-control", "private, max-age=31536000, immutable");
    r.headers.emplace_back("content-length", std::to_string(count));
    if (status == 206)
        r.headers.emplace_back("content-range", "bytes " + std::to_string(span.first) + "-" +
                                                    std::to_string(span.last) + "/" +
                                                    std::to_string(total));
    return r;
}

// "/thumb/written/<id>": the small picture a date undo that waits for the
// user's word keeps of the photo as the program wrote it, beside the photo as
// it is now ("/thumb/256/<id>"). The page asks it with the row that keeps it
// in its query, so that a picture kept by a later row is not one cached.
MediaResponse written_picture_response(AppHandle& app, std::string_view path) {
    auto parts = path_parts(path);
    if (parts.size() != 2 || parts[0] != "written") return status_only(400);
    auto id = parse_id(parts[1]);
    if (!id) return status_only(400);
    AppState* state = state_of(app);
    if (!state) return status_only(500);
    auto guard = read_db(*state);
    if (!guard) return status_only(500);
    auto picture = index::written_picture_of(**guard, *id);
    // The result is nested: a failed outer value is a read error, an empty inner one means that no
    // picture is kept for this id.
    if (!picture) return status_only(500);
    if (!*picture) return status_only(404);
    return jpeg_response(std::move(**picture));
}

MediaResponse thumb_protocol_task(AppHandle& app, const MediaRequest& request) {
    // Must come before the variant parser, which knows no variant "written" and would answer 400.
    if (request.path.starts_with("written/") || request.path.starts_with("/written/"))
        return written_picture_response(app, request.path);
    auto parsed = parse_variant_id_path(request.path);
    if (!parsed) return status_only(400);
    auto root = thumbs_dir(app);
    if (!root) {
        log::warn(kProtocolTarget, "无法定位缩略图缓存目录：{}", root.error().display());
        return status_only(500);
    }
    AppState* state = state_of(app);
    if (!state) return status_only(500);
    // Handing on `abandoned` lets the render stop when the client leaves.
    auto path = ensure_thumbnail(state->db, *root, parsed->id, parsed->variant, now_unix_secs(),
                                 request.abandoned);
    if (!path) {
        if (path.error().kind() == ErrorKind::NotFound) return status_only(404);
        // Only at debug level: ensure_thumbnail has already warned about a new render failure.
        log::debug(kProtocolTarget, "缩略图请求失败：{}", path.error().display());
        return status_only(500);
    }
    return serve_cached_file(*root, *path);
}

MediaResponse video_protocol_task(AppHandle& app, const MediaRequest& request) {
    auto id = parse_id_path(request.path);
    if (!id) return status_only(400);
    AppState* state = state_of(app);
    if (!state) return status_only(500);
    std::string path, kind, status;
    std::optional<std::string> mime;
    {
        // The fields are moved out so that the guard is gone before the file is read.
        auto guard = read_db(*state);
        if (!guard) return status_only(500);
        // A failed read answers as a row that is not there.
        auto file = index::asset_video_file(**guard, *id);
        if (!file || !*file) return status_only(404);
        path = std::move((*file)->path);
        kind = std::move((*file)->kind);
        status = std::move((*file)->status);
        mime = std::move((*file)->mime);
    }
    if (kind != "video" || status == "missing") return status_only(404);
    return serve_video_range(path, std::nullopt, std::nullopt, request.range,
                             request.method == "HEAD", mime);
}

MediaResponse live_protocol_task(AppHandle& app, const MediaRequest& request) {
    auto id = parse_id_path(request.path);
    if (!id) return status_only(400);
    AppState* state = state_of(app);
    if (!state) return status_only(500);
    std::optional<std::string> motion_path;
    std::optional<int64_t> offset, length;
    std::string kind, status;
    {
        auto guard = read_db(*state);
        if (!guard) return status_only(500);
        // The motion part is either a file of its own, without an offset, or a slice of another
        // file given by offset and length.
        auto live = index::asset_live_motion(**guard, *id);
        if (!live || !*live) return status_only(404);
        motion_path = std::move((*live)->path);
        offset = (*live)->offset;
        length = (*live)->length;
        kind = std::move((*live)->kind);
        status = std::move((*live)->status);
    }
    if (!motion_path || kind != "live_pair" || status == "missing") return status_only(404);
    // With no MIME type passed, a slice past the start is sent as "video/mp4" and a separate file
    // is typed by its extension, such as "video/quicktime" for a .mov.
    return serve_video_range(*motion_path, offset, length, request.range, request.method == "HEAD",
                             std::nullopt);
}

void register_thumb_routes() {
    shell::register_media_route("thumb", thumb_protocol_task);
    shell::register_media_route("video", video_protocol_task);
    shell::register_media_route("live", live_protocol_task);
}

}  // namespace tavrin::media
