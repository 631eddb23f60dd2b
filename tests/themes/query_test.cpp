// The query side of visual search: cleaning the text, the model files, the
// 64-id rows, the encoder holder with its cache and its idle release.
#include "themes/query.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "support/temp_dir.hpp"
#include "themes/fake_models.hpp"
#include "themes/model_files.hpp"
#include "themes/tokenizer.hpp"

namespace tavrin::themes {
namespace {

using testkit::FakeRuntime;
using testkit::ScopedRuntime;
using testkit::TempDir;
using Clock = std::chrono::steady_clock;

// Whitespace is judged by kind here: a tab or newline goes without a trace, so "海边\t日落" closes up,
// while runs of ordinary or ideographic spaces shrink to one space and vanish at both ends.
TEST(QueryText, Cleaning) {
    const std::pair<std::string, std::string> cases[] = {
        {"  海边\t日落\n ", "海边日落"},  // the tab is removed, not made a space
        {"a\u3000b", "a b"},              // ideographic space splits
        {"x\x7f\xc2\x85y", "xy"},         // DEL and C1 controls dropped
        {"  one   two  ", "one two"},
    };
    for (const auto& [raw, cleaned] : cases) {
        auto r = normalize_query_text(raw);
        ASSERT_TRUE(r) << raw;
        EXPECT_EQ(*r, cleaned);
    }
    // Text that is blank once cleaned is an error rather than an empty query.
    auto blank = normalize_query_text(" \t\n\u3000");
    ASSERT_FALSE(blank);
    EXPECT_EQ(blank.error().display(), "参数无效：搜索词为空");
    // Text that is too long is cut to 200 characters, not refused.
    EXPECT_EQ(normalize_query_text(std::string(250, 'a'))->size(), 200u);
    // The inner space counts towards the limit: 150 + 1 + 49 makes 200, so 11 of the 60 b's are
    // dropped.
    EXPECT_EQ(*normalize_query_text(std::string(150, 'a') + " " + std::string(60, 'b')),
              std::string(150, 'a') + " " + std::string(49, 'b'));
}

TEST(ModelFiles, FolderChoiceAndFiles) {
    TempDir tmp;
    auto resources = tmp.path() / "res";
    auto data = tmp.path() / "data";
    auto env_dir = tmp.path() / "env";
    testkit::write_model_folder(resources / "models" / "siglip2-base-patch16-256");
    // The last argument leaves this folder incomplete, which is what makes the lookup move on to
    // the resources folder.
    testkit::write_model_folder(env_dir, true, false);
    setenv("PHOTO_ORGANIZER_THEME_MODEL_DIR", env_dir.c_str(), 1);
    // An incomplete folder named by the environment is passed over silently.
    auto dir = theme_model_dir_in(resources, Result<std::filesystem::path>(data));
    // The variable belongs to the whole process. It is unset before the first assertion because a
    // failed ASSERT_TRUE leaves the test at once, and later tests would then see it.
    unsetenv("PHOTO_ORGANIZER_THEME_MODEL_DIR");
    ASSERT_TRUE(dir) << dir.error().display();
    EXPECT_EQ(*dir, resources / "models" / "siglip2-base-patch16-256");

    // With no resources folder and nothing installed under data, the error names the folder under
    // data where the files should be put.
    auto none = theme_model_dir_in(std::nullopt, Result<std::filesystem::path>(data));
    ASSERT_FALSE(none);
    EXPECT_EQ(
        none.error().display(),
        "暂不支持：分类模型未安装。请把 SigLIP 2 的 vision/text ONNX 和 tokenizer.json 放到 " +
            (data / "models" / "siglip2-base-patch16-256").string() +
            "，或运行 scripts/download-theme-model.sh");

    // When both text models are present the folder still counts as complete, and the quantized
    // file is the one chosen.
    auto mixed = tmp.path() / "mixed";
    testkit::write_model_folder(mixed);
    std::ofstream(mixed / "text_model_quantized.onnx") << "q";
    EXPECT_TRUE(theme_model_complete(mixed));
    EXPECT_EQ(tokenizer_json_path(mixed)->first, mixed / "text_model_quantized.onnx");

    // Here the text model itself is left out, so the error lists both accepted file names.
    auto no_text = tmp.path() / "no_text";
    testkit::write_model_folder(no_text, false);
    EXPECT_EQ(tokenizer_json_path(no_text).error().display(),
              "暂不支持：分类模型文件缺失：text_model_quantized.onnx / text_model.onnx");
}

TEST(ModelFiles, SixtyFourIdsOutputsAndQuantising) {
    std::string error;
    auto t = Tokenizer::from_json(testkit::kSmallTokenizerJson, error);
    ASSERT_TRUE(t) << error;
    // The words map to a=8, b=9 and x=13 behind the leading 2. That fills five places, and the
    // other 59 must be 0.
    auto five = tokenize_fixed_64(*t, "a b x a");  // <bos> and four words
    ASSERT_TRUE(five);
    EXPECT_EQ((std::vector<int64_t>(five->begin(), five->begin() + 5)),
              (std::vector<int64_t>{2, 8, 9, 13, 8}));
    EXPECT_TRUE(std::all_of(five->begin() + 5, five->end(), [](int64_t v) { return v == 0; }));
    // The 69 words and the leading id make 70, six too many. Place 62 still holds a word, but the
    // last place holds 1, an id that the short text above did not receive.
    std::string seventy;
    for (int i = 0; i < 69; ++i) seventy += "b ";
    auto cut = tokenize_fixed_64(*t, seventy);  // 70 ids
    EXPECT_EQ((*cut)[62], 9);
    EXPECT_EQ((*cut)[63], 1);

    // The choice goes by name and not by position: image_embeds wins although it is listed last,
    // and pooler_output wins over it once added.
    std::vector<ModelOutput> outs = {{"first", std::vector<float>{1}, {}},
                                     {"text_embeds", std::vector<float>{3}, {}},
                                     {"image_embeds", std::vector<float>{2}, {}}};
    EXPECT_EQ(model_output_vector(outs)->front(), 2.0f);
    outs.push_back({"pooler_output", std::vector<float>{4}, {}});
    EXPECT_EQ(model_output_vector(outs)->front(), 4.0f);
    // An output without floats carries a text in its place, and that text ends up in the error
    // message.
    std::vector<ModelOutput> unreadable = {{"x", std::nullopt, "int64 tensor"}};
    EXPECT_EQ(model_output_vector(unreadable).error().display(),
              "内部错误：主题模型输出读取失败：int64 tensor");

    // The scale is the largest magnitude divided by 127. So 1.0 becomes 127, -0.5 gives -63.5 and
    // rounds away from zero to -64, and 0.3 gives 38.1 and becomes 38.
    auto q = quantize_embedding_i8(std::vector<float>{1.0f, -0.5f, 0.3f});
    ASSERT_TRUE(q);
    EXPECT_EQ(q->scale, 1.0f / 127.0f);
    EXPECT_EQ(q->bytes, (std::vector<int8_t>{127, -64, 38}));
    // A vector of zeros has no largest magnitude to divide by, so its scale is set to 1. Empty
    // input and NaN are refused instead.
    EXPECT_EQ(quantize_embedding_i8(std::vector<float>{0, 0})->scale, 1.0f);
    EXPECT_FALSE(quantize_embedding_i8(std::vector<float>{}));
    EXPECT_FALSE(quantize_embedding_i8(std::vector<float>{1.0f, NAN}));
}

// Members are built in the order written, so runtime must stay above scoped, whose initialiser
// uses it. They are destroyed in reverse, which takes the tower away before the runtime.
class Holder : public ::testing::Test {
  protected:
    TempDir tmp;
    std::shared_ptr<FakeRuntime> runtime = std::make_shared<FakeRuntime>();
    ScopedRuntime scoped{runtime};
    QueryTextTower tower;
    Clock::time_point now = Clock::now();

