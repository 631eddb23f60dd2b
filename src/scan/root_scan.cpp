#include "scan/root_scan.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <limits>
#include <mutex>
#include <span>
#include <thread>
#include <unordered_set>

#include "domain/video.hpp"
#include "fsops/file_fingerprint.hpp"
#include "index/assets.hpp"
#include "index/bulk_fill.hpp"
#include "index/open_journals.hpp"
#include "index/scan_rows.hpp"
#include "lib/fd.hpp"
#include "lib/kill_point.hpp"
#include "lib/log.hpp"
#include "lib/utf8.hpp"
#include "media/live_photo.hpp"
#include "media/system_decoders.hpp"
#include "scan/tables.hpp"

namespace tavrin::scan {

namespace {

constexpr const char* kLogTarget = "tavrin_lib::scan::runner";

// Facts the folder filter learns from the listing, so that the batch step only
// asks the file system about siblings that are there.
constexpr uint32_t kHintStillSibling = 1;  // a .mov with a same-stem still beside it
constexpr uint32_t kHintMovSibling = 2;    // a still with a same-stem .mov beside it

std::string ascii_upper(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

std::vector<std::string> path_components(std::string_view p) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= p.size()) {
        auto end = p.find('/', start);
        if (end == std::string_view::npos) end = p.size();
        auto part = p.substr(start, end - start);
        if (!part.empty() && part != ".") out.emplace_back(part);
        start = end + 1;
    }
    if (!p.empty() && p.front() == '/') out.insert(out.begin(), "/");
    return out;
}

struct Candidate {
    domain::ProbeInput input;
    uint32_t hints = 0;
};

// Candidates the walk hands on to be probed, and unchanged files whose rows
// only lack what they hold (rows from before fingerprints were kept).
struct ToProbe {
    std::vector<Candidate> candidates;
    std::vector<std::string> motion_parts;
    std::vector<Candidate> to_fingerprint;
};

// A probed batch on its way to the database, with the failed probes counted up to it.
struct ProbedBatch {
    std::vector<domain::ProbeResult> results;
    std::vector<std::string> motion_parts;
    std::vector<index::TakenFingerprint> fingerprints;
    uint64_t failed = 0;

