/*
 * Answers a face image request in two stages. The id in the path leads to a small database row,
 * and that row alone yields an entity tag, so a client whose copy still matches gets a 304 without
 * any picture being opened. Otherwise the photo's thumbnail is made or found, decoded, cropped to
 * the face box and encoded as JPEG. Errors turn into bare status replies: 400 for a malformed id,
 * 404 for a face that is gone, 500 for the rest.
 */
#include "media/face_protocol.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/core.h>

#include "index/app_state.hpp"
#include "index/face_rows.hpp"
#include "lib/fd.hpp"
#include "lib/app.hpp"
#include "lib/log.hpp"
#include "lib/siphash.hpp"
#include "lib/time.hpp"
#include "media/face.hpp"
#include "media/file_io.hpp"
#include "media/thumb.hpp"
#include "media/thumb_protocol.hpp"

namespace tavrin::media {
namespace fs = std::filesystem;

namespace {

constexpr const char* kFaceTarget = "tavrin_lib::media::face_protocol";
constexpr int kFaceJpegQuality = 85;

shell::MediaResponse bare(int status) {
    shell::MediaResponse r;
    r.status = status;
    return r;
}

// Eight bytes, lowest first, whatever the host's byte order: 258 becomes 02 01 and six zero bytes.
// The fixed width keeps neighbouring numbers in the tag input from running together.
void put_le(std::string& out, int64_t v) {
    auto u = uint64_t(v);
    for (int i = 0; i < 8; ++i) out.push_back(char(uint8_t(u >> (8 * i))));
}

Result<std::string> read_thumbnail(const fs::path& p) {
    File f = File::open(p);
    if (!f.is_open()) return fail(AppError::io_errno(f.error()));
    std::string out;
    if (!read_all(f.fd(), out, 64u << 20)) return fail(AppError::io_errno(errno));
    return out;
}

// The face image itself, after the tag check.
Result<std::string> face_image(AppState& state, const fs::path& thumbs, int64_t face_id) {
    index::FaceImageRow row;
    {
        // The database handle lives only in this block, so it is gone before ensure_thumbnail is
        // given state.db and before the slow decoding starts.
        auto db = lock_db(state);
        if (!db) return fail(db.error());
        auto r = index::face_image_row(**db, face_id);
        if (!r) return fail(r.error());
        if (!*r) return fail(AppError::not_found("这张人脸已经不在索引里"));
        row = std::move(**r);
    }
    // A box that cannot be parsed counts as a missing face and ends as a 404, not a 500.
    auto rect = parse_face_rect(row.bbox_json);
    if (!rect) return fail(AppError::not_found("这张人脸已经不在索引里"));
    const int64_t now = now_unix_secs();
    // The larger thumbnail gives the crop more pixels; the 256 one is the fallback, and only its
    // error is passed on when both fail.
    auto file = ensure_thumbnail(state.db, thumbs, row.asset_id, "1024", now);
    if (!file) {
        file = ensure_thumbnail(state.db, thumbs, row.asset_id, "256", now);
        if (!file) return fail(file.error());
    }
    auto bytes = read_thumbnail(*file);
    if (!bytes) return fail(bytes.error());
    auto picture = decode_rgb(*bytes);
    if (!picture) return fail(AppError::internal("解码人脸源图失败：" + picture.error().text()));
    auto avatar = crop_face_avatar(*picture, *rect);
    if (!avatar) return fail(avatar.error());
    return encode_jpeg_full_chroma(*avatar, kFaceJpegQuality);
}

}  // namespace

// Covers what the image depends on: another asset, a new mtime or a moved box gives another tag.
// Changing this byte layout changes the tags, so copies held by clients would be fetched again.
std::string face_entity_tag(int64_t face_id, int64_t asset_id, int64_t mtime,
                            std::string_view bbox_json) {
    std::string bytes;
    put_le(bytes, face_id);
    put_le(bytes, asset_id);
    put_le(bytes, mtime);
    bytes.append(bbox_json);
    bytes.push_back(char(0xff));
    return fmt::format("\"{:016x}\"", siphash13(bytes));
}

shell::MediaResponse face_protocol_task(AppHandle& app, const shell::MediaRequest& request) {
    auto face_id = parse_request_id(request.path);
    if (!face_id) return bare(400);
    auto thumbs = thumbs_dir(app);
    if (!thumbs) {
        log::warn(kFaceTarget, "无法定位缩略图缓存目录：{}", thumbs.error().display());
        return bare(500);
    }
    auto state = app.state();
    // Stays empty when the lock or the row lookup fails. The request then goes on to face_image,
    // which meets the problem itself and picks the status.
    std::optional<std::string> tag;
    if (auto db = lock_db(*state)) {
        auto row = index::face_tag_row(**db, *face_id);
        if (row && *row)
            tag = face_entity_tag(*face_id, (*row)->asset_id, (*row)->mtime, (*row)->bbox_json);
    }
    // A plain string comparison: a list of tags or a weak "W/" form does not match and gets the
    // full image.
    if (tag && request.if_none_match && *request.if_none_match == *tag) {
        shell::MediaResponse r = bare(304);
        r.headers = {{"etag", *tag}, {"cache-control", "no-cache"}};
        return r;
    }
    auto jpeg = face_image(*state, *thumbs, *face_id);
    if (!jpeg) {
        if (jpeg.error().kind() == ErrorKind::NotFound) return bare(404);
        log::debug(kFaceTarget, "人脸缩略图请求失败：{}", jpeg.error().display());
        return bare(500);
    }
    shell::MediaResponse r = jpeg_response(std::move(*jpeg));
    for (auto& [k, v] : r.headers)
        if (k == "cache-control") v = "no-cache";
    // The tag was read before the image. If the row changed in between, a newer image goes out
    // under the old tag, and the next revalidation fetches it again.
    if (tag) r.headers.emplace_back("etag", *tag);
    return r;
}

void register_face_route() {
    shell::register_media_route("face", face_protocol_task);
}

}  // namespace tavrin::media
