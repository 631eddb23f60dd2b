#include "trash/engine.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "diagnostics/library_issues.hpp"
#include "fsops/files.hpp"
#include "fsops/trash.hpp"
#include "index/anchors.hpp"
#include "index/copy_temps.hpp"
#include "index/error_words.hpp"
#include "index/trash_journal.hpp"
#include "lib/kill_point.hpp"
#include "lib/log.hpp"
#include "media/indexed_photo.hpp"

namespace tavrin::trash {

namespace fs = std::filesystem;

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

// A root seen offline a moment ago, as it stands now (one look at it): only a
// disk not attached is offline; a root moved away, or a folder or link in its
// place, is said as such; a root that is itself again is no refusal.
std::optional<std::string> offline_reason(const fsops::Anchor& anchor) {
    const std::string folder = fsops::display_path(anchor.path());
    switch (fsops::anchor_state(anchor)) {
        case fsops::AnchorState::VolumeAbsent:
            return std::string("所在磁盘当前离线，无法删除");
        case fsops::AnchorState::Missing:
            return fsops::kAnchorMissing + folder;
        case fsops::AnchorState::Moved:
            return fsops::kAnchorMoved + folder;
        case fsops::AnchorState::OtherDisk:
            return fsops::kAnchorOtherDisk + folder;
        case fsops::AnchorState::Present:
            break;
    }
    return std::nullopt;
}

}  // namespace

