#include "organize/steps.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <map>

#include "fsops/file_fingerprint.hpp"
#include "fsops/files.hpp"
#include "fsops/trash.hpp"
#include "fsops/unchanged.hpp"
#include "fsops/volumes.hpp"
#include "index/asset_lookup.hpp"
#include "index/anchors.hpp"
#include "index/asset_moves.hpp"
#include "index/copy_temps.hpp"
#include "index/error_words.hpp"
#include "index/roots.hpp"
#include "lib/kill_point.hpp"
#include "lib/log.hpp"
#include "media/indexed_photo.hpp"
#include "media/thumb_upkeep.hpp"

namespace tavrin::organize {

namespace fs = std::filesystem;

namespace {

constexpr const char* kStepTarget = "tavrin_lib::fsops::execute";
constexpr const char* kStepUndoTarget = "tavrin_lib::fsops::undo";
constexpr const char* kRollbackWarning = "Live Photo 静态帧未能回滚，索引可能暂时与磁盘不一致";

// Something occupies the name (a link too: it is never followed), reached
// beneath its anchor; a refusal of the walk is a failure.
Result<bool> occupied(const PlanAnchors& anchors, const std::string& path) {
    auto st = anchors.probe(path);
    if (!st) return fail(st.error());
    return st->has_value();
}

// A file that cannot be seen because the disk that holds it is not attached: the
// row waits for it rather than reading as lost.
AppError waiting_for_disk(const std::string& path) {
    return AppError::not_found("所在的磁盘没有接上，接上后可以再试一次：" + path);
}

// Records in the row where its file is about to go in the Trash, before the
// Trash's info file is made.
fsops::TrashRecorder record_into_row(AppState& state, int64_t row_id) {
    return [&state, row_id](const fs::path& place) -> Status {
        auto db = lock_db(state);
        if (!db) return fail(db.error());
        return index::set_plan_journal_backup_ref(**db, row_id, place.string());
    };
}

Status trash_file(AppState& state, const PlanAnchors& anchors, const std::string& path,
                  int64_t row_id, const std::optional<fsops::FileId>& expected = std::nullopt) {
    auto entry = fsops::open_entry(anchors.at(path), fsops::Missing::Refuse);
    if (!entry) {
        // A refusal of the walk (a link on the way, the folder no longer the one
        // chosen) is said as it is: nothing went wrong inside the program.
        if (entry.error().kind() == ErrorKind::InvalidArgument) return fail(entry.error());
        return fail(AppError::internal("移入废纸篓失败：" + entry.error().text()));
    }
    auto r = fsops::move_entry_to_trash(*entry, record_into_row(state, row_id), expected);
    if (!r) return fail(r.error());
    return {};
}

// The file a verified copy was made of goes to the Trash only while it is the
// very file that was copied and nothing was written into it since it was read
// (its size and modification time through the descriptor the copy read it by,
// and its bytes where only its change time moved: a chmod, an attribute or a
// link writes none): a save another program wrote into it meanwhile is not in the copy, and
// the file stays where it is, said in words with where the copy is. The last
// look comes after the row's last commit (where the file is about to go).
Status trash_copied(AppState& state, const fsops::Entry& entry, int64_t row_id, const fsops::CopySource& copied,
                    const std::string& copy_at) {
    auto record = record_into_row(state, row_id);
    // A program that holds the file open to write may save into it any moment:
    // the file stays. One that opens it meanwhile waits until it is in the Trash.
    fsops::WriteWatch watch(copied.fd.get());
    auto record_then_look = [&](const fs::path& place) -> Status {
        if (auto r = record(place); !r) return r;
        kill_point("copied-source-looked-at");
        if (!fsops::same_content_since(copied.fd.get(), copied.st, copied.sha))
            return fail(AppError::invalid_argument(
                "文件在复制之后被别的程序改动了（可能是它又保存了这个文件），没有移入废纸篓，它留在原处：" +
                entry.path().string() + "；复制好的是改动之前的内容：" + copy_at));
        if (watch.state() == fsops::WriteWatch::State::Writing)
            return fail(AppError::invalid_argument(
                "别的程序正打开着这个文件要写入，没有移入废纸篓，它留在原处：" + entry.path().string() +
                "；复制好的是它现在的内容：" + copy_at));
        return {};
    };
    auto r = fsops::move_entry_to_trash(entry, record_then_look, copied.id);
    if (!r) return fail(r.error());
    return {};
}

// The folders a step made, recorded before any file goes into them: a crash
// right after a folder was made leaves at worst an empty folder the undo does not
// know to remove, never a recorded folder the run did not make.
void record_made_folders(const StepContext& ctx, const std::vector<fsops::MadeDir>& made) {
    if (made.empty()) return;
    auto db = lock_db(ctx.state);
    auto done = db ? index::with_transaction(**db, [&]() -> Status {
        for (const auto& m : made)
            if (auto r = index::record_plan_made_folder(**db, ctx.plan_id, m.path.string(), m.id);
                !r)
                return r;
        return {};
    })
                   : Status(fail(db.error()));
    if (!done)
        log::warn(kStepTarget, "没能记下整理建的文件夹，撤销时会留下它们：{}",
                  done.error().display());
    kill_point("folders-made");
}

Status file_operation(const StepContext& ctx, int64_t row_id, const std::string& op,
                      const std::string& src, const std::string& dst) {
    if (op != "rename" && op != "move" && op != "copy")
        return fail(AppError::internal("未知的操作记录：" + op));
    auto from = fsops::open_entry(ctx.anchors.at(src), fsops::Missing::Refuse);
    if (!from) return fail(from.error());
    // The file that moves or is copied is the one the library indexed there
    // (another card of the same camera holds its own file at the same path),
    // checked through the file opened here, and the step acts on that file.
    std::optional<fsops::FileId> checked;
    {
        auto opened = media::open_entry_file(*from);
        if (!opened) return fail(opened.error());
        if (*opened) {
            const struct stat& st = (*opened)->st;
            if (auto same = media::ensure_indexed_file(media::db_of(ctx.state), src, (*opened)->fd.get(), st); !same)
                return same;
            checked = fsops::FileId{uint64_t(st.st_dev), uint64_t(st.st_ino)};
        }
    }
    std::vector<fsops::MadeDir> made;
    auto to = fsops::open_entry(ctx.anchors.at(dst), fsops::Missing::Create, &made);
    record_made_folders(ctx, made);
    if (!to) return fail(to.error());
    if (op == "rename") return fsops::rename_entry(*from, *to, checked);
    fsops::CopySource source;
    source.expect = checked;
    if (auto copied = fsops::copy_entry_verified(*from, *to, index::copy_temp_journal(ctx.state), &source);
        !copied)
        return copied;
    if (op == "copy") return {};
    // The file that goes is the one that was copied, as it was copied: not one
    // that took its name since, nor one another program saved into meanwhile.
    return trash_copied(ctx.state, *from, row_id, source, dst);
}

Destination destination_of(const PlanItem& item, bool companion) {
    Destination d;
    d.asset_id = item.asset_id;
    d.companion = companion;
    d.embedded_motion = !companion && item.live && !item.companion;
    d.still_destination = item.destination;
    return d;
}

// A row at the destination that the file's asset row could not take over.
Status destination_row_free(index::Connection& conn, const std::string& op,
                            const Destination& d, const std::string& dst, int64_t since) {
    if (d.companion) return {};
    auto row = index::asset_at_path(conn, dst);
    if (!row) return fail(row.error());
    if (!*row) return {};
    int64_t id = (*row)->id;
    bool missing = (*row)->status == "missing";
    int64_t created = (*row)->created_at;
    if (missing || id == d.asset_id) return {};
    if (op == "copy")
        return fail(AppError::invalid_argument("目标位置已经有索引记录：" + dst));
    if (created >= since) return {};
    return fail(AppError::invalid_argument("那个位置已经有另一张照片的索引记录：" + dst));
}

void migrate_thumb(AppState& state, int64_t asset_id, const std::string& from,
                   const std::string& to, bool undo) {
    auto t = media::migrate_thumb_cache(state, asset_id, from, to);
    if (t) return;
    if (undo) log::debug(kStepUndoTarget, "撤销时缩略图缓存迁移失败：{}", t.error().display());
    else log::debug(kStepTarget, "缩略图缓存迁移失败：{}", t.error().display());
}

bool under_root(const fs::path& path, const fs::path& root) {
    auto p = path.begin();
    for (auto r = root.begin(); r != root.end(); ++r, ++p) {
        if (r->empty()) continue;  // a trailing slash
        if (p == path.end() || *p != *r) return false;
    }
    return true;
}

// Folders the undo emptied go, up to (not including) the destination folder
// they lie in (the plan's root, or with several sources the target's own), when
// the run made them: a folder the user had there before stays, empty or not.
// Each is removed relative to its parent, reached from its anchor without
// links, and only while it is still the folder the run made.
void remove_emptied_folders(const PlanAnchors& anchors, const std::string& dst,
                            const std::vector<std::string>& roots) {
    std::vector<fs::path> bases;
    for (const auto& root : roots) {
        fs::path base = fs::path(root).lexically_normal();
        if (!base.has_filename() && base.has_parent_path() && base != base.root_path())
            base = base.parent_path();
        bases.push_back(std::move(base));
    }
    auto within = [&](const fs::path& dir) {
        if (bases.empty()) return true;  // the folders the run made are the bound
        for (const auto& base : bases)
            if (under_root(dir, base)) return true;
        return false;
    };
    fs::path dir = fs::path(dst).parent_path();
    while (!dir.empty() && within(dir)) {
        const fs::path here = dir.lexically_normal();
        for (const auto& base : bases)
            if (here == base) return;
        auto made = anchors.made_by_run(dir);
        if (!made) return;
        auto entry = fsops::open_entry(anchors.at(dir.string()), fsops::Missing::Refuse);
        if (!entry || !fsops::ensure_same_file(*entry, *made) ||
            !fsops::remove_empty_dir_entry(*entry))
            return;
        fs::path up = dir.parent_path();
        if (up == dir) return;
        dir = up;
    }
}

// One look at a place of a row: whether a file is there, and, when none is,
// why nothing could be seen when the walk says so: a folder on the way not
// there, the chosen folder moved or its disk not attached, or the folder looked
// into not the one this run made there (moved away or replaced). All of it
// comes from the same walk, so that what is said of the place is what was seen.
struct PlaceLook {
    bool here = false;
    std::optional<AppError> unseen;
};
Result<PlaceLook> look_at_place(const PlanAnchors& anchors, const std::string& path) {
    PlaceLook out;
    auto entry = fsops::open_entry(anchors.at(path), fsops::Missing::Refuse);
    if (!entry) {
        if (entry.error().kind() != ErrorKind::NotFound) return fail(entry.error());
        out.unseen = entry.error();
        return out;
    }
    auto st = fsops::stat_entry(*entry);
    if (!st) return fail(st.error());
    out.here = st->has_value();
    if (out.here) return out;
    // The folder the walk ended in is, by its descriptor, the very one looked
    // into; a folder this run made must be that one for its emptiness to mean
    // the file is not where the run put it.
    const fs::path folder = fs::path(path).parent_path();
    if (auto made = anchors.made_by_run(folder)) {
        struct stat d {};
        if (::fstat(entry->dir.fd.get(), &d) != 0) return fail(AppError::io_errno(errno));
        if (fsops::FileId{static_cast<uint64_t>(d.st_dev), static_cast<uint64_t>(d.st_ino)} != *made)
            out.unseen = AppError::not_found("这次整理建的文件夹已被移走或换掉了：" + folder.string());
    }
    return out;
}

bool unseen_for_disk(const PlaceLook& look) {
    return !look.here && look.unseen &&
           (look.unseen->text().starts_with(fsops::kAnchorVolumeAbsent) ||
            look.unseen->text().starts_with(fsops::kAnchorOtherDisk));
}

// The operation for a file, or why it cannot run, in the words of the walk that
// reaches the source when it has them (its folder swapped, not at its place, on
// a disk not attached). The choice looks at the paths as given: a source it
// could not see that the walk finds in place was behind a folder swapped for a
// moment, and the choice is asked once more rather than the file called gone.
Result<std::string> file_op_for(const PlanAnchors& anchors, std::string_view operation,
                                const std::string& src, const std::string& dst) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto op = fsops::choose_file_op(operation, src, dst);
        if (op || op.error().kind() != ErrorKind::NotFound) return op;
        auto look = look_at_place(anchors, src);
        if (!look) return fail(look.error());
        if (look->unseen) return fail(*look->unseen);
        if (!look->here) return op;
    }
    return fail(AppError::invalid_argument(
        "源文件所在的文件夹在处理过程中被换掉了（可能被移走、替换或换成了链接），没有动它：" + src));
}

