#include "scan/root_scan.hpp"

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
#include <mutex>
#include <thread>
#include <unordered_set>

#include "domain/video.hpp"
#include "fsops/temp_files.hpp"
#include "index/assets.hpp"
#include "index/bulk_fill.hpp"
#include "index/open_journals.hpp"
#include "index/scan_rows.hpp"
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

// A probed batch on its way to the database, with the counters as they stood when
// it was handed over, so that its progress message tells the same totals a
// sequential scan would.
struct ProbedBatch {
    std::vector<domain::ProbeResult> results;
    std::vector<std::string> motion_parts;
    WalkCounters walk;
    uint64_t unchanged = 0;
    uint64_t failed = 0;
};

struct BatchContext;

constexpr std::size_t kMaxWaitingBatches = 8;

std::mutex g_times_mu;
WriteTimes g_times;

void add_write_time(uint64_t rows, double batch_seconds, double index_seconds) {
    std::lock_guard lock(g_times_mu);
    g_times.rows += rows;
    g_times.batch_seconds += batch_seconds;
    g_times.index_seconds += index_seconds;
}

// Writes probed batches on a thread of its own, so that the walk probes the next
// batches while one is written. Batches that pile up while a write runs are
// written together in one transaction: each commit writes every page it touched
// to the log, so a slow write makes the next one larger rather than more
// frequent. The walk waits when eight batches wait. The first failure stops the
// writes: later batches are dropped and the walk is told to stop.
class BatchWriter {
  public:
    explicit BatchWriter(BatchContext& ctx);
    ~BatchWriter() { finish(); }
    // False when a write failed: the walk stops.
    bool push(ProbedBatch batch);
    // Waits until every handed batch is written (or dropped after a failure).
    void finish();
    bool failed() const { return failed_.load(std::memory_order_acquire); }

  private:
    void run();
    BatchContext& ctx_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<ProbedBatch> queue_;
    bool closing_ = false;
    std::atomic<bool> failed_{false};
    std::thread thread_;
};

