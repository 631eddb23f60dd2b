#include "commands/faces.hpp"

#include "faces/job.hpp"
#include "index/app_state.hpp"
#include "index/face_rows.hpp"

namespace tavrin::commands::entry {

Reply faces_index_start(AppHandle& app, const CommandArgs& args) {
    bool force = args.opt_boolean("force").value_or(false);
    if (auto s = faces::start_face_index(app, args.channel("channel"), force); !s) return s.error();
    return Json(nullptr);
}

Reply faces_status(AppHandle& app, const CommandArgs&) {
    return Json(app.state()->face_flags.running->load(std::memory_order_acquire));
}

Reply faces_stats(AppHandle& app, const CommandArgs&) {
    auto state = app.state();
    auto db = read_db(*state);
    if (!db) return db.error();
    auto c = index::face_index_counts(**db);
    if (!c) return c.error();
    Json out = Json::object();
    out["totalAssets"] = c->total_assets;
    out["processedAssets"] = c->processed_assets;
    out["unprocessedAssets"] = c->unprocessed_assets;
    out["failedAssets"] = c->failed_assets;
    out["totalFaces"] = c->total_faces;
    out["unassignedFaces"] = c->unassigned_faces;
    out["totalPersons"] = c->total_persons;
    return out;
}

Reply faces_reset(AppHandle& app, const CommandArgs&) {
    auto state = app.state();
    if (state->face_flags.running->load(std::memory_order_acquire))
        return AppError::invalid_argument("人脸索引正在运行，先取消再重置");
    auto db = lock_db(*state);
    if (!db) return db.error();
    if (auto s = index::reset_face_index(**db); !s) return s.error();
    return Json(nullptr);
}

}  // namespace tavrin::commands::entry