    bool empty() const { return results.empty() && motion_parts.empty() && fingerprints.empty(); }
    // Takes `next` in after this one's; the count of failures is the later batch's.
    void absorb(ProbedBatch&& next) {
        if (results.empty())
            results = std::move(next.results);
        else
            for (auto& r : next.results) results.push_back(std::move(r));
        for (auto& m : next.motion_parts) motion_parts.push_back(std::move(m));
        for (auto& f : next.fingerprints) fingerprints.push_back(std::move(f));
        failed = next.failed;
    }
};

// The fingerprint of an unchanged file, read while it still is of the size
// and time the walk met (else nothing: the next scan sees it changed).
std::optional<index::TakenFingerprint> fingerprint_unchanged(const domain::ProbeInput& in) {
    UniqueFd fd(::open(in.path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    if (int64_t(st.st_size) != in.size || fsops::index_mtime(st) != in.mtime) return std::nullopt;
    auto fingerprint = fsops::file_fingerprint(fd.get());
    if (!fingerprint) return std::nullopt;
    return index::TakenFingerprint{in.path.native(), in.size, in.mtime, std::move(*fingerprint)};
}

struct BatchContext;

constexpr std::size_t kMaxWaitingBatches = 8;
// Rows of one transaction at most: a batch and the ones that pile up behind its write.
constexpr std::size_t kMostRowsAWrite = kScanBatchSize * (kMaxWaitingBatches + 1);
// Probed rows the writer holds back at most while it is not known whether a
// root's new files call for setting the indexes aside.
constexpr std::size_t kMostRowsHeld = 8 * kMostRowsAWrite;
// Candidates the walk may find ahead of the probe: enough that it learns that
// (at most index::kLaterFillMaxRows new files) before the writer holds back all
// it may.
constexpr std::size_t kWalkAhead =
    static_cast<std::size_t>(index::kLaterFillMaxRows) + kMostRowsHeld;

std::mutex g_times_mu;
WriteTimes g_times;

void add_write_time(uint64_t rows, double batch_seconds, double index_seconds) {
    std::lock_guard lock(g_times_mu);
    g_times.rows += rows;
    g_times.batch_seconds += batch_seconds;
    g_times.index_seconds += index_seconds;
}

// Writes probed batches on a thread of its own, so that the next batches are
// probed while one is written. Batches that pile up while a write runs are
// written together in one transaction: each commit writes every page it touched
// to the log, so a slow write makes the next one larger rather than more
// frequent. The probe waits when eight batches wait. The first failure stops the
// writes: later batches are dropped and the walk is told to stop.
//
// In a library that has rows, the writer holds the probed rows back until the
// walk knows whether this root's new files call for setting the indexes aside
// (release), so that all of them go in the same way; it holds at most
// kMostRowsHeld rows, then writes them as they come.
class BatchWriter {
  public:
    BatchWriter(BatchContext& ctx, bool hold);
    ~BatchWriter() { finish(); }
    // False when a write failed: the walk stops.
    bool push(ProbedBatch batch);
    // The rows held back may go.
    void release();
    // Waits until every handed batch is written (or dropped after a failure).
    void finish();
    bool failed() const { return failed_.load(std::memory_order_acquire); }

  private:
    void run();
    // Writes one batch (or several taken together) and reports it. False when it failed.
    bool write(ProbedBatch& batch);
    BatchContext& ctx_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<ProbedBatch> queue_;
    bool closing_ = false;
    bool hold_ = false;
    std::atomic<bool> failed_{false};
    std::thread thread_;
};

// Probes the candidates the walk hands on, on a thread of its own, so that the
// walk goes on meanwhile (up to kWalkAhead candidates ahead).
class Prober {
  public:
    Prober(BatchContext& ctx, BatchWriter& writer);
    ~Prober() { finish(); }
    // False when the writes failed: the walk stops.
    bool push(ToProbe batch);
    // Waits until every handed batch is probed and passed on.
    void finish();

  private:
    void run();
    ProbedBatch probe(ToProbe& batch);
    BatchContext& ctx_;
    BatchWriter& writer_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<ToProbe> queue_;
    std::size_t waiting_ = 0;  // candidates in the queue
    bool closing_ = false;
    bool stopped_ = false;
    std::size_t probed_ = 0;  // batches probed so far (the probe thread's own)
    std::thread thread_;
};

struct BatchContext {
    JobContext& job;
    const index::RootRow& root;
    KnownRows& known;
    std::vector<std::string> motion_parts;
    // Counted by the walk (unchanged), the probe (failed) and the writer (indexed).
    BatchCounters batch;
    WalkCounters walk;
    std::optional<AppError> error;  // set by the writer
    uint64_t indexed = 0;           // by the writer
    // Paths journalled work still has in flight: left as they are.
    const index::HeldPaths* held = nullptr;
    // A later scan (not a first scan's bulk fill) decides, from the number of new
    // files its walk meets, whether to set the indexes aside; the walk's thread
    // keeps these.
    bool deciding = false;
    uint64_t new_found = 0;
    int64_t fill_rows = 0;  // new files that call for it; -1: never; 0: not read yet
    // The indexes are set aside for this root's new rows: they are made again
    // when the walk is over.
    bool filling = false;
    // The walk's counters as it last handed candidates on: the walk runs ahead of
    // the writes, and the writer's messages tell the files found so far beside
    // those written, so that the numbers say how far the scan is.
    std::mutex so_far_mu;
    WalkCounters walk_so_far;
    uint64_t unchanged_so_far = 0;

    // On the walk's thread.
    void publish_walk() {
        std::lock_guard lock(so_far_mu);
        walk_so_far = walk;
        unchanged_so_far = batch.unchanged;
    }
    // On the writer's thread: what the walk published, what was written, and
    // the failures the probe counted up to the batch written.
    ScanTotals totals_so_far(uint64_t failed) {
        std::lock_guard lock(so_far_mu);
        return totals_with(walk_so_far, unchanged_so_far, failed);
    }
    ScanTotals totals_now() const { return totals_with(walk, batch.unchanged, batch.failed); }
    ScanTotals totals_with(const WalkCounters& w, uint64_t unchanged, uint64_t failed) const {
        ScanTotals t = job.totals;
        t.files_seen += w.files_seen;
        t.candidates += w.candidates;
        t.skipped_unsupported += w.skipped_unsupported;
        t.skipped_invalid_name += w.skipped_invalid_name;
        t.skipped_unreadable += w.skipped_unreadable;
        t.indexed += indexed;
        t.unchanged += unchanged;
        t.failed += failed;
        return t;
    }
    bool cancelled() const { return job.cancel->load(std::memory_order_relaxed); }
};

bool is_unchanged(const KnownRow* row, std::string_view ext, int64_t size, int64_t mtime,
                  const std::optional<std::string>& companion) {
    if (!row) return false;
    bool current = row->kind == domain::AssetKind::Video
                       ? row->video_probe_version >= domain::VIDEO_PROBE_VERSION
                       : row->probe_version >= index::PROBE_VERSION;
    if (!current) return false;
    if (row->size != size || row->mtime != mtime) return false;
    if (!row->has_dimensions && !media::needs_system_decoder(ext)) return false;
    if (row->status != domain::AssetStatus::Ok) return false;
    const auto motion = row->live_motion_path();
    if (!motion || !companion) return !motion && !companion;
    return *motion == *companion;
}

// Whether a .mov with a still of the same stem beside it is that still's Live
// Photo movie, which has no row of its own.
bool is_motion_part(const std::filesystem::path& path) {
    for (auto still : media::LIVE_STILL_EXTENSIONS)
        if (media::sibling_with_extension(path, still)) return true;
    return false;
}

// The Live Photo movie of the still at `path` as the row is compared with it:
// the row's own path when the row is that movie's, else the movie beside the
// still when the folder holds one (`hints`: the folder's sibling flags).
std::optional<std::string> live_companion(const KnownRow* row, const std::string& path,
                                          uint32_t hints) {
    if (row && row->live_motion_path() == std::string_view(path)) return path;
    if (hints & kHintMovSibling)
        if (auto mov = media::find_live_companion(path)) return to_utf8_lossy(mov->native());
    return std::nullopt;
}

// What the settle step counts of the files it takes out of a folder.
enum TallySlot : std::size_t {
    kTallyFilesSeen,
    kTallyCandidates,
    kTallyUnchanged,
    kTallyUnsupported,
    kTallyInvalidName,
    kTallyUnreadable,
};

// Tests stretch a scan (a pause before each batch is probed) to see a reload or
// a cancel land while it runs; the pause may spare the first batches of a root,
// so that a cancel lands on a scan that has written some.
std::chrono::milliseconds scan_test_delay() {
    static const std::chrono::milliseconds delay = [] {
        const char* v = std::getenv("TAVRIN_TEST_SCAN_DELAY_MS");
        return std::chrono::milliseconds(v ? std::max(0L, std::strtol(v, nullptr, 10)) : 0L);
    }();
    return delay;
}
std::size_t scan_test_batches_undelayed() {
    static const std::size_t n = [] {
        const char* v = std::getenv("TAVRIN_TEST_SCAN_DELAY_AFTER");
        return static_cast<std::size_t>(v ? std::max(0L, std::strtol(v, nullptr, 10)) : 0L);
    }();
    return n;
}

// Whether the new files the walk met so far call for setting the indexes aside
// (then sets them aside); once that is known, or the walk is `over`, the writer
// may write what it holds.
void decide_fill(BatchContext& ctx, BatchWriter& writer, bool over) {
    if (!ctx.deciding) return;
    if (ctx.fill_rows == 0 && ctx.new_found > 0) {
        if (ctx.job.hooks.later_fill_rows > 0) {
            ctx.fill_rows = ctx.job.hooks.later_fill_rows;
        } else {
            ctx.fill_rows = -1;
            if (auto db = lock_db_or_restart(ctx.job.state)) {
                if (auto rows = index::later_fill_rows(**db); rows && *rows > 0)
                    ctx.fill_rows = *rows;
            }
        }
    }
    const bool enough =
        ctx.fill_rows > 0 && ctx.new_found >= static_cast<uint64_t>(ctx.fill_rows);
    if (!enough && !over && ctx.fill_rows >= 0) return;
    ctx.deciding = false;
    if (enough) {
        // A failure leaves the indexes as they are: the batches keep them up to date.
        if (auto db = lock_db_or_restart(ctx.job.state)) {
            auto began = index::begin_later_fill(**db);
            if (!began)
                log::warn(kLogTarget, "没能暂时撤下索引，改为逐条更新：{}",
                          began.error().display());
            else
                ctx.filling = *began;
        }
        if (ctx.filling) kill_point("scan:fill-began");
    }
    writer.release();
}

// Hands one batch on: skips the rows that are up to date and passes the rest to
// the probe. False when the walk must stop.
bool hand_on(BatchContext& ctx, Prober& prober, BatchWriter& writer,
             std::vector<Candidate>& batch) {
    ToProbe out;
    for (Candidate& c : batch) {
        const std::string& path_text = c.input.path.native();
        if (c.input.ext == "mov" && (c.hints & kHintStillSibling) && is_motion_part(c.input.path)) {
            // Only a row an earlier scan made for the movie needs deleting; without
            // one an unchanged library costs no write and sends no message.
            if (ctx.known.contains(path_text)) ctx.motion_parts.push_back(path_text);
            continue;
        }
        KnownRow* row = ctx.known.find(path_text);
        if (ctx.held && ctx.held->holds(path_text)) {
            if (row) row->seen = true;
            continue;
        }
        bool unchanged = is_unchanged(row, c.input.ext, c.input.size, c.input.mtime,
                                      live_companion(row, path_text, c.hints));
        // Only rows known at the start can turn missing: every other path this walk
        // meets is written by this scan.
        if (row) row->seen = true;
        if (unchanged) {
            ++ctx.batch.unchanged;
            if (!row->has_fingerprint) out.to_fingerprint.push_back(std::move(c));
            continue;
        }
        if (!row) ++ctx.new_found;
        out.candidates.push_back(std::move(c));
    }
    // Before the hand-over: a batch written is always among the files counted.
    ctx.publish_walk();
    if (out.candidates.empty() && ctx.motion_parts.empty() && out.to_fingerprint.empty())
        return !ctx.cancelled();
    decide_fill(ctx, writer, false);
    out.motion_parts = std::move(ctx.motion_parts);
    ctx.motion_parts.clear();
    if (!prober.push(std::move(out))) return false;
    return !ctx.cancelled();
}

Prober::Prober(BatchContext& ctx, BatchWriter& writer) : ctx_(ctx), writer_(writer) {
    thread_ = std::thread([this] {
        pthread_setname_np(pthread_self(), "library-probe");
        run();
    });
}

bool Prober::push(ToProbe batch) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return waiting_ < kWalkAhead || stopped_; });
    if (stopped_) return false;
    waiting_ += std::max<std::size_t>(1, batch.candidates.size());
    queue_.push_back(std::move(batch));
    cv_.notify_all();
    return true;
}

