/*
 * Embeds photo thumbnails with the image model, scores them against twelve prompt vectors, stores
 * both, and answers status and count queries over the stored rows. start_theme_index claims the
 * running flag and hands it to a detached thread. There run_theme_job prepares prompt vectors and
 * sessions, then loops: it fetches a batch under the database lock, embeds it on several workers,
 * and stores the outcome under the lock again. Each return path of the job lowers the flag, and
 * the same flag keeps a wipe and a run apart. A second shared flag carries cancellation, polled
 * between batches and before each photo.
 */
#include "themes/index_job.hpp"

#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "diagnostics/library_issues.hpp"
#include "domain/face_vectors.hpp"
#include "domain/theme_catalog.hpp"
#include "index/home.hpp"
#include "index/summary.hpp"
#include "lib/kill_point.hpp"
#include "lib/log.hpp"
#include "lib/thread_name.hpp"
#include "lib/time.hpp"
#include "media/thumb.hpp"
#include "themes/model_files.hpp"
#include "themes/query.hpp"

namespace tavrin::themes {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::string_view kJobLog = "tavrin_lib::commands::themes";
// Picks the caller's wording by the step that failed; a step other than the three tested falls to
// the load wording. The form is known only at run time, hence fmt::runtime, which gives up the
// compile-time check: a form may refer to one argument, f.text, and no more.
std::string load_failure_text(std::string_view options, std::string_view optimisation,
                              std::string_view threads, std::string_view load,
                              const LoadFailure& f) {
    std::string_view form = f.step == LoadStep::Options        ? options
                            : f.step == LoadStep::Optimisation ? optimisation
                            : f.step == LoadStep::Threads      ? threads
                                                               : load;
    return fmt::format(fmt::runtime(form), f.text);
}

// ------------------------------------------------------------------ progress

struct Progress {
    // Read from the index once at the start of a run, then advanced in memory batch by batch.
    int64_t total = 0, processed = 0, failed = 0;
};

void send_progress(const ThemeProgressSink& sink, std::string_view phase, const Progress& p,
                   const std::optional<std::string>& message = std::nullopt) {
    // Calling an empty std::function throws, so a run without a listener returns here instead of
    // raising and swallowing an exception for each record.
    if (!sink) return;
    try {
        sink(ThemeProgress{phase, p.total, p.processed, p.failed, message});
    } catch (...) {
        // An undelivered record does not stop the run.
    }
}

// ------------------------------------------------------------------ one asset

Result<std::vector<float>> read_and_embed(int64_t id, VisionSession& session, AppState& state,
                                          const fs::path& thumbs_dir,
                                          std::atomic<uint64_t>& thumb_wait_ns,
                                          std::atomic<uint64_t>& inference_ns) {
    // The first interval covers making the thumbnail and reading its file, and is added only when
    // both succeed. The second starts at the same t1, so the two totals do not overlap. Both are
    // sums over all workers and can exceed the elapsed time.
    auto t0 = Clock::now();
    auto thumb = media::ensure_thumbnail(state.db, thumbs_dir, id, "256", now_unix_secs());
    if (!thumb) return fail(thumb.error());
    std::ifstream in(*thumb, std::ios::binary);
    if (!in)
        return fail(AppError::io(std::make_error_code(std::errc::no_such_file_or_directory),
                                 thumb->string()));
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        return fail(AppError::io(std::make_error_code(std::errc::io_error), thumb->string()));
    auto t1 = Clock::now();
    thumb_wait_ns += static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(t1 - t0).count());
    // Adds the time from t1 at whichever return is taken, so failed conversions and failed
    // inferences count too. It also covers decoding the pixels and normalising the vector, not
    // just the model run.
    struct AddOnExit {
        Clock::time_point from;
        std::atomic<uint64_t>& total;
        ~AddOnExit() {
            total += static_cast<uint64_t>(
                std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - from).count());
        }
    } timer{t1, inference_ns};

    auto pixels = theme_pixel_values(bytes);
    if (!pixels) return fail(pixels.error());
    auto run = session.run_pixel_values(*pixels);
    if (!run) {
        auto form = run.error().at_input ? "主题视觉输入转换失败：{}" : "主题视觉推理失败：{}";
        return fail(AppError::internal(fmt::format(fmt::runtime(form), run.error().text)));
    }
    auto v = model_output_vector(*run);
    if (!v) return fail(v.error());
    // Unit length is what lets embed_and_score_image use a plain dot product as the similarity; a
    // vector that cannot be normalised fails this photo only.
    if (!domain::l2_normalize(*v)) return fail(AppError::internal("主题视觉向量无效"));
    return v;
}

