/*
 * Serves a person's portrait over the media route, making it on first use. A request's id leads to
 * one face, chosen while the database is held; the ids of person, face and asset then name the
 * portrait file. If that file is absent, it is cut from a thumbnail of the asset and written, and
 * the person's older portraits are removed. Both ways end in serving the file from disk. Failures
 * become bare status codes: 400 for an unusable id, 404 for something not found, 500 for the rest.
 */
#include "media/person_protocol.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "index/app_state.hpp"
#include "index/person_cover.hpp"
#include "lib/app.hpp"
#include "lib/atomic_file.hpp"
#include "lib/log.hpp"
#include "lib/time.hpp"
#include "lib/utf8.hpp"
#include "media/face.hpp"
#include "media/face_protocol.hpp"
#include "media/thumb.hpp"
#include "media/thumb_protocol.hpp"

namespace tavrin::media {

namespace fs = std::filesystem;

namespace person_protocol_impl {
namespace {

constexpr std::string_view kPersonTarget = "tavrin_lib::media::person_protocol";

// A face whose rectangle could be parsed; choose_face passes over those where it could not.
struct ChosenFace {
    int64_t face_id = 0;
    int64_t asset_id = 0;
    FaceRect box;
};

shell::MediaResponse empty(int status) {
    shell::MediaResponse r;
    r.status = status;
    return r;
}

shell::MediaResponse answer_error(const AppError& e) {
    if (e.kind() == ErrorKind::NotFound) return empty(404);
    log::debug(kPersonTarget, "人物头像请求失败：{}", e.display());
    return empty(500);
}

// The cover face wins if one is set, its row is found and its rectangle parses. If any of these is
// lacking, the best-scoring face is taken instead, but a database error while looking up the cover
// is returned to the caller.
Result<ChosenFace> choose_face(index::Connection& conn, int64_t person) {
    auto cover_id = index::person_cover_face_id(conn, person);
    if (!cover_id) return fail(cover_id.error());
    if (*cover_id) {
        auto cover = index::person_face(conn, person, **cover_id);
        if (!cover) return fail(cover.error());
        if (*cover) {
            if (auto box = parse_face_rect((*cover)->bbox_json))
                return ChosenFace{(*cover)->face_id, (*cover)->asset_id, *box};
        }
    }
    // A read that fails leaves no face to choose, as when the person has none.
    auto faces = index::person_best_faces(conn, person);
    std::optional<ChosenFace> best;
    float best_score = 0;
    for (const auto& f : faces ? *faces : std::vector<index::PersonFace>{}) {
        auto box = parse_face_rect(f.bbox_json);
        if (!box) continue;
        float q = static_cast<float>(std::clamp(f.quality, 0.0, 1.0));
        // The 0 keeps a negative width or height from reaching the square root.
        float side = std::max({box->width, box->height, 0.0f});
        // Quality scales the score between half and full, and the root softens the effect of size.
        // A side of 0.25 at quality 1 scores 0.5 and beats a side of 0.64 at quality 0, which
        // scores 0.4.
        float score = std::sqrt(side) * (0.5f + 0.5f * q);
        // The first usable face is taken even with a score of 0; on a tie the earlier one stays.
        if (!best || score > best_score) {
            best = ChosenFace{f.face_id, f.asset_id, *box};
            best_score = score;
        }
    }
    if (!best) return fail(AppError::not_found("这个人物还没有可用的照片"));
    return *best;
}

Result<std::string> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    // A failed stream need not have set errno, so ENOENT stands in when it is 0.
    if (!in) return fail(AppError::io_errno(errno ? errno : ENOENT));
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The address names only the person, while the face behind it can change. "no-cache" makes the
// client check again before it reuses a stored portrait. An existing header is overwritten, so
// that there are not two that disagree.
shell::MediaResponse no_cache(shell::MediaResponse r) {
    for (auto& [k, v] : r.headers)
        if (k == "cache-control") {
            v = "no-cache";
            return r;
        }
    r.headers.emplace_back("cache-control", "no-cache");
    return r;
}

}  // namespace
}  // namespace person_protocol_impl

using namespace person_protocol_impl;

// An existing file of this name is served as it is, so a change to how portraits are cut reaches
// stored ones only if the name changes too.
std::string person_avatar_name(int64_t person_id, int64_t face_id, int64_t asset_id) {
    return fmt::format("{}-{}-{}-{}.jpg", person_id, face_id, asset_id, "v2");
}

void prune_person_avatars(const fs::path& dir, int64_t person_id, int64_t face_id,
                          int64_t asset_id) {
    // The dash keeps persons apart: "1-" does not match "12-5-9-v2.jpg".
    const std::string prefix = fmt::format("{}-", person_id);
    const std::string keep = person_avatar_name(person_id, face_id, asset_id);
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const std::string name = it->path().filename().string();
        if (!is_valid_utf8(name) || !name.starts_with(prefix) || !name.ends_with(".jpg") ||
            name == keep)
            continue;
        // A failed removal is ignored and the scan goes on; the leftover is tried again the next
        // time this person's portraits are pruned.
        std::error_code rm;
        fs::remove(it->path(), rm);
    }
}