// Neither place showed the file: when the walk to either said why (a folder on
// the way not there or not the one chosen or made), the refusal says so, since
// the file may well be in that folder wherever it is now.
AppError neither_place(const PlaceLook& src, const PlaceLook& dst) {
    for (const PlaceLook* look : {&dst, &src})
        if (look->unseen)
            return AppError::not_found("两处都看不到这个文件，没有动它；" + look->unseen->text());
    return AppError::not_found("源文件与副本都不在了，无法还原");
}

// The file at `dst` goes to the Trash only when it is byte for byte the source:
// a file that merely took the copy's name is never deleted.
// The file at `dst` goes to the Trash only when it is byte for byte the source,
// and it is the very file that was compared that goes.
Status trash_proven_copy(AppState& state, const PlanAnchors& anchors, int64_t row_id,
                         const std::string& src, const std::string& dst) {
    auto a = fsops::open_entry(anchors.at(src), fsops::Missing::Refuse);
    if (!a) return fail(a.error());
    auto b = fsops::open_entry(anchors.at(dst), fsops::Missing::Refuse);
    if (!b) return fail(b.error());
    auto fa = fsops::open_file_entry(*a, O_RDONLY);
    auto fb = fsops::open_file_entry(*b, O_RDONLY);
    struct stat sa {}, sb{};
    if (fa && fb && ::fstat(fa->get(), &sa) == 0 && ::fstat(fb->get(), &sb) == 0 &&
        S_ISREG(sa.st_mode) && S_ISREG(sb.st_mode) && sa.st_size == sb.st_size) {
        auto hs = fsops::sha256_fd_hex(fa->get());
        if (!hs) return fail(hs.error());
        auto hd = fsops::sha256_fd_hex(fb->get());
        if (!hd) return fail(hd.error());
        const fsops::FileId copy{static_cast<uint64_t>(sb.st_dev), static_cast<uint64_t>(sb.st_ino)};
        if (*hs == *hd) return trash_file(state, anchors, dst, row_id, copy);
    }
    return fail(AppError::invalid_argument("无法确认这个副本是本计划创建的，跳过以免误删：" + dst));
}

}  // namespace