// ------------------------------------------------------------------ the job

struct JobContext {
    // A plain pointer used from the detached thread until its last emit, so the handle must
    // outlive the run.
    AppHandle* app;
    ThemeState* themes;  // the application's, which outlives every run
    ThemeProgressSink progress;
    // Shared with ThemeState, so a cancel request reaches the job and the job's release is seen by
    // the next start.
    SharedFlag running;
    SharedFlag cancel;
};

// Returns the twelve prompt vectors for a model directory, computing them at most once while the
// cache holds that directory. The lock is kept during the computation, so a second caller waits
// and then finds the result instead of loading the text model as well.
Result<std::shared_ptr<const std::vector<std::vector<float>>>> cached_prompts(ThemeState& themes,
                                                                              const fs::path& dir) {
    std::lock_guard lock(themes.prompt_cache_mu);
    auto& cache = themes.prompt_cache;
    for (const auto& [key, flat] : cache) {
        // Path equality compares elements, so "a//b" matches "a/b" although the strings differ. A
        // flat array that does not split into twelve equal rows is passed over and computed again.
        if ((key == dir.string() || fs::path(key) == dir) && !flat.empty() &&
            flat.size() % 12 == 0) {
            // The cache keeps the rows end to end without their length, which follows from the
            // size: 24 floats give d = 2, and row 3 is elements 6 and 7.
            std::size_t d = flat.size() / 12;
            auto out = std::make_shared<std::vector<std::vector<float>>>();
            for (std::size_t i = 0; i < 12; ++i)
                out->emplace_back(flat.begin() + static_cast<std::ptrdiff_t>(i * d),
                                  flat.begin() + static_cast<std::ptrdiff_t>((i + 1) * d));
            return std::shared_ptr<const std::vector<std::vector<float>>>(std::move(out));
        }
    }
    auto computed = theme_prompt_vectors(dir);
    if (!computed) return fail(computed.error());
    std::vector<float> flat;
    // Rows of unequal length could not be cut apart again, so such a set is returned to the caller
    // but not cached.
    bool uniform = true;
    for (const auto& v : *computed) {
        if (v.size() != computed->front().size()) uniform = false;
        flat.insert(flat.end(), v.begin(), v.end());
    }
    // Emptying first keeps the vectors of at most one directory in memory.
    cache.clear();
    if (uniform) cache.emplace(dir.string(), std::move(flat));
    return std::shared_ptr<const std::vector<std::vector<float>>>(
        std::make_shared<std::vector<std::vector<float>>>(std::move(*computed)));
}

