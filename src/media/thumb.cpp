/*
 * Finds or renders the cached JPEG of an asset and keeps its row in the index in step with the
 * file on disk. ensure_thumbnail reads the asset's facts under a read guard, tries the cached
 * file, then the failure memo, and on a miss renders to a temporary file, renames it into place
 * and takes the database lock to record it. No database guard is held during the render, so the
 * asset is looked up again before its row is written. The memo, the thread pool and the two
 * counters are shared by the whole process.
 */
#include "media/thumb.hpp"

#include <pthread.h>
#include <sodium.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "index/asset_lookup.hpp"
#include "lib/log.hpp"
#include "lib/paths.hpp"

namespace tavrin::media {

namespace fs = std::filesystem;

namespace {

constexpr const char* kThumbTarget = "tavrin_lib::media::thumb";
constexpr int64_t kFailureTtlSecs = 600;
constexpr std::size_t kFailureMemoLimit = 4096;
// Bounds how long a waiter takes to notice that its client has left.
constexpr auto kAbandonPoll = std::chrono::milliseconds(100);

// The index is the second half of the memo's key. An unknown variant has none, so it neither
// enters the memo nor finds anything there.
std::optional<std::size_t> variant_index(std::string_view variant) {
    for (std::size_t i = 0; i < std::size(kThumbVariants); ++i)
        if (kThumbVariants[i] == variant) return i;
    return std::nullopt;
}

// ---------------------------------------------------------------------------
// Failure memo

struct FailureEntry {
    std::string text;
    std::chrono::steady_clock::time_point at;
    // A source file that changes gets another stamp, and this entry then stops answering for it.
    index::FileStamp source;
};

// `mu` guards the clock as well as the entries, so now() is called with it held.
struct FailureMemo {
    std::mutex mu;
    std::map<std::pair<int64_t, std::size_t>, FailureEntry> entries;
    MonotonicClock clock;  // empty: the steady clock
    std::chrono::steady_clock::time_point now() const {
        return clock ? clock() : std::chrono::steady_clock::now();
    }
    // Whole seconds, fraction dropped: a failure 599.9 s old counts as 599 and is still fresh, one
    // of 600 s has expired.
    static int64_t age_secs(std::chrono::steady_clock::time_point now,
                            std::chrono::steady_clock::time_point at) {
        return std::chrono::duration_cast<std::chrono::seconds>(now - at).count();
    }
};

FailureMemo& memo() {
    static auto* m = new FailureMemo();  // process-wide, never torn down
    return *m;
}

// ---------------------------------------------------------------------------
// Thumbnail pool

thread_local bool t_on_thumb_pool = false;
std::atomic<uint64_t> g_renders{0};
std::atomic<uint64_t> g_thumb_temp_counter{0};

// A first-in, first-out queue served by detached threads that loop without an exit. `mu_` guards
// `queue_`.
class ThumbPool {
  public:
    // Throws std::system_error when a thread cannot start.
    ThumbPool() {
        for (int i = 0; i < 3; ++i) {
            std::thread t([this] { run(); });
            // Named here rather than by the thread itself, so the names exist once
            // the pool does.
            std::string name = "thumb-" + std::to_string(i);
            pthread_setname_np(t.native_handle(), name.c_str());
            t.detach();
        }
    }
    void submit(std::function<void()> job) {
        {
            std::lock_guard lock(mu_);
            queue_.push_back(std::move(job));
        }
        // Notified after the lock is released, so that the woken thread does not run straight into
        // a held mutex.
        cv_.notify_one();
    }

  private:
    void run() {
        t_on_thumb_pool = true;
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock lock(mu_);
                // The predicate covers spurious wakeups and jobs queued before this thread began
                // to wait.
                cv_.wait(lock, [this] { return !queue_.empty(); });
                job = std::move(queue_.front());
                queue_.pop_front();
            }
            // Runs outside the lock, or the three threads would render one at a time. The jobs are
            // packaged tasks, so an exception ends up in the waiter's future instead of ending the
            // process.
            job();
        }
    }
    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> queue_;
};

