#include "trash/engine.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "diagnostics/library_issues.hpp"
#include "fsops/files.hpp"
#include "fsops/trash.hpp"
#include "index/trash_journal.hpp"
#include "lib/kill_point.hpp"
#include "lib/log.hpp"

namespace tavrin::trash {

namespace {

constexpr const char* kTarget = "tavrin_lib::trash::engine";

using domain::AssetKind;
using domain::AssetStatus;

std::optional<struct stat> stat_follow(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return st;
}

bool path_exists(const std::string& path) {
    return stat_follow(path).has_value();
}

bool starts_with_any(const std::string& path, std::span<const std::string> prefixes) {
    return std::any_of(prefixes.begin(), prefixes.end(),
                       [&](const std::string& p) { return path.starts_with(p); });
}

std::string last_component(const std::string& path, const std::string& fallback) {
    auto slash = path.find_last_of('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    return name.empty() ? fallback : name;
}

void list_failure(std::vector<TrashFailure>& list, uint64_t& failed, std::string path,
                  std::string message) {
    ++failed;
    if (list.size() < kMaxListedFailures) list.push_back({std::move(path), std::move(message)});
}

}  // namespace

Status ensure_trash_allowed(const AppState& state) {
    if (state.scan_flags.running->load(std::memory_order_acquire))
        return fail(AppError::invalid_argument("扫描进行中，等它结束再删除或还原照片"));
    if (state.dedupe_flags.running->load(std::memory_order_acquire))
        return fail(AppError::invalid_argument("正在计算重复照片指纹，等它结束再删除或还原照片"));
    return {};
}

Result<TrashPreview> plan_trash(index::Connection& conn, std::span<const int64_t> ids,
                                std::span<const std::string> offline_prefixes,
                                bool protect_last_copy) {
    std::vector<int64_t> distinct;
    std::unordered_set<int64_t> seen;
    for (int64_t id : ids)
        if (seen.insert(id).second) distinct.push_back(id);
    if (distinct.empty()) return fail(AppError::invalid_argument("没有选择要删除的照片"));
    if (distinct.size() > kMaxTrashAssets)
        return fail(AppError::invalid_argument(
            fmt::format("一次最多删除 {} 张，请分批处理", kMaxTrashAssets)));

    auto found = index::load_trash_candidates(conn, distinct);
    if (!found) return fail(found.error());

    TrashPreview plan;
    for (int64_t id : distinct)
        if (!found->contains(id))
            plan.blocked.push_back({id, "#" + std::to_string(id), "索引里找不到这张照片"});

    std::vector<const index::TrashCandidate*> accepted;
    for (int64_t id : distinct) {
        auto it = found->find(id);
        if (it == found->end()) continue;
        const auto& c = it->second;
        const char* reason = nullptr;
        if (starts_with_any(c.path, offline_prefixes)) {
            reason = "所在磁盘当前离线，无法删除";
        } else if (c.status == AssetStatus::Missing) {
            reason = "索引里已标成丢失，文件不在原位置";
        } else if (auto st = stat_follow(c.path); !st) {
            reason = "原文件已不存在";
        } else if (!S_ISREG(st->st_mode)) {
            reason = "这不是一个普通文件";
        }
        if (reason) plan.blocked.push_back({c.id, c.filename, reason});
        else accepted.push_back(&c);
    }

    std::unordered_set<std::string> last_copies;
    if (protect_last_copy) {
        std::unordered_set<std::string> hashes;
        std::unordered_map<std::string, int64_t> selected;
        for (const auto* c : accepted)
            if (c->content_hash) {
                hashes.insert(*c->content_hash);
                ++selected[*c->content_hash];
            }
        auto intact = index::count_intact_copies(conn, hashes);
        if (!intact) return fail(intact.error());
        for (const auto& [hash, n] : selected) {
            auto it = intact->find(hash);
            int64_t copies = it == intact->end() ? 0 : it->second;
            if (n >= 2 && n >= copies) last_copies.insert(hash);
        }
    }

    for (const auto* c : accepted) {
        if (c->content_hash && last_copies.contains(*c->content_hash)) {
            plan.blocked.push_back({c->id, c->filename, "这是这份内容的最后一张，删完就一张不剩了"});
            continue;
        }
        auto st = stat_follow(c->path);
        int64_t size = st ? static_cast<int64_t>(st->st_size) : c->size;
        plan.asset_ids.push_back(c->id);
        plan.items.push_back({c->id, "still", c->path, c->filename, size, c->kind});
        plan.total_bytes += size;
        // The scan stores offset 0 for a Live Photo movie beside its still; only a
        // positive offset (or the still's own path) means the video is embedded.
        bool embedded = c->live_motion_offset.value_or(0) > 0;
        if (c->kind == AssetKind::LivePair && !embedded && c->live_motion_path &&
            *c->live_motion_path != c->path) {
            auto motion = stat_follow(*c->live_motion_path);
            if (motion && S_ISREG(motion->st_mode)) {
                auto msize = static_cast<int64_t>(motion->st_size);
                plan.items.push_back({c->id, "motion", *c->live_motion_path,
                                      last_component(*c->live_motion_path, c->filename), msize,
                                      AssetKind::Video});
                plan.total_bytes += msize;
            }
        }
    }
    return plan;
}

namespace {

// One file into the Trash under the journal. The place in the Trash is reserved
// and written to the row before the file moves, so a crash at any point leaves
// either the file in place or a row that names where it went.
struct MoveResult {
    bool moved = false;
    std::optional<std::string> location;
    std::string error;
};

Result<MoveResult> trash_one(AppState& state, int64_t row_id, const std::string& path) {
    MoveResult r;
    auto slot = fsops::reserve_trash_slot(path);
    if (!slot) {
        r.error = slot.error().display();
        return r;
    }
    {
        auto db = lock_db(state);
        if (!db) return fail(db.error());
        if (auto rec = index::record_trash_location(**db, row_id, slot->files_path.string()); !rec) {
            (void)fsops::discard_trash_info(slot->files_path);
            return fail(rec.error());
        }
    }
    kill_point("trash-recorded");
    if (auto moved = fsops::move_into_trash_slot(path, *slot); !moved) {
        r.error = moved.error().display();
        return r;
    }
    kill_point("trash-moved");
    r.moved = true;
    r.location = slot->files_path.string();
    return r;
}

}  // namespace

Result<TrashOutcome> execute_trash(AppState& state, std::span<const int64_t> ids, int64_t now,
                                   std::string_view source, bool protect_last_copy) {
    if (auto ok = ensure_trash_allowed(state); !ok) return fail(ok.error());
    TrashPreview plan;
    {
        auto db = lock_db(state);
        if (!db) return fail(db.error());
        auto offline = diagnostics::offline_root_prefixes(**db);
        if (!offline) return fail(offline.error());
        auto planned = plan_trash(**db, ids, *offline, protect_last_copy);
        if (!planned) return fail(planned.error());
        plan = std::move(*planned);
    }
    if (!plan.blocked.empty())
        return fail(AppError::invalid_argument(fmt::format("有 {} 张不能删除：{}（{}）",
                                                           plan.blocked.size(),
                                                           plan.blocked.front().reason,
                                                           plan.blocked.front().filename)));
    TrashOutcome out;
    {
        auto db = lock_db(state);
        if (!db) return fail(db.error());
        auto batch = index::insert_trash_batch(**db, now, source);
        if (!batch) return fail(batch.error());
        out.batch_id = *batch;
    }

    std::unordered_map<int64_t, std::vector<const TrashPreviewItem*>> by_asset;
    for (const auto& item : plan.items) by_asset[item.asset_id].push_back(&item);

    for (int64_t asset_id : plan.asset_ids) {
        auto items = by_asset[asset_id];
        std::stable_sort(items.begin(), items.end(), [](const auto* a, const auto* b) {
            return a->role == "still" && b->role != "still";
        });
        bool still_moved = false;
        for (const auto* item : items) {
            if (item->role == "motion" && !still_moved) continue;
            int64_t row_id = 0;
            {
                auto db = lock_db(state);
                if (!db) return fail(db.error());
                auto row = index::insert_trash_row(**db, out.batch_id, asset_id, item->role,
                                                   item->path, item->size, now);
                if (!row) return fail(row.error());
                row_id = *row;
            }
            auto moved = trash_one(state, row_id, item->path);
            if (!moved) return fail(moved.error());
            if (!moved->moved) {
                auto db = lock_db(state);
                if (!db) return fail(db.error());
                if (auto fin = index::finish_trash_row(**db, row_id, std::nullopt, false,
                                                       moved->error);
                    !fin)
                    return fail(fin.error());
                list_failure(out.failures, out.failed, item->path, moved->error);
                continue;
            }
            {
                auto db = lock_db(state);
                if (!db) return fail(db.error());
                auto done = index::with_transaction(**db, [&]() -> Status {
                    if (auto f = index::finish_trash_row(**db, row_id, moved->location, true,
                                                         std::nullopt);
                        !f)
                        return f;
                    if (item->role == "still")
                        return index::set_asset_status(**db, asset_id, AssetStatus::Missing, now);
                    return {};
                });
                if (!done) return fail(done.error());
            }
            ++out.files;
            out.bytes += item->size;
            if (!moved->location) ++out.unrestorable;
            if (item->role == "still") {
                ++out.assets;
                out.asset_ids.push_back(asset_id);
                still_moved = true;
            }
        }
    }
    return out;
}

Result<TrashUndoOutcome> undo_trash_batch(AppState& state, int64_t batch_id, int64_t now) {
    if (auto ok = ensure_trash_allowed(state); !ok) return fail(ok.error());
    TrashUndoOutcome out;
    out.batch_id = batch_id;
    std::vector<index::TrashJournalRow> rows;
    {
        auto db = lock_db(state);
        if (!db) return fail(db.error());
        auto undone = index::trash_batch_undone_at(**db, batch_id);
        if (!undone) return fail(undone.error());
        if (*undone) return fail(AppError::invalid_argument("这一批已经撤销过了"));
        auto read = index::trash_journal_rows(**db, batch_id);
        if (!read) return fail(read.error());
        rows = std::move(*read);
    }

    auto stamp = [&](const index::TrashJournalRow& row) -> Status {
        auto db = lock_db(state);
        if (!db) return fail(db.error());
        return index::with_transaction(**db, [&]() -> Status {
            if (auto s = index::stamp_trash_row_restored(**db, row.id, now); !s) return s;
            if (row.role == "still")
                return index::set_asset_status(**db, row.asset_id, AssetStatus::Ok, now);
            return {};
        });
    };
    auto failure = [&](const index::TrashJournalRow& row, std::string message) {
        list_failure(out.failures, out.failed, row.original_path, std::move(message));
    };

    for (const auto& row : rows) {
        if (row.restored_at) continue;
        if (!row.trashed_path) {
            if (!row.ok) {
                if (!path_exists(row.original_path))
                    failure(row, "文件已不在原位置，但没有记录废纸篓落点；请到废纸篓里手动找回");
            } else {
                failure(row, "没有记录废纸篓里的位置，无法自动还原");
            }
            continue;
        }
        const std::string& trashed = *row.trashed_path;
        auto original = stat_follow(row.original_path);
        auto copy = stat_follow(trashed);
        if (original && !copy && original->st_size == row.size) {
            // Already back (an earlier undo stopped before it stamped the row): close it.
            if (auto s = stamp(row); !s) return fail(s.error());
            (void)fsops::discard_trash_info(trashed);
            continue;
        }
        if (original) {
            failure(row, "原位置已经有文件了，跳过以免覆盖");
            continue;
        }
        if (!copy) {
            failure(row, "废纸篓里已经找不到这个文件（可能已清空废纸篓）");
            continue;
        }
        if (copy->st_size != row.size) {
            failure(row, "废纸篓里的文件大小与记录不符，未还原");
            continue;
        }
        if (auto moved = fsops::move_file_no_overwrite(trashed, row.original_path); !moved) {
            failure(row, moved.error().display());
            continue;
        }
        (void)fsops::discard_trash_info(trashed);
        kill_point("trash-restored");
        if (auto s = stamp(row); !s) return fail(s.error());
        ++out.done;
    }

    int64_t left = 0;
    {
        auto db = lock_db(state);
        if (!db) return fail(db.error());
        auto again = index::trash_journal_rows(**db, batch_id);
        if (!again) return fail(again.error());
        for (const auto& row : *again) {
            if (row.restored_at) continue;
            if (row.ok || !path_exists(row.original_path)) ++left;
        }
        if (left == 0) {
            if (auto s = index::stamp_trash_batch_undone(**db, batch_id, now); !s)
                return fail(s.error());
        }
    }
    out.fully_undone = left == 0;
    return out;
}

Status settle_pending_trash_rows(index::Connection& conn, int64_t now) {
    auto rows = index::pending_trash_rows(conn);
    if (!rows) return fail(rows.error());
    for (const auto& row : *rows) {
        bool copy = path_exists(*row.trashed_path);
        bool original = path_exists(row.original_path);
        if (copy && !original) {
            auto done = index::with_transaction(conn, [&]() -> Status {
                if (auto f = index::finish_trash_row(conn, row.id, row.trashed_path, true,
                                                     std::nullopt);
                    !f)
                    return f;
                if (row.role == "still")
                    return index::set_asset_status(conn, row.asset_id, AssetStatus::Missing, now);
                return {};
            });
            if (!done) return done;
            log::info(kTarget, "已补记移入废纸篓的文件：{}", row.original_path);
        } else if (original && !copy) {
            (void)fsops::discard_trash_info(*row.trashed_path);
            if (auto done = index::clear_trash_location(conn, row.id); !done) return done;
        }
    }
    return {};
}

}  // namespace tavrin::trash