void Prober::finish() {
    {
        std::unique_lock lock(mu_);
        if (!thread_.joinable()) return;
        closing_ = true;
        cv_.notify_all();
    }
    thread_.join();
}

void Prober::run() {
    for (;;) {
        ToProbe batch;
        {
            std::unique_lock lock(mu_);
            cv_.wait(lock, [&] { return !queue_.empty() || closing_; });
            if (queue_.empty()) return;
            batch = std::move(queue_.front());
            queue_.pop_front();
            waiting_ -= std::max<std::size_t>(1, batch.candidates.size());
            cv_.notify_all();
            if (stopped_) continue;
        }
        // Batches the walk handed on before a cancel are dropped, as if the walk
        // had stopped there; the one under way writes what it probed.
        if (ctx_.cancelled()) continue;
        if (!writer_.push(probe(batch))) {
            std::lock_guard lock(mu_);
            stopped_ = true;
            cv_.notify_all();
        }
    }
}

// The whole batch at once over the pool: a chunk's slowest file no longer holds
// up the others. A cancel stops files not yet begun; what was probed is
// written, in candidate order.
ProbedBatch Prober::probe(ToProbe& batch) {
    std::vector<std::optional<domain::ProbeResult>> probed(batch.candidates.size());
    const auto& probe = ctx_.job.hooks.probe;
    const SharedFlag& cancel = ctx_.job.cancel;
    if (const auto delay = scan_test_delay();
        delay.count() > 0 && !batch.candidates.empty() && probed_++ >= scan_test_batches_undelayed()) {
        const auto until = std::chrono::steady_clock::now() + delay;
        while (std::chrono::steady_clock::now() < until && !cancel->load(std::memory_order_relaxed))
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // In an arena one thread short of the machine, so that the writer always has
    // a core while every other one probes.
    static tbb::task_arena probe_arena(
        std::max(1, static_cast<int>(std::thread::hardware_concurrency()) - 1));
    probe_arena.execute([&] {
        tbb::parallel_for(tbb::blocked_range<std::size_t>(0, batch.candidates.size(), 1),
                          [&](const auto& r) {
                              for (std::size_t k = r.begin(); k < r.end(); ++k) {
                                  if (cancel->load(std::memory_order_relaxed)) return;
                                  probed[k] = probe(batch.candidates[k].input);
                              }
                          });
    });
    std::vector<std::optional<index::TakenFingerprint>> taken(batch.to_fingerprint.size());
    if (!taken.empty())
        probe_arena.execute([&] {
            tbb::parallel_for(tbb::blocked_range<std::size_t>(0, taken.size(), 16), [&](const auto& r) {
                for (std::size_t k = r.begin(); k < r.end(); ++k) {
                    if (cancel->load(std::memory_order_relaxed)) return;
                    taken[k] = fingerprint_unchanged(batch.to_fingerprint[k].input);
                }
            });
        });
    ProbedBatch out;
    out.results.reserve(batch.candidates.size());
    for (auto& r : probed)
        if (r) out.results.push_back(std::move(*r));
    for (const auto& r : out.results)
        if (r.status == domain::AssetStatus::Error) ++ctx_.batch.failed;
    out.motion_parts = std::move(batch.motion_parts);
    for (auto& t : taken)
        if (t) out.fingerprints.push_back(std::move(*t));
    out.failed = ctx_.batch.failed;
    return out;
}

BatchWriter::BatchWriter(BatchContext& ctx, bool hold) : ctx_(ctx), hold_(hold) {
    thread_ = std::thread([this] {
        pthread_setname_np(pthread_self(), "library-write");
        run();
    });
}

bool BatchWriter::push(ProbedBatch batch) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return queue_.size() < kMaxWaitingBatches || failed_.load(); });
    if (failed_.load()) return false;
    queue_.push_back(std::move(batch));
    cv_.notify_all();
    return true;
}