// The outcome is kept in a static: when creation fails, later calls get the same null without
// another try, and render_on_thumb_pool then renders on the calling thread.
ThumbPool* thumb_pool() {
    static ThumbPool* pool = []() -> ThumbPool* {
        try {
            return new ThumbPool();  // lives as long as the process
        } catch (const std::exception& e) {
            log::warn(kThumbTarget, "缩略图线程池创建失败，改用全局线程池：{}", e.what());
            return nullptr;
        }
    }();
    return pool;
}

// Copies of what the render needs from the index, so that the read guard can be released before
// the slow work.
struct AssetFacts {
    std::string path;
    index::FileStamp stamp;
    std::optional<uint16_t> orientation;
    domain::AssetKind kind = domain::AssetKind::Image;
};

void remove_quietly(const fs::path& p) {
    std::error_code ec;
    fs::remove(p, ec);
}

}  // namespace

Result<fs::path> thumbs_dir(AppHandle&) {
    auto cache = paths::app_cache_dir();
    if (!cache) return fail(AppError::internal(cache.error().display()));
    return *cache / "thumbs";
}

// ---------------------------------------------------------------------------

Result<uint32_t> thumb_variant_size(std::string_view variant) {
    if (variant == "256") return 256u;
    if (variant == "1024") return 1024u;
    if (variant == "2048") return 2048u;
    return fail(AppError::invalid_argument("未知的缩略图规格：" + std::string(variant)));
}

// Only the path text and the variant enter the name. A changed photo is therefore rendered over
// the same file, and the stamp in the row, not the name, tells an old picture from a new one.
fs::path thumb_cache_path(const fs::path& thumbs_dir, std::string_view asset_path,
                          std::string_view variant) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(asset_path.data()),
                       asset_path.size());
    static const char* kHex = "0123456789abcdef";
    std::string hex;
    hex.reserve(64);
    for (unsigned char b : digest) {
        // High half first: a byte of 0xA7 gives 10 and 7, written "a7".
        hex.push_back(kHex[b >> 4]);
        hex.push_back(kHex[b & 15]);
    }
    std::string name = hex.substr(2, 16) + "-" + std::string(variant) + ".jpg";
    return thumbs_dir / "v2" / hex.substr(0, 2) / name;
}

// The name stays in the target's directory, which keeps the later rename within one filesystem.
// With pid 41 and counter 7, "ab-256.jpg" becomes "ab-256.tmp-41-7", so two renders of the same
// target do not share a file.
fs::path thumb_temp_path(const fs::path& target) {
    uint64_t n = g_thumb_temp_counter.fetch_add(1);
    fs::path tmp = target;
    tmp.replace_extension("tmp-" + std::to_string(::getpid()) + "-" + std::to_string(n));
    return tmp;
}

// Compares text only: "a//b" equals "a/b", but links are not resolved.
bool same_path(const fs::path& a, const fs::path& b) {
    return a.native() == b.native() || a == b;
}

std::optional<std::string> recent_thumb_failure(int64_t asset_id, std::string_view variant,
                                                index::FileStamp source) {
    auto vi = variant_index(variant);
    if (!vi) return std::nullopt;
    FailureMemo& m = memo();
    std::lock_guard lock(m.mu);
    auto it = m.entries.find({asset_id, *vi});
    if (it == m.entries.end()) return std::nullopt;
    if (it->second.source != source) return std::nullopt;
    // An expired entry is passed over but stays in the map until an overwrite or the clean-up in
    // remember_thumb_failure.
    if (FailureMemo::age_secs(m.now(), it->second.at) >= kFailureTtlSecs) return std::nullopt;
    return it->second.text;
}