// Loads the sessions in parallel, one thread for each, and returns either all of them or an error;
// a run never goes on with fewer than planned.
Result<std::vector<std::unique_ptr<VisionSession>>> load_vision_sessions(const fs::path& dir,
                                                                         int sessions,
                                                                         int threads) {
    auto file = first_existing_model_file(dir, kVisionModelFiles[0], kVisionModelFiles[1]);
    if (!file) return fail(file.error());
    auto runtime = model_runtime();
    // One slot for each loader, written by that thread alone, so no lock is needed. A slot still
    // empty after the join means its loader ended in an exception.
    std::vector<std::optional<Result<std::unique_ptr<VisionSession>>>> loaded(
        static_cast<std::size_t>(sessions));
    {
        // Leaving this scope joins the loaders, which is what makes it valid to read the slots
        // below.
        std::vector<std::jthread> loaders;
        for (int i = 0; i < sessions; ++i)
            loaders.emplace_back([&, i] {
                try {
                    auto s = runtime->load_vision(*file, std::max(threads, 1));
                    if (s)
                        loaded[static_cast<std::size_t>(i)] =
                            Result<std::unique_ptr<VisionSession>>(std::move(*s));
                    else
                        loaded[static_cast<std::size_t>(i)] = fail(AppError::internal(
                            load_failure_text("无法创建主题视觉会话：{}", "主题视觉优化失败：{}",
                                              "主题视觉线程配置失败：{}",
                                              "加载主题视觉模型失败：{}", s.error())));
                } catch (...) {
                }
            });
    }
    std::vector<std::unique_ptr<VisionSession>> out;
    // Slots are read by index, so with several failures the lowest index is reported, whichever
    // thread finished first.
    for (auto& l : loaded) {
        if (!l) return fail(AppError::internal("主题视觉会话加载线程异常退出"));
        if (!*l) return fail(l->error());
        out.push_back(std::move(**l));
    }
    return out;
}

// Splits the ids into consecutive chunks and gives each chunk its own thread and session, so no
// session is used by two threads at once. The caller must choose a nonzero chunk large enough that
// there are no more chunks than sessions, since ids beyond the last session would not be handled.
Result<std::vector<ThemeAssetResult>> run_theme_workers(
    std::vector<std::unique_ptr<VisionSession>>& sessions, std::span<const int64_t> ids,
    std::size_t chunk, const std::atomic<bool>& cancel, AppState& state, const fs::path& thumbs_dir,
    const std::vector<std::vector<float>>& prompts, std::atomic<uint64_t>& thumb_wait_ns,
    std::atomic<uint64_t>& inference_ns) {
    // Rounds up: 32 ids in chunks of 7 make (32 + 6) / 7 = 5 parts, the last holding 4 ids.
    std::size_t chunks = (ids.size() + chunk - 1) / chunk;
    std::vector<std::vector<ThemeAssetResult>> parts(chunks);
    std::atomic<bool> panicked{false};
    {
        std::vector<std::jthread> workers;
        for (std::size_t i = 0; i < chunks && i < sessions.size(); ++i) {
            auto part = ids.subspan(i * chunk, std::min(chunk, ids.size() - i * chunk));
            // The index and the span are captured by value because both change or end with the
            // loop step while the thread still runs. Everything else is taken by reference and
            // outlives the join.
            workers.emplace_back([&, i, part] {
                try {
                    parts[i] = embed_and_score_image(part, *sessions[i], cancel, state, thumbs_dir,
                                                     prompts, thumb_wait_ns, inference_ns);
                } catch (...) {
                    // An exception leaving a thread's function would terminate the process. It is
                    // noted here instead, and the batch is refused once all workers have joined.
                    panicked = true;
                }
            });
        }
    }
    if (panicked) return fail(AppError::internal("主题索引工作线程异常退出"));
    std::vector<ThemeAssetResult> out;
    // Joining the parts in chunk order keeps the results in the order of the ids, whatever order
    // the workers finished in.
    for (auto& p : parts) std::move(p.begin(), p.end(), std::back_inserter(out));
    return out;
}

double seconds(uint64_t ns) {
    return static_cast<double>(ns) / 1e9;
}