Status ensure_trash_allowed(const TrashState& trash) {
    if (trash.scan_running->load(std::memory_order_acquire))
        return fail(AppError::invalid_argument("扫描进行中，等它结束再删除或还原照片"));
    if (trash.dedupe_running->load(std::memory_order_acquire))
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
    // Each file as it is inside its root, never what a link on the way leads to.
    auto anchors = index::write_anchors(conn);
    if (!anchors) return fail(anchors.error());
    // A file that is not there, or whose folder a link now stands in for, or
    // whose disk, chosen folder or a folder on the way cannot be reached: then
    // the refusal says what the walk met, not that the file is gone, since the
    // file may well lie in that folder wherever it is now.
    std::optional<std::string> refused_walk;
    auto stat_inside = [&](const std::string& path) -> std::optional<struct stat> {
        refused_walk.reset();
        const fsops::Beneath at{fsops::anchor_for(path, *anchors), fs::path(path)};
        auto entry = fsops::open_entry(at, fsops::Missing::Refuse);
        if (!entry) {
            if (entry.error().kind() == ErrorKind::InvalidArgument ||
                entry.error().kind() == ErrorKind::NotFound)
                refused_walk = entry.error().text();
            return std::nullopt;
        }
        auto st = fsops::stat_entry(*entry);
        if (!st || !*st) return std::nullopt;
        return **st;
    };

    TrashPreview plan;
    for (int64_t id : distinct)
        if (!found->contains(id))
            plan.blocked.push_back({id, "#" + std::to_string(id), "索引里找不到这张照片"});

    std::vector<const index::TrashCandidate*> accepted;
    for (int64_t id : distinct) {
        auto it = found->find(id);
        if (it == found->end()) continue;
        const auto& c = it->second;
        std::optional<std::string> reason;
        if (starts_with_any(c.path, offline_prefixes))
            reason = offline_reason(fsops::anchor_for(c.path, *anchors));
        if (reason) {
            // Said above.
        } else if (c.status == AssetStatus::Missing) {
            reason = "索引里已标成丢失，文件不在原位置";
        } else if (auto st = stat_inside(c.path); !st) {
            reason = refused_walk.value_or("原文件已不存在");
        } else if (!S_ISREG(st->st_mode)) {
            reason = "这不是一个普通文件";
        }
        if (reason) plan.blocked.push_back({c.id, c.filename, std::move(*reason)});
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
        auto st = stat_inside(c->path);
        int64_t size = st ? static_cast<int64_t>(st->st_size) : c->size;
        plan.asset_ids.push_back(c->id);
        plan.items.push_back({c->id, "still", c->path, c->filename, size, c->kind});
        plan.total_bytes += size;
        // The scan stores offset 0 for a Live Photo movie beside its still; only a
        // positive offset (or the still's own path) means the video is embedded.
        bool embedded = c->live_motion_offset.value_or(0) > 0;
        if (c->kind == AssetKind::LivePair && !embedded && c->live_motion_path &&
            *c->live_motion_path != c->path) {
            auto motion = stat_inside(*c->live_motion_path);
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

constexpr const char* kTrashing = "trashing";
constexpr const char* kRestoring = "restoring";
constexpr const char* kNotMoved = "程序在这一项动手前中断了，文件没有动";

// Where the walk to each file starts: the deepest library root or remembered
// destination holding it, which must still be the folder recorded ("/" for a
// path outside them all: then no component may be a link).
struct TrashAnchors {
    std::vector<fsops::Anchor> anchors;
    fsops::Beneath at(const std::string& path) const {
        return {fsops::anchor_for(path, anchors), fs::path(path)};
    }
    // lstat of the path reached beneath its anchor; nullopt when nothing is there.
    Result<std::optional<struct stat>> probe(const std::string& path) const {
        return fsops::stat_beneath(at(path));
    }
    bool volume_absent(const std::string& path) const {
        const fsops::AnchorState state = fsops::anchor_state(fsops::anchor_for(path, anchors));
        return state == fsops::AnchorState::VolumeAbsent || state == fsops::AnchorState::OtherDisk;
    }
};

Result<TrashAnchors> load_trash_anchors(index::Connection& conn) {
    auto found = index::write_anchors(conn);
    if (!found) return fail(found.error());
    TrashAnchors out;
    out.anchors = std::move(*found);
    return out;
}

constexpr const char* kWaitingForDisk = "所在的磁盘没有接上，接上后可以再还原一次";

// A row whose move never happened (it failed, or the program stopped before it)
// while no file is at the original place now: the file never went to the Trash,
// so the user is told where it is as far as can be seen, and sent to the Trash
// only for a row whose outcome was never written down.
std::string never_moved_text(const TrashAnchors& anchors, const index::TrashJournalRow& row) {
    if (!row.error) return "文件已不在原位置，但没有记录废纸篓落点；请到废纸篓里手动找回";
    const fsops::Anchor anchor = fsops::anchor_for(row.original_path, anchors.anchors);
    const std::string lead = "这个文件没有移入废纸篓，程序没有动过它；";
    const std::string folder = fsops::display_path(anchor.path());
    switch (fsops::anchor_state(anchor)) {
        case fsops::AnchorState::VolumeAbsent:
            return lead + "它所在的磁盘现在没有接上：" + folder;
        case fsops::AnchorState::Moved:
            return lead + "它还在原来的文件夹里，但这个位置上已不是当初选定的那个文件夹（可能被移走、替换或换成了链接）：" +
                   folder;
        case fsops::AnchorState::Missing:
            return lead + "它还在原来的文件夹里，但那个文件夹不在原来的位置了（可能被移走或改了名）：" + folder;
        case fsops::AnchorState::OtherDisk:
            return lead + "它所在的磁盘现在没有接上，那个位置上是另一块磁盘（比如换了一张存储卡）：" + folder;
        case fsops::AnchorState::Present:
            break;
    }
    return lead + "原位置上现在没有它（它或它所在的文件夹可能被移走或改了名）";
}

// One file into the Trash under the journal. The place in the Trash is written to
// the row before its info file is made and before the file moves, so a crash at
// any point leaves either the file in place or a row that names where it went.
struct MoveResult {
    bool moved = false;
    std::optional<std::string> location;
    std::string error;
};

// A failure of the move itself, as the Trash's; a full or read-only disk in its own words.
std::string trash_failure(const AppError& e) {
    if (disk_full(e) || disk_read_only(e)) return e.display();
    return AppError::internal("移入废纸篓失败：" + e.text()).display();
}

Result<MoveResult> trash_one(AppState& state, const TrashAnchors& anchors, int64_t row_id,
                             const std::string& path) {
    MoveResult r;
    auto entry = fsops::open_entry(anchors.at(path), fsops::Missing::Refuse);
    if (!entry) {
        // A refusal of the walk (a link on the way, the folder no longer the one
        // chosen, its disk not attached, a folder not there) is said as it is;
        // only a failure of the move itself is the Trash's.
        const AppError& e = entry.error();
        r.error = e.kind() == ErrorKind::InvalidArgument || e.kind() == ErrorKind::NotFound
                      ? e.display()
                      : trash_failure(e);
        return r;
    }
    // The file that goes is the one seen here, not one that takes its name meanwhile.
    auto seen = fsops::stat_entry(*entry);
    if (!seen) {
        r.error = trash_failure(seen.error());
        return r;
    }
    if (!*seen) {
        r.error = fsops::not_moved_to_trash(path).display();
        return r;
    }
    if (!S_ISREG((*seen)->st_mode)) {
        r.error = AppError::invalid_argument("这不是一个普通文件，没有移入废纸篓：" + path).display();
        return r;
    }
    const fsops::FileId file{static_cast<uint64_t>((*seen)->st_dev),
                             static_cast<uint64_t>((*seen)->st_ino)};
    // It must be the file the library indexed there (another card of the same
    // camera holds its own photo at the same path): checked through the file
    // opened here, which is the one that moves.
    {
        auto opened = media::open_entry_file(*entry);
        if (!opened) {
            r.error = trash_failure(opened.error());
            return r;
        }
        if (!*opened || !(fsops::FileId{uint64_t((*opened)->st.st_dev), uint64_t((*opened)->st.st_ino)} == file)) {
            r.error = AppError::invalid_argument("文件在处理过程中被换掉了，没有动它：" + path).display();
            return r;
        }
        if (auto same = media::ensure_indexed_file(media::db_of(state), path, (*opened)->fd.get(), (*opened)->st);
            !same) {
            r.error = same.error().display();
            return r;
        }
    }
    {
        auto db = lock_db(state);
        if (!db) return fail(db.error());
        if (auto sized = index::set_trash_row_size(**db, row_id, (*seen)->st_size); !sized)
            return fail(sized.error());
    }
    std::optional<AppError> record_error;
    auto slot = fsops::reserve_trash_slot(
        entry->path(),
        [&](const fs::path& place) -> Status {
            auto db = lock_db(state);
            if (!db) return fail(db.error());
            auto rec = index::record_trash_location(**db, row_id, place.string());
            if (!rec) record_error = rec.error();
            return rec;
        },
        entry->dir.fd.get());
    if (record_error) return fail(*record_error);
    if (!slot) {
        r.error = slot.error().display();
        return r;
    }
    kill_point("trash-recorded");
    if (auto moved = fsops::move_into_trash_slot(*entry, *slot, file); !moved) {
        r.error = moved.error().display();
        return r;
    }
    kill_point("trash-moved");
    r.moved = true;
    r.location = slot->files_path.string();
    return r;
}

bool file_here(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// One file of an asset under its own row: the row, the move, and the outcome
// with the asset's status in one transaction.
Result<MoveResult> trash_item_file(AppState& state, const TrashAnchors& anchors, int64_t batch_id,
                                   int64_t asset_id, std::string_view role, const std::string& path,
                                   int64_t size, int64_t now) {
    int64_t row_id = 0;
    {
        auto db = lock_db(state);
        if (!db) return fail(db.error());
        auto row = index::insert_trash_row(**db, batch_id, asset_id, role, path, size, now);
        if (!row) return fail(row.error());
        row_id = *row;
    }
    kill_point("trash-row-open");
    auto moved = trash_one(state, anchors, row_id, path);
    if (!moved) return fail(moved.error());
    auto db = lock_db(state);
    if (!db) return fail(db.error());
    if (!moved->moved) {
        if (auto fin = index::finish_trash_row(**db, row_id, std::nullopt, false, moved->error); !fin)
            return fail(fin.error());
        return moved;
    }
    auto done = index::with_transaction(**db, [&]() -> Status {
        if (auto f = index::finish_trash_row(**db, row_id, moved->location, true, std::nullopt); !f)
            return f;
        if (role == "still")
            return index::set_asset_status(**db, asset_id, AssetStatus::Missing, now);
        return {};
    });
    if (!done) return fail(done.error());
    return moved;
}

// Puts one row's file back without replacing anything. Answers the failure text
// for the user, or none when the row is restored (`moved` tells whether a file
// moved now or had come back before).
Result<std::optional<std::string>> restore_row(AppState& state, const TrashAnchors& anchors,
                                               const index::TrashJournalRow& row, int64_t now,
                                               bool& moved) {
    moved = false;
    auto stamp = [&]() -> Status {
        auto db = lock_db(state);
        if (!db) return fail(db.error());
        return index::with_transaction(**db, [&]() -> Status {
            if (auto s = index::stamp_trash_row_restored(**db, row.id, now); !s) return s;
            if (row.role == "still")
                return index::set_asset_status(**db, row.asset_id, AssetStatus::Ok, now);
            return {};
        });
    };
    auto intent = [&](std::optional<int64_t> at) -> Status {
        auto db = lock_db(state);
        if (!db) return fail(db.error());
        return index::set_trash_restore_started(**db, row.id, at);
    };
    using Text = std::optional<std::string>;
    if (!row.trashed_path) {
        if (!row.ok) {
            if (!path_exists(row.original_path)) return Text(never_moved_text(anchors, row));
            return Text();
        }
        return Text("没有记录废纸篓里的位置，无法自动还原");
    }
    const std::string& trashed = *row.trashed_path;
    auto here = anchors.probe(row.original_path);
    if (!here) return Text(here.error().display());
    const std::optional<struct stat>& original = *here;
    auto copy = stat_follow(trashed);
    if (original && !copy && (row.restore_started_at || original->st_size == row.size)) {
        // Already back (an earlier undo stopped before it stamped the row): close it.
        if (auto s = stamp(); !s) return fail(s.error());
        (void)fsops::discard_trash_info(trashed);
        return Text();
    }
    if (original) return Text("原位置已经有文件了，跳过以免覆盖");
    if (!copy) {
        if (anchors.volume_absent(row.original_path)) return Text(kWaitingForDisk);
        return Text("废纸篓里已经找不到这个文件（可能已清空废纸篓）");
    }
    if (copy->st_size != row.size) return Text("废纸篓里的文件大小与记录不符，未还原");
    if (auto s = intent(now); !s) return fail(s.error());
    kill_point("restore-started");
    if (auto back = fsops::restore_from_trash(trashed, anchors.at(row.original_path),
                                              index::copy_temp_journal(state), row.size);
        !back) {
        if (auto s = intent(std::nullopt); !s) return fail(s.error());
        return Text(back.error().display());
    }
    kill_point("trash-restored");
    if (auto s = stamp(); !s) return fail(s.error());
    moved = true;
    return Text();
}

// What is left of a batch to restore: rows moved and not back, and failed
// moves whose file has left its place since.
Result<int64_t> left_to_restore(index::Connection& conn, int64_t batch_id) {
    auto again = index::trash_journal_rows(conn, batch_id);
    if (!again) return fail(again.error());
    int64_t left = 0;
    for (const auto& row : *again)
        if (!row.restored_at && (row.ok || !path_exists(row.original_path))) ++left;
    return left;
}

}  // namespace

Result<TrashOutcome> execute_trash(AppState& state, const TrashState& trash,
                                   std::span<const int64_t> ids, int64_t now,
                                   std::string_view source, bool protect_last_copy) {
    if (auto ok = ensure_trash_allowed(trash); !ok) return fail(ok.error());
    TrashPreview plan;
    TrashAnchors anchors;
    {
        auto db = lock_db(state);
        if (!db) return fail(db.error());
        auto offline = diagnostics::offline_root_prefixes(**db);
        if (!offline) return fail(offline.error());
        auto planned = plan_trash(**db, ids, *offline, protect_last_copy);
        if (!planned) return fail(planned.error());
        plan = std::move(*planned);
        auto a = load_trash_anchors(**db);
        if (!a) return fail(a.error());
        anchors = std::move(*a);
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
        auto batch = index::with_transaction(**db, [&]() -> Result<int64_t> {
            auto id = index::insert_trash_batch(**db, now, source);
            if (!id) return id;
            if (auto r = index::set_trash_batch_run_state(**db, *id, kTrashing); !r)
                return fail(r.error());
            return id;
        });
        if (!batch) return fail(index::in_own_words(batch.error()));
        out.batch_id = *batch;
    }

    std::unordered_map<int64_t, std::vector<const TrashPreviewItem*>> by_asset;
    for (const auto& item : plan.items) by_asset[item.asset_id].push_back(&item);

    auto run = [&]() -> Status {
        for (int64_t asset_id : plan.asset_ids) {
            auto items = by_asset[asset_id];
            std::stable_sort(items.begin(), items.end(), [](const auto* a, const auto* b) {
                return a->role == "still" && b->role != "still";
            });
            bool still_moved = false;
            for (const auto* item : items) {
                if (item->role == "motion" && !still_moved) continue;
                auto moved = trash_item_file(state, anchors, out.batch_id, asset_id, item->role,
                                             item->path, item->size, now);
                if (!moved) return fail(moved.error());
                if (!moved->moved) {
                    list_failure(out.failures, out.failed, item->path, moved->error);
                    continue;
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
        return {};
    };
    auto ran = run();
    {
        auto db = lock_db(state);
        if (db) (void)index::set_trash_batch_run_state(**db, out.batch_id, std::nullopt);
    }
    if (!ran) return fail(index::in_own_words(ran.error()));
    return out;
}

Result<TrashUndoOutcome> undo_trash_batch(AppState& state, const TrashState& trash,
                                          int64_t batch_id, int64_t now,
                                          const TrashUndoSink& progress) {
    if (auto ok = ensure_trash_allowed(trash); !ok) return fail(ok.error());
    TrashUndoOutcome out;
    out.batch_id = batch_id;
    std::vector<index::TrashJournalRow> rows;
    TrashAnchors anchors;
    {
        auto db = lock_db(state);
        if (!db) return fail(db.error());
        auto undone = index::trash_batch_undone_at(**db, batch_id);
        if (!undone) return fail(undone.error());
        if (*undone) return fail(AppError::invalid_argument("这一批已经撤销过了"));
        auto read = index::trash_journal_rows(**db, batch_id);
        if (!read) return fail(read.error());
        rows = std::move(*read);
        auto a = load_trash_anchors(**db);
        if (!a) return fail(a.error());
        anchors = std::move(*a);
        if (auto r = index::set_trash_batch_run_state(**db, batch_id, kRestoring); !r)
            return fail(index::in_own_words(r.error()));
    }
    std::erase_if(rows, [](const index::TrashJournalRow& r) { return r.restored_at.has_value(); });
    const auto total = static_cast<int64_t>(rows.size());
    auto tell = [&](const char* phase, int64_t handled, std::optional<std::string> current) {
        if (progress)
            progress({phase, handled, total, static_cast<int64_t>(out.failed), std::move(current)});
    };
    auto body = [&]() -> Status {
        tell("preparing", 0, std::nullopt);
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const auto& row = rows[i];
            bool moved = false;
            auto failed = restore_row(state, anchors, row, now, moved);
            if (!failed) return fail(failed.error());
            if (*failed) list_failure(out.failures, out.failed, row.original_path, **failed);
            else if (moved) ++out.done;
            if (i % 8 == 0 || i + 1 == rows.size()) {
                std::string name = last_component(row.original_path, std::string());
                tell("working", static_cast<int64_t>(i) + 1,
                     name.empty() ? std::nullopt : std::optional(std::move(name)));
            }
        }
        auto db = lock_db(state);
        if (!db) return fail(db.error());
        auto left = left_to_restore(**db, batch_id);
        if (!left) return fail(left.error());
        if (*left == 0) {
            if (auto s = index::stamp_trash_batch_undone(**db, batch_id, now); !s) return s;
            // Nothing is in the Trash any more: a count start-up wrote is no longer true.
            if (auto s = index::clear_restore_left_note(**db, batch_id); !s) return s;
        }
        out.fully_undone = *left == 0;
        return {};
    };
    auto ran = body();
    {
        auto db = lock_db(state);
        if (db) (void)index::set_trash_batch_run_state(**db, batch_id, std::nullopt);
    }
    if (!ran) return fail(index::in_own_words(ran.error()));
    tell("done", total, std::nullopt);
    return out;
}

Status settle_trash_journal(AppState& state, int64_t now) {
    std::vector<index::TrashJournalRow> rows;
    std::vector<std::pair<int64_t, std::string>> batches;
    TrashAnchors anchors;
    {
        auto db = lock_db(state);
        if (!db) return fail(db.error());
        auto r = index::unsettled_trash_rows(**db);
        if (!r) return fail(r.error());
        rows = std::move(*r);
        auto b = index::running_trash_batches(**db);
        if (!b) return fail(b.error());
        batches = std::move(*b);
        auto a = load_trash_anchors(**db);
        if (!a) return fail(a.error());
        anchors = std::move(*a);
    }
    // Rows of a batch that wait for their disk: the batch stays open for the next
    // start-up, which finds the disk back.
    std::map<int64_t, int64_t> waiting;
    for (const auto& row : rows) {
        auto here = anchors.probe(row.original_path);
        if (!here) {
            log::warn(kTarget, "中断的删除没能整理好：{}（{}）", here.error().display(),
                      row.original_path);
            continue;
        }
        const bool original = here->has_value();
        const bool copy = row.trashed_path && file_here(*row.trashed_path);
        if (!original && !copy && anchors.volume_absent(row.original_path)) {
            ++waiting[row.batch_id];
            log::info(kTarget, "中断的删除所在的磁盘没有接上，等接上再处理：{}", row.original_path);
            continue;
        }
        auto db = lock_db(state);
        if (!db) return fail(db.error());
        index::Connection& conn = **db;
        Status done;
        if (row.restore_started_at) {
            if (original && copy) {
                // Across volumes the verified copy had reached its place (it takes
                // its name only once verified); the Trash entry had not gone yet.
                const auto& a = *here;
                auto b = stat_follow(*row.trashed_path);
                if (a && b && a->st_size == b->st_size) {
                    if (auto entry = fsops::open_trash_file(*row.trashed_path)) {
                        (void)fsops::remove_file_entry(*entry);
                        (void)fsops::discard_trash_info(*row.trashed_path);
                    }
                }
            }
            const bool copy_now = row.trashed_path && file_here(*row.trashed_path);
            if (original && !copy_now) {
                // The file came back; only its row was not stamped.
                done = index::with_transaction(conn, [&]() -> Status {
                    if (auto s = index::stamp_trash_row_restored(conn, row.id, now); !s) return s;
                    if (row.role == "still")
                        return index::set_asset_status(conn, row.asset_id, AssetStatus::Ok, now);
                    return {};
                });
                if (done && row.trashed_path) (void)fsops::discard_trash_info(*row.trashed_path);
                log::info(kTarget, "已补记从废纸篓还原的文件：{}", row.original_path);
            } else {
                done = index::set_trash_restore_started(conn, row.id, std::nullopt);
            }
        } else if (row.trashed_path && copy && !original) {
            done = index::with_transaction(conn, [&]() -> Status {
                if (auto f = index::finish_trash_row(conn, row.id, row.trashed_path, true,
                                                     std::nullopt);
                    !f)
                    return f;
                if (row.role == "still")
                    return index::set_asset_status(conn, row.asset_id, AssetStatus::Missing, now);
                return {};
            });
            log::info(kTarget, "已补记移入废纸篓的文件：{}", row.original_path);
        } else if (original && !copy) {
            // The file never left: its reservation (if any) is withdrawn.
            if (row.trashed_path) (void)fsops::discard_trash_info(*row.trashed_path);
            done = index::finish_trash_row(conn, row.id, std::nullopt, false, std::string(kNotMoved));
        } else if (!original && !copy) {
            done = index::finish_trash_row(conn, row.id, std::nullopt, false,
                                           std::string("中断后两处都找不到这个文件"));
            log::warn(kTarget, "中断的删除找不到这个文件：{}", row.original_path);
        }
        if (!done) return done;
    }
    for (const auto& [batch_id, run_state] : batches) {
        std::vector<index::TrashJournalRow> rows;
        {
            auto db = lock_db(state);
            if (!db) return fail(db.error());
            auto r = index::trash_journal_rows(**db, batch_id);
            if (!r) return fail(r.error());
            rows = std::move(*r);
        }
        std::string note;
        if (run_state == kRestoring) {
            // A Live Photo whose still came back brings its movie back too.
            std::set<int64_t> back;
            for (const auto& row : rows)
                if (row.role == "still" && row.restored_at) back.insert(row.asset_id);
            for (const auto& row : rows) {
                if (row.role != "motion" || row.restored_at || !back.contains(row.asset_id)) continue;
                bool moved = false;
                auto failed = restore_row(state, anchors, row, now, moved);
                if (!failed) return fail(failed.error());
                if (*failed) log::warn(kTarget, "没能补回 Live Photo 的动态视频：{}", **failed);
            }
            auto db = lock_db(state);
            if (!db) return fail(db.error());
            auto left = left_to_restore(**db, batch_id);
            if (!left) return fail(left.error());
            if (*left == 0) {
                if (auto s = index::stamp_trash_batch_undone(**db, batch_id, now); !s) return s;
                note = "还原进行中程序被中断，启动时已把它做完";
            } else {
                note = fmt::format("{}{} 个文件在废纸篓里，可以再还原一次", index::kRestoreLeftNote,
                                   *left);
            }
        } else {
            // A Live Photo whose still went takes its movie along, as the batch
            // would have done next.
            std::set<int64_t> gone, with_motion;
            for (const auto& row : rows) {
                if (row.role == "still" && row.ok) gone.insert(row.asset_id);
                // A movie's row closed because it never moved is tried again.
                if (row.role == "motion" && (row.ok || !row.error)) with_motion.insert(row.asset_id);
            }
            std::vector<int64_t> pending;
            for (int64_t id : gone)
                if (!with_motion.contains(id)) pending.push_back(id);
            std::unordered_map<int64_t, index::TrashCandidate> found;
            if (!pending.empty()) {
                auto db = lock_db(state);
                if (!db) return fail(db.error());
                auto c = index::load_trash_candidates(**db, pending);
                if (!c) return fail(c.error());
                found = std::move(*c);
            }
            int64_t moved_now = 0;
            for (int64_t id : pending) {
                auto it = found.find(id);
                if (it == found.end()) continue;
                const auto& c = it->second;
                if (c.kind != AssetKind::LivePair || c.live_motion_offset.value_or(0) > 0 ||
                    !c.live_motion_path || *c.live_motion_path == c.path)
                    continue;
                auto motion = stat_follow(*c.live_motion_path);
                if (!motion || !S_ISREG(motion->st_mode)) continue;
                auto moved = trash_item_file(state, anchors, batch_id, id, "motion",
                                             *c.live_motion_path,
                                             static_cast<int64_t>(motion->st_size), now);
                if (!moved) return fail(moved.error());
                if (moved->moved) ++moved_now;
            }
            int64_t moved = moved_now;
            for (const auto& row : rows)
                if (row.ok) ++moved;
            note = fmt::format("移到废纸篓的过程中程序被中断：已移走 {} 个文件，其余的没有动", moved);
        }
        const int64_t unplugged = waiting.contains(batch_id) ? waiting[batch_id] : 0;
        if (unplugged > 0)
            note += fmt::format("；有 {} 个文件所在的磁盘没有接上，接上后重新打开程序会补完",
                                unplugged);
        auto db = lock_db(state);
        if (!db) return fail(db.error());
        index::Connection& conn = **db;
        if (auto s = index::set_trash_batch_note(conn, batch_id, note); !s) return s;
        // A file waiting for its disk keeps the batch open: the next start-up finds
        // it and writes the note again from what it then knows.
        if (unplugged == 0)
            if (auto s = index::set_trash_batch_run_state(conn, batch_id, std::nullopt); !s)
                return s;
        log::info(kTarget, "删除记录 #{}：{}", batch_id, note);
    }
    return {};
}

}  // namespace tavrin::trash