fsops::Beneath PlanAnchors::at(const std::string& path) const {
    return {fsops::anchor_for(path, anchors), fs::path(path)};
}

bool PlanAnchors::volume_absent(const std::string& path) const {
    const fsops::AnchorState state = fsops::anchor_state(fsops::anchor_for(path, anchors));
    return state == fsops::AnchorState::VolumeAbsent || state == fsops::AnchorState::OtherDisk;
}

Result<std::optional<struct stat>> PlanAnchors::probe(const std::string& path) const {
    return fsops::stat_beneath(at(path));
}

std::optional<fsops::FileId> PlanAnchors::pin_of(const std::string& folder) const {
    for (const auto& a : anchors)
        if (a.trust() == fsops::Anchor::Trust::Pinned && a.path() == fs::path(folder))
            return a.id();
    return std::nullopt;
}

std::optional<fsops::FileId> PlanAnchors::made_by_run(const fs::path& folder) const {
    const fs::path wanted = folder.lexically_normal();
    for (const auto& m : made)
        if (m.path.lexically_normal() == wanted) return m.id;
    return std::nullopt;
}

namespace {

// The destination folders a plan writes into (its targets', else its root).
std::vector<std::string> plan_folders(const StoredPlan& plan) {
    std::vector<std::string> out;
    for (const auto& t : plan.summary.targets)
        if (!t.root.empty()) out.push_back(t.root);
    if (plan.root && !plan.root->empty()) out.push_back(*plan.root);
    return out;
}

}  // namespace