// The body of the indexing thread. It enters with the running flag already claimed by
// start_theme_index, and every return must lower it, or later starts and wipes would be refused.
void run_theme_job(JobContext job) {
    auto state = job.app->state();
    // Lowers the flag before sending the record, so a listener that starts a new run in answer to
    // "failed" is not refused. The record carries zero counts and the error's text.
    auto end_failed = [&](const AppError& e) {
        job.running->store(false, std::memory_order_release);
        send_progress(job.progress, "failed", Progress{}, e.display());
    };
    auto dir = theme_model_dir();
    if (!dir) return end_failed(dir.error());
    auto thumbs = media::thumbs_dir(*job.app);
    if (!thumbs) return end_failed(thumbs.error());
    auto start = Clock::now();

    auto prompts = cached_prompts(*job.themes, *dir);
    if (!prompts) return end_failed(prompts.error());
    auto [s, t] = theme_session_plan(std::thread::hardware_concurrency());
    auto sessions = load_vision_sessions(*dir, s, t);
    if (!sessions) return end_failed(sessions.error());
    auto prep = Clock::now() - start;
    log::debug(kJobLog, "主题索引：{} 个视觉会话，每个 {} 线程，准备用时 {}", s, t,
               fmt::format("{:.3f}s", std::chrono::duration<double>(prep).count()));
    std::atomic<uint64_t> thumb_wait_ns{0}, inference_ns{0};

    Progress p;
    {
        // Held only for the count; the scope ends before the listener is called.
        auto db = lock_db(*state);
        if (!db) return end_failed(db.error());
        auto c = theme_index_counts(**db);
        if (!c) return end_failed(c.error());
        p = {c->total, c->processed, c->failed};
    }
    // Photos already handled before this run, subtracted in the closing log line: 100 at the start
    // and 164 at the end are reported as 64.
    int64_t baseline = p.processed;
    send_progress(job.progress, "indexing", p);

    for (;;) {
        // Looked at only between batches, after the previous one was stored, so the counts sent
        // match what the run has written.
        if (job.cancel->load(std::memory_order_acquire)) {
            send_progress(job.progress, "cancelled", p);
            // The sessions go before the flag is lowered, so a run started right afterwards does
            // not hold its own alongside these. The event comes last, when the run already reads
            // as over.
            sessions->clear();
            job.running->store(false, std::memory_order_release);
            job.app->emit("themes://done", nullptr);
            return;
        }
        // Each round asks the index afresh. Progress depends on every photo tried being stored or
        // marked as failed below, which takes it out of the next selection.
        std::vector<int64_t> batch;
        {
            auto db = lock_db(*state);
            if (!db) return end_failed(db.error());
            auto b = next_theme_batch(**db);
            if (!b) return end_failed(b.error());
            batch = std::move(*b);
        }
        if (batch.empty()) break;
        // Rounded up so that the chunks never outnumber the sessions: 32 ids over 5 sessions give
        // (32 + 4) / 5 = 7, and 3 ids give 1, which uses three workers.
        std::size_t chunk =
            std::max<std::size_t>(1, (batch.size() + sessions->size() - 1) / sessions->size());
        // Runs outside the lock scopes before and after it, so the database is not held for the
        // length of the inference.
        auto results = run_theme_workers(*sessions, batch, chunk, *job.cancel, *state, *thumbs,
                                         **prompts, thumb_wait_ns, inference_ns);
        if (!results) return end_failed(results.error());
        std::vector<ThemeAssetResult> scored;
        // Photos not reached because of a cancellation are in neither list, as the worker adds no
        // entry for them. They are left unhandled for a later run rather than marked as failed.
        std::vector<int64_t> failed_ids;
        for (auto& r : *results) {
            if (r.scored)
                scored.push_back(std::move(r));
            else
                failed_ids.push_back(r.id);
        }
        {
            auto db = lock_db(*state);
            if (!db) return end_failed(db.error());
            // Also fine when every photo of the batch failed: an empty list is accepted and writes
            // nothing.
            if (auto st = store_theme_results(**db, scored, now_unix_secs()); !st)
                return end_failed(st.error());
            for (int64_t id : failed_ids) {
                // A photo left unmarked would be selected again by the next batch
                // for ever; the run ends instead.
                if (auto r = index::mark_theme_failed(**db, id, theme_versions()); !r)
                    return end_failed(r.error());
            }
        }
        // Advanced only after both kinds of outcome are written, so a storage error never leaves a
        // record claiming more than was stored.
        p.processed += static_cast<int64_t>(scored.size());
        p.failed += static_cast<int64_t>(failed_ids.size());
        send_progress(job.progress, "indexing", p);
    }

    send_progress(job.progress, "done", p);
    log::info(kJobLog,
              "主题索引完成：本次 {} 张，用时 {:.1f} 秒（准备 {:.1f} 秒；缩略图等待合计 {:.1f} "
              "秒；推理合计 {:.1f} "
              "秒；{}×{} 线程）",
              p.processed - baseline, std::chrono::duration<double>(Clock::now() - start).count(),
              std::chrono::duration<double>(prep).count(), seconds(thumb_wait_ns.load()),
              seconds(inference_ns.load()), s, t);
    // The same closing order as for a cancelled run: sessions, flag, event.
    sessions->clear();
    job.running->store(false, std::memory_order_release);
    job.app->emit("themes://done", nullptr);
}

}  // namespace