struct BatchContext {
    JobContext& job;
    const index::RootRow& root;
    KnownRows& known;
    std::vector<std::string> motion_parts;
    // Counted by the walk (unchanged, failed) and by the writer (indexed).
    BatchCounters batch;
    WalkCounters walk;
    std::optional<AppError> error;  // set by the writer
    uint64_t indexed = 0;           // by the writer
    // Paths journalled work still has in flight: left as they are.
    const index::HeldPaths* held = nullptr;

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

bool optional_text_equal(const std::optional<std::string>& a, const std::optional<std::string>& b) {
    if (!a || !b) return !a && !b;
    return *a == *b;
}

bool is_unchanged(const KnownRow* row, const Candidate& c,
                  const std::optional<std::string>& companion) {
    if (!row) return false;
    bool current = row->kind == domain::AssetKind::Video
                       ? row->video_probe_version >= domain::VIDEO_PROBE_VERSION
                       : row->probe_version >= index::PROBE_VERSION;
    if (!current) return false;
    if (row->size != c.input.size || row->mtime != c.input.mtime) return false;
    if (!(row->width && row->height) && !media::needs_system_decoder(c.input.ext)) return false;
    if (row->status != domain::AssetStatus::Ok) return false;
    return optional_text_equal(row->live_motion_path, companion);
}

// Tests stretch a scan (a pause before each batch is probed) to see a reload or
// a cancel land while it runs.
std::chrono::milliseconds scan_test_delay() {
    static const std::chrono::milliseconds delay = [] {
        const char* v = std::getenv("TAVRIN_TEST_SCAN_DELAY_MS");
        return std::chrono::milliseconds(v ? std::max(0L, std::strtol(v, nullptr, 10)) : 0L);
    }();
    return delay;
}

// Hands one batch on: skips the rows that are up to date, probes the rest and
// passes them to the writer. False when the walk must stop.
bool process_scan_batch(BatchContext& ctx, BatchWriter& writer, std::vector<Candidate>& batch) {
    std::vector<std::size_t> to_probe;
    for (std::size_t i = 0; i < batch.size(); ++i) {
        Candidate& c = batch[i];
        const std::string& path_text = c.input.path.native();
        if (c.input.ext == "mov" && (c.hints & kHintStillSibling)) {
            bool motion_part = false;
            for (auto still : media::LIVE_STILL_EXTENSIONS) {
                if (media::sibling_with_extension(c.input.path, still)) {
                    motion_part = true;
                    break;
                }
            }
            if (motion_part) {
                // Only a row an earlier scan made for the movie needs deleting; without
                // one an unchanged library costs no write and sends no message.
                if (ctx.known.count(path_text)) ctx.motion_parts.push_back(path_text);
                continue;
            }
        }
        auto it = ctx.known.find(path_text);
        KnownRow* row = it == ctx.known.end() ? nullptr : &it->second;
        if (ctx.held && ctx.held->holds(path_text)) {
            if (row) row->seen = true;
            continue;
        }
        std::optional<std::string> companion;
        if (row && row->live_motion_path == path_text) {
            companion = path_text;
        } else if (c.hints & kHintMovSibling) {
            if (auto mov = media::find_live_companion(c.input.path))
                companion = to_utf8_lossy(mov->native());
        }
        bool unchanged = is_unchanged(row, c, companion);
        // Only rows known at the start can turn missing: every other path this walk
        // meets is written by this scan.
        if (row) row->seen = true;
        if (unchanged)
            ++ctx.batch.unchanged;
        else
            to_probe.push_back(i);
    }
    if (to_probe.empty() && ctx.motion_parts.empty()) return !ctx.cancelled();

    // The whole batch at once over the pool: a chunk's slowest file no longer
    // holds up the others. A cancel stops files not yet begun; what was probed is
    // written, in candidate order.
    std::vector<std::optional<domain::ProbeResult>> probed(to_probe.size());
    const auto& probe = ctx.job.hooks.probe;
    const SharedFlag& cancel = ctx.job.cancel;
    if (const auto delay = scan_test_delay(); delay.count() > 0) {
        const auto until = std::chrono::steady_clock::now() + delay;
        while (std::chrono::steady_clock::now() < until && !cancel->load(std::memory_order_relaxed))
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // In an arena one thread short of the machine, so that the writer always has
    // a core while every other one probes.
    static tbb::task_arena probe_arena(
        std::max(1, static_cast<int>(std::thread::hardware_concurrency()) - 1));
    probe_arena.execute([&] {
        tbb::parallel_for(tbb::blocked_range<std::size_t>(0, to_probe.size(), 1),
                          [&](const auto& r) {
                              for (std::size_t k = r.begin(); k < r.end(); ++k) {
                                  if (cancel->load(std::memory_order_relaxed)) return;
                                  probed[k] = probe(batch[to_probe[k]].input);
                              }
                          });
    });
    ProbedBatch out;
    out.results.reserve(to_probe.size());
    for (auto& r : probed)
        if (r) out.results.push_back(std::move(*r));
    for (const auto& r : out.results)
        if (r.status == domain::AssetStatus::Error) ++ctx.batch.failed;
    out.motion_parts = std::move(ctx.motion_parts);
    ctx.motion_parts.clear();
    out.walk = ctx.walk;
    out.unchanged = ctx.batch.unchanged;
    out.failed = ctx.batch.failed;
    if (!writer.push(std::move(out))) return false;
    return !ctx.cancelled();
}

BatchWriter::BatchWriter(BatchContext& ctx) : ctx_(ctx) {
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
    for (;;) {
        ProbedBatch batch;
        {
            std::unique_lock lock(mu_);
            cv_.wait(lock, [&] { return !queue_.empty() || closing_; });
            if (queue_.empty()) return;
            batch = std::move(queue_.front());
            queue_.pop_front();
            // The others that wait join this write; the counters are the last one's.
            while (!queue_.empty()) {
                ProbedBatch& next = queue_.front();
                for (auto& r : next.results) batch.results.push_back(std::move(r));
                for (auto& m : next.motion_parts) batch.motion_parts.push_back(std::move(m));
                batch.walk = next.walk;
                batch.unchanged = next.unchanged;
                batch.failed = next.failed;
                queue_.pop_front();
            }
            cv_.notify_all();
        }
        if (failed_.load()) continue;
        std::optional<std::string> current_file;
        if (!batch.results.empty()) current_file = batch.results.back().filename;
        const auto write_began = Clock::now();
        Result<std::size_t> written = [&]() -> Result<std::size_t> {
            auto db = lock_db_or_restart(ctx_.job.state);
            if (!db) return fail(db.error());
            if (!batch.motion_parts.empty()) {
                if (auto d = index::delete_rows_by_path(**db, batch.motion_parts); !d)
                    return fail(d.error());
            }
            return ctx_.job.hooks.upsert(**db, batch.results, ctx_.job.scan_time);
        }();
        if (!written) {
            ctx_.error = written.error();
            std::lock_guard lock(mu_);
            failed_.store(true);
            cv_.notify_all();
            continue;
        }
        add_write_time(*written, std::chrono::duration<double>(Clock::now() - write_began).count(),
                       0);
        ctx_.indexed += *written;
        ctx_.job.sink.send(update_scan_progress(
            ctx_.job.roots_total, ctx_.job.started, ScanPhase::Probing, ctx_.root.path,
            current_file, ctx_.totals_with(batch.walk, batch.unchanged, batch.failed),
            ctx_.job.roots_done, std::nullopt));
    }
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

void walk_root(BatchContext& ctx, const ReadFaultFn& read_fault) {
    auto home = home_from_env();
    WalkOptions options;
    options.read_fault = read_fault;
    // Hidden files an interrupted write left beside the photos go.
    options.hidden = [](const std::string& dir, std::string_view name) {
        if (fsops::is_temp_name(name)) (void)fsops::remove_stale_temp_file(dir, name);
    };
    options.filter = [&home](const std::string& dir, std::vector<DirChild>& children) {
        std::erase_if(children,
                      [&](const DirChild& c) { return !keep_scan_dir_entry(dir, c, home); });
        annotate_siblings(children);
    };
    std::vector<Candidate> batch;
    batch.reserve(kScanBatchSize);
    WalkCounters& w = ctx.walk;
    BatchWriter writer(ctx);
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
            e.stat.mtime = st.st_mtim.tv_sec + (st.st_mtim.tv_sec < 0 && st.st_mtim.tv_nsec > 0);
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
            bool go_on = process_scan_batch(ctx, writer, batch);
            batch.clear();
            if (!go_on) return false;
        }
        return true;
    });
    if (!batch.empty() && !writer.failed()) process_scan_batch(ctx, writer, batch);
    writer.finish();
    ctx.batch.indexed = ctx.indexed;
}

