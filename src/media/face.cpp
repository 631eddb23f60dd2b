/*
 * Turns the encoded bytes of one thumbnail into scored face boxes with recognition vectors, and
 * cuts square face pictures. detect_and_embed_faces drives the main path: decode to RGB, shrink
 * into the detector's square, run the detector, turn its grids into candidates, thin those out,
 * then align, crop and embed the survivors one by one. Boxes and landmarks travel between the
 * steps as fractions of the decoded picture, so each step multiplies by the picture size when it
 * needs pixels. load_face_models has to succeed first, since both network runs use the sessions it
 * builds. Failures return as Result errors, and one failing face fails the whole call.
 */
#include "media/face.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/core.h>

#include "domain/face_vectors.hpp"
#include "media/inference.hpp"
#include "media/vips_image.hpp"
#include "media/vips_init.hpp"

namespace tavrin::media {
namespace fs = std::filesystem;

namespace {

// Unions at or below this count as no overlap, which keeps a zero or tiny divisor out of the
// overlap ratio.
constexpr float kUnionFloor = 1.1920929e-7f;  // 2^-23
// Compared with the summed squared distances of the landmarks from their centre, in square pixels;
// at or below it the five points practically coincide and define no scale.
constexpr double kVarianceFloor = 1e-9;
constexpr double kDeterminantFloor = 1e-12;
// Cell sizes in detector input pixels. The order must match the StrideOutputs array, and the
// numbers also form the output names looked up in the detector's result.
constexpr int kStrides[3] = {8, 16, 32};
// Target positions of the five landmarks in crop pixels, as x, y pairs. They must stay in the same
// order as FaceDetection::landmarks, because the fit pairs them by index.
constexpr std::array<float, 10> kReferencePoints = {38.2946f, 51.6963f, 73.5318f, 51.5014f,
                                                    56.0252f, 71.7366f, 41.5493f, 92.3655f,
                                                    70.7299f, 92.2041f};
// Decoded thumbnails are small; anything far larger is not a thumbnail.
constexpr uint64_t kMaxDecodedPixels = 64000000;

AppError alignment_error() {
    return AppError::unsupported("人脸关键点无法对齐");
}

bool all_finite(std::span<const double> values) {
    return std::all_of(values.begin(), values.end(), [](double v) { return std::isfinite(v); });
}

// An RGB picture resized to exactly w x h with the given vips kernel.
Result<RgbImage> resize_rgb(const RgbImage& in, uint32_t w, uint32_t h, VipsKernel kernel) {
    if (in.width == w && in.height == h) return in;
    if (auto s = ensure_vips(); !s) return fail(s.error());
    // vips borrows this memory instead of copying it and computes lazily, so `in` has to outlive
    // the pipeline up to the write to memory below.
    VImage src(vips_image_new_from_memory(in.pixels.data(), in.pixels.size(), int(in.width),
                                          int(in.height), 3, VIPS_FORMAT_UCHAR));
    if (!src) return fail(AppError::internal(vips_failure()));
    VImage t;
    // Each axis gets its own scale, because rounding the letterbox sides makes the two ratios
    // differ slightly.
    if (vips_resize(src.get(), t.out(), double(w) / in.width, "vscale", double(h) / in.height,
                    "kernel", kernel, nullptr) != 0)
        return fail(AppError::internal(vips_failure()));
    if (uint32_t(t.get()->Xsize) != w || uint32_t(t.get()->Ysize) != h) {
        // The resizer rounds its output size on its own: trim or pad the stray edge.
        VImage e;
        // Placed at 0, 0, so the picture keeps its origin: surplus columns or rows fall off at the
        // right and bottom, and missing ones repeat the last edge pixel.
        if (vips_embed(t.get(), e.out(), 0, 0, int(w), int(h), "extend", VIPS_EXTEND_COPY,
                       nullptr) != 0)
            return fail(AppError::internal(vips_failure()));
        t = std::move(e);
    }
    // The size check and the copy below count one byte per sample.
    if (t.get()->BandFmt != VIPS_FORMAT_UCHAR) {
        VImage c;
        if (vips_cast_uchar(t.get(), c.out(), nullptr) != 0)
            return fail(AppError::internal(vips_failure()));
        t = std::move(c);
    }
    size_t size = 0;
    void* mem = vips_image_write_to_memory(t.get(), &size);
    // The buffer belongs to the caller and must go back through g_free on both paths; g_free
    // accepts null, so a failed write needs no separate branch.
    if (!mem || size != std::size_t(w) * h * 3) {
        g_free(mem);
        return fail(AppError::internal(vips_failure()));
    }
    RgbImage out{w, h, {}};
    out.pixels.assign(static_cast<uint8_t*>(mem), static_cast<uint8_t*>(mem) + size);
    g_free(mem);
    return out;
}

}  // namespace

// Scales both sides by 640 over the longer one, up as well as down: 1000 x 750 gives 0.64 and so
// 640 x 480. A very thin picture keeps at least one pixel, as 2000 x 1 would otherwise round to
// height 0. At least one side must be non-zero; detect_and_embed_faces returns early for empty
// pictures.
LetterboxSize face_letterbox_size(uint32_t w, uint32_t h) {
    float z = float(kFaceInputSide) / float(std::max(w, h));
    auto side = [&](uint32_t v) {
        float s = std::round(z * float(v));
        if (s < 1.0f) return 1u;
        if (s >= float(kFaceInputSide)) return uint32_t(kFaceInputSide);
        return uint32_t(s);
    };
    return {side(w), side(h)};
}

// Walks the three grids cell by cell and converts each confident cell from letterbox pixels to
// fractions of the W x H picture. The result still holds several boxes per face, which
// suppress_overlapping_faces thins out.
Result<std::vector<FaceDetection>> decode_face_candidates(
    const std::array<StrideOutputs, 3>& strides, uint32_t W, uint32_t H, LetterboxSize box) {
    std::vector<FaceDetection> out;
    const float nw = float(box.width), nh = float(box.height);
    const float fx = float(W) / nw, fy = float(H) / nh;
    const float wd = float(std::max<uint32_t>(W, 1)), hd = float(std::max<uint32_t>(H, 1));
    for (int si = 0; si < 3; ++si) {
        const int s = kStrides[si];
        // Stride 8 gives an 80 x 80 grid of 6400 cells, stride 16 gives 1600 and stride 32 gives
        // 400. Each cell owns 1 cls, 1 obj, 4 bbox and 10 kps values, which the check below
        // requires before any indexing.
        const std::size_t g = std::size_t(kFaceInputSide / s), n = g * g;
        const StrideOutputs& o = strides[si];
        if (o.cls.size() < n || o.obj.size() < n || o.bbox.size() < 4 * n || o.kps.size() < 10 * n)
            return fail(AppError::internal("人脸检测输出尺寸与模型不匹配"));
        const float sf = float(s);
        for (std::size_t r = 0; r < g; ++r) {
            for (std::size_t c = 0; c < g; ++c) {
                const std::size_t e = r * g + c;
                float cls = std::clamp(o.cls[e], 0.0f, 1.0f);
                float obj = std::clamp(o.obj[e], 0.0f, 1.0f);
                // Geometric mean of the two confidences: 0.9 and 0.8 give about 0.849 and pass the
                // 0.8 threshold, so the product has to reach about 0.64.
                float score = std::sqrt(cls * obj);
                // A NaN output passes through clamp unchanged and is dropped here. The sort in
                // suppress_overlapping_faces relies on this, as NaN scores would break its
                // ordering.
                if (!std::isfinite(score) || !(score >= kFaceScoreThreshold)) continue;
                // Centres are offsets from the cell's corner in units of the stride, and sizes are
                // logarithms of the same unit. At stride 16, column 10 with offset 0.5 gives x =
                // 168, and a raw width of 0 gives exp(0) * 16 = 16 pixels.
                float cx = (o.bbox[4 * e] + float(c)) * sf;
                float cy = (o.bbox[4 * e + 1] + float(r)) * sf;
                float bw = std::exp(o.bbox[4 * e + 2]) * sf;
                float bh = std::exp(o.bbox[4 * e + 3]) * sf;
                if (!std::isfinite(cx) || !std::isfinite(cy) || !std::isfinite(bw) ||
                    !std::isfinite(bh))
                    continue;
                // Clamped to the scaled picture, not to the 640 square, so a box lying wholly in
                // the black padding collapses to zero size and is skipped below.
                float x1 = std::clamp(cx - bw / 2.0f, 0.0f, nw);
                float x2 = std::clamp(cx + bw / 2.0f, 0.0f, nw);
                float y1 = std::clamp(cy - bh / 2.0f, 0.0f, nh);
                float y2 = std::clamp(cy + bh / 2.0f, 0.0f, nh);
                if (!(x2 > x1) || !(y2 > y1)) continue;
                FaceDetection d;
                d.score = score;
                // fx leads from letterbox to picture pixels and wd to a fraction: with W = 1280
                // and a 640-wide letterbox, x1 = 160 becomes 2 * 160 / 1280 = 0.25. Limiting the
                // width to 1 - x keeps the right edge inside the picture.
                d.rect.x = std::clamp(fx * x1 / wd, 0.0f, 1.0f);
                d.rect.y = std::clamp(fy * y1 / hd, 0.0f, 1.0f);
                d.rect.width = std::clamp(fx * (x2 - x1) / wd, 0.0f, 1.0f - d.rect.x);
                d.rect.height = std::clamp(fy * (y2 - y1) / hd, 0.0f, 1.0f - d.rect.y);
                for (int i = 0; i < 5; ++i) {
                    // Landmarks use the same cell and stride arithmetic but are neither clamped
                    // nor checked for finite values here; face_alignment_inverse refuses
                    // non-finite ones.
                    d.landmarks[2 * i] = fx * ((o.kps[10 * e + 2 * i] + float(c)) * sf) / float(W);
                    d.landmarks[2 * i + 1] =
                        fy * ((o.kps[10 * e + 2 * i + 1] + float(r)) * sf) / float(H);
                }
                out.push_back(std::move(d));
            }
        }
    }
    return out;
}

// Greedy suppression: each candidate is compared with the faces already kept, so a dropped one
// cannot push out others. Ties keep the order in which decode_face_candidates produced them.
std::vector<FaceDetection> suppress_overlapping_faces(std::vector<FaceDetection> candidates) {
    std::stable_sort(
        candidates.begin(), candidates.end(),
        [](const FaceDetection& a, const FaceDetection& b) { return a.score > b.score; });
    std::vector<FaceDetection> kept;
    for (auto& c : candidates) {
        bool drop = false;
        for (const auto& k : kept) {
            const FaceRect &K = k.rect, &C = c.rect;
            float ix1 = std::max(K.x, C.x), iy1 = std::max(K.y, C.y);
            float ix2 = std::min(K.x + K.width, C.x + C.width);
            float iy2 = std::min(K.y + K.height, C.y + C.height);
            if (!(ix2 > ix1) || !(iy2 > iy1)) continue;
            float inter = (ix2 - ix1) * (iy2 - iy1);
            float uni =
                std::max(K.width * K.height, 0.0f) + std::max(C.width * C.height, 0.0f) - inter;
            // Intersection over union. The ratio is the same for fractions as for pixels, since
            // both areas scale alike. Two 0.2 x 0.2 boxes shifted by 0.1 along x share 0.02 of a
            // 0.06 union, about 0.33, so the lower-scored one goes.
            if (uni > kUnionFloor && inter / uni > kFaceOverlapThreshold) {
                drop = true;
                break;
            }
        }
        if (!drop) kept.push_back(std::move(c));
    }
    return kept;
}

// Needs the size of the picture the fractions refer to: at 480 pixels wide, a face must span about
// 0.05 of the width. It runs after suppression, so a small box can still displace a larger
// overlapping one before being removed itself.
std::vector<FaceDetection> drop_small_faces(std::vector<FaceDetection> faces, uint32_t w,
                                            uint32_t h) {
    std::erase_if(faces, [&](const FaceDetection& f) {
        return f.rect.width * float(w) < kFaceMinSide || f.rect.height * float(h) < kFaceMinSide;
    });
    return faces;
}

// Least-squares fit of rotation, uniform scale and shift from the picture's landmarks to
// kReferencePoints, then inverted. The inverse is returned because warp_face starts from crop
// pixels and asks where each lies in the picture.
Result<std::array<double, 6>> face_alignment_inverse(const std::array<float, 10>& lm, uint32_t w,
                                                     uint32_t h) {
    std::array<float, 10> px{};
    for (int i = 0; i < 5; ++i) {
        px[2 * i] = lm[2 * i] * float(w);
        px[2 * i + 1] = lm[2 * i + 1] * float(h);
    }
    for (float v : px)
        if (!std::isfinite(v)) return fail(alignment_error());
    double mx = 0, my = 0, rx = 0, ry = 0;
    for (int i = 0; i < 5; ++i) {
        mx += px[2 * i], my += px[2 * i + 1];
        rx += kReferencePoints[2 * i], ry += kReferencePoints[2 * i + 1];
    }
    mx /= 5, my /= 5, rx /= 5, ry /= 5;
    double a = 0, b = 0, var = 0;
    for (int i = 0; i < 5; ++i) {
        double dx = px[2 * i] - mx, dy = px[2 * i + 1] - my;
        double dxr = kReferencePoints[2 * i] - rx, dyr = kReferencePoints[2 * i + 1] - ry;
        // With both point sets centred, a sums the dot products and b the cross products of
        // matching points. Their angle is the best rotation, and their length divided by var is
        // the best scale. All three are plain sums, so the point count cancels out.
        a += dx * dxr + dy * dyr;
        b += dx * dyr - dy * dxr;
        var += dx * dx + dy * dy;
    }
    if (!std::isfinite(var) || var <= kVarianceFloor) return fail(alignment_error());
    double scale = std::sqrt(a * a + b * b) / var;
    if (scale == 0.0 || !std::isfinite(scale)) return fail(alignment_error());
    double theta = std::atan2(b, a);
    // For upright landmarks spread exactly twice as wide as the reference, p = 0.5 and q = 0. Then
    // det is 0.25 and the inverse has p / det = 2, that is two picture pixels per crop pixel.
    double p = scale * std::cos(theta), q = scale * std::sin(theta);
    // The shift that carries the landmarks' centre exactly onto the reference centre.
    double tx = rx - (p * mx - q * my), ty = ry - (q * mx + p * my);
    const double forward[6] = {p, -q, tx, q, p, ty};
    if (!all_finite(forward)) return fail(alignment_error());
    // Equals the squared scale, so a scale of about one millionth or less counts as not
    // invertible.
    double det = p * p + q * q;
    if (!std::isfinite(det) || std::abs(det) <= kDeterminantFloor)
        return fail(AppError::unsupported("人脸对齐矩阵不可逆"));
    std::array<double, 6> inv = {p / det,  q / det, (-p * tx - q * ty) / det,
                                 -q / det, p / det, (q * tx - p * ty) / det};
    if (!all_finite(inv)) return fail(AppError::unsupported("人脸对齐矩阵不可逆"));
    return inv;
}

// Visits the crop's pixels and samples the picture through `m`, so the crop gets no holes whatever
// the scale. The buffer starts out black, and skipped pixels stay that way.
RgbImage warp_face(const RgbImage& pic, const std::array<double, 6>& m) {
    RgbImage out{uint32_t(kFaceCropSide), uint32_t(kFaceCropSide), {}};
    out.pixels.assign(std::size_t(kFaceCropSide) * kFaceCropSide * 3, 0);
    const double W = pic.width, H = pic.height;
    auto pixel = [&](int64_t x, int64_t y, int ch) -> double {
        if (x < 0 || y < 0 || x >= int64_t(pic.width) || y >= int64_t(pic.height)) return 0.0;
        return pic.pixels[(std::size_t(y) * pic.width + std::size_t(x)) * 3 + ch];
    };
    for (int v = 0; v < kFaceCropSide; ++v) {
        for (int u = 0; u < kFaceCropSide; ++u) {
            double sx = m[0] * u + m[1] * v + m[2];
            double sy = m[3] * u + m[4] * v + m[5];
            // Coordinates are checked before the conversion to int64_t, which is undefined for NaN
            // or values out of range. The one-pixel margin lets samples at the border blend with
            // black instead of cutting off hard.
            if (!std::isfinite(sx) || !std::isfinite(sy) || sx < -1 || sy < -1 || sx > W || sy > H)
                continue;
            double fx0 = std::floor(sx), fy0 = std::floor(sy);
            auto x0 = int64_t(fx0), y0 = int64_t(fy0);
            // Weights of the right and lower neighbours: sx = 10.25 takes 0.75 of column 10 and
            // 0.25 of column 11.
            double fxr = sx - fx0, fyr = sy - fy0;
            for (int ch = 0; ch < 3; ++ch) {
                double val =
                    (1 - fyr) * ((1 - fxr) * pixel(x0, y0, ch) + fxr * pixel(x0 + 1, y0, ch)) +
                    fyr * ((1 - fxr) * pixel(x0, y0 + 1, ch) + fxr * pixel(x0 + 1, y0 + 1, ch));
                out.pixels[(std::size_t(v) * kFaceCropSide + u) * 3 + ch] =
                    uint8_t(std::clamp(std::round(val), 0.0, 255.0));
            }
        }
    }
    return out;
}

Result<std::vector<float>> face_embedding_from(std::span<const float> fc1) {
    if (fc1.size() != kFaceEmbeddingLen)
        return fail(AppError::internal(
            fmt::format("人脸特征维度异常：期望 {}，实际 {}", kFaceEmbeddingLen, fc1.size())));
    // Normalisation works in place, so it gets its own copy and the model's output stays
    // untouched.
    std::vector<float> v(fc1.begin(), fc1.end());
    if (!domain::l2_normalize(v)) return fail(AppError::unsupported("人脸特征无效"));
    return v;
}

// --- sessions ---

struct FaceModels::Impl {
    // The order matters: load_face_models fills this struct by position, and as both members have
    // the same type, swapping them would still compile.
    inference::Session detector;
    inference::Session embedder;
};

FaceModels::FaceModels(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// The moves and the destructor are defined here because unique_ptr needs the complete Impl to
// delete it. A moved-from FaceModels holds null, so impl() must not be called on it.
FaceModels::FaceModels(FaceModels&&) noexcept = default;
FaceModels& FaceModels::operator=(FaceModels&&) noexcept = default;
FaceModels::~FaceModels() = default;

// Checks both files before building any session, so an absent model is reported as unsupported
// with its path, while a session that cannot be set up is an internal error.
Result<FaceModels> load_face_models(const fs::path& dir) {
    auto is_file = [](const fs::path& p) {
        std::error_code ec;
        return fs::is_regular_file(p, ec);
    };
    fs::path det = dir / kFaceDetectorFile, rec = dir / kFaceRecognizerFile;
    if (!is_file(det))
        return fail(AppError::unsupported(fmt::format("人脸检测模型不存在：{}", det.string())));
    if (!is_file(rec))
        return fail(AppError::unsupported(fmt::format("人脸特征模型不存在：{}", rec.string())));
    const inference::SessionSettings settings{.intra_op_threads = 2, .all_optimisations = true};
    // The failed step's number indexes the four texts, so both tables below must follow the order
    // of the step enum. Each text needs one {} for the detail; fmt::runtime is required because
    // the text is chosen at run time.
    auto word = [](const inference::SetupError& e, const char* const(&texts)[4]) {
        return AppError::internal(fmt::format(fmt::runtime(texts[int(e.step)]), e.text));
    };
    static const char* const kDetector[4] = {"无法创建人脸检测会话：{}", "人脸检测优化失败：{}",
                                             "人脸检测线程配置失败：{}",
                                             "加载人脸检测模型失败：{}"};
    static const char* const kEmbedder[4] = {"无法创建人脸特征会话：{}", "人脸特征优化失败：{}",
                                             "人脸特征线程配置失败：{}",
                                             "加载人脸特征模型失败：{}"};
    auto d = inference::Session::load(det, settings);
    if (!d) return fail(word(d.error(), kDetector));
    auto e = inference::Session::load(rec, settings);
    if (!e) return fail(word(e.error(), kEmbedder));
    return FaceModels(std::make_unique<FaceModels::Impl>(std::move(*d), std::move(*e)));
}

// Brings whatever vips can load to three interleaved bytes per pixel, the layout the other RGB
// steps index by hand.
Result<RgbImage> decode_rgb(std::string_view bytes) {
    if (auto s = ensure_vips(); !s) return fail(s.error());
    auto undecodable = [](const std::string& why) {
        return AppError::unsupported("无法解码人脸缩略图：" + why);
    };
    VImage img(vips_image_new_from_buffer(bytes.data(), bytes.size(), "", nullptr));
    if (!img) return fail(undecodable(vips_failure()));
    uint64_t w = uint64_t(img.get()->Xsize), h = uint64_t(img.get()->Ysize);
    // Opening an image yields its dimensions before the pixels are computed, so an oversized one
    // is refused before the full buffer is allocated. The limit is inclusive: 8000 x 8000 passes.
    if (w * h > kMaxDecodedPixels) return fail(undecodable(fmt::format("图片太大：{}×{}", w, h)));
    VImage t;
    // The guess weighs band count and format together with the image's own tag, so a tag that
    // doesn't fit the data does not mislead the conversion.
    VipsInterpretation interp = vips_image_guess_interpretation(img.get());
    if (vips_colourspace(img.get(), t.out(), VIPS_INTERPRETATION_sRGB, "source_space", interp,
                         nullptr) != 0)
        return fail(undecodable(vips_failure()));
    // Alpha is blended onto black, the default background, before the band count is reduced; just
    // cutting the band off would reveal the colours of transparent pixels.
    if (vips_image_hasalpha(t.get())) {
        VImage c;
        if (vips_flatten(t.get(), c.out(), nullptr) != 0) return fail(undecodable(vips_failure()));
        t = std::move(c);
    }
    if (t.get()->BandFmt != VIPS_FORMAT_UCHAR) {
        VImage c;
        if (vips_cast_uchar(t.get(), c.out(), nullptr) != 0)
            return fail(undecodable(vips_failure()));
        t = std::move(c);
    }
    if (t.get()->Bands != 3) {
        VImage c;
        if (vips_extract_band(t.get(), c.out(), 0, "n", 3, nullptr) != 0)
            return fail(undecodable(vips_failure()));
        t = std::move(c);
    }
    size_t size = 0;
    void* mem = vips_image_write_to_memory(t.get(), &size);
    if (!mem) return fail(undecodable(vips_failure()));
    RgbImage out{uint32_t(w), uint32_t(h), {}};
    out.pixels.assign(static_cast<uint8_t*>(mem), static_cast<uint8_t*>(mem) + size);
    g_free(mem);
    // w and h were read before the conversions, so this confirms that the result still matches
    // them and that later indexing stays inside the buffer.
    if (out.pixels.size() != w * h * 3) return fail(undecodable("像素数据不完整"));
    return out;
}

// Runs the whole path for one thumbnail. The result keeps the score order from the suppression
// step, and an empty list means that no face was found, not an error.
Result<std::vector<FaceDetection>> detect_and_embed_faces(FaceModels& models,
                                                          std::string_view bytes) {
    auto decoded = decode_rgb(bytes);
    if (!decoded) return fail(decoded.error());
    const RgbImage& pic = *decoded;
    if (pic.width == 0 || pic.height == 0) return std::vector<FaceDetection>{};
    LetterboxSize box = face_letterbox_size(pic.width, pic.height);
    auto small = resize_rgb(pic, box.width, box.height, VIPS_KERNEL_LINEAR);
    if (!small) return fail(AppError::internal("人脸检测输入转换失败：" + small.error().text()));

    const std::size_t plane = std::size_t(kFaceInputSide) * kFaceInputSide;
    // Three consecutive colour planes, zero-filled so that the area right of and below the picture
    // is black padding. The picture sits at the top left, so decoding needs no offset, just a
    // scale.
    std::vector<float> input(3 * plane, 0.0f);
    for (uint32_t y = 0; y < box.height; ++y) {
        for (uint32_t x = 0; x < box.width; ++x) {
            const uint8_t* p = &small->pixels[(std::size_t(y) * box.width + x) * 3];
            std::size_t at = std::size_t(y) * kFaceInputSide + x;
            // The detector gets blue first and raw 0 to 255 values. For x = 3, y = 2 the index is
            // 2 * 640 + 3 = 1283, and the green value goes to 409600 + 1283.
            input[at] = p[2];              // blue
            input[plane + at] = p[1];      // green
            input[2 * plane + at] = p[0];  // red
        }
    }
    auto& impl = models.impl();
    inference::InputTensor det_in[] = {
        {"input", {1, 3, kFaceInputSide, kFaceInputSide}, std::span<const float>(input)}};
    auto det_out = impl.detector.run(det_in);
    if (!det_out) {
        const char* what = det_out.error().kind == inference::RunError::Kind::Input
                               ? "人脸检测输入转换失败：{}"
                               : "人脸检测推理失败：{}";
        return fail(AppError::internal(fmt::format(fmt::runtime(what), det_out.error().text)));
    }
    std::array<StrideOutputs, 3> strides;
    for (int si = 0; si < 3; ++si) {
        // The slots are views that own nothing, so det_out must stay alive until
        // decode_face_candidates has read them. Their order must match the prefixes, which give
        // names such as cls_8 and kps_32.
        std::span<const float>* slots[4] = {&strides[si].cls, &strides[si].obj, &strides[si].bbox,
                                            &strides[si].kps};
        const char* prefixes[4] = {"cls", "obj", "bbox", "kps"};
        for (int k = 0; k < 4; ++k) {
            std::string name = fmt::format("{}_{}", prefixes[k], kStrides[si]);
            const inference::OutputTensor* t = det_out->find(name);
            if (!t) return fail(AppError::internal(fmt::format("人脸检测模型缺少 {} 输出", name)));
            auto floats = t->as_floats();
            if (!floats)
                return fail(AppError::internal(
                    fmt::format("人脸检测 {} 读取失败：{}", name, floats.error())));
            *slots[k] = *floats;
        }
    }
    auto candidates = decode_face_candidates(strides, pic.width, pic.height, box);
    if (!candidates) return fail(candidates.error());
    auto faces =
        drop_small_faces(suppress_overlapping_faces(std::move(*candidates)), pic.width, pic.height);

    for (auto& face : faces) {
        auto inverse = face_alignment_inverse(face.landmarks, pic.width, pic.height);
        if (!inverse) return fail(inverse.error());
        // Sampled from the full decoded picture rather than the letterbox copy, so the crop keeps
        // the detail that shrinking for the detector loses.
        RgbImage crop = warp_face(pic, *inverse);
        const std::size_t cplane = std::size_t(kFaceCropSide) * kFaceCropSide;
        std::vector<float> data(3 * cplane);
        // Splits interleaved pixels into planes with red first, unlike the detector's blue-first
        // input. A plane holds 112 * 112 = 12544 values, so green starts at index 12544.
        for (std::size_t i = 0; i < cplane; ++i)
            for (int ch = 0; ch < 3; ++ch) data[ch * cplane + i] = crop.pixels[i * 3 + ch];
        inference::InputTensor emb_in[] = {
            {"data", {1, 3, kFaceCropSide, kFaceCropSide}, std::span<const float>(data)}};
        auto emb_out = impl.embedder.run(emb_in);
        if (!emb_out) {
            const char* what = emb_out.error().kind == inference::RunError::Kind::Input
                                   ? "人脸特征输入转换失败：{}"
                                   : "人脸特征推理失败：{}";
            return fail(AppError::internal(fmt::format(fmt::runtime(what), emb_out.error().text)));
        }
        const inference::OutputTensor* fc1 = emb_out->find("fc1");
        if (!fc1) return fail(AppError::internal("人脸特征模型缺少 fc1 输出"));
        auto values = fc1->as_floats();
        if (!values) return fail(AppError::internal("人脸特征读取失败：" + values.error()));
        auto embedding = face_embedding_from(*values);
        if (!embedding) return fail(embedding.error());
        face.embedding = std::move(*embedding);
    }
    return faces;
}

Result<AvatarSquare> face_avatar_square(uint32_t w, uint32_t h, const FaceRect& r) {
    const AppError too_small = AppError::internal("人脸框太小，无法生成头像");
    if (w == 0 || h == 0) return fail(too_small);
    const float W = float(w), H = float(h);
    float a = r.width * W, b = r.height * H;
    // The larger of the two; a NaN operand is passed over.
    float side0 = std::isnan(a) ? b : std::isnan(b) ? a : std::max(a, b);
    if (!std::isfinite(side0) || !(side0 > 0.5f)) return fail(too_small);
    float side = std::round(side0 * 1.9f);
    // Capping at the shorter picture side makes the square fit and keeps the unsigned w - s and h
    // - s below from wrapping around.
    side = std::clamp(side, 1.0f, float(std::min(w, h)));
    const uint32_t s = uint32_t(side);
    float left = (r.width * 0.5f + r.x) * W - side * 0.5f;
    float top = (r.height * 0.5f + r.y) * H - side * 0.5f;
    // Near an edge the square is shifted inward instead of shrunk, so the face may end up off
    // centre.
    left = std::floor(std::min(std::max(left, 0.0f), float(w - s)));
    top = std::floor(std::min(std::max(top, 0.0f), float(h - s)));
    // A NaN position passes through min, max and floor, so it has to be caught before the
    // conversion to unsigned.
    if (!std::isfinite(left) || !std::isfinite(top)) return fail(too_small);
    return AvatarSquare{uint32_t(left), uint32_t(top), s};
}

// Copies the square row by row, which needs no bounds checks because face_avatar_square keeps it
// inside the picture. The resize then enlarges or shrinks it to the fixed avatar size.
Result<RgbImage> crop_face_avatar(const RgbImage& pic, const FaceRect& rect) {
    auto sq = face_avatar_square(pic.width, pic.height, rect);
    if (!sq) return fail(sq.error());
    RgbImage cut{sq->side, sq->side, {}};
    cut.pixels.resize(std::size_t(sq->side) * sq->side * 3);
    for (uint32_t y = 0; y < sq->side; ++y) {
        const uint8_t* from = &pic.pixels[(std::size_t(sq->top + y) * pic.width + sq->left) * 3];
        std::copy(from, from + std::size_t(sq->side) * 3,
                  &cut.pixels[std::size_t(y) * sq->side * 3]);
    }
    return resize_rgb(cut, kFaceAvatarSide, kFaceAvatarSide, VIPS_KERNEL_LANCZOS3);
}

}  // namespace tavrin::media