Result<PlanAnchors> load_plan_anchors(AppState& state, const StoredPlan& plan) {
    PlanAnchors out;
    auto db = lock_db(state);
    if (!db) return fail(db.error());
    // The plan's own identities first: among folders of one path they are the
    // ones the user confirmed.
    auto own = index::plan_anchors(**db, plan.id);
    if (!own) return fail(own.error());
    out.anchors = std::move(*own);
    auto stored = index::write_anchors(**db);
    if (!stored) return fail(stored.error());
    out.anchors.insert(out.anchors.end(), stored->begin(), stored->end());
    for (const auto& f : plan_folders(plan)) out.anchors.push_back(fsops::Anchor::link_free(f));
    auto made = index::plan_made_folders(**db, plan.id);
    if (!made) return fail(made.error());
    out.made = std::move(*made);
    return out;
}

Result<std::vector<std::pair<std::string, fsops::FolderPin>>> pin_plan_folders(AppState& state,
                                                                              const StoredPlan& plan) {
    std::vector<fsops::Anchor> candidates;
    std::vector<std::string> roots;
    {
        auto db = lock_db(state);
        if (!db) return fail(db.error());
        auto stored = index::write_anchors(**db);
        if (!stored) return fail(stored.error());
        candidates = std::move(*stored);
        auto r = index::list_root_paths(**db, index::RootPathOrder::Stored);
        if (!r) return fail(r.error());
        roots = std::move(*r);
    }
    const std::vector<std::string> own = plan_folders(plan);
    for (const auto& f : own) candidates.push_back(fsops::Anchor::link_free(f));
    std::map<std::string, fsops::Anchor> used;
    auto note = [&](const std::string& path) {
        fsops::Anchor a = fsops::anchor_for(path, candidates);
        if (a.path() != fs::path("/")) used.emplace(a.path().string(), a);
    };
    for (const auto& item : plan.items) {
        note(item.source);
        note(item.destination);
        if (item.companion) {
            note(item.companion->source);
            note(item.companion->destination);
        }
    }
    auto contains = [](const std::vector<std::string>& list, const std::string& p) {
        return std::find(list.begin(), list.end(), p) != list.end();
    };
    std::vector<std::pair<std::string, fsops::FolderPin>> out;
    for (const auto& [path, anchor] : used) {
        if (anchor.trust() == fsops::Anchor::Trust::Pinned) {
            auto now = fsops::anchor_state(anchor);
            if (now == fsops::AnchorState::Present) {
                // A folder recorded by an older version, with its device and
                // inode alone, is confirmed with what tells its disk too.
                auto whole = anchor.pin().knows_disk() ? Result<fsops::FolderPin>(anchor.pin())
                                                       : fsops::pin_folder_whole(path);
                out.emplace_back(path, whole && whole->id == anchor.id() ? *whole : anchor.pin());
                continue;
            }
            if (now != fsops::AnchorState::Moved && now != fsops::AnchorState::OtherDisk)
                continue;  // the run's checks say so
            // A remembered destination the user has chosen again is taken as it
            // is now; a library root that moved must be added again, and one
            // on another disk waits for the user's rescan.
            if (!contains(own, path) || contains(roots, path)) {
                if (now == fsops::AnchorState::OtherDisk)
                    return fail(AppError::not_found(fsops::kAnchorOtherDisk + path));
                return fail(AppError::invalid_argument(fsops::kAnchorMoved + path));
            }
        }
        auto id = fsops::pin_folder_whole(path);
        if (id) {
            out.emplace_back(path, *id);
            continue;
        }
        if (id.error().kind() != ErrorKind::NotFound) return fail(id.error());
        // Not there yet: the run makes it inside its parent.
        const std::string parent = fs::path(path).parent_path().string();
        auto up = fsops::pin_folder_whole(parent);
        if (up) out.emplace_back(parent, *up);
        else if (up.error().kind() != ErrorKind::NotFound) return fail(up.error());
    }
    return out;
}