// Built on the first call and shared from then on; the language makes that first initialisation
// safe between threads. The returned reference stays valid for the rest of the program.
const std::vector<ThemeDefinition>& theme_definitions() {
    static const std::vector<ThemeDefinition> table = [] {
        const std::vector<std::vector<std::string_view>> prompts = {
            {"a photo of people", "a portrait of a person", "people looking at the camera"},
            {"a group photo", "several people posing together", "a family posing for a photo"},
            {"a photo of children", "a baby or toddler", "kids playing"},
            {"a photo of a pet dog or cat", "a close-up of a companion animal"},
            {"a photo of food", "a plated dish", "a meal on a table"},
            {"a party with decorations", "a wedding celebration", "people celebrating with drinks"},
            {"people playing sports", "an action sports photo", "someone running or cycling"},
            {"a room interior", "inside a home or office", "an indoor space"},
            {"a natural landscape", "nature scenery", "outdoors with mountains or water"},
            {"a cityscape", "an urban skyline", "city buildings"},
            {"a street scene", "an urban road", "a city alley"},
            {"a city at night", "neon lights at night", "a night scene with lights"},
        };
        std::vector<ThemeDefinition> t;
        // Prompts and defaults are paired by position, so both lists must keep the same order and
        // length. The number twelve is also written out in cached_prompts and
        // embed_and_score_image, which have to change along with the table.
        for (std::size_t i = 0; i < domain::kThemeDefaults.size(); ++i)
            t.push_back(
                {domain::kThemeDefaults[i].name, prompts[i], domain::kThemeDefaults[i].min_score});
        return t;
    }();
    return table;
}

// The one source of versions for counting, selecting, storing, marking and matching, so these
// steps agree on which rows belong to the current model and prompts.
const index::ThemeVersions& theme_versions() {
    static const index::ThemeVersions v{kThemeModelName, kThemeModelVersion, kThemePromptVersion,
                                        kThemeProbeVersion};
    return v;
}

Result<ThemeIndexCounts> theme_index_counts(index::Connection& conn) {
    return index::count_theme_index(conn, theme_versions());
}

Result<std::vector<int64_t>> next_theme_batch(index::Connection& conn) {
    return index::next_theme_batch_ids(conn, theme_versions(), static_cast<int64_t>(kThemeBatch));
}

Status clear_theme_index(index::Connection& conn) {
    return index::clear_theme_rows(conn);
}

// Works in two passes, checking and quantising first and writing last. One invalid result
// therefore refuses the whole call before the database is touched.
Status store_theme_results(index::Connection& conn, std::span<const ThemeAssetResult> results,
                           int64_t now) {
    if (results.empty()) return {};
    const auto& themes = theme_definitions();
    // Every result is checked and quantised before anything is written, in the
    // order the rows would be written.
    struct Prepared {
        std::vector<double> scores;
        QuantizedVector q;
    };
    std::vector<Prepared> prepared;
    prepared.reserve(results.size());
    for (const auto& r : results) {
        if (r.scores.size() != themes.size())
            return fail(AppError::invalid_argument("主题分数数量与主题定义不一致"));
        auto q = quantize_embedding_i8(r.embedding);
        if (!q) return fail(AppError::invalid_argument("图像向量为空或含非有限值"));
        Prepared p{{}, std::move(*q)};
        // A NaN or infinite score is refused here too, although the worker filters them, since
        // callers can pass results of their own.
        for (float score : r.scores) {
            if (!std::isfinite(score)) return fail(AppError::internal("主题分数包含非有限值"));
            p.scores.push_back(static_cast<double>(score));
        }
        prepared.push_back(std::move(p));
    }
    std::vector<std::string_view> keys;
    for (const auto& t : themes) keys.push_back(t.key);
    std::vector<index::ThemeRowsOfAsset> rows;
    // Index i means the same photo in both lists: the loop above either appends one entry for a
    // result or returns.
    for (std::size_t i = 0; i < results.size(); ++i)
        rows.push_back({results[i].id, prepared[i].scores, prepared[i].q.bytes,
                        static_cast<double>(prepared[i].q.scale)});
    return index::store_theme_rows(conn, keys, rows, theme_versions(), now);
}