void BatchWriter::release() {
    std::lock_guard lock(mu_);
    hold_ = false;
    cv_.notify_all();
}

void BatchWriter::finish() {
    {
        std::unique_lock lock(mu_);
        if (!thread_.joinable()) return;
        closing_ = true;
        cv_.notify_all();
    }
    thread_.join();
}

void BatchWriter::run() {
    ProbedBatch held;
    for (;;) {
        ProbedBatch batch;
        bool last = false, holding = false, got = false;
        {
            std::unique_lock lock(mu_);
            cv_.wait(lock,
                     [&] { return !queue_.empty() || closing_ || (!hold_ && !held.empty()); });
            holding = hold_;
            got = !queue_.empty();
            if (!got && closing_) last = true;
            // The others that wait join this write; the counters are the last one's.
            while (!queue_.empty()) {
                batch.absorb(std::move(queue_.front()));
                queue_.pop_front();
            }
            cv_.notify_all();
        }
        if (failed_.load()) {
            if (last) return;
            continue;
        }
        if (holding || !held.empty()) {
            if (got) held.absorb(std::move(batch));
            if (holding && !last && held.results.size() < kMostRowsHeld) continue;
            batch = std::move(held);
            held = ProbedBatch{};
            if (holding) {
                // Held as many rows as it may: from here on they go as they come.
                std::lock_guard lock(mu_);
                hold_ = false;
            }
        }
        if (!write(batch)) {
            std::lock_guard lock(mu_);
            failed_.store(true);
            cv_.notify_all();
        }
        if (last) return;
    }
}