bool remember_thumb_failure(int64_t asset_id, std::string_view variant, index::FileStamp source,
                            std::string text) {
    auto vi = variant_index(variant);
    if (!vi) return false;
    FailureMemo& m = memo();
    std::lock_guard lock(m.mu);
    auto now = m.now();
    std::pair<int64_t, std::size_t> key{asset_id, *vi};
    bool log_it = true;
    // Two requests can miss the memo together and both fail; only the first of them is told to
    // log.
    if (auto it = m.entries.find(key); it != m.entries.end()) {
        if (it->second.source == source &&
            FailureMemo::age_secs(now, it->second.at) < kFailureTtlSecs)
            log_it = false;
    }
    // Expired entries go first. If 4096 are still fresh, all of them are dropped, which costs at
    // most some repeated renders and keeps the map bounded.
    if (m.entries.size() >= kFailureMemoLimit) {
        std::erase_if(m.entries, [&](const auto& kv) {
            return FailureMemo::age_secs(now, kv.second.at) >= kFailureTtlSecs;
        });
        if (m.entries.size() >= kFailureMemoLimit) m.entries.clear();
    }
    // Overwriting also restarts the 600 seconds.
    m.entries[key] = FailureEntry{std::move(text), now, source};
    return log_it;
}

void set_thumb_failure_clock_for_tests(MonotonicClock clock) {
    FailureMemo& m = memo();
    std::lock_guard lock(m.mu);
    m.clock = std::move(clock);
}

void clear_thumb_failures_for_tests() {
    FailureMemo& m = memo();
    std::lock_guard lock(m.mu);
    m.entries.clear();
}

// Counts expired entries that are still in the map, too.
std::size_t thumb_failure_count_for_tests() {
    FailureMemo& m = memo();
    std::lock_guard lock(m.mu);
    return m.entries.size();
}

uint64_t thumb_renders_started() {
    return g_renders.load();
}

Result<PixelSize> render_on_thumb_pool(const ThumbRenderRequest& request,
                                       const std::function<bool()>& abandoned) {
    ThumbPool* pool = thumb_pool();
    g_renders.fetch_add(1);
    // A pool thread renders directly: if all three queued a job and waited for it, no thread would
    // be left to run one.
    if (!pool || t_on_thumb_pool) return render_thumbnail(request);
    // The job owns its copy of the request: a waiter that leaves must not pull it
    // from under a render still running.
    auto own = std::make_shared<ThumbRenderRequest>(request);
    // The copy shares the caller's stop object when there is one, which is how ensure_thumbnail
    // can tell a cancelled render from a failed one.
    if (!own->stop) own->stop = std::make_shared<RenderStop>();
    // std::function needs a copyable callable and packaged_task can only be moved, hence the
    // shared pointer.
    auto task = std::make_shared<std::packaged_task<Result<PixelSize>()>>(
        [own] {
            auto out = render_thumbnail(*own);
            // The waiter may have removed the file before this render wrote it, so the job removes
            // it again.
            if (own->stop->cancelled()) remove_quietly(own->destination);
            return out;
        });
    auto done = task->get_future();
    pool->submit([task] { (*task)(); });
    if (abandoned) {
        // `abandoned` is asked only after a wait of 100 ms has run out; a render that finishes
        // sooner is returned without asking.
        while (done.wait_for(kAbandonPoll) != std::future_status::ready) {
            if (abandoned()) {
                own->stop->cancel();
                // Leaves without joining the job. A future from a packaged_task does not block
                // when destroyed.
                return fail(AppError::internal("缩略图生成已取消：没有人在等它"));
            }
        }
    }
    return done.get();
}

