/*
 * Turns a search text into a quantised vector. The text is cleaned and lower-cased, then looked up
 * in a small cache; on a miss the encoder is loaded if needed, the text encoded, the phrase mean
 * subtracted, and the result normalised, quantised and remembered. Session, tokenizer, mean and
 * cache live in one state guarded by the tower's mutex, which a query holds from lookup to result.
 * A detached thread takes the same mutex to drop them after idle time. An exception during a query
 * poisons the state, and later queries then fail at once.
 */
#include "themes/query.hpp"

#include <fmt/format.h>

#include <array>
#include <thread>

#include "domain/face_vectors.hpp"
#include "lib/log.hpp"
#include "lib/lower_case.hpp"
#include "lib/thread_name.hpp"
#include "lib/unicode.hpp"
#include "themes/tokenizer.hpp"

namespace tavrin::themes {

namespace {

constexpr std::string_view kQueryLog = "tavrin_lib::media::query";
// With the default time-out of 300 seconds, the encoder goes roughly 300 to 330 seconds after its
// last use.
constexpr auto kReleasePeriod = std::chrono::seconds(30);

// The mean of these phrases is subtracted from each query, so changing the list shifts every query
// vector. The array size must match the list: missing entries would become empty strings and be
// averaged in.
constexpr std::array<std::string_view, 30> kSamplePhrases = {
    "海边日落",   "雪山",     "猫",     "生日蛋糕", "城市夜景",   "一家人聚餐", "合影", "小孩",
    "一只狗",     "地铁站",   "咖啡杯", "书桌",     "雨天的窗户", "雪山湖泊",   "飞机", "网球比赛",
    "熟睡的婴儿", "婚礼现场", "樱花",   "老房子",   "夜晚的街道", "大海",       "火锅", "公交车",
    "自行车",     "舞台演出", "博物馆", "瀑布",     "稻田",       "宠物狗"};

bool is_control(char32_t c) {
    return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
}

// Covers a tower built without init_query_text_tower, whose state is still null. Callers hold
// `mu`, so two threads cannot both create it.
QueryTowerState& state_of(QueryTextTower& tower) {
    if (!tower.state) tower.state = std::make_shared<QueryTowerState>();
    return *tower.state;
}

// The caller holds `mu`. Since the cache goes too, a query answered from it before needs a fresh
// model load afterwards.
void release_encoder(QueryTextTower& tower, QueryTowerState& st) {
    st.session.reset();
    st.tokenizer.reset();
    st.mean.reset();
    st.cache.clear();
    tower.encoder_loaded.store(false);
}

// Session and tokenizer are moved into the state only after both have loaded. If the tokenizer
// fails, the local session is dropped, the state stays unloaded and the next uncached query tries
// again.
Status load_encoder(QueryTextTower& tower, QueryTowerState& st) {
    auto files = tokenizer_json_path(tower.model_dir);
    if (!files) return fail(files.error());
    auto session = model_runtime()->load_text(files->first, kQuerySessionThreads);
    if (!session) {
        const auto& f = session.error();
        std::string_view form = f.step == LoadStep::Options ? "无法创建查询文本会话：{}"
                                : f.step == LoadStep::Optimisation ? "查询文本优化失败：{}"
                                : f.step == LoadStep::Threads ? "查询文本线程配置失败：{}"
                                                              : "加载查询文本模型失败：{}";
        // The format is chosen at run time, so it needs fmt::runtime in place of the compile-time
        // check.
        return fail(AppError::internal(fmt::format(fmt::runtime(form), f.text)));
    }
    auto tokenizer = load_tokenizer(files->second);
    if (!tokenizer)
        return fail(
            AppError::internal(fmt::format("加载查询 tokenizer 失败：{}", tokenizer.error())));
    st.session = std::move(*session);
    st.tokenizer = std::move(*tokenizer);
    // The idle time starts at the load. Without this, a session whose first encoding fails would
    // have no last use, and the release check would pass over it.
    st.last_use = st.now();
    tower.encoder_loaded.store(true);
    log::debug(kQueryLog, "查询文本塔已加载，空闲 {} 秒后释放", st.idle_timeout.count());
    return {};
}

Result<QuantizedVector> vector_locked(QueryTextTower& tower, QueryTowerState& st,
                                      std::string_view text) {
    // A hit is moved out before the erase invalidates the iterator, put at the front and returned
    // at once. It leaves last_use alone, so repeated cached searches do not keep the encoder
    // loaded.
    for (auto it = st.cache.begin(); it != st.cache.end(); ++it) {
        if (it->text != text) continue;
        QueryCacheEntry hit = std::move(*it);
        st.cache.erase(it);
        st.cache.push_front(std::move(hit));
        return st.cache.front().vec;
    }
    if (!st.session) {
        if (auto s = load_encoder(tower, st); !s) return fail(s.error());
    }
    // Computed once per load with a 30-row run and kept until release. On failure the session
    // stays loaded and the mean is tried again by the next uncached query.
    if (!st.mean) {
        if (!st.session) return fail(AppError::internal("查询文本塔未加载"));
        auto mean = text_mean_vector(*st.session, *st.tokenizer);
        if (!mean) return fail(mean.error());
        log::debug(kQueryLog, "查询文本均值已就绪（{} 条短语）", kSamplePhrases.size());
        st.mean = std::move(*mean);
    }
    if (!st.session) return fail(AppError::internal("查询文本塔未加载"));
    std::array<std::string, 1> one = {std::string(text)};
    auto vectors = encode_query_text(*st.session, *st.tokenizer, one);
    if (!vectors) return fail(vectors.error());
    if (vectors->empty()) return fail(AppError::internal("查询文本输出为空"));
    // Set again after the run, so that time spent on inference does not count as idle.
    st.last_use = st.now();
    auto centred = subtract_mean(vectors->back(), *st.mean);
    if (!centred) return fail(AppError::internal("查询文本去均值失败"));
    auto q = quantize_embedding_i8(*centred);
    if (!q) return fail(AppError::invalid_argument("查询向量为空或含非有限值"));
    // Reached only on success, so failures are not cached and the same text is encoded afresh next
    // time.
    remember_query_vector(st.cache, std::string(text), *q, st.capacity);
    return *q;
}

void release_loop(std::weak_ptr<QueryTextTower> weak) {
    set_current_thread_name("query-ttl");
    for (;;) {
        std::this_thread::sleep_for(kReleasePeriod);
        // The strong reference lasts for one round and is gone before the next sleep, so this
        // thread does not keep the tower alive and ends at its first wake-up after the last owner
        // lets go.
        auto tower = weak.lock();
        if (!tower) return;
        release_idle_query_encoder(*tower);
    }
}

}  // namespace

// Steps over whole code points before cutting, so a multi-byte character is not split: two
// characters of "雪山湖" are 6 bytes.
void push_chars_limited(std::string& out, std::string_view text, std::size_t n) {
    std::size_t i = 0;
    for (std::size_t count = 0; count < n && i < text.size(); ++count) next_code_point(text, i);
    out.append(text.substr(0, i));
}

Result<std::string> normalize_query_text(std::string_view raw) {
    std::string joined;
    bool pending_space = false;
    for (std::size_t i = 0; i < raw.size();) {
        std::size_t start = i;
        char32_t c = next_code_point(raw, i);
        // Tested before white space, so tab and newline count as control characters and vanish
        // without leaving a space.
        if (is_control(c)) continue;
        if (is_unicode_white_space(c)) {
            // A space is written only when another character follows, and not before the first
            // one: "  雪山   湖泊 " becomes "雪山 湖泊".
            pending_space = !joined.empty();
            continue;
        }
        if (pending_space) joined += ' ';
        pending_space = false;
        joined.append(raw.substr(start, i - start));
    }
    if (joined.empty()) return fail(AppError::invalid_argument("搜索词为空"));
    std::string out;
    push_chars_limited(out, joined, kQueryMaxChars);
    return out;
}

// Joins the 64 ids of each text into one batch and splits the flat output back into equal parts.
// One bad row or vector fails the whole batch.
Result<std::vector<std::vector<float>>> encode_query_text(TextSession& session,
                                                          const Tokenizer& tokenizer,
                                                          std::span<const std::string> texts) {
    std::vector<int64_t> ids;
    ids.reserve(texts.size() * kTokenCount);
    for (const auto& t : texts) {
        auto row = tokenize_fixed_64(tokenizer, t);
        if (!row) return fail(row.error());
        ids.insert(ids.end(), row->begin(), row->end());
    }
    std::size_t n = texts.size();
    auto run = session.run_input_ids(ids, static_cast<int64_t>(n));
    if (!run) {
        auto form = run.error().at_input ? "查询文本输入转换失败：{}" : "查询文本推理失败：{}";
        return fail(AppError::internal(fmt::format(fmt::runtime(form), run.error().text)));
    }
    auto values = model_output_vector(*run);
    if (!values) return fail(values.error());
    std::size_t e = values->size();
    // Six values for two texts give three each, while seven are refused. Testing n first avoids a
    // remainder by zero.
    if (n == 0 || e % n != 0)
        return fail(AppError::internal(
            fmt::format("查询文本批量输出的形状不符：{} 个值分不出 {} 条", e, n)));
    // Zero values pass the remainder test, so an empty output is caught here before d could become
    // 0.
    if (e < n) return fail(AppError::internal("查询文本输出为空"));
    std::size_t d = e / n;
    std::vector<std::vector<float>> out;
    for (std::size_t i = 0; i < n; ++i) {
        std::vector<float> v(values->begin() + static_cast<std::ptrdiff_t>(i * d),
                             values->begin() + static_cast<std::ptrdiff_t>((i + 1) * d));
        if (!domain::l2_normalize(v)) return fail(AppError::internal("查询文本向量无效"));
        out.push_back(std::move(v));
    }
    return out;
}

// Each phrase vector has unit length before it is added, so all phrases weigh the same.
Result<std::vector<float>> text_mean_vector(TextSession& session, const Tokenizer& tokenizer) {
    std::vector<std::string> phrases(kSamplePhrases.begin(), kSamplePhrases.end());
    auto vectors = encode_query_text(session, tokenizer, phrases);
    if (!vectors) return fail(vectors.error());
    if (vectors->empty() || vectors->front().empty())
        return fail(AppError::internal("查询文本均值无效"));
    std::size_t d = vectors->front().size();
    std::vector<float> mean(d, 0.0f);
    for (const auto& v : *vectors) {
        if (v.size() != d) return fail(AppError::internal("查询文本均值无效"));
        for (std::size_t i = 0; i < d; ++i) mean[i] += v[i];
    }
    for (float& m : mean) m /= static_cast<float>(vectors->size());
    return mean;
}

// Gives nothing when the lengths differ or the difference cannot be normalised. The result is
// brought back to unit length, since subtracting changes it.
std::optional<std::vector<float>> subtract_mean(std::span<const float> v,
                                                std::span<const float> mean) {
    if (v.size() != mean.size()) return std::nullopt;
    std::vector<float> out(v.size());
    for (std::size_t i = 0; i < v.size(); ++i) out[i] = v[i] - mean[i];
    if (!domain::l2_normalize(out)) return std::nullopt;
    return out;
}

void remember_query_vector(std::deque<QueryCacheEntry>& cache, std::string text,
                           QuantizedVector vec, std::size_t capacity) {
    // Removing an older entry first keeps one per text. With capacity 2, adding c to [b, a] leaves
    // [c, b].
    std::erase_if(cache, [&](const QueryCacheEntry& e) { return e.text == text; });
    cache.push_front({std::move(text), std::move(vec)});
    while (cache.size() > capacity) cache.pop_back();
}

std::shared_ptr<QueryTextTower> init_query_text_tower(const std::filesystem::path& model_dir) {
    auto tower = std::make_shared<QueryTextTower>();
    tower->model_dir = model_dir;
    tower->state = std::make_shared<QueryTowerState>();
    try {
        // If the thread cannot start, the tower still answers queries, but its encoder stays
        // loaded until something else calls release_idle_query_encoder.
        std::thread(release_loop, std::weak_ptr<QueryTextTower>(tower)).detach();
    } catch (const std::system_error& e) {
        log::warn(kQueryLog, "无法启动查询文本塔的释放线程：{}", e.what());
    }
    return tower;
}

Result<QuantizedVector> query_vector_for(QueryTextTower& tower, std::string_view cleaned) {
    // The text model learnt from captions lower-cased before tokenising, and its
    // tokenizer does not lower-case: "A Dog On The Beach" must be the query "a dog
    // on the beach". Full lower case, so that "İ" becomes what the model saw.
    const std::string lowered = to_lower_full(cleaned);
    // Held through model load and inference, so simultaneous queries run one after another.
    std::lock_guard lock(tower.mu);
    QueryTowerState& st = state_of(tower);
    if (st.poisoned) return fail(AppError::internal("查询编码器锁已中毒"));
    try {
        return vector_locked(tower, st, lowered);
    } catch (const std::exception& e) {
        // Only exceptions poison the holder; errors returned as a Result leave it usable.
        st.poisoned = true;
        log::error(kQueryLog, "查询编码器异常：{}", e.what());
        return fail(AppError::internal("查询编码器锁已中毒"));
    }
}

Result<QuantizedVector> embed_query(QueryTextTower& tower, std::string_view text) {
    auto cleaned = normalize_query_text(text);
    // Text with nothing left after cleaning returns here, before the tower is locked or a model
    // loaded.
    if (!cleaned) return fail(cleaned.error());
    return query_vector_for(tower, *cleaned);
}

bool is_query_encoder_loaded(const QueryTextTower& tower) {
    return tower.encoder_loaded.load();
}

bool release_idle_query_encoder(QueryTextTower& tower) {
    std::lock_guard lock(tower.mu);
    QueryTowerState& st = state_of(tower);
    if (st.poisoned) return false;
    if (st.session && st.last_use) {
        auto now = st.now();
        // A replaced clock may read earlier than the last use; that counts as no idle time, not a
        // negative one.
        auto idle =
            now > *st.last_use ? now - *st.last_use : std::chrono::steady_clock::duration::zero();
        if (idle >= st.idle_timeout) {
            release_encoder(tower, st);
            log::debug(kQueryLog, "查询文本塔已释放");
        }
    }
    return true;
}

void set_query_tower_clock(QueryTextTower& tower,
                           std::function<std::chrono::steady_clock::time_point()> now) {
    // Queries and the release thread call the clock under this mutex, so it must be swapped under
    // it too.
    std::lock_guard lock(tower.mu);
    state_of(tower).now = std::move(now);
}

}  // namespace tavrin::themes
