/*
 * Runs the face index as a background job. start_face_index refuses to run beside certain other
 * jobs, claims the running flag and detaches a thread; face_index_job there stores faces batch by
 * batch until no photo is pending, then has them grouped into persons and reports progress along
 * the way. Within a batch, run_face_workers gives each worker its own model pair, and the workers
 * draw photos from one FaceBatch through an atomic counter. The connection lock is taken for short
 * steps and is not held during detection.
 */
#include "faces/job.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include <fmt/core.h>

#include "diagnostics/library_issues.hpp"
#include "faces/cluster.hpp"
#include "index/asset_lookup.hpp"
#include "lib/fd.hpp"
#include "lib/kill_point.hpp"
#include "lib/log.hpp"
#include "lib/paths.hpp"
#include "lib/thread_name.hpp"
#include "lib/time.hpp"
#include "media/thumb.hpp"

namespace tavrin::faces {
namespace fs = std::filesystem;

namespace {

constexpr const char* kTarget = "tavrin_lib::commands::faces";
// Cached thumbnails are a few hundred KiB; a file far larger is not one of ours.
constexpr off_t kMaxThumbBytes = 64 << 20;

// Links are followed, and an error such as a missing file reads as false.
bool is_regular_file_followed(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

bool holds_both_models(const fs::path& dir) {
    return is_regular_file_followed(dir / media::kFaceDetectorFile) &&
           is_regular_file_followed(dir / media::kFaceRecognizerFile);
}

Result<std::string> read_whole_file(const fs::path& p) {
    int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(AppError::io_errno(errno));
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        // errno is saved first because close may overwrite it.
        int err = errno;
        ::close(fd);
        return fail(AppError::io_errno(err));
    }
    // Refused before the buffer is allocated, so an oversized file costs no memory.
    if (st.st_size > kMaxThumbBytes) {
        ::close(fd);
        return fail(AppError::io_errno(EFBIG));
    }
    std::string out(std::size_t(st.st_size), '\0');
    std::size_t done = 0;
    // read may deliver less than asked for, so it is repeated until the size seen by fstat is
    // reached.
    while (done < out.size()) {
        ssize_t n = retry_eintr([&] { return ::read(fd, out.data() + done, out.size() - done); });
        if (n < 0) {
            int err = errno;
            ::close(fd);
            return fail(AppError::io_errno(err));
        }
        // The file ended early, for example because it shrank after fstat; the resize below cuts
        // off the unread zero bytes.
        if (n == 0) break;
        done += std::size_t(n);
    }
    ::close(fd);
    out.resize(done);
    return out;
}

// The fresh cached 1024 rendering, when the cache holds one for the photo as it is now.
std::optional<fs::path> cached_rendering(AppState& state, int64_t asset_id) {
    // A failure here or in the lookups below counts as a cache miss, and examine goes on to
    // ensure_thumbnail. The lock ends with this function, before that call.
    auto db = lock_db(state);
    if (!db) return std::nullopt;
    auto row = media::lookup_thumb_row(**db, asset_id, "1024");
    if (!row || !*row) return std::nullopt;
    auto stamp = index::asset_file_stamp(**db, asset_id);
    if (!stamp || !*stamp) return std::nullopt;
    // The stamp stored with the thumbnail must equal the photo's present one, or the faces would
    // be read from an older picture.
    if ((*row)->source() != **stamp) return std::nullopt;
    fs::path p = (*row)->cache_path;
    // The row can outlive its file, so the file itself is checked too.
    if (!is_regular_file_followed(p)) return std::nullopt;
    return p;
}

Result<std::vector<media::FaceDetection>> examine(FaceBatch& batch, media::FaceModels& models,
                                                  int64_t asset_id) {
    std::optional<fs::path> file = cached_rendering(*batch.state, asset_id);
    if (!file) {
        // The connection is not held here: the thumbnail code takes it itself.
        const int64_t now = now_unix_secs();
        auto large =
            media::ensure_thumbnail(batch.state->db, batch.thumbs_dir, asset_id, "1024", now);
        if (large) {
            file = *large;
        } else {
            // The 256 size is the fallback when 1024 cannot be made; if both fail, the error of
            // this second try is the one reported.
            auto small =
                media::ensure_thumbnail(batch.state->db, batch.thumbs_dir, asset_id, "256", now);
            if (!small) return fail(small.error());
            file = *small;
        }
    }
    auto bytes = read_whole_file(*file);
    if (!bytes) return fail(bytes.error());
    return media::detect_and_embed_faces(models, *bytes);
}

}  // namespace

Result<fs::path> face_model_dir() {
    // The resource directory is tried first. A directory with only one of the two models is passed
    // over, and failing to find the resource directory is no error.
    if (auto res = paths::resource_dir()) {
        fs::path dir = *res / "models" / "face";
        if (holds_both_models(dir)) return dir;
    }
    auto data = paths::app_data_dir();
    if (!data) return fail(to_internal_error(data.error().display()));
    fs::path dir = *data / "models" / "face";
    if (holds_both_models(dir)) return dir;
    return fail(AppError::unsupported(
        fmt::format("人脸模型未安装。请把 {} 和 {} 放到 {}，或运行 scripts/download-face-models.sh",
                    media::kFaceDetectorFile, media::kFaceRecognizerFile, dir.string())));
}

// The loop of one worker. A photo that fails puts its error into its own AssetResult and the loop
// goes on, so the Status does not speak of single photos.
Status process_face_asset(FaceBatch& batch, media::FaceModels& models) {
    if (batch.cancel->load(std::memory_order_acquire)) return {};
    for (;;) {
        // fetch_add hands each index to exactly one worker. Once the items run out, each worker
        // draws one index past the end and stops.
        const std::size_t i = batch.next.fetch_add(1);
        if (i >= batch.items.size()) return {};
        const int64_t id = batch.items[i].id;
        AssetResult result{id, examine(batch, models, id)};
        {
            // Only the push is under the lock; detection ran before it. Results arrive in order of
            // completion, which is why each carries its asset id.
            std::lock_guard lock(batch.results_mu);
            batch.results.push_back(std::move(result));
        }
        // Checked after the result is stored, so the photo just finished is not lost to a cancel.
        if (batch.cancel->load(std::memory_order_acquire)) return {};
    }
}

Result<std::vector<AssetResult>> run_face_workers(std::span<media::FaceModels> models,
                                                  std::span<const index::FaceBatchRow> items,
                                                  AppState& state, const fs::path& thumbs_dir,
                                                  const std::atomic<bool>& cancel) {
    FaceBatch batch;
    batch.items = items;
    batch.cancel = &cancel;
    batch.state = &state;
    batch.thumbs_dir = thumbs_dir;
    batch.results.reserve(items.size());

    // Sized before the threads start, so each worker writes its own slot without a lock. A slot
    // still empty after the join means the worker threw.
    std::vector<std::optional<Status>> outcomes(models.size());
    std::vector<std::thread> threads;
    std::optional<AppError> start_error;
    for (std::size_t w = 0; w < models.size(); ++w) {
        try {
            // The lambda refers to locals of this function, so it must not return before every
            // started thread is joined.
            threads.emplace_back([&, w] {
                try {
                    outcomes[w] = process_face_asset(batch, models[w]);
                } catch (...) {
                    // Left empty: the join below reports the worker as dead.
                }
            });
        } catch (const std::system_error& e) {
            start_error = AppError::internal(fmt::format("无法启动人脸索引线程：{}", e.what()));
            // Leaves the loop instead of returning: workers already started must be joined first,
            // as destroying a joinable std::thread terminates the process.
            break;
        }
    }
    for (auto& t : threads) t.join();
    if (start_error) return fail(*start_error);
    for (const auto& o : outcomes) {
        if (!o) return fail(AppError::internal("人脸索引线程异常退出"));
        if (!*o) return fail(o->error());
    }
    // After a cancel this covers only part of the items. The move is spelled out because a member
    // of a local is not moved implicitly.
    return std::move(batch.results);
}

void face_index_job(AppHandle& app, FaceProgressSink progress, SharedFlag running,
                    SharedFlag cancel) {
    using Progress = FaceProgress;
    auto state = app.state();
    Progress p;
    // Exceptions from the sink are swallowed, so a listener that has gone away cannot end the run.
    auto send = [&](const Progress& msg) {
        try {
            if (progress) progress(msg);
        } catch (...) {
        }
    };
    auto cancelled = [&] { return cancel->load(std::memory_order_acquire); };
    // The last message goes out once the job no longer counts as running, so a
    // client that starts other work on it is not refused.
    std::optional<Progress> last;

    auto run = [&]() -> Status {
        auto model_dir = face_model_dir();
        if (!model_dir) return fail(model_dir.error());
        auto thumbs = media::thumbs_dir(app);
        if (!thumbs) return fail(thumbs.error());

        index::FaceIndexStats counts;
        {
            auto db = lock_db(*state);
            if (!db) return fail(db.error());
            auto c = index::face_index_counts(**db);
            if (!c) return fail(c.error());
            counts = *c;
        }
        // Photos handled by earlier runs count as well: with 70 processed, 5 failed and 25
        // unprocessed, the total is 100 and the run starts at 75.
        p.total =
            uint64_t(counts.processed_assets + counts.failed_assets + counts.unprocessed_assets);
        p.current = uint64_t(counts.processed_assets + counts.failed_assets);
        p.faces = uint64_t(counts.total_faces);

        std::vector<media::FaceModels> models;
        // At least one pair is loaded even with nothing pending, so models that fail to load end
        // the run in that case too.
        const auto workers =
            std::clamp<int64_t>(counts.unprocessed_assets, 1, int64_t(kMaxFaceWorkers));
        for (int64_t w = 0; w < workers; ++w) {
            auto pair = media::load_face_models(*model_dir);
            if (!pair) return fail(pair.error());
            models.push_back(std::move(*pair));
        }

        p.phase = "indexing";
        send(p);
        for (;;) {
            // A cancel ends the run between batches: batches already stored stay, and the grouping
            // is skipped.
            if (cancelled()) {
                p.phase = "cancelled";
                last = p;
                return {};
            }
            std::vector<index::FaceBatchRow> batch;
            {
                auto db = lock_db(*state);
                if (!db) return fail(db.error());
                // Read again for every batch, so a root that goes offline or returns during the
                // run is taken into account.
                auto offline = diagnostics::offline_root_prefixes(**db);
                if (!offline) return fail(offline.error());
                auto rows = index::pending_face_assets(**db, *offline);
                if (!rows) return fail(rows.error());
                batch = std::move(*rows);
            }
            // Apart from a cancel or an error, this is the only way out of the loop. Stored
            // entries, failed ones included, must therefore leave the pending set, or the same
            // batch would come back without end.
            if (batch.empty()) {
                if (cancelled()) {
                    // The run ends here, so the page hears that it was stopped.
                    p.phase = "cancelled";
                    last = p;
                    return {};
                }
                break;
            }
            auto results = run_face_workers(models, batch, *state, *thumbs, *cancel);
            if (!results) return fail(results.error());

            std::vector<index::FaceStoreEntry> entries;
            uint64_t failed = 0;
            for (auto& r : *results) {
                // faces stays empty for a photo that failed, which differs from an empty list:
                // that one says the photo was examined and no face was found.
                index::FaceStoreEntry e{r.asset_id, std::nullopt};
                if (r.outcome) {
                    std::vector<index::StoredFace> stored;
                    for (const auto& f : *r.outcome)
                        stored.push_back({media::face_rect_text(f.rect), f.embedding, f.score});
                    p.faces += stored.size();
                    e.faces = std::move(stored);
                } else {
                    ++failed;
                    // The text goes into a copy, so it does not stick to p and reappear in later
                    // messages.
                    Progress msg = p;
                    msg.phase = "indexing";
                    msg.message =
                        fmt::format("有一张照片未能识别人脸：{}", r.outcome.error().display());
                    send(msg);
                }
                entries.push_back(std::move(e));
            }
            // There are no entries when a cancel came before any worker took a photo. Otherwise
            // even a partial batch is stored, and the next turn of the loop sees the cancel.
            if (!entries.empty()) {
                auto db = lock_db(*state);
                if (!db) return fail(db.error());
                if (auto s = index::replace_faces_batch(**db, entries, now_unix_secs()); !s)
                    return fail(s.error());
            }
            kill_point("faces-batch-stored");
            // Advanced only after the store succeeded, so the count never runs ahead of the
            // database.
            p.current += entries.size();
            Progress msg = p;
            msg.phase = "indexing";
            if (failed > 0) msg.message = fmt::format("本批有 {} 张照片未能识别人脸", failed);
            send(msg);
        }
        // Detection is over, so the models are released before the grouping starts.
        models.clear();

        p.phase = "clustering";
        send(p);
        auto clustered = cluster_faces(*state, *cancel);
        if (!clustered) return fail(clustered.error());
        switch (clustered->kind) {
            case ClusterOutcome::Kind::Cancelled: {
                Progress msg = p;
                msg.phase = "cancelled";
                msg.message = "已取消；聚类计算会在后台自行结束";
                // A cancel is no error: run returns success and leaves the closing message in
                // last.
                last = msg;
                log::info(kTarget, "人脸聚类已取消，后台计算会自行结束");
                return {};
            }
            case ClusterOutcome::Kind::NoFaces:
                p.faces = 0;
                p.persons = 0;
                break;
            case ClusterOutcome::Kind::Done:
                p.persons = clustered->persons;
                break;
        }
        p.phase = "done";
        last = p;
        return {};
    };

    Status outcome;
    // An exception leaving the detached thread would terminate the process, so it is turned into a
    // failed outcome here.
    try {
        outcome = run();
    } catch (const std::exception& e) {
        outcome = fail(AppError::internal(e.what()));
    }
    if (!outcome) {
        log::warn(kTarget, "人脸索引没能完成：{}", outcome.error().display());
        // Starts from a fresh Progress, so the counts reached so far are not sent, and it replaces
        // any closing message set before.
        Progress failed;
        failed.phase = "failed";
        failed.message = outcome.error().display();
        last = failed;
    }
    running->store(false, std::memory_order_release);
    if (last) send(*last);
    try {
        // Sent after success, cancel and failure alike, so the event says only that the job is
        // over.
        app.emit("faces://done", Json(nullptr));
    } catch (...) {
    }
}

Status start_face_index(AppHandle& app, AppState& state, FaceState& faces,
                        FaceProgressSink progress, bool force) {
    // The flags of the other jobs are only read here, not claimed; the one flag this function
    // takes is its own, below.
    if (faces.scan_running->load(std::memory_order_acquire))
        return fail(AppError::invalid_argument("扫描正在进行，等扫描结束后再建立人脸索引"));
    if (faces.batch_busy->load(std::memory_order_acquire) ||
        faces.dedupe_running->load(std::memory_order_acquire))
        return fail(AppError::invalid_argument("整理或去重任务正在进行，等它结束后再建立人脸索引"));
    if (faces.themes_running->load(std::memory_order_acquire))
        return fail(AppError::invalid_argument("主题索引正在进行，等它结束后再建立人脸索引"));
    bool expected = false;
    // Of two starts at the same moment, only one turns false into true. From here on, each failing
    // path must set the flag back, or no later run could start.
    if (!faces.flags.running->compare_exchange_strong(expected, true))
        return fail(AppError::invalid_argument("人脸索引已经在运行"));
    // Cleared only after the claim, so a refused start cannot wipe the cancel of a run in
    // progress. A flag left set by an earlier run would stop this one at once.
    faces.flags.cancel->store(false, std::memory_order_release);
    // The wipe happens on the calling thread, so its error reaches the caller directly and no job
    // is started.
    if (force) {
        auto db = lock_db(state);
        Status wiped = db ? index::reset_face_index(**db) : fail(db.error());
        if (!wiped) {
            faces.flags.running->store(false, std::memory_order_release);
            return wiped;
        }
    }
    SharedFlag running = faces.flags.running, cancel = faces.flags.cancel;
    try {
        // app is held by reference and must outlive the detached thread, while the two flags are
        // shared copies.
        std::thread([&app, progress = std::move(progress), running, cancel]() mutable {
            set_current_thread_name("face-index");
            face_index_job(app, std::move(progress), running, cancel);
        }).detach();
    } catch (const std::system_error& e) {
        faces.flags.running->store(false, std::memory_order_release);
        return fail(
            AppError::internal(fmt::format("无法启动人脸索引线程：{}", e.code().message())));
    }
    return {};
}

}  // namespace tavrin::faces