DestinationLookup build_destination_lookup(const StoredPlan& plan) {
    DestinationLookup out;
    for (const auto& item : plan.items) {
        out[item.destination] = destination_of(item, false);
        if (item.companion) out[item.companion->destination] = destination_of(item, true);
    }
    return out;
}

std::string name_of_file(const std::string& path) {
    std::string name = fsops::display_path(fs::path(path).filename());
    return name.empty() ? path : name;
}

Result<std::optional<int64_t>> index_completed_file(index::Connection& conn,
                                                    const index::PlanJournalRow& row,
                                                    const Destination& d, int64_t now) {
    if (!row.dst) return fail(AppError::internal("记录缺少目标路径：" + row.src));
    const std::string& dst = *row.dst;
    if (row.op == "copy") {
        if (d.companion) {
            auto id = index::asset_id_at_path(conn, d.still_destination);
            if (!id) return fail(id.error());
            if (*id)
                if (auto s = index::set_asset_live_motion_path(conn, **id, dst, now); !s)
                    return fail(s.error());
            return std::optional<int64_t>();
        }
        auto vol = fsops::volume_id_of_path(dst);
        if (!vol) return fail(vol.error());
        int64_t mtime = row.executed_at;
        struct stat st {};
        if (::stat(dst.c_str(), &st) == 0) mtime = fsops::index_mtime(st);
        std::optional<std::string_view> motion;
        if (d.embedded_motion) motion = dst;
        // Made as of the run, so that its undo knows the row as the copy's own.
        auto id = index::clone_asset_for_copy(conn, dst, name_of_file(dst), std::to_string(*vol),
                                              d.asset_id, mtime, motion, row.executed_at);
        if (!id) return fail(id.error());
        return std::optional<int64_t>(*id);
    }
    if (d.companion) {
        if (auto s = index::set_asset_live_motion_path(conn, d.asset_id, dst, now); !s)
            return fail(s.error());
        return std::optional<int64_t>();
    }
    std::optional<std::string_view> motion;
    if (d.embedded_motion) motion = dst;
    if (auto s = index::move_asset_path(conn, d.asset_id, dst, name_of_file(dst), now,
                                        row.executed_at, motion);
        !s)
        return fail(s.error());
    return std::optional<int64_t>();
}