Result<fs::path> ensure_thumbnail(DbMutex& db, const fs::path& thumbs_dir, int64_t asset_id,
                                  std::string_view variant, int64_t now,
                                  const std::function<bool()>& abandoned) {
    auto size = thumb_variant_size(variant);
    if (!size) return fail(size.error());

    AssetFacts asset;
    std::optional<ThumbRow> row;
    {
        auto guard = db.read();
        if (!guard) return fail(AppError::internal("数据库连接不可用"));
        index::Connection& conn = **guard;
        auto facts = index::asset_thumb_source(conn, asset_id);
        if (!facts) return fail(facts.error());
        if (!*facts) return fail(AppError::not_found("条目不存在"));
        asset.path = std::move((*facts)->path);
        asset.stamp = (*facts)->stamp;
        if (auto o = (*facts)->orientation) asset.orientation = static_cast<uint16_t>(*o);
        // Checked before the cache, so a missing photo is NotFound even when its thumbnail still
        // exists.
        if (domain::parse_asset_status((*facts)->status) == domain::AssetStatus::Missing)
            return fail(AppError::not_found("文件已经不在硬盘上了"));
        asset.kind = domain::parse_asset_kind((*facts)->kind);
        auto found = lookup_thumb_row(conn, asset_id, variant);
        if (!found) return fail(found.error());
        row = std::move(*found);
    }

    fs::path expected = thumb_cache_path(thumbs_dir, asset.path, variant);
    std::error_code ec;
    // A hit needs the row, the same stamp, the same path and the file itself, since the cache
    // directory can be emptied behind the index's back.
    if (row && row->source() == asset.stamp && same_path(row->cache_path, expected) &&
        fs::is_regular_file(expected, ec))
        return expected;

    // Comes after the cache check, so a valid file wins over a remembered failure.
    if (auto text = recent_thumb_failure(asset_id, variant, asset.stamp))
        return fail(AppError::internal(*text));

    fs::create_directories(expected.parent_path(), ec);
    if (ec) return fail(AppError::io(ec));

    // Rendering beside the target means that a reader of `expected` does not meet a half-written
    // JPEG.
    fs::path temp = thumb_temp_path(expected);
    ThumbRenderRequest request;
    request.source = asset.path;
    request.destination = temp;
    request.orientation = asset.orientation;
    request.size = *size;
    request.kind = asset.kind;
    request.stop = std::make_shared<RenderStop>();
    auto rendered = render_on_thumb_pool(request, abandoned);
    if (!rendered) {
        // The render may still be writing its file: it removes nothing the next
        // render needs, as every render writes a temporary name of its own.
        remove_quietly(temp);
        // A render cut short for a client that left says nothing about the file.
        if (request.stop->cancelled()) return fail(rendered.error());
        std::string text = rendered.error().display();
        if (remember_thumb_failure(asset_id, variant, asset.stamp, text))
            log::warn(kThumbTarget, "缩略图生成失败：{}", text);
        return fail(rendered.error());
    }

    // Replaces an older thumbnail in one step; of two renders racing for one target, the last
    // rename stays.
    fs::rename(temp, expected, ec);
    if (ec) {
        remove_quietly(temp);
        return fail(AppError::io(ec));
    }
    auto bytes = fs::file_size(expected, ec);
    if (ec) return fail(AppError::io(ec));

    {
        auto guard = db.lock();
        if (!guard) return fail(AppError::internal("数据库连接不可用"));
        index::Connection& conn = **guard;
        // The asset may have been deleted while the render ran without a guard. Its file would
        // then be left with no row.
        auto exists = index::asset_exists(conn, asset_id);
        if (!exists) return fail(exists.error());
        if (!*exists) {
            remove_quietly(expected);
            return fail(AppError::not_found("照片已经不在索引里了"));
        }
        // Records the stamp read before the render. If the photo changed meanwhile and the index
        // has its new stamp, the next request sees a mismatch and renders again.
        auto up = index::upsert_thumb_row(conn, asset_id, variant, expected.string(),
                                          rendered->width, rendered->height,
                                          static_cast<int64_t>(bytes), now, asset.stamp);
        if (!up) {
            remove_quietly(expected);
            return fail(up.error());
        }
        if (*up == index::ThumbRowWrite::AssetGone) {
            remove_quietly(expected);
            return fail(AppError::not_found("照片已经不在索引里了"));
        }
    }
    return expected;
}

}  // namespace tavrin::media