bool BatchWriter::write(ProbedBatch& batch) {
    if (batch.empty()) return true;
    // Rows held back go in several transactions, so that the database is never
    // held longer than for the batches that pile up behind one write.
    std::span<const domain::ProbeResult> rows(batch.results);
    bool first = true;
    while (first || !rows.empty()) {
        const auto part = rows.first(std::min(rows.size(), kMostRowsAWrite));
        rows = rows.subspan(part.size());
        const auto write_began = Clock::now();
        Result<std::size_t> written = [&]() -> Result<std::size_t> {
            auto db = lock_db_or_restart(ctx_.job.state);
            if (!db) return fail(db.error());
            if (first && !batch.motion_parts.empty()) {
                if (auto d = index::delete_rows_by_path(**db, batch.motion_parts); !d)
                    return fail(d.error());
            }
            if (first && !batch.fingerprints.empty())
                if (auto t = index::take_fingerprints(**db, batch.fingerprints); !t)
                    return fail(t.error());
            return ctx_.job.hooks.upsert(**db, part, ctx_.job.scan_time);
        }();
        // Only rows written or movies folded into their stills are news.
        const bool news = !part.empty() || (first && !batch.motion_parts.empty());
        first = false;
        if (!written) {
            ctx_.error = written.error();
            return false;
        }
        kill_point("scan:batch-written");
        add_write_time(*written, std::chrono::duration<double>(Clock::now() - write_began).count(),
                       0);
        ctx_.indexed += *written;
        if (!news) continue;
        std::optional<std::string> current_file;
        if (!part.empty()) current_file = part.back().filename;
        ctx_.job.sink.send(update_scan_progress(
            ctx_.job.roots_total, ctx_.job.started, ScanPhase::Probing, ctx_.root.path,
            current_file, ctx_.totals_so_far(batch.failed),
            ctx_.job.roots_done, std::nullopt));
    }
    return true;
}

void annotate_siblings(std::vector<DirChild>& children) {
    std::unordered_set<std::string_view> names;
    names.reserve(children.size());
    for (const auto& c : children) names.insert(c.name);
    auto has = [&](std::string_view stem, std::string_view ext) {
        std::string n;
        n.reserve(stem.size() + 1 + ext.size());
        n.append(stem).append(".").append(ext);
        return names.count(n) > 0;
    };
    for (auto& c : children) {
        if (c.type != EntryType::File) continue;
        auto ext = name_extension(c.name);
        if (!ext || !is_valid_utf8(*ext)) continue;
        std::string lower = ascii_lower(*ext);
        std::string_view stem = std::string_view(c.name).substr(0, c.name.size() - ext->size() - 1);
        if (is_image_extension(lower) || is_video_extension(lower)) c.want_stat = true;
        if (lower == "mov") {
            for (auto still : media::LIVE_STILL_EXTENSIONS) {
                if (has(stem, ascii_upper(still)) || has(stem, still)) {
                    c.flags |= kHintStillSibling;
                    break;
                }
            }
        }
        if (is_live_still_extension(lower) && (has(stem, "MOV") || has(stem, "mov")))
            c.flags |= kHintMovSibling;
    }
}

std::optional<std::string> home_from_env() {
    const char* h = std::getenv("HOME");
    if (!h || !is_valid_utf8(h)) return std::nullopt;
    return std::string(h);
}

