/*
 * Turns the plain results of the Trash engine into JSON objects with camelCase keys. The preview
 * builds its arrays item by item, while the two outcomes share one helper for their failure list.
 */
#include "trash/records.hpp"

namespace tavrin::trash {

namespace {

// Starts from an explicit array, so a batch without failures still yields an empty list.
Json failures_json(const std::vector<TrashFailure>& failures) {
    Json out = Json::array();
    for (const auto& f : failures) out.push_back(Json{{"path", f.path}, {"message", f.message}});
    return out;
}

}  // namespace

Json to_json(const TrashPreview& p) {
    Json items = Json::array();
    for (const auto& i : p.items)
        items.push_back(Json{{"assetId", i.asset_id},
                             {"role", i.role},
                             {"path", i.path},
                             {"filename", i.filename},
                             {"size", i.size},
                             {"kind", domain::to_str(i.kind)}});
    Json blocked = Json::array();
    for (const auto& b : p.blocked)
        blocked.push_back(
            Json{{"assetId", b.asset_id}, {"filename", b.filename}, {"reason", b.reason}});
    // The local arrays are moved from here on and must not be read again.
    return Json{{"items", std::move(items)},
                {"blocked", std::move(blocked)},
                {"assetIds", p.asset_ids},
                {"totalBytes", p.total_bytes}};
}

Json to_json(const TrashOutcome& o) {
    // With 25 failed files, failed is 25 while failures holds at most the 20 of
    // kMaxListedFailures.
    return Json{{"batchId", o.batch_id},   {"assets", o.assets},
                {"assetIds", o.asset_ids}, {"files", o.files},
                {"bytes", o.bytes},        {"failed", o.failed},
                {"failures", failures_json(o.failures)}, {"unrestorable", o.unrestorable}};
}

Json to_json(const TrashUndoOutcome& o) {
    return Json{{"batchId", o.batch_id},
                {"done", o.done},
                {"failed", o.failed},
                {"failures", failures_json(o.failures)},
                {"fullyUndone", o.fully_undone}};
}

}  // namespace tavrin::trash