// Marks the rows known at the start of the root that the walk did not meet. The
// scan excludes every other writer of asset rows (plans, renames, date writes, the
// Trash refuse while it runs), so the rows known at the start are all the rows of
// the root that can be missing; no table of the seen paths is needed.
Result<int64_t> mark_missing(index::Connection& conn, const KnownRows& known, int64_t scan_time) {
    std::vector<std::pair<int64_t, const std::string*>> gone;
    for (const auto& [path, row] : known)
        if (!row.seen && row.status != domain::AssetStatus::Missing)
            gone.emplace_back(row.id, &path);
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
    {
        auto db = lock_db_or_restart(job.state);
        if (!db) return fail(db.error());
        if (job.hooks.bulk_first_fill) {
            auto began = index::begin_bulk_fill(**db);
            if (!began) return fail(began.error());
            bulk = *began;
        }
        if (!bulk) {
            auto rows = index::load_known_rows(**db, root.path);
            if (!rows) return fail(rows.error());
            known = std::move(*rows);
        }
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
        for (auto& [path, row] : known)
            if (held.holds(path)) row.seen = true;
    BatchContext ctx{job, root, known, {}, {}, {}, std::nullopt, 0, held.empty() ? nullptr : &held};
    walk_root(ctx, job.hooks.read_fault);
    job.totals = ctx.totals_now();
    if (bulk) {
        // Whatever the outcome, the indexes are made again before the root ends.
        const auto began = Clock::now();
        auto db = lock_db_or_restart(job.state);
        if (!db) return fail(db.error());
        if (auto e = index::end_bulk_fill(**db); !e) return fail(e.error());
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
