#pragma once
// The steps an organize run, its undo and start-up's settling are made of. Each
// file of an item moves under its own journal row: the intent is written before
// the file moves, and the outcome together with the asset row that follows the
// file in one transaction, so that index and disk never differ by more than the
// one file in flight. Every folder is reached from the library root or the
// destination that holds it without following a link.

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "fsops/beneath.hpp"
#include "index/app_state.hpp"
#include "index/plan_journal.hpp"
#include "lib/error.hpp"
#include "organize/plans.hpp"

namespace tavrin::organize {

inline constexpr const char* kLiveRolledBack = "Live Photo 的动态视频失败，静态帧已退回";
inline constexpr const char* kNotStarted = "程序在这一项动手前中断了，文件没有动";

// Where the walk to each file of a plan starts: the deepest library root,
// destination of the plan or remembered destination holding it, checked to be
// the folder the plan was confirmed with (or that was recorded when it was
// chosen); "/" for a path outside all of them (then no component may be a link).
struct PlanAnchors {
    std::vector<fsops::Anchor> anchors;
    // The folders the plan's run made (as of loading): the only ones its undo
    // removes once they are empty again.
    std::vector<fsops::MadeDir> made;
    fsops::Beneath at(const std::string& path) const;
    // The disk that holds the path's anchor is not attached now: what lies there
    // can be neither seen nor settled, and is not lost.
    bool volume_absent(const std::string& path) const;
    // lstat of the path reached beneath its anchor (nullopt: nothing there).
    Result<std::optional<struct stat>> probe(const std::string& path) const;
    // The identity of exactly this folder, when one is held.
    std::optional<fsops::FileId> pin_of(const std::string& folder) const;
    // The identity the folder had when the plan's run made it; nullopt for a
    // folder the run did not make.
    std::optional<fsops::FileId> made_by_run(const std::filesystem::path& folder) const;
};
Result<PlanAnchors> load_plan_anchors(AppState& state, const StoredPlan& plan);

// The identities of the folders a plan's files will be reached from, taken when
// it is confirmed: a recorded folder must still be the one recorded (a plan's
// own destination is pinned afresh: the user has just chosen it), a folder
// without one is pinned now when its path has no link (a destination still to
// be made: its parent). A folder that is not there is left to the run's checks.
Result<std::vector<std::pair<std::string, fsops::FolderPin>>> pin_plan_folders(AppState& state,
                                                                              const StoredPlan& plan);

// What a destination path of a plan belongs to.
struct Destination {
    int64_t asset_id = 0;
    bool companion = false;
    bool embedded_motion = false;   // a live photo whose movie is inside the still
    std::string still_destination;  // the still's destination (of a companion: its photo's)
};
using DestinationLookup = std::unordered_map<std::string, Destination>;
DestinationLookup build_destination_lookup(const StoredPlan& plan);

struct StepContext {
    AppState& state;
    int64_t plan_id = 0;
    int64_t now = 0;  // the run's time, the journal's executed_at
    const PlanAnchors& anchors;
};

// One file of an item: its still, or its companion.
struct StepFile {
    const PlanItem* item = nullptr;
    bool companion = false;
};

// A file's intent, written before its file moves: its row (0 when the file was
// refused before any row) and its operation.
struct PreparedStep {
    const PlanItem* item = nullptr;
    bool companion = false;
    int64_t row_id = 0;
    std::string op;
    std::optional<AppError> refused;
};

// The intents of the next files of a run, in one transaction (a commit per file
// would cost as much as the moves themselves); each is written before its file
// moves. A file refused by its checks gets no row.
std::vector<PreparedStep> prepare_file_steps(const StepContext& ctx,
                                             const std::vector<StepFile>& files);
// Intents of files that will not run (the run stopped; their still failed),
// closed as never started.
void close_unused_steps(const StepContext& ctx, const std::vector<PreparedStep>& steps);
// The file operation of a prepared step, then its row's outcome with the asset
// row that follows the file in one transaction. Answers the asset row a copied
// still got.
Result<std::optional<int64_t>> perform_file_step(const StepContext& ctx, const PreparedStep& step);
// Both, for one file.
Result<std::optional<int64_t>> run_file_step(const StepContext& ctx, const PlanItem& item,
                                             bool companion);

// The still of an item taken back after its companion failed, with its asset row.
void roll_back_still(const StepContext& ctx, const PlanItem& item);

// The index's part of a file whose operation completed, for the row's outcome
// transaction: a still's asset row follows it (a copy gets a row of its own,
// made as of the row's run), a companion's motion path follows. Answers the row
// a copy got.
Result<std::optional<int64_t>> index_completed_file(index::Connection& conn,
                                                    const index::PlanJournalRow& row,
                                                    const Destination& d, int64_t now);

// A row whose file operation was refused before anything moved: a rename is
// atomic, and a copy onto an existing name is refused before a byte is written;
// a row start-up closed because its file never moved.
bool moved_nothing(const index::PlanJournalRow& row);

// Reverses one row by what the disk shows: the file goes back without replacing
// anything (a copy to the Trash only when provably the plan's), then the index
// and the row's undone mark in one transaction.
Status reverse_plan_row(AppState& state, const index::PlanJournalRow& row,
                        const StoredPlan& plan, const DestinationLookup& lookup,
                        const PlanAnchors& anchors, int64_t now);

// The folders the plan's run made that still stand as it made them (below the
// destination folders the user chose).
int64_t count_made_folders_standing(const PlanAnchors& anchors, const StoredPlan& plan);
// Removes those of them that are empty, the deepest first; answers how many
// stay (they hold something, or could not be removed).
int64_t remove_empty_made_folders(const PlanAnchors& anchors, const StoredPlan& plan);

// The last component as text (the whole path when it has none).
std::string name_of_file(const std::string& path);

}  // namespace tavrin::organize