std::vector<PreparedStep> prepare_file_steps(const StepContext& ctx,
                                             const std::vector<StepFile>& files) {
    std::vector<PreparedStep> out;
    out.reserve(files.size());
    for (const auto& f : files) {
        PreparedStep p;
        p.item = f.item;
        p.companion = f.companion;
        const std::string& src = p.companion ? p.item->companion->source : p.item->source;
        const std::string& dst =
            p.companion ? p.item->companion->destination : p.item->destination;
        auto op = file_op_for(ctx.anchors, write_plan_operation(p.item->operation), src, dst);
        if (op) p.op = *op;
        else p.refused = op.error();
        out.push_back(std::move(p));
    }
    auto db = lock_db(ctx.state);
    auto written = db ? index::with_transaction(**db, [&]() -> Status {
        for (auto& p : out) {
            if (p.refused) continue;
            const std::string& src = p.companion ? p.item->companion->source : p.item->source;
            const std::string& dst =
                p.companion ? p.item->companion->destination : p.item->destination;
            const Destination d = destination_of(*p.item, p.companion);
            if (auto free = destination_row_free(**db, p.op, d, dst, ctx.now); !free) {
                p.refused = free.error();
                continue;
            }
            auto id = index::insert_plan_journal_row(**db, ctx.plan_id, p.op, src, dst, ctx.now);
            if (!id) return fail(id.error());
            p.row_id = *id;
        }
        return {};
    })
                      : Status(fail(db.error()));
    if (!written)
        for (auto& p : out) {
            p.row_id = 0;
            if (!p.refused) p.refused = index::in_own_words(written.error());
        }
    return out;
}

void close_unused_steps(const StepContext& ctx, const std::vector<PreparedStep>& steps) {
    auto db = lock_db(ctx.state);
    if (!db) return;
    auto done = index::with_transaction(**db, [&]() -> Status {
        for (const auto& p : steps)
            if (p.row_id)
                if (auto c = index::close_unexecuted_plan_row(**db, p.row_id, kNotStarted, ctx.now);
                    !c)
                    return c;
        return {};
    });
    if (!done) log::warn(kStepTarget, "没能关掉未执行的记录：{}", done.error().display());
}

Result<std::optional<int64_t>> perform_file_step(const StepContext& ctx, const PreparedStep& step) {
    if (step.refused) return fail(*step.refused);
    const PlanItem& item = *step.item;
    const bool companion = step.companion;
    const std::string& src = companion ? item.companion->source : item.source;
    const std::string& dst = companion ? item.companion->destination : item.destination;
    const Destination d = destination_of(item, companion);
    index::PlanJournalRow row;
    row.id = step.row_id;
    row.plan_id = ctx.plan_id;
    row.op = step.op;
    row.src = src;
    row.dst = dst;
    row.executed_at = ctx.now;
    kill_point("journal-open");
    Status done = file_operation(ctx, row.id, row.op, src, dst);
    kill_point("file-done");

    std::optional<int64_t> made;
    {
        auto db = lock_db(ctx.state);
        if (!db) return fail(db.error());
        auto written = index::with_transaction(**db, [&]() -> Status {
            std::optional<std::string> error;
            if (!done) error = done.error().display();
            if (auto f = index::finish_plan_journal_row(**db, row.id, done.has_value(), error); !f)
                return f;
            if (!done) return {};
            row.ok = true;
            auto indexed = index_completed_file(**db, row, d, ctx.now);
            if (!indexed) return fail(indexed.error());
            made = *indexed;
            return {};
        });
        if (!written) {
            // The row stays in flight: start-up (or the undo) settles it by what the
            // disk shows.
            log::warn(kStepTarget, "这一项的记录没能写完：{}", written.error().display());
            if (!done) return fail(done.error());
            return fail(index::in_own_words(written.error()));
        }
    }
    if (!done) return fail(done.error());
    if (row.op == "copy") {
        if (made)
            if (auto t = media::copy_thumb_cache(ctx.state, item.asset_id, *made, dst); !t)
                log::debug(kStepTarget, "副本缩略图缓存复制失败：{}", t.error().display());
    } else if (!companion) {
        migrate_thumb(ctx.state, item.asset_id, src, dst, false);
    }
    return made;
}

Result<std::optional<int64_t>> run_file_step(const StepContext& ctx, const PlanItem& item,
                                             bool companion) {
    auto prepared = prepare_file_steps(ctx, {StepFile{&item, companion}});
    return perform_file_step(ctx, prepared.front());
}