// Below 8 threads one session takes them all; an unknown count gives one session with 4. From 8 on
// there are up to five sessions: 8 gives {4, 2}, 16 gives {5, 3}, and 32 gives {5, 4} after the
// clamp. As s is at most n / 2, s times t does not exceed n.
std::pair<int, int> theme_session_plan(unsigned n) {
    if (n == 0) return {1, 4};
    if (n < 8) return {1, static_cast<int>(n)};
    int s = static_cast<int>(std::min(n / 2, 5u));
    int t = std::clamp(static_cast<int>(n) / s, 2, 4);
    return {s, t};
}

// Embeds every prompt, averages the vectors within a theme and normalises the mean. The text
// session and the tokenizer live only for this call. Any failure abandons the whole set, because
// scoring needs all the themes.
Result<std::vector<std::vector<float>>> theme_prompt_vectors(const fs::path& dir) {
    auto files = tokenizer_json_path(dir);
    if (!files) return fail(files.error());
    auto session = model_runtime()->load_text(files->first, 8);
    if (!session)
        return fail(AppError::internal(load_failure_text(
            "无法创建主题文本会话：{}", "主题文本优化失败：{}", "主题文本线程配置失败：{}",
            "加载主题文本模型失败：{}", session.error())));
    auto tokenizer = load_tokenizer(files->second);
    if (!tokenizer)
        return fail(
            AppError::internal(fmt::format("加载主题 tokenizer 失败：{}", tokenizer.error())));
    std::vector<std::vector<float>> out;
    for (const auto& theme : theme_definitions()) {
        if (theme.prompts.empty())
            return fail(AppError::internal(fmt::format("分类 {} 没有提示词", theme.key)));
        std::optional<std::vector<float>> sum;
        for (auto prompt : theme.prompts) {
            auto ids = tokenize_fixed_64(**tokenizer, prompt);
            if (!ids) return fail(ids.error());
            auto run = (*session)->run_input_ids(*ids, 1);
            if (!run) {
                auto form =
                    run.error().at_input ? "主题文本输入转换失败：{}" : "主题文本推理失败：{}";
                return fail(AppError::internal(fmt::format(fmt::runtime(form), run.error().text)));
            }
            auto v = model_output_vector(*run);
            if (!v) return fail(v.error());
            // Normalised before summing, so each prompt weighs the same whatever the length of its
            // raw vector.
            if (!domain::l2_normalize(*v)) return fail(AppError::internal("主题文本向量无效"));
            // The first prompt's vector becomes the running sum and fixes the dimension the others
            // must have.
            if (!sum) {
                sum = std::move(*v);
            } else {
                if (sum->size() != v->size())
                    return fail(AppError::internal("同一分类的提示词向量维度不一致"));
                for (std::size_t i = 0; i < v->size(); ++i) (*sum)[i] += (*v)[i];
            }
        }
        if (!sum) return fail(AppError::internal("分类提示词向量为空"));
        // The mean of unit vectors is usually shorter than 1: (1, 0) and (0, 1) give (0.5, 0.5),
        // of length about 0.71, so it is normalised again to about (0.71, 0.71).
        for (float& x : *sum) x /= static_cast<float>(theme.prompts.size());
        if (sum->empty() || !domain::l2_normalize(*sum))
            return fail(AppError::internal("主题提示词集成向量无效"));
        out.push_back(std::move(*sum));
    }
    return out;
}