shell::MediaResponse person_protocol_task(AppHandle& app, const shell::MediaRequest& request) {
    auto person = parse_request_id(request.path);
    if (!person) return empty(400);
    auto root = thumbs_dir(app);
    if (!root) {
        log::warn(kPersonTarget, "无法定位人物头像缓存目录：{}", root.error().display());
        return empty(500);
    }
    auto state = app.state();
    if (!state) return empty(500);
    // Declared outside the block because it outlives the database guard, which ends with the block
    // so that the file and image work below does not hold it.
    ChosenFace chosen;
    {
        auto db = lock_db(*state);
        if (!db) return answer_error(db.error());
        auto c = choose_face(**db, *person);
        if (!c) return answer_error(c.error());
        chosen = *c;
    }
    const fs::path dir = *root / "people";
    const fs::path avatar = dir / person_avatar_name(*person, chosen.face_id, chosen.asset_id);
    std::error_code ec;
    if (!fs::is_regular_file(avatar, ec)) {
        // The larger size gives the crop more pixels. If it cannot be had the smaller one is
        // tried, and only that second error is reported.
        auto thumb = ensure_thumbnail(state->db, *root, chosen.asset_id, "1024", now_unix_secs());
        if (!thumb)
            thumb = ensure_thumbnail(state->db, *root, chosen.asset_id, "256", now_unix_secs());
        if (!thumb) return answer_error(thumb.error());
        auto bytes = read_file(*thumb);
        if (!bytes) return answer_error(bytes.error());
        auto decoded = decode_rgb(*bytes);
        if (!decoded)
            return answer_error(
                AppError::internal(fmt::format("解码头像源图失败：{}", decoded.error().text())));
        auto crop = crop_face_avatar(*decoded, chosen.box);
        if (!crop) return answer_error(crop.error());
        auto jpeg = encode_jpeg_bytes(*crop, 0.85);
        if (!jpeg) return answer_error(jpeg.error());
        // `ec` may still hold an error from the check above; create_directories clears it on
        // success, so the next test sees only its own result.
        fs::create_directories(dir, ec);
        if (ec) return answer_error(AppError::io(ec, dir.string()));
        if (auto w = write_file_atomically(avatar, *jpeg); !w) return answer_error(w.error());
        // Runs only after the new portrait is written, so a failure in any earlier step leaves the
        // old files in place.
        prune_person_avatars(dir, *person, chosen.face_id, chosen.asset_id);
    }
    auto served = serve_cached_file(*root, avatar);
    served = no_cache(std::move(served));
    return served;
}

void register_person_route() {
    shell::register_media_route("person", person_protocol_task);
}

}  // namespace tavrin::media