void roll_back_still(const StepContext& ctx, const PlanItem& item) {
    const std::string& src = item.source;
    const std::string& dst = item.destination;
    auto still_row = [&]() -> int64_t {
        auto db = lock_db(ctx.state);
        if (!db) return 0;
        auto r = index::plan_journal_row_for_dst(**db, ctx.plan_id, dst);
        return r && *r ? (*r)->id : 0;
    }();
    auto fix_journal = [&](bool restore_row) {
        auto db = lock_db(ctx.state);
        if (!db) {
            log::warn(kStepTarget, "回滚后无法更新账本：{}", db.error().display());
            return;
        }
        auto done = index::with_transaction(**db, [&]() -> Status {
            if (auto m = index::mark_still_rolled_back(**db, ctx.plan_id, src, kLiveRolledBack,
                                                       ctx.now);
                !m)
                return m;
            if (item.operation == PlanKind::Copy)
                return index::delete_copied_asset(**db, dst, ctx.now);
            if (!restore_row) return {};
            std::optional<std::string_view> motion;
            if (item.live && !item.companion) motion = src;
            return index::move_asset_path(**db, item.asset_id, src, name_of_file(src), ctx.now,
                                          ctx.now, motion);
        });
        if (!done) log::warn(kStepTarget, "回滚后无法更新账本：{}", done.error().display());
    };
    if (item.operation == PlanKind::Copy) {
        if (trash_file(ctx.state, ctx.anchors, dst, still_row)) fix_journal(false);
        else log::warn(kStepTarget, "{}", kRollbackWarning);
        return;
    }
    auto at_dst = occupied(ctx.anchors, dst);
    auto at_src = occupied(ctx.anchors, src);
    if (!at_dst || !at_src || !*at_dst || *at_src) {
        log::warn(kStepTarget, "{}", kRollbackWarning);
        return;
    }
    auto from = fsops::open_entry(ctx.anchors.at(dst), fsops::Missing::Refuse);
    auto to = fsops::open_entry(ctx.anchors.at(src), fsops::Missing::Create);
    if (!from || !to) {
        log::warn(kStepTarget, "回滚静态帧失败：{}",
                  !from ? from.error().display() : to.error().display());
        log::warn(kStepTarget, "{}", kRollbackWarning);
        return;
    }
    // The source place was free a moment ago; the no-replace rename keeps a file
    // that appeared there since.
    if (fsops::rename_entry(*from, *to)) {
        migrate_thumb(ctx.state, item.asset_id, dst, src, false);
        fix_journal(true);
        return;
    }
    fsops::CopySource copied_still;
    if (auto copied =
            fsops::copy_entry_verified(*from, *to, index::copy_temp_journal(ctx.state), &copied_still);
        !copied) {
        log::warn(kStepTarget, "回滚静态帧失败：{}", copied.error().display());
        log::warn(kStepTarget, "{}", kRollbackWarning);
        return;
    }
    if (auto trashed = trash_copied(ctx.state, *from, still_row, copied_still, src); trashed) {
        migrate_thumb(ctx.state, item.asset_id, dst, src, false);
        fix_journal(true);
    } else {
        log::warn(kStepTarget, "回滚静态帧失败：{}", trashed.error().display());
        log::warn(kStepTarget, "{}", kRollbackWarning);
    }
}

bool moved_nothing(const index::PlanJournalRow& row) {
    if (row.ok || !row.error) return false;
    if (*row.error == kNotStarted) return true;
    if (row.op == "rename") return true;
    return row.error->find("目标文件已存在，拒绝覆盖：") != std::string::npos;
}