// Returns one entry for each photo it tried, in the order of the ids. An entry with scored still
// false tells run_theme_job to mark the photo as failed, so one unreadable photo does not stop the
// others.
std::vector<ThemeAssetResult> embed_and_score_image(
    std::span<const int64_t> ids, VisionSession& session, const std::atomic<bool>& cancel,
    AppState& state, const fs::path& thumbs_dir, const std::vector<std::vector<float>>& prompts,
    std::atomic<uint64_t>& thumb_wait_ns, std::atomic<uint64_t>& inference_ns) {
    std::vector<ThemeAssetResult> out;
    for (int64_t id : ids) {
        // Tested before a photo is begun: one in progress is finished and its result kept, and the
        // rest get no entry.
        if (cancel.load(std::memory_order_acquire)) break;
        auto v = read_and_embed(id, session, state, thumbs_dir, thumb_wait_ns, inference_ns);
        ThemeAssetResult r{id, false, {}, {}};
        if (!v) {
            log::warn(kJobLog, "主题索引跳过一张照片：{}", v.error().display());
            out.push_back(std::move(r));
            continue;
        }
        bool bad_dim = false;
        for (const auto& p : prompts) {
            if (p.size() != v->size()) {
                bad_dim = true;
                break;
            }
            // Both sides have unit length, so the sum is their cosine similarity, between -1 and 1
            // apart from rounding.
            float dot = 0.0f;
            for (std::size_t i = 0; i < p.size(); ++i) dot += p[i] * (*v)[i];
            r.scores.push_back(dot);
        }
        if (bad_dim) {
            log::warn(kJobLog, "主题索引跳过一张照片：{}",
                      AppError::internal("主题向量维度不一致").display());
            // Drops the scores gathered before the mismatch, so a failed entry carries none.
            r.scores.clear();
            out.push_back(std::move(r));
            continue;
        }
        bool finite =
            std::all_of(r.scores.begin(), r.scores.end(), [](float x) { return std::isfinite(x); });
        // Filters the cases store_theme_results would refuse. Let through, a single bad photo
        // would fail its batch there and end the run.
        if (r.scores.size() != 12 || !finite || v->empty()) {
            log::warn(kJobLog, "主题索引跳过一张照片：分数或向量无效");
            r.scores.clear();
            out.push_back(std::move(r));
            continue;
        }
        r.scored = true;
        r.embedding = std::move(*v);
        out.push_back(std::move(r));
    }
    return out;
}

// Refuses or claims, then starts the thread; success means the run has begun, and its outcome
// arrives through the sink. The scan and face checks come before the claim and so have nothing to
// undo.
Status start_theme_index(AppHandle& app, AppState& state, ThemeState& themes,
                         ThemeProgressSink progress, bool force) {
    if (themes.scan_running->load(std::memory_order_acquire))
        return fail(AppError::invalid_argument("扫描正在进行，等扫描结束后再生成分类索引"));
    if (themes.faces_running->load(std::memory_order_acquire))
        return fail(AppError::invalid_argument("人脸索引正在进行，等它结束后再生成分类索引"));
    auto& flags = themes.flags;
    bool expected = false;
    // Testing and raising the flag in one atomic step lets only one of two simultaneous starts
    // through. From here on, each failing return has to lower it again.
    if (!flags.running->compare_exchange_strong(expected, true))
        return fail(AppError::invalid_argument("分类索引已经在运行"));
    // Cleared only after the claim; done earlier, a refused start could erase a cancellation meant
    // for the run in progress.
    flags.cancel->store(false, std::memory_order_release);
    // The job looks the directory up again itself. Checking here gives the caller the error
    // directly instead of a "failed" record later.
    if (!theme_model_dir()) {
        flags.running->store(false, std::memory_order_release);
        return fail(
            AppError::unsupported("分类模型未安装，请先运行 scripts/download-theme-model.sh"));
    }
    // The wipe happens under the claimed flag, and the database lock ends with this block, before
    // the job needs it.
    if (force) {
        auto db = lock_db(state);
        if (!db) {
            flags.running->store(false, std::memory_order_release);
            return fail(db.error());
        }
        if (auto c = clear_theme_index(**db); !c) {
            flags.running->store(false, std::memory_order_release);
            return fail(c.error());
        }
    }
    JobContext job{&app, &themes, std::move(progress), flags.running, flags.cancel};
    try {
        // The closure owns its copy of the job, as this function returns while the thread runs. It
        // is mutable so that the copy can be moved on into run_theme_job.
        std::thread([job]() mutable {
            set_current_thread_name("theme-index");
            run_theme_job(std::move(job));
        }).detach();
    } catch (const std::system_error& e) {
        // std::thread throws when no thread can be created. No job exists then to lower the flag,
        // so it is done here.
        flags.running->store(false, std::memory_order_release);
        return fail(
            AppError::internal(fmt::format("无法启动主题索引线程：{}", e.code().message())));
    }
    return {};
}