// The walk's own checks for the files of one folder, on the pool thread that
// read it. Files that call for no write (up to date, held by journalled work, a
// Live Photo movie without a row of its own) and files the scan skips are
// counted and taken out here, so that a rescan of a large library spreads its
// look-ups over the pool and only new and changed files reach the walk's thread,
// which checks them again as it always did. Every file is still looked at: its
// size and time come from its own metadata, never from its folder's.
void settle_folder(BatchContext& ctx, const std::string& dir, std::vector<DirChild>& children,
                   WalkTally& tally) {
    const bool dir_valid = is_valid_utf8(dir);
    std::string path;
    std::erase_if(children, [&](const DirChild& c) {
        if (c.type != EntryType::File) return false;
        // A path is valid UTF-8 when its folder and its name are: no sequence
        // spans the "/" between them.
        if (!dir_valid || !is_valid_utf8(c.name)) {
            ++tally[kTallyFilesSeen];
            ++tally[kTallyInvalidName];
            return true;
        }
        auto ext = name_extension(c.name);
        const std::string lower = ext ? ascii_lower(*ext) : std::string();
        if (!is_image_extension(lower) && !is_video_extension(lower)) {
            ++tally[kTallyFilesSeen];
            ++tally[kTallyUnsupported];
            return true;
        }
        if (!c.stat.read) return false;
        if (c.stat.error) {
            ++tally[kTallyFilesSeen];
            ++tally[kTallyUnreadable];
            return true;
        }
        path.assign(dir);
        if (path.empty() || path.back() != '/') path += '/';
        path += c.name;
        auto taken = [&](bool unchanged) {
            ++tally[kTallyFilesSeen];
            ++tally[kTallyCandidates];
            if (unchanged) ++tally[kTallyUnchanged];
            return true;
        };
        if (lower == "mov" && (c.flags & kHintStillSibling) && is_motion_part(path)) {
            // A row an earlier scan made for the movie goes: the walk's thread lists it.
            if (ctx.known.contains(path)) return false;
            return taken(false);
        }
        KnownRow* row = ctx.known.find(path);
        if (ctx.held && ctx.held->holds(path)) {
            if (row) row->seen = true;
            return taken(false);
        }
        // A row that lacks what its file holds takes it on the walk's thread.
        if (!row || !row->has_fingerprint) return false;
        if (!is_unchanged(row, lower, c.stat.size, c.stat.mtime,
                          live_companion(row, path, c.flags)))
            return false;
        row->seen = true;
        return taken(true);
    });
}

void walk_root(BatchContext& ctx, const ReadFaultFn& read_fault) {
    auto home = home_from_env();
    WalkOptions options;
    options.read_fault = read_fault;
    options.filter = [&home](const std::string& dir, std::vector<DirChild>& children) {
        std::erase_if(children,
                      [&](const DirChild& c) { return !keep_scan_dir_entry(dir, c, home); });
        annotate_siblings(children);
    };
    options.settle = [&ctx](const std::string& dir, std::vector<DirChild>& children,
                            WalkTally& tally) { settle_folder(ctx, dir, children, tally); };
    options.on_tally = [&ctx](const WalkTally& tally) {
        WalkCounters& w = ctx.walk;
        w.files_seen += tally[kTallyFilesSeen];
        w.candidates += tally[kTallyCandidates];
        w.skipped_unsupported += tally[kTallyUnsupported];
        w.skipped_invalid_name += tally[kTallyInvalidName];
        w.skipped_unreadable += tally[kTallyUnreadable];
        ctx.batch.unchanged += tally[kTallyUnchanged];
        return !ctx.cancelled();
    };
    std::vector<Candidate> batch;
    batch.reserve(kScanBatchSize);
    WalkCounters& w = ctx.walk;
    BatchWriter writer(ctx, ctx.deciding);
    Prober prober(ctx, writer);
    walk_tree(ctx.root.path, options, [&](WalkEntry& e) {
        if (ctx.cancelled()) return false;
        if (e.type == EntryType::Error) {
            ++w.skipped_unreadable;
            return true;
        }
        if (e.type != EntryType::File) return true;
        ++w.files_seen;
        // The whole path, not only the name: a folder whose name is not UTF-8 would
        // give its files a stored path that names no file.
        if (!is_valid_utf8(e.path)) {
            ++w.skipped_invalid_name;
            return true;
        }
        auto ext = name_extension(e.name());
        std::string lower = ext ? ascii_lower(*ext) : std::string();
        if (!is_image_extension(lower) && !is_video_extension(lower)) {
            ++w.skipped_unsupported;
            return true;
        }
        if (!e.stat.read) {
            struct stat st {};
            if (::lstat(e.path.c_str(), &st) != 0) {
                ++w.skipped_unreadable;
                return true;
            }
            e.stat.read = true;
            e.stat.device = static_cast<uint64_t>(st.st_dev);
            e.stat.size = st.st_size;
            e.stat.mtime = fsops::index_mtime(st);
        } else if (e.stat.error) {
            ++w.skipped_unreadable;
            return true;
        }
        ++w.candidates;
        Candidate c;
        c.input.path = std::move(e.path);
        c.input.volume_id = std::to_string(e.stat.device);
        c.input.ext = std::move(lower);
        c.input.size = e.stat.size;
        c.input.mtime = e.stat.mtime;
        c.hints = e.flags;
        batch.push_back(std::move(c));
        if (batch.size() >= kScanBatchSize) {
            bool go_on = hand_on(ctx, prober, writer, batch);
            batch.clear();
            if (!go_on) return false;
        }
        return true;
    });
    if (!batch.empty() && !writer.failed()) hand_on(ctx, prober, writer, batch);
    ctx.publish_walk();
    decide_fill(ctx, writer, true);
    prober.finish();
    writer.finish();
    ctx.batch.indexed = ctx.indexed;
}