Status reverse_plan_row(AppState& state, const index::PlanJournalRow& row,
                        const StoredPlan& plan, const DestinationLookup& lookup,
                        const PlanAnchors& anchors, int64_t now) {
    if (!row.dst) return fail(AppError::internal("记录缺少目标路径：" + row.src));
    const std::string& src = row.src;
    const std::string& dst = *row.dst;
    auto found = lookup.find(dst);
    if (found == lookup.end()) return fail(AppError::internal("记录与计划条目对不上：" + dst));
    const Destination& d = found->second;

    auto close_row = [&](bool restore) -> Status {
        Status done;
        {
        auto db = lock_db(state);
        if (!db) return fail(db.error());
        done = index::with_transaction(**db, [&]() -> Status {
            if (restore) {
                if (row.op == "copy") {
                    if (!d.companion)
                        if (auto s = index::delete_copied_asset(**db, dst, row.executed_at); !s)
                            return s;
                } else if (d.companion) {
                    if (auto s = index::set_asset_live_motion_path(**db, d.asset_id, src, now); !s)
                        return s;
                } else {
                    std::optional<std::string_view> motion;
                    if (d.embedded_motion) motion = src;
                    if (auto s = index::move_asset_path(**db, d.asset_id, src, name_of_file(src),
                                                        now, row.executed_at, motion);
                        !s)
                        return s;
                }
            }
            return index::mark_plan_row_undone(**db, row.id, now);
        });
        }
        if (!done) return fail(index::in_own_words(done.error()));
        if (restore && row.op != "copy" && !d.companion)
            migrate_thumb(state, d.asset_id, dst, src, true);
        return {};
    };

    if (moved_nothing(row)) return close_row(false);
    auto src_look = look_at_place(anchors, src);
    if (!src_look) return fail(src_look.error());
    auto dst_look = look_at_place(anchors, dst);
    if (!dst_look) return fail(dst_look.error());
    const bool has_src = src_look->here;
    const bool has_dst = dst_look->here;
    // What lies on a disk that is not attached can be neither seen nor put back.
    if (unseen_for_disk(*src_look)) return fail(waiting_for_disk(src));
    if (unseen_for_disk(*dst_look)) return fail(waiting_for_disk(dst));
    if (row.op == "rename") {
        if (!has_dst && !has_src)
            return fail(neither_place(*src_look, *dst_look));
        if (has_dst && has_src)
            return fail(AppError::invalid_argument("原位置已经有别的文件了，跳过以免覆盖：" + src));
        if (has_dst) {
            auto from = fsops::open_entry(anchors.at(dst), fsops::Missing::Refuse);
            if (!from) return fail(from.error());
            auto to = fsops::open_entry(anchors.at(src), fsops::Missing::Refuse);
            if (!to) return fail(to.error());
            if (auto r = fsops::rename_entry(*from, *to); !r) return r;
            kill_point("undo-file-done");
            remove_emptied_folders(anchors, dst, plan_folders(plan));
        }
        return close_row(true);
    }
    if (row.op == "move") {
        if (!has_src && !has_dst)
            return fail(neither_place(*src_look, *dst_look));
        if (!has_src) {
            auto from = fsops::open_entry(anchors.at(dst), fsops::Missing::Refuse);
            if (!from) return fail(from.error());
            auto to = fsops::open_entry(anchors.at(src), fsops::Missing::Create);
            if (!to) return fail(to.error());
            fsops::CopySource back;
            if (auto r = fsops::copy_entry_verified(*from, *to, index::copy_temp_journal(state), &back); !r)
                return r;
            if (auto r = trash_copied(state, *from, row.id, back, src); !r) return r;
            kill_point("undo-file-done");
            remove_emptied_folders(anchors, dst, plan_folders(plan));
        } else if (has_dst) {
            if (auto r = trash_proven_copy(state, anchors, row.id, src, dst); !r) return r;
            kill_point("undo-file-done");
            remove_emptied_folders(anchors, dst, plan_folders(plan));
        }
        return close_row(true);
    }
    if (row.op == "copy") {
        if (has_dst) {
            if (auto r = trash_proven_copy(state, anchors, row.id, src, dst); !r) return r;
            kill_point("undo-file-done");
            remove_emptied_folders(anchors, dst, plan_folders(plan));
        }
        return close_row(true);
    }
    return fail(AppError::internal("未知的操作记录：" + row.op));
}

namespace {

// The folders the run made below the plan's destination folders (those the
// user chose stay, whoever made them), the deepest first.
std::vector<const fsops::MadeDir*> made_below_chosen(const PlanAnchors& anchors,
                                                     const StoredPlan& plan) {
    std::vector<fs::path> chosen;
    for (const auto& f : plan_folders(plan)) chosen.push_back(fs::path(f).lexically_normal());
    std::vector<std::pair<std::ptrdiff_t, const fsops::MadeDir*>> made;
    for (const auto& m : anchors.made) {
        const fs::path path = m.path.lexically_normal();
        if (std::find(chosen.begin(), chosen.end(), path) == chosen.end())
            made.emplace_back(std::distance(path.begin(), path.end()), &m);
    }
    std::stable_sort(made.begin(), made.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<const fsops::MadeDir*> out;
    for (const auto& [depth, m] : made) out.push_back(m);
    return out;
}

// The made folder, opened, when it still stands as the run made it.
std::optional<fsops::Entry> made_folder_standing(const PlanAnchors& anchors, const fsops::MadeDir& made) {
    auto entry = fsops::open_entry(anchors.at(made.path.string()), fsops::Missing::Refuse);
    if (!entry || !fsops::ensure_same_file(*entry, made.id)) return std::nullopt;
    return std::move(*entry);
}

}  // namespace

int64_t count_made_folders_standing(const PlanAnchors& anchors, const StoredPlan& plan) {
    int64_t n = 0;
    for (const auto* m : made_below_chosen(anchors, plan))
        if (made_folder_standing(anchors, *m)) ++n;
    return n;
}

int64_t remove_empty_made_folders(const PlanAnchors& anchors, const StoredPlan& plan) {
    int64_t left = 0;
    // Deepest first: a folder that held only folders the run made is empty by its turn.
    for (const auto* m : made_below_chosen(anchors, plan)) {
        auto entry = made_folder_standing(anchors, *m);
        if (entry && !fsops::remove_empty_dir_entry(*entry)) ++left;
    }
    return left;
}

}  // namespace tavrin::organize
