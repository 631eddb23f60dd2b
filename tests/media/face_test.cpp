/*
 * Checks the face path step by step on made-up data: detector arrays to candidates, overlap and
 * size filters, alignment and crop, embedding, then avatars, stored text and blobs, request ids
 * and entity tags. No model runs: DetectorArrays starts with empty cells, put plants faces in
 * them, and view hands the arrays to decode_face_candidates. Boxes and landmarks are fractions of
 * the picture, so the expectations divide pixels by its width or height.
 */
#include "media/face.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "index/face_rows.hpp"
#include "lib/siphash.hpp"
#include "media/face_protocol.hpp"

using namespace tavrin;
using namespace tavrin::media;

namespace {

// Detector output arrays for the three strides, all cells empty.
struct DetectorArrays {
    // A stride has (640 / stride) squared cells, so 6400, 1600 and 400, stored row by row. A cell
    // takes one float in cls and obj, four in bbox and ten in kps (five x, y pairs); put has to
    // index with the same widths.
    std::array<std::vector<float>, 3> cls, obj, bbox, kps;
    DetectorArrays() {
        const int strides[3] = {8, 16, 32};
        for (int i = 0; i < 3; ++i) {
            std::size_t n = std::size_t(640 / strides[i]) * std::size_t(640 / strides[i]);
            cls[i].assign(n, 0.0f);
            obj[i].assign(n, 0.0f);
            bbox[i].assign(4 * n, 0.0f);
            kps[i].assign(10 * n, 0.0f);
        }
    }
    // A face at (row, col) of stride index `si`: a box of `side` letterbox pixels
    // centred on the cell, landmarks spread over it.
    void put(int si, std::size_t row, std::size_t col, float cls_v, float obj_v, float side) {
        const int s = (8 << si);
        std::size_t g = std::size_t(640 / s), e = row * g + col;
        cls[si][e] = cls_v;
        obj[si][e] = obj_v;
        // Centre offsets count in strides from the cell's corner, so 0.5 is its middle: (10 + 0.5)
        // * 8 = 84 for column 10 of stride 8. Width and height are stored as logarithms, which the
        // decoder undoes: exp(log(64 / 8)) * 8 = 64.
        bbox[si][4 * e] = 0.5f;
        bbox[si][4 * e + 1] = 0.5f;
        bbox[si][4 * e + 2] = std::log(side / float(s));
        bbox[si][4 * e + 3] = std::log(side / float(s));
        const float pts[10] = {-0.2f, -0.2f, 0.2f, -0.2f, 0.0f, 0.0f, -0.15f, 0.2f, 0.15f, 0.2f};
        for (int i = 0; i < 10; ++i) kps[si][10 * e + i] = 0.5f + pts[i] * side / float(s);
    }
    std::array<StrideOutputs, 3> view() const {
        std::array<StrideOutputs, 3> v;
        for (int i = 0; i < 3; ++i) v[i] = {cls[i], obj[i], bbox[i], kps[i]};
        return v;
    }
};

FaceDetection scored(FaceRect r, float score) {
    FaceDetection d;
    d.rect = r;
    d.score = score;
    return d;
}

}  // namespace

TEST(FaceDetection, LetterboxSizes) {
    struct Case {
        uint32_t w, h, nw, nh;
    } cases[] = {{1280, 720, 640, 360},
                 {100, 50, 640, 320},
                 {720, 1280, 360, 640},
                 {640, 1, 640, 1},
                 {5000, 1, 640, 1}};
    for (const auto& c : cases) {
        // The longer side becomes 640 and the other follows in proportion, so 100x50 is enlarged
        // 6.4 times. For 5000x1 the height would come to 0.128 and is held at 1, since a picture
        // needs at least one row.
        auto box = face_letterbox_size(c.w, c.h);
        EXPECT_EQ(box.width, c.nw) << c.w << "x" << c.h;
        EXPECT_EQ(box.height, c.nh) << c.w << "x" << c.h;
    }
}