// Marks the rows known at the start of the root that the walk did not meet. The
// scan excludes every other writer of asset rows (plans, renames, date writes, the
// Trash refuse while it runs), so the rows known at the start are all the rows of
// the root that can be missing; no table of the seen paths is needed.
Result<int64_t> mark_missing(index::Connection& conn, const KnownRows& known, int64_t scan_time) {
    std::vector<std::pair<int64_t, std::string_view>> gone;
    for (const auto& row : known.rows())
        if (!row.seen && row.status != domain::AssetStatus::Missing)
            gone.emplace_back(row.id, row.path());
    return index::mark_rows_missing(conn, gone, scan_time);
}

// A walk that met no file at all while the index holds present rows of the root on
// another device has walked the empty folder a disk is normally mounted on.
Result<bool> walk_found_absent_disk(index::Connection& conn, const index::RootRow& root,
                                    const WalkCounters& walk) {
    if (walk.files_seen > 0) return false;
    struct stat st {};
    if (::stat(root.path.c_str(), &st) != 0) return true;
    return index::root_has_present_rows_elsewhere(conn, root.path,
                                                  static_cast<uint64_t>(st.st_dev));
}

// Rows the text indexes take in under one database lock at the end of a later
// fill (about a second and a half of work).
constexpr int64_t kTextCatchUpIds = 250000;

// The end of a later fill: the text indexes take in the new rows, then the
// indexes set aside are made again, one per database lock, so that commands
// waiting for the database get it between two.
Status end_later_fill(AppState& state) {
    for (bool done = false; !done;) {
        auto db = lock_db_or_restart(state);
        if (!db) return fail(db.error());
        auto part = index::catch_up_text_indexes_in_part(**db, true, kTextCatchUpIds);
        if (!part) return fail(part.error());
        done = *part;
        kill_point("scan:text-caught-up");
    }
    for (;;) {
        auto db = lock_db_or_restart(state);
        if (!db) return fail(db.error());
        auto made = index::make_one_index_again(**db);
        if (!made) return fail(made.error());
        if (!*made) return {};
        kill_point("scan:index-made");
    }
}

// The known rows are read in up to this many parts of the table at once, each
// on a connection of its own, from this many rows in the table a part.
constexpr int64_t kMostLoadParts = 4;
constexpr int64_t kRowsALoadPart = 100000;

// The rows the index knows of the root. Rows of a root are added only by its
// scans, and the other writers of their facts (plans, renames, date writes, the
// Trash) refuse while a scan runs, so parts read in transactions of their own
// see the same rows as one read would.
Result<KnownRows> load_known(JobContext& job, const std::string& root_path, int64_t top) {
    AppState& state = job.state;
    const int64_t a_part =
        job.hooks.rows_a_load_part > 0 ? job.hooks.rows_a_load_part : kRowsALoadPart;
    const int64_t want = std::clamp<int64_t>(top / a_part, 1, kMostLoadParts);
    std::vector<index::Connection> readers;
    for (int64_t k = 0; want > 1 && k < want; ++k) {
        auto reader = state.db.open_reader();
        if (!reader) break;
        readers.push_back(std::move(*reader));
    }
    if (readers.size() < 2) {
        auto db = lock_db_or_restart(state);
        if (!db) return fail(db.error());
        return index::load_known_rows(**db, root_path);
    }
    const int64_t parts = static_cast<int64_t>(readers.size());
    std::vector<Result<index::KnownRows::Part>> loaded(readers.size());
    tbb::parallel_for(int64_t{0}, parts, [&](int64_t k) {
        // The last part runs to the end, whatever was added since `top` was read.
        const int64_t from = k == 0 ? 0 : (top + 1) * k / parts;
        const int64_t to =
            k + 1 == parts ? std::numeric_limits<int64_t>::max() : (top + 1) * (k + 1) / parts;
        loaded[k] = index::load_known_rows_part(readers[k], root_path, from, to);
    });
    std::vector<index::KnownRows::Part> out;
    for (auto& part : loaded) {
        if (!part) return fail(part.error());
        out.push_back(std::move(*part));
    }
    return index::KnownRows::from_parts(std::move(out));
}

}  // namespace

WriteTimes write_times() {
    std::lock_guard lock(g_times_mu);
    return g_times;
}

