/*
 * Runs a confirmed plan, from taking the batch gate to reporting the totals. The destination and
 * space checks come first, then one transaction marks the plan executed, and only then do files
 * move, item by item, through steps whose intents are written ahead. An error before the first
 * item ends the run and is set on the plan, while a failed item is counted and the next one runs.
 * Afterwards the roots that received files are recorded and the plan's executing state is cleared.
 */
#include "organize/execute.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <iterator>
#include <map>
#include <set>

#include <fmt/format.h>

#include "domain/natural.hpp"
#include "fsops/files.hpp"
#include "fsops/trash.hpp"
#include "fsops/volumes.hpp"
#include "index/anchors.hpp"
#include "index/error_words.hpp"
#include "index/plan_journal.hpp"
#include "index/roots.hpp"
#include "index/settings.hpp"
#include "lib/kill_point.hpp"
#include "lib/log.hpp"
#include "lib/time.hpp"
#include "organize/batch_gate.hpp"
#include "organize/steps.hpp"

namespace tavrin::organize {

namespace fs = std::filesystem;

namespace {

constexpr const char* kTarget = "tavrin_lib::fsops::execute";

// Follows links, so a link whose target is gone counts as missing, as does a path that stat cannot
// reach for another reason.
bool exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

bool is_dir(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string last_component(const std::string& path) {
    return fsops::display_path(fs::path(path).filename());
}

// "/photos//" becomes "/photos", while "/" stays as it is because the last character is never
// removed.
std::string trim_slashes(std::string s) {
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}

// The destination folders the plan writes into; for a move or copy whose folder
// does not exist yet, its parent must (the plan may create the last level).
std::vector<std::string> destination_dirs(const StoredPlan& plan) {
    std::vector<std::string> out;
    for (const auto& t : plan.summary.targets)
        if (!t.root.empty()) out.push_back(t.root);
    // The plan's own root counts only when no target names a folder.
    if (out.empty() && plan.root && !plan.root->empty()) out.push_back(*plan.root);
    return out;
}

// Tallies a run. `failed` counts every failed item, but the list of messages is capped and leaves
// out repeats of a full or read-only disk, so it can be shorter than the count.
struct RunCounters {
    PlanRunResult result;
    void fail_item(const std::string& source, const AppError& e) {
        ++result.failed;
        std::string said = e.display();
        // A full or read-only destination refuses every file after the first
        // alike: said once, the count telling how many it refused.
        if ((disk_full(e) || disk_read_only(e)) &&
            std::any_of(result.failures.begin(), result.failures.end(),
                        [&](const PlanFailure& f) { return f.message == said; }))
            return;
        if (result.failures.size() < kMaxListedPlanFailures) result.failures.push_back({source, std::move(said)});
    }
};

// The files of the pending items in run order, their intents written a few at a
// time ahead of the files.
class StepQueue {
  public:
    // Each item puts its still in the queue and then its companion, if it has one. run_item must
    // take them in that same order and number, since a step is matched to its file by position
    // alone.
    StepQueue(const StepContext& ctx, const std::vector<const PlanItem*>& items) : ctx_(ctx) {
        for (const PlanItem* item : items) {
            files_.push_back({item, false});
            if (item->companion) files_.push_back({item, true});
        }
    }
    // Hands out the next file's step, preparing up to kAhead more when none is left: with 20 files
    // the first call prepares 16 and the seventeenth the remaining 4. There is no check for an
    // exhausted queue, so callers may take no more steps than there are files.
    PreparedStep take() {
        if (ready_.empty()) {
            std::size_t n = std::min(kAhead, files_.size() - next_);
            std::vector<StepFile> batch(files_.begin() + static_cast<std::ptrdiff_t>(next_),
                                        files_.begin() + static_cast<std::ptrdiff_t>(next_ + n));
            next_ += n;
            for (auto& p : prepare_file_steps(ctx_, batch)) ready_.push_back(std::move(p));
        }
        PreparedStep p = std::move(ready_.front());
        ready_.pop_front();
        return p;
    }
    // The intents written for files that will not run now.
    void close_rest() {
        // Only the steps already prepared need closing; files from `next_` onwards have not been
        // through prepare_file_steps.
        close_unused_steps(ctx_, std::vector<PreparedStep>(ready_.begin(), ready_.end()));
        ready_.clear();
    }

  private:
    static constexpr std::size_t kAhead = 16;
    const StepContext& ctx_;
    std::vector<StepFile> files_;
    std::size_t next_ = 0;
    std::deque<PreparedStep> ready_;
};

// One item: its still, then its companion; a companion that fails takes the
// still back. Each file's row and asset row are written as the file moves.
Status run_item(const StepContext& ctx, StepQueue& queue, const PlanItem& item,
                std::vector<int64_t>& created) {
    auto still = perform_file_step(ctx, queue.take());
    if (!still) {
        // The companion's step has to leave the queue even though it will not run, or the next
        // item would be handed it as its own still.
        if (item.companion) close_unused_steps(ctx, {queue.take()});
        return fail(still.error());
    }
    if (item.companion) {
        auto motion = perform_file_step(ctx, queue.take());
        if (!motion) {
            roll_back_still(ctx, item);
            return fail(motion.error());
        }
    }
    // The asset id is reported only once the companion has succeeded too, so a still that was
    // rolled back is never listed. A successful step may also carry no id.
    if (*still) created.push_back(**still);
    return {};
}

// Steps 7 to 9: nothing on disk changes before these checks pass.
Status check_destinations(const StoredPlan& plan) {
    for (const auto& dir : destination_dirs(plan)) {
        std::string d = trim_slashes(dir);
        if (is_dir(d)) continue;
        std::string parent = fs::path(d).parent_path().string();
        // With only "/photos" present, "/photos/2024" passes but "/photos/2024/05" is refused.
        // Something at the path that is not a folder is refused as well, because it exists.
        if (!exists(d) && !parent.empty() && is_dir(parent)) continue;
        return fail(AppError::invalid_argument("目标文件夹不存在了：" + dir));
    }
    // For each destination volume, the bytes it must take and one destination path on it, used
    // later to ask for its free space. Summing by volume catches files that fit one by one but not
    // together.
    std::map<uint64_t, std::pair<uint64_t, std::string>> needed;
    auto add_pair = [&](PlanKind operation, const std::string& src, const std::string& dst,
                        int64_t size) -> Status {
        // A source that is already missing needs no space and does not stop the batch here; its
        // own step deals with it.
        if (!exists(src)) return {};
        auto op = fsops::choose_file_op(write_plan_operation(operation), src, dst);
        // A source gone since the look above (its folder moved or swapped
        // meanwhile) is its own step's to tell, in the words of its walk.
        if (!op && op.error().kind() == ErrorKind::NotFound) return {};
        if (!op) return fail(op.error());
        // A rename stays on its volume and takes up no new space.
        if (*op == "rename") return {};
        auto vol = fsops::volume_id_of_path(dst);
        if (!vol) return fail(vol.error());
        auto it = needed.try_emplace(*vol, 0, dst).first;
        // A negative size counts as zero; cast straight to unsigned it would become a huge demand
        // and fail the space check.
        it->second.first += static_cast<uint64_t>(std::max<int64_t>(size, 0));
        return {};
    };
    for (const auto& item : plan.items) {
        // A missing companion of a live item stops the whole batch, unlike other missing sources,
        // which are left to their own steps.
        if (item.live && item.companion && !exists(item.companion->source))
            return fail(AppError::invalid_argument(
                "Live Photo 的动态视频已经不在原位置，整批已中止，没有动任何文件"));
        if (auto s = add_pair(item.operation, item.source, item.destination, item.size); !s)
            return s;
        if (item.companion)
            if (auto s = add_pair(item.operation, item.companion->source,
                                  item.companion->destination, item.companion->size);
                !s)
                return s;
    }
    for (const auto& [vol, need] : needed) {
        // A volume that needs nothing is not asked for its free space, so a failure to read that
        // cannot stop the run.
        if (need.first == 0) continue;
        auto free = index::volume_free_bytes(need.second);
        if (!free) return fail(free.error());
        if (*free < need.first)
            return fail(AppError::invalid_argument(
                fmt::format("目标磁盘空间不足：需要 {}，可用 {}。整批已中止，没有动任何文件。",
                            format_bytes(need.first), format_bytes(*free))));
    }
    return {};
}

// The identity of the destination folder a plan wrote into: the one its
// confirmation recorded, else (a folder the run made) the folder reached now
// from the anchor the run wrote through; nullopt when that walk is refused.
std::optional<fsops::FileId> written_folder(const PlanAnchors& anchors, const std::string& root) {
    if (auto pin = anchors.pin_of(root)) return pin;
    auto dir = fsops::open_dir_beneath(anchors.at(root).anchor, root, fsops::Missing::Refuse);
    struct stat st {};
    if (!dir || ::fstat(dir->fd.get(), &st) != 0) return std::nullopt;
    return fsops::FileId{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

}  // namespace

void add_destination_roots(AppState& state, const std::set<std::string>& roots, int64_t now,
                           std::vector<int64_t>* added, const PlanAnchors* anchors) {
    // Files have moved by now: a settings problem must not turn the run into a
    // failure the page would read as "nothing happened".
    bool auto_add = false;
    {
        // The settings are read in a scope of their own, so this database handle is gone before
        // the folder walks below and before lock_db is called again.
        auto db = lock_db(state);
        if (!db) {
            log::warn(kTarget, "读取设置失败，目标来源未自动添加：{}", db.error().display());
        } else if (auto s = index::load_settings(**db, now); !s) {
            log::warn(kTarget, "读取设置失败，目标来源未自动添加：{}", s.error().display());
        } else {
            auto_add = s->organize.auto_add_destination_root;
        }
    }
    if (roots.empty()) return;
    // The folders the plan wrote into, as the folders they were: a path that
    // leads elsewhere now (a link or another folder swapped in) is not what
    // becomes a library root or is remembered.
    std::map<std::string, std::optional<fsops::FileId>> written;
    // An empty identity has two meanings: without anchors it was never looked for and the root is
    // taken by path, while with anchors the folder could not be confirmed and the root is not
    // added.
    for (const auto& root : roots) written[root] = anchors ? written_folder(*anchors, root) : std::nullopt;
    auto db = lock_db(state);
    if (!db) {
        log::warn(kTarget, "目标来源未自动添加：{}", db.error().display());
        return;
    }
    for (const auto& root : roots) {
        const std::optional<fsops::FileId>& folder = written[root];
        // A failed lookup counts as not inside, so adding the root is still tried.
        auto inside = index::is_inside_library_root(**db, root);
        bool in = inside && *inside;
        if (auto_add && !in) {
            if (anchors && !folder) {
                log::warn(kTarget, "目标来源未自动添加：{}",
                          AppError::invalid_argument(fsops::kAnchorMoved + root).display());
            } else if (auto r = index::add_root(**db, root, now, folder ? &*folder : nullptr)) {
                if (added) added->push_back(r->id);
            } else if (r.error().text().starts_with(fsops::kAnchorMoved)) {
                // A folder that moved is worth a warning; other refusals to add the root go to the
                // debug log. Neither stops the loop.
                log::warn(kTarget, "目标来源未自动添加：{}", r.error().display());
            } else {
                log::debug(kTarget, "目标来源未自动添加：{}", r.error().display());
            }
        }
        // Runs for every root, whether or not automatic adding is on or the root was added.
        index::record_organize_target(**db, root, now, folder);
    }
}

namespace {

Result<PlanRunResult> run_plan(AppState& state, const StoredPlan& plan, int64_t now,
                               const ProgressSink& channel, const BatchGuard& guard) {
    if (plan.status != "confirmed")
        return fail(AppError::invalid_argument(
            "计划还没有确认（当前状态：" + plan.status + "），请先生成预览并确认"));
    std::vector<const PlanItem*> pending;
    // Items marked `already` are left out, so the totals and progress count only what this run has
    // to do. An item with a companion counts once.
    for (const auto& item : plan.items)
        if (!item.already) pending.push_back(&item);
    const auto total = static_cast<int64_t>(pending.size());
    send_progress(channel, {"preparing", 0, total, 0, std::nullopt,
                            std::string("正在检查目标位置与磁盘空间")});
    if (auto ok = check_destinations(plan); !ok) return fail(ok.error());
    auto anchors = load_plan_anchors(state, plan);
    if (!anchors) return fail(anchors.error());
    {
        auto db = lock_db(state);
        if (!db) return fail(db.error());
        // The status moves from confirmed to executed only if it is still confirmed at this
        // moment, since the plan was loaded earlier and may have changed. The executing state is
        // set in the same transaction, so neither is stored without the other.
        auto changed = index::with_transaction(**db, [&]() -> Result<bool> {
            auto c = set_plan_status(**db, plan.id, {"confirmed"}, "executed");
            if (!c || !*c) return c;
            if (auto r = index::set_plan_run_state(**db, plan.id, index::kPlanExecuting); !r)
                return fail(r.error());
            return true;
        });
        if (!changed) return fail(index::in_own_words(changed.error()));
        if (!*changed) return fail(AppError::invalid_argument("计划状态已经变了，请重新生成预览"));
    }

    RunCounters c;
    c.result.plan_id = plan.id;
    std::set<std::string> roots;
    StepContext ctx{state, plan.id, now, *anchors};
    StepQueue queue(ctx, pending);
    for (std::size_t i = 0; i < pending.size(); ++i) {
        // Cancelling is looked at between items only, so it never separates a still from its
        // companion. What has already moved stays moved.
        if (guard.cancel_requested()) {
            c.result.cancelled = true;
            break;
        }
        const PlanItem& item = *pending[i];
        if (auto ok = run_item(ctx, queue, item, c.result.created_asset_ids); ok) {
            ++c.result.done;
            // Only roots that received a finished item are collected; a root whose items all
            // failed is neither added nor remembered.
            if (auto r = destination_root_of(plan, item.destination)) roots.insert(*r);
        } else {
            c.fail_item(item.source, ok.error());
        }
        kill_point("plan-item-done");
        // Progress goes out at the first item, at every eighth after it and at the last: for 20
        // items, after items 1, 9, 17 and 20.
        if (static_cast<int64_t>(i) + 1 == total || i % 8 == 0)
            send_progress(channel, {"working", c.result.done + c.result.failed, total,
                                    c.result.failed, last_component(item.destination),
                                    std::nullopt});
    }

    // After a cancel, this closes the steps prepared ahead for items that were not reached; after
    // a full run nothing is left to close.
    queue.close_rest();
    add_destination_roots(state, roots, now, &c.result.added_root_ids, &*anchors);
    {
        auto db = lock_db(state);
        if (!db) return fail(db.error());
        if (auto r = index::set_plan_run_state(**db, plan.id, std::nullopt); !r)
            log::warn(kTarget, "没能记下整理已结束：{}", r.error().display());
        // The folders counted as its undo counts them, so that the run and its
        // undo name one figure.
        if (auto made = index::plan_made_folders(**db, plan.id); made)
            anchors->made = std::move(*made);
    }
    c.result.folders_made = count_made_folders_standing(*anchors, plan);
    // The closing message gives the finished items alone as its progress, with failures beside it,
    // whereas the working messages add the two together.
    send_progress(channel, {c.result.cancelled ? "cancelled" : "done", c.result.done, total,
                            c.result.failed, std::nullopt, std::nullopt});
    return c.result;
}

}  // namespace

void send_progress(const ProgressSink& sink, const PlanProgress& p) {
    // An empty sink is allowed and simply drops the message.
    if (sink) sink(p);
}

// Units step by 1024 and stop at GB: 1536 gives "1.5 KB", and 2048 GB is still shown in GB. Below
// 1024 the exact byte count is shown.
std::string format_bytes(uint64_t bytes) {
    if (bytes < 1024) return fmt::format("{} B", bytes);
    static constexpr const char* kUnits[] = {"KB", "MB", "GB"};
    double v = static_cast<double>(bytes) / 1024.0;
    int unit = 0;
    while (v >= 1024.0 && unit < 2) {
        v /= 1024.0;
        ++unit;
    }
    return fmt::format("{:.1f} {}", v, kUnits[unit]);
}

// Finds which of the plan's roots a path lies under, returned as the plan spells it, or nullopt
// when none matches.
std::optional<std::string> destination_root_of(const StoredPlan& plan, const std::string& path) {
    std::vector<std::string> candidates;
    if (!plan.summary.targets.empty()) {
        for (const auto& t : plan.summary.targets)
            if (!t.root.empty()) candidates.push_back(t.root);
    } else if (plan.root) {
        candidates.push_back(*plan.root);
    }
    std::optional<std::string> best;
    for (const auto& c : candidates) {
        std::string base = trim_slashes(c);
        // The character after the base must be a slash, so "/photos" does not claim
        // "/photos2/a.jpg". The root "/" is let through separately because its base already ends
        // in the slash.
        bool match = path == c || path == base ||
                     (path.starts_with(base) && path.size() > base.size() &&
                      (path[base.size()] == '/' || base == "/"));
        // The longest root wins: with "/photos" and "/photos/2024", the file "/photos/2024/a.jpg"
        // belongs to the second.
        if (match && (!best || c.size() > best->size())) best = c;
    }
    return best;
}

Result<PlanRunResult> execute_plan(AppState& state, BatchGate& gate, int64_t plan_id,
                                   const ProgressSink& channel) {
    if (gate.scan_running->load(std::memory_order_acquire))
        return fail(AppError::invalid_argument("扫描进行中，等它结束再整理文件"));
    // The guard lives until this function returns, so the gate is still held while an error is set
    // on the plan. A refusal up to here leaves the plan untouched.
    auto guard = begin_batch_operation(gate);
    if (!guard) return fail(guard.error());
    // One time serves the whole run, for its steps as well as the roots recorded after them.
    const int64_t now = now_unix_secs();
    auto plan = load_plan(state, plan_id);
    if (!plan) {
        set_plan_error(state, plan_id, plan.error());
        return fail(plan.error());
    }
    auto result = run_plan(state, *plan, now, channel, *guard);
    if (!result) {
        // The plan is given the error as it came, while the caller gets it through in_own_words.
        // Failures of single items do not come this way; they are inside a successful result.
        set_plan_error(state, plan_id, result.error());
        return fail(index::in_own_words(result.error()));
    }
    return result;
}

}  // namespace tavrin::organize