TEST(FaceDetection, DecodesCellsByScoreAndBox) {
    DetectorArrays a;
    a.put(0, 10, 10, 0.8f, 0.8f, 64);   // exactly the threshold: kept
    a.put(0, 20, 20, 0.79f, 0.8f, 64);  // below: skipped
    // NaN compares false with everything, so a decoder that skipped on "score below threshold"
    // would let this cell through.
    a.put(1, 5, 5, std::numeric_limits<float>::quiet_NaN(), 1.0f, 64);  // NaN: skipped
    // The centre is at 19.5 * 32 = 624, so the box spans rows 592 to 656, below the 360 rows that
    // hold picture.
    a.put(2, 19, 3, 1.0f, 1.0f, 64);  // wholly in the padding of a 640x360 letterbox
    a.put(2, 4, 4, 1.0f, 1.0f, 64);
    auto c = decode_face_candidates(a.view(), 1280, 720, {640, 360});
    ASSERT_TRUE(c) << c.error().display();
    ASSERT_EQ(c->size(), 2u);
    // Inputs of 0.8 and 0.8 score 0.8, not their product 0.64. The candidates are still in stride
    // order here, with the lower score first.
    EXPECT_EQ((*c)[0].score, 0.8f);
    EXPECT_EQ((*c)[1].score, 1.0f);
    // Cell (10, 10) of stride 8: centre 84, side 64 -> 52..116 letterbox pixels,
    // twice that in the 1280x720 picture.
    EXPECT_FLOAT_EQ((*c)[0].rect.x, 104.0f / 1280);
    EXPECT_FLOAT_EQ((*c)[0].rect.y, 104.0f / 720);
    EXPECT_FLOAT_EQ((*c)[0].rect.width, 128.0f / 1280);
    EXPECT_FLOAT_EQ((*c)[0].rect.height, 128.0f / 720);
    EXPECT_FLOAT_EQ((*c)[0].landmarks[4], 168.0f / 1280);  // the nose at the centre

    DetectorArrays shorter;
    // Stride 16 has 1600 cells of ten landmark floats. With one float missing, decoding must end
    // in an error, not in a read past the end.
    shorter.kps[1].resize(10 * 1600 - 1);
    auto bad = decode_face_candidates(shorter.view(), 640, 640, {640, 640});
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().display(), "内部错误：人脸检测输出尺寸与模型不匹配");
}

TEST(FaceDetection, OverlapAndSizeRules) {
    const FaceRect kept{0.0f, 0.0f, 1.0f, 0.5f};
    // Intersection 0.1875 over union 0.625: exactly 0.3, both stay.
    auto both = suppress_overlapping_faces(
        {scored({0.0f, 0.3125f, 1.0f, 0.3125f}, 0.85f), scored(kept, 0.9f)});
    // A box goes only when the overlap is above 0.3, not at it. The lower score is passed in
    // first, so the next check proves the sorting.
    ASSERT_EQ(both.size(), 2u);
    EXPECT_EQ(both[0].score, 0.9f);  // by score, highest first

    // Slightly more overlap (0.30001): the lower-scoring one goes.
    float y = 0.3124975f, h = 0.3125f;
    float inter = 0.5f - y, uni = 0.5f + h - inter;
    // These two asserts test the boxes themselves: 0.1875025 / 0.6249975 is about 0.300005, close
    // enough to the limit that float rounding could spoil the case unnoticed.
    ASSERT_GT(inter / uni, 0.3f);
    ASSERT_LT(inter / uni, 0.30002f);
    auto one = suppress_overlapping_faces({scored(kept, 0.9f), scored({0.0f, y, 1.0f, h}, 0.85f)});
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].score, 0.9f);

    // Equal scores keep their candidate order.
    auto ties = suppress_overlapping_faces(
        {scored({0.0f, 0.0f, 0.1f, 0.1f}, 0.9f), scored({0.5f, 0.5f, 0.1f, 0.1f}, 0.9f)});
    ASSERT_EQ(ties.size(), 2u);
    EXPECT_EQ(ties[0].rect.x, 0.0f);

    // 23.9 pixels wide in a 1000-pixel picture is too small, whatever the score.
    auto sized = drop_small_faces(
        {scored({0.1f, 0.1f, 0.0239f, 0.1f}, 0.99f), scored({0.5f, 0.1f, 0.024f, 0.1f}, 0.85f)},
        1000, 1000);
    // The limit includes its own value: 0.024 * 1000 = 24 pixels stays.
    ASSERT_EQ(sized.size(), 1u);
    EXPECT_EQ(sized[0].score, 0.85f);
}