bool keep_scan_dir_entry(const std::string& dir, const DirChild& child,
                         const std::optional<std::string>& home) {
    if (child.type == EntryType::Error || child.type != EntryType::Dir) return true;
    std::string name = to_utf8_lossy(child.name);
    if (name == "Library") {
        if (!home) return true;
        return path_components(dir) != path_components(*home);
    }
    return !is_skipped_dir_name(name);
}

Result<RootResult> scan_root(JobContext& job, const index::RootRow& root) {
    KnownRows known;
    bool bulk = false;
    int64_t top = 0;
    {
        auto db = lock_db_or_restart(job.state);
        if (!db) return fail(db.error());
        // The folder walked is the root's from now on: another disk or a folder
        // made anew at its path is what the index shows after this scan, and
        // writes go to it; until the scan ends done the root shows as taking it.
        if (auto r = index::record_scanned_root(**db, root.path, job.scan_time); !r) return fail(r.error());
        if (job.hooks.bulk_first_fill) {
            auto began = index::begin_bulk_fill(**db);
            if (!began) return fail(began.error());
            bulk = *began;
        }
        if (!bulk) {
            auto highest = index::highest_asset_id(**db);
            if (!highest) return fail(highest.error());
            top = *highest;
        }
    }
    if (!bulk) {
        auto rows = load_known(job, root.path, top);
        if (!rows) return fail(rows.error());
        known = std::move(*rows);
    }
    index::HeldPaths held;
    {
        auto db = lock_db_or_restart(job.state);
        if (!db) return fail(db.error());
        auto h = index::paths_held_by_open_journals(**db);
        if (!h) return fail(h.error());
        held = std::move(*h);
    }
    if (!held.empty())
        for (auto& row : known.rows())
            if (held.holds(std::string(row.path()))) row.seen = true;
    BatchContext ctx{job, root, known, {}, {}, {}, std::nullopt, 0, held.empty() ? nullptr : &held};
    ctx.deciding = !bulk;
    walk_root(ctx, job.hooks.read_fault);
    job.totals = ctx.totals_now();
    // Whatever the outcome, the indexes are made again before the root ends.
    if (bulk) {
        const auto began = Clock::now();
        auto db = lock_db_or_restart(job.state);
        if (!db) return fail(db.error());
        if (auto e = index::end_bulk_fill(**db); !e) return fail(e.error());
        add_write_time(0, 0, std::chrono::duration<double>(Clock::now() - began).count());
    } else if (ctx.filling) {
        const auto began = Clock::now();
        if (auto e = end_later_fill(job.state); !e) return fail(e.error());
        add_write_time(0, 0, std::chrono::duration<double>(Clock::now() - began).count());
    }

    auto send = [&](ScanPhase phase, std::optional<std::string> message) {
        job.sink.send(update_scan_progress(job.roots_total, job.started, phase, root.path,
                                           std::nullopt, job.totals, job.roots_done,
                                           std::move(message)));
    };

    if (ctx.error) {
        std::string first = error_first_line(*ctx.error);
        auto db = lock_db_or_restart(job.state);
        if (!db) return fail(db.error());
        if (auto r = index::record_root_scan_result(**db, root.id, "failed", first, job.scan_time);
            !r)
            return fail(r.error());
        send(ScanPhase::Failed, first);
        return RootResult{RootOutcome::Failed, ctx.error};
    }
    if (job.cancel->load(std::memory_order_relaxed)) {
        auto db = lock_db_or_restart(job.state);
        if (!db) return fail(db.error());
        if (auto r = index::record_root_scan_result(**db, root.id, "cancelled", std::nullopt,
                                                    job.scan_time);
            !r)
            return fail(r.error());
        send(ScanPhase::Cancelled, std::nullopt);
        return RootResult{RootOutcome::Cancelled, std::nullopt};
    }

    int64_t marked = 0;
    {
        auto db = lock_db_or_restart(job.state);
        if (!db) return fail(db.error());
        if (ctx.walk.skipped_unreadable > 0) {
            log::warn(kLogTarget, "本次有 {} 个目录或文件读不到，跳过缺失判定",
                      ctx.walk.skipped_unreadable);
        } else {
            auto absent = walk_found_absent_disk(**db, root, ctx.walk);
            if (!absent) return fail(absent.error());
            if (*absent) {
                log::warn(kLogTarget,
                          "来源目录「{}」里一个文件也没有，索引里却还有它在别的磁盘上的记录，"
                          "像是磁盘没有接上，跳过缺失判定",
                          current_root_name(root.path));
            } else {
                auto m = mark_missing(**db, known, job.scan_time);
                if (!m) return fail(m.error());
                marked = *m;
            }
        }
        if (auto r =
                index::record_root_scan_result(**db, root.id, "done", std::nullopt, job.scan_time);
            !r)
            return fail(r.error());
    }
    if (marked > 0) log::info(kLogTarget, "本次有 {} 条索引记录未再出现，已标记为 missing", marked);
    ++job.roots_done;
    return RootResult{RootOutcome::Done, std::nullopt};
}

}  // namespace tavrin::scan