// True means the request was noted, not that the run has ended; the running flag stays up until
// the job notices. A request arriving as a run finishes does not carry over, since the next start
// clears it.
bool cancel_theme_index(ThemeState& themes) {
    if (!themes.flags.running->load(std::memory_order_acquire)) return false;
    themes.flags.cancel->store(true, std::memory_order_release);
    return true;
}

Status clear_theme_index_command(AppState& state, ThemeState& themes) {
    auto& running = *themes.flags.running;
    bool expected = false;
    if (!running.compare_exchange_strong(expected, true))
        return fail(AppError::invalid_argument("分类索引正在运行"));
    // The lambda gathers both outcomes into one value, so the flag is lowered in a single place,
    // after the database lock has been released.
    Status result = [&]() -> Status {
        auto db = lock_db(state);
        if (!db) return fail(db.error());
        return clear_theme_index(**db);
    }();
    running.store(false, std::memory_order_release);
    return result;
}

Result<ThemeStatus> theme_status(AppState& state, const ThemeState& themes) {
    auto db = read_db(state);
    if (!db) return fail(db.error());
    auto c = theme_index_counts(**db);
    if (!c) return fail(c.error());
    // Availability means that a directory with all the needed files was found; nothing is loaded
    // to find out.
    return ThemeStatus{theme_model_dir().has_value(),
                       themes.flags.running->load(std::memory_order_acquire), *c};
}

Result<SemanticStatus> semantic_status(AppState& state, const ThemeState& themes) {
    auto db = read_db(state);
    if (!db) return fail(db.error());
    bool available = theme_model_dir().has_value();
    // The query tower may be absent, which counts as not loaded; the test must precede the
    // dereference.
    bool loaded = themes.query_tower && is_query_encoder_loaded(*themes.query_tower);
    auto counts = index::count_semantic_coverage(**db, theme_versions());
    if (!counts) return fail(counts.error());
    return SemanticStatus{available, loaded, counts->covered, counts->embedded};
}

Result<std::vector<ThemeCount>> theme_counts(AppState& state) {
    auto db = read_db(state);
    if (!db) return fail(db.error());
    // Read once and reused for every theme's covers.
    auto offline = diagnostics::offline_root_prefixes(**db);
    if (!offline) return fail(offline.error());
    std::vector<ThemeCount> out;
    for (const auto& theme : theme_definitions()) {
        auto matches = index::theme_matches(**db, theme.key, static_cast<double>(theme.threshold),
                                            theme_versions());
        if (!matches) return fail(matches.error());
        ThemeCount e{theme.key, matches->count, theme.threshold, {}};
        // A theme without matches skips the row query but still gets its entry, with a count of
        // zero and no covers.
        if (matches->count >= 1) {
            auto rows = index::load_summary_rows_in_order(**db, matches->best_ids, *offline);
            if (!rows) return fail(rows.error());
            e.covers = index::first_online_rows(std::move(*rows), 4);
        }
        out.push_back(std::move(e));
    }
    return out;
}

}  // namespace tavrin::themes