TEST(FaceDetection, AlignmentAndEmbeddingFailures) {
    std::array<float, 10> same{};
    same.fill(0.5f);
    // Five equal points have no spread, so no scale or angle can be worked out from them.
    auto r = face_alignment_inverse(same, 100, 100);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "暂不支持：人脸关键点无法对齐");
    std::array<float, 10> nan = {0.3f, 0.3f,  0.7f, 0.3f,  0.5f,
                                 0.5f, 0.35f, 0.7f, 0.65f, std::numeric_limits<float>::quiet_NaN()};
    EXPECT_FALSE(face_alignment_inverse(nan, 100, 100));

    // Landmarks far outside the picture align, and give a black crop.
    std::array<float, 10> far = {30.3f, 30.3f,  30.7f, 30.3f,  30.5f,
                                 30.5f, 30.35f, 30.7f, 30.65f, 30.7f};
    // The same layout as the points of "inside" further down, moved by 30 picture widths and
    // heights. The shape is valid, so a transform exists, but the crop samples only outside the
    // picture.
    auto inv = face_alignment_inverse(far, 100, 100);
    ASSERT_TRUE(inv);
    RgbImage white{100, 100, std::vector<uint8_t>(100 * 100 * 3, 255)};
    RgbImage crop = warp_face(white, *inv);
    ASSERT_EQ(crop.pixels.size(), 112u * 112 * 3);
    EXPECT_TRUE(
        std::all_of(crop.pixels.begin(), crop.pixels.end(), [](uint8_t v) { return v == 0; }));
    // Landmarks inside a white picture give a white crop centre.
    std::array<float, 10> inside = {0.3f, 0.3f, 0.7f, 0.3f, 0.5f, 0.5f, 0.35f, 0.7f, 0.65f, 0.7f};
    auto inv2 = face_alignment_inverse(inside, 100, 100);
    ASSERT_TRUE(inv2);
    EXPECT_EQ(warp_face(white, *inv2).pixels[(56 * 112 + 56) * 3], 255);

    std::vector<float> wide(512, 0.1f);
    auto e = face_embedding_from(wide);
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().display(), "内部错误：人脸特征维度异常：期望 128，实际 512");
    // A zero vector has no direction, and scaling it to length one would divide by zero.
    std::vector<float> zero(128, 0.0f);
    auto z = face_embedding_from(zero);
    ASSERT_FALSE(z);
    EXPECT_EQ(z.error().display(), "暂不支持：人脸特征无效");
    std::vector<float> ok(128, 2.0f);
    auto unit = face_embedding_from(ok);
    ASSERT_TRUE(unit);
    float sum = 0;
    for (float v : *unit) sum += v * v;
    EXPECT_NEAR(sum, 1.0f, 1e-5f);
}

TEST(FaceRectText, WritesAndReads) {
    EXPECT_EQ(face_rect_text({0.5f, 0.25f, 0.125f, 0.0625f}),
              R"({"x":0.5,"y":0.25,"width":0.125,"height":0.0625})");
    // JSON has no infinity, so the width becomes null. The float 0.1f is written as 0.1, without
    // the extra digits its value has as a double.
    EXPECT_EQ(face_rect_text({0.1f, 0.2f, std::numeric_limits<float>::infinity(), 0.3f}),
              R"({"x":0.1,"y":0.2,"width":null,"height":0.3})");
    auto back = parse_face_rect(face_rect_text({0.1f, 0.2f, 0.3f, 0.4f}));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, (FaceRect{0.1f, 0.2f, 0.3f, 0.4f}));

    // Keys may come in any order, and an unknown key is passed over together with its nested x.
    // The array form is read as x, y, width, height.
    const FaceRect want{0.25f, 0.5f, 0.125f, 1.0f};
    for (const char* text :
         {R"({"height":1,"width":0.125,"y":0.5,"x":0.25,"extra":[1,{"x":2}]})",
          " [0.25, 0.5, 0.125, 1] ", R"({"x":0.25,"y":0.5,"width":0.125,"height":1.0})"}) {
        auto r = parse_face_rect(text);
        ASSERT_TRUE(r) << text;
        EXPECT_EQ(*r, want) << text;
    }
    // A repeated key is refused even when both values agree, a quoted number or a boolean is not
    // converted, and text after the object spoils the whole input.
    for (const char* text :
         {R"({"x":0.25,"y":0.5,"width":0.125})",
          R"({"x":0.25,"x":0.25,"y":0.5,"width":0.125,"height":1})", "[0.25,0.5,0.125,1,2]",
          "[0.25,0.5,0.125]", R"({"x":"0.25","y":0.5,"width":0.125,"height":1})",
          R"({"x":true,"y":0.5,"width":0.125,"height":1})",
          R"({"x":0.25,"y":0.5,"width":0.125,"height":1} x)", "", "null"})
        EXPECT_FALSE(parse_face_rect(text)) << text;
}

