/*
 * Starts a face indexing run, tells whether one is running, counts what the index holds and wipes
 * it. A run reports through a sink that turns each progress record into JSON and sends it over the
 * call's channel. Status and reset read the running flag of the same job state that start hands to
 * the run. Database errors are passed on as the reply.
 */
#include "commands/faces.hpp"

#include "faces/job.hpp"
#include "index/app_state.hpp"
#include "index/face_rows.hpp"

namespace tavrin::commands::entry {

Json face_progress_json(const faces::FaceProgress& p) {
    Json j = Json::object();
    j["phase"] = p.phase;
    j["current"] = p.current;
    j["total"] = p.total;
    j["faces"] = p.faces;
    j["persons"] = p.persons;
    // The key is written without a message too, as null, so each record has the same set of keys.
    if (p.message)
        j["message"] = *p.message;
    else
        j["message"] = nullptr;
    return j;
}

// The closure takes the channel pointer over, so the sink does not lean on the command's arguments
// once the call has returned.
faces::FaceProgressSink face_progress_to(ChannelPtr channel) {
    if (!channel) return {};
    return [channel = std::move(channel)](const faces::FaceProgress& p) {
        channel->send(face_progress_json(p));
    };
}

// A missing `force` counts as false. The reply is null or the start's error; progress travels on
// the channel alone.
Reply faces_index_start(const Context& cx, const CommandArgs& args) {
    bool force = args.opt_boolean("force").value_or(false);
    if (auto s = faces::start_face_index(cx.app, cx.state, cx.jobs.faces,
                                         face_progress_to(args.channel("channel")), force);
        !s)
        return s.error();
    return Json(nullptr);
}

Reply faces_status(const Context& cx, const CommandArgs&) {
    return Json(cx.jobs.faces.flags.running->load(std::memory_order_acquire));
}

Reply faces_stats(const Context& cx, const CommandArgs&) {
    AppState& state = cx.state;
    index::FaceIndexStats counts;
    {
        // The counts are copied out so that the reader is given back at the closing brace, before
        // the model lookup below.
        auto db = read_db(state);
        if (!db) return db.error();
        auto c = index::face_index_counts(**db);
        if (!c) return c.error();
        counts = *c;
    }
    Json out = Json::object();
    out["totalAssets"] = counts.total_assets;
    out["processedAssets"] = counts.processed_assets;
    out["unprocessedAssets"] = counts.unprocessed_assets;
    out["failedAssets"] = counts.failed_assets;
    out["totalFaces"] = counts.total_faces;
    out["unassignedFaces"] = counts.unassigned_faces;
    out["totalPersons"] = counts.total_persons;
    // Looked up afresh at every call, like the index run does: models installed
    // while the program runs show at the next refresh.
    out["modelAvailable"] = faces::face_model_dir().has_value();
    return out;
}

Reply faces_reset(const Context& cx, const CommandArgs&) {
    AppState& state = cx.state;
    // Tested before the lock is taken, so a refused wipe does not wait for the database.
    if (cx.jobs.faces.flags.running->load(std::memory_order_acquire))
        return AppError::invalid_argument("人脸索引正在运行，先取消再重置");
    auto db = lock_db(state);
    if (!db) return db.error();
    if (auto s = index::reset_face_index(**db); !s) return s.error();
    return Json(nullptr);
}

}  // namespace tavrin::commands::entry