    void SetUp() override {
        tower.model_dir = tmp.path() / "model";
        testkit::write_model_folder(tower.model_dir);
        // The lambda reads the field at each call, so a test moves the tower's clock simply by
        // adding to now, without sleeping.
        set_query_tower_clock(tower, [this] { return now; });
    }
    int loads() const { return runtime->counters->text_loads; }
    int runs() const { return runtime->counters->text_runs; }
};

TEST_F(Holder, CachesSixtyFourQueriesAndReleasesWhenIdle) {
    ASSERT_FALSE(is_query_encoder_loaded(tower));
    auto first = embed_query(tower, "猫");
    ASSERT_TRUE(first) << first.error().display();
    EXPECT_TRUE(is_query_encoder_loaded(tower));
    EXPECT_EQ(loads(), 1);
    EXPECT_EQ(runs(), 2);  // the sample phrases, then the query

    now += std::chrono::seconds(200);
    // The cache is looked up by cleaned text: the padded " 猫 " finds the entry stored for "猫" and
    // causes no model run.
    auto again = embed_query(tower, " 猫 ");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->bytes, first->bytes);
    EXPECT_EQ(runs(), 2);
    // The hit did not count as use: 300 s after the encode the encoder goes.
    now += std::chrono::seconds(101);
    // The clock stands 301 s after the encode but 101 s after the hit, so a release here proves
    // that the idle time runs from the encode. The result tells whether an encoder was let go.
    EXPECT_TRUE(release_idle_query_encoder(tower));
    EXPECT_FALSE(is_query_encoder_loaded(tower));