TEST(FaceAvatar, SquaresAroundTheBox) {
    struct Case {
        uint32_t w, h;
        FaceRect rect;
        AvatarSquare want;
    } cases[] = {
        {1000, 800, {0.4f, 0.3f, 0.2f, 0.3f}, {272, 132, 456}},
        {1024, 768, {0.9f, 0.9f, 0.2f, 0.2f}, {635, 379, 389}},  // pushed back inside
        {1024, 768, {0.1f, 0.1f, 0.9f, 0.9f}, {179, 0, 768}},    // limited by the short side
    };
    for (const auto& c : cases) {
        // The square is 1.9 times the box's longer side in pixels, centred on the box. In the
        // first case 240 * 1.9 = 456, and the centre (500, 360) less 228 gives (272, 132). In the
        // second the side is 389 and would cross the right edge, so left becomes 1024 - 389 = 635.
        auto sq = face_avatar_square(c.w, c.h, c.rect);
        ASSERT_TRUE(sq);
        EXPECT_EQ(sq->left, c.want.left);
        EXPECT_EQ(sq->top, c.want.top);
        EXPECT_EQ(sq->side, c.want.side);
    }
    auto tiny = face_avatar_square(1000, 1000, {0.5f, 0.5f, 0.0004f, 0.0004f});
    ASSERT_FALSE(tiny);
    EXPECT_EQ(tiny.error().display(), "内部错误：人脸框太小，无法生成头像");
    EXPECT_FALSE(face_avatar_square(0, 100, {0.1f, 0.1f, 0.5f, 0.5f}));

    RgbImage grey{300, 200, std::vector<uint8_t>(300 * 200 * 3, 128)};
    auto avatar = crop_face_avatar(grey, {0.4f, 0.3f, 0.2f, 0.3f});
    ASSERT_TRUE(avatar) << avatar.error().display();
    EXPECT_EQ(avatar->width, 128u);
    EXPECT_EQ(avatar->height, 128u);
    EXPECT_EQ(avatar->pixels.size(), 128u * 128 * 3);
    EXPECT_NEAR(avatar->pixels[(64 * 128 + 64) * 3], 128, 1);
}

TEST(FaceRows, FloatBlobs) {
    std::vector<float> v = {1.0f, -0.5f, 0.25f};
    auto blob = index::f32_blob(v);
    ASSERT_EQ(blob.size(), 12u);
    EXPECT_EQ(blob[3], 0x3f);  // 1.0f little-endian: 00 00 80 3f
    EXPECT_EQ(index::f32_from_blob(blob), v);
    std::vector<uint8_t> odd(510, 0);
    // 510 is not a multiple of four, so the blob is refused whole instead of giving 127 floats. An
    // empty result therefore means either a bad length or an empty blob.
    EXPECT_TRUE(index::f32_from_blob(odd).empty());
    EXPECT_TRUE(index::f32_from_blob({}).empty());
}

TEST(FaceRoute, RequestIds) {
    for (const char* path : {"/12", "12", "//12", "/+12", "/012"})
        EXPECT_EQ(parse_request_id(path), 12) << path;
    // An id must be at least 1, fit in int64_t and end the path. The long number is 2^63, one past
    // the maximum, and must be refused, not wrapped.
    for (const char* path : {"/12/", "/12/x", "/0", "/-3", "/", "", "/1.5", "/+", "/-0",
                             "/9223372036854775808", "/ 12"})
        EXPECT_FALSE(parse_request_id(path)) << path;
    EXPECT_EQ(parse_request_id("/9223372036854775807"), std::numeric_limits<int64_t>::max());
}

TEST(FaceRoute, EntityTags) {
    // The keyed hash itself, checked with the reference vectors of SipHash-2-4
    // (the same construction with more rounds).
    const uint64_t k0 = 0x0706050403020100ULL, k1 = 0x0f0e0d0c0b0a0908ULL;
    EXPECT_EQ(siphash("", k0, k1, 2, 4), 0x726fdb47dd0e0e31ULL);
    std::string fifteen;
    // Fifteen bytes make one full eight-byte word and a tail of seven, so both paths of the hash
    // run; the empty text above has no full word.
    for (int i = 0; i < 15; ++i) fifteen.push_back(char(i));
    EXPECT_EQ(siphash(fifteen, k0, k1, 2, 4), 0xa129ca6149be45e5ULL);

    std::string tag = face_entity_tag(12, 3, 1700000000, R"({"x":0.1})");
    // Sixteen hex digits of a 64-bit hash plus the two quotes that an HTTP entity tag carries.
    ASSERT_EQ(tag.size(), 18u);
    EXPECT_EQ(tag.front(), '"');
    EXPECT_EQ(tag.back(), '"');
    EXPECT_EQ(tag.find_first_not_of("0123456789abcdef", 1), 17u);
    EXPECT_NE(tag, face_entity_tag(12, 3, 1700000001, R"({"x":0.1})"));
    EXPECT_NE(tag, face_entity_tag(12, 4, 1700000000, R"({"x":0.1})"));
    EXPECT_NE(tag, face_entity_tag(12, 3, 1700000000, R"({"x":0.2})"));
    // Equal inputs must repeat the tag, so nothing that changes between two calls may enter the
    // hash.
    EXPECT_EQ(tag, face_entity_tag(12, 3, 1700000000, R"({"x":0.1})"));
}