    ASSERT_TRUE(embed_query(tower, "猫"));
    EXPECT_EQ(loads(), 2);
    EXPECT_EQ(runs(), 4);  // mean again and the query: the cache was emptied
    // With "猫" already cached, these 64 new texts make 65 entries for 64 places, so the oldest one
    // leaves. Each new text costs one run, as the sample mean is already there.
    for (int i = 0; i < 64; ++i) ASSERT_TRUE(embed_query(tower, "q" + std::to_string(i)));
    EXPECT_EQ(runs(), 4 + 64);
    ASSERT_TRUE(embed_query(tower, "q63"));
    EXPECT_EQ(runs(), 68);
    ASSERT_TRUE(embed_query(tower, "猫"));  // the 65th distinct text pushed it out
    EXPECT_EQ(runs(), 69);
    // The last encode happened at the current clock value, so 299 s is just short of the limit and
    // the encoder stays.
    now += std::chrono::seconds(299);
    release_idle_query_encoder(tower);
    EXPECT_TRUE(is_query_encoder_loaded(tower));
}

// The model saw lower-cased text only: a query in capitals is the same query.
TEST_F(Holder, QueriesAreLowerCasedBeforeTokenising) {
    auto capitals = embed_query(tower, "Photo OF People");
    ASSERT_TRUE(capitals) << capitals.error().display();
    EXPECT_EQ(runs(), 2);
    auto lower = embed_query(tower, "photo of people");
    ASSERT_TRUE(lower);
    EXPECT_EQ(lower->bytes, capitals->bytes);
    EXPECT_EQ(runs(), 2);  // one and the same cached query
    // A different text must give different bytes; otherwise the equality above would also hold for
    // an encoder that returns a constant.
    auto other = embed_query(tower, "photo of x");
    ASSERT_TRUE(other);
    EXPECT_NE(other->bytes, capitals->bytes);
}

// A failed load leaves nothing behind: each call looks at the folder again, so the same tower
// works as soon as both files are back, with no reset.
TEST_F(Holder, MissingFilesAreReportedUntilInstalled) {
    std::filesystem::remove(tower.model_dir / "text_model.onnx");
    EXPECT_EQ(embed_query(tower, "猫").error().display(),
              "暂不支持：分类模型文件缺失：text_model_quantized.onnx / text_model.onnx");
    std::ofstream(tower.model_dir / "text_model.onnx") << "stand-in";
    std::filesystem::remove(tower.model_dir / "tokenizer.json");
    EXPECT_EQ(embed_query(tower, "猫").error().display(), "暂不支持：主题模型缺少 tokenizer.json");
    EXPECT_FALSE(is_query_encoder_loaded(tower));
    std::ofstream(tower.model_dir / "tokenizer.json") << testkit::kSmallTokenizerJson;
    EXPECT_TRUE(embed_query(tower, "猫"));
}

// The exception thrown by the run comes back as an error, and the holder stays unusable
// afterwards. The second query fails although the runtime works again, and the idle release
// reports that it freed nothing.
TEST_F(Holder, AFailureInsideTheLockPoisonsTheHolder) {
    runtime->counters->throw_on_run = true;
    EXPECT_EQ(embed_query(tower, "猫").error().display(), "内部错误：查询编码器锁已中毒");
    runtime->counters->throw_on_run = false;
    EXPECT_EQ(embed_query(tower, "狗").error().display(), "内部错误：查询编码器锁已中毒");
    EXPECT_FALSE(release_idle_query_encoder(tower));
}

TEST_F(Holder, StatusReadDoesNotWaitForTheLock) {
    ASSERT_TRUE(embed_query(tower, "猫"));
    // The lock is held by the very thread that asks, so the status must be answered without
    // waiting for tower.mu.
    std::lock_guard held(tower.mu);  // a load in progress elsewhere
    EXPECT_TRUE(is_query_encoder_loaded(tower));
}

}  // namespace
}  // namespace tavrin::themes
