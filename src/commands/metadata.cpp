#include "commands/metadata.hpp"
#include "commands/refusal_words.hpp"

#include <sys/random.h>

#include <atomic>
#include <filesystem>
#include <limits>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "index/asset_lookup.hpp"
#include "index/meta_journal.hpp"
#include "lib/arg_errors.hpp"
#include "lib/kill_point.hpp"
#include "lib/time.hpp"
#include "lib/unicode.hpp"
#include "media/date_writeback.hpp"
#include "media/raw_facts.hpp"
#include "media/written_picture.hpp"

namespace tavrin::commands {

namespace {

constexpr std::string_view kDateSources[] = {"exif_original", "exif_digitized", "file_name",
                                             "file_modified", "user_override"};

// 1900-01-01 00:00:00 and 2999-12-31 23:59:59 as wall-clock seconds: the dates
// the EXIF date text and the calendar of the page can both hold.
constexpr int64_t kEarliestDate = -2208988800;
constexpr int64_t kLatestDate = 32503679999;

std::atomic<uint64_t> g_batch_counter{0};

// A random part makes the ids of two launches differ even when they start in
// the same second with the same counter.
uint32_t launch_tag() {
    static const uint32_t tag = [] {
        uint32_t v = 0;
        if (::getrandom(&v, sizeof v, 0) != ssize_t(sizeof v))
            v = uint32_t(now_unix_secs()) ^ uint32_t(::getpid()) * 2654435761u;
        return v;
    }();
    return tag;
}

std::string next_batch_id(int64_t now) {
    uint64_t n = g_batch_counter.fetch_add(1, std::memory_order_relaxed);
    return fmt::format("meta-{}-{}-{:08x}", now, n, launch_tag());
}

void tally(const media::ExifWriteOutcome& o, int64_t asset_id, uint64_t& written, uint64_t& skipped,
           std::vector<MetadataFailure>& failures) {
    auto said = [&] {
        MetadataFailure f{asset_id, o.message, o.said.empty() ? "error" : o.said};
        f.carries = o.carries;
        return f;
    };
    switch (o.kind) {
        case media::ExifWriteOutcome::Kind::Written:
            ++written;
            // Written in part (an undo that gave back only its own tags) says why.
            if (!o.message.empty()) failures.push_back(said());
            break;
        case media::ExifWriteOutcome::Kind::Skipped: ++skipped; break;
        case media::ExifWriteOutcome::Kind::Failed: failures.push_back(said()); break;
        case media::ExifWriteOutcome::Kind::Unchanged: break;
    }
}

// What a photo waits for once what stops its undo now has passed: the user's
// word, where the file was found saved again before.
Json after_json(const index::WaitingDateRow& w) {
    return w.word && w.reason != "changed" ? Json("changed") : Json(nullptr);
}

Json waiting_json(const std::vector<index::WaitingDateRow>& rows) {
    Json out = Json::array();
    for (const auto& w : rows) {
        Json j = Json::object();
        j["assetId"] = w.asset_id;
        j["reason"] = w.reason;
        j["after"] = after_json(w);
        out.push_back(std::move(j));
    }
    return out;
}

// A waiting photo as the page lists it: by its name, and, where it waits for
// the user's word, what the journal remembers of it beside what it is now.
Json listed_waiting_json(const std::vector<index::WaitingDateRow>& rows) {
    Json out = Json::array();
    for (const auto& w : rows) {
        Json j = Json::object();
        j["assetId"] = w.asset_id;
        j["reason"] = w.reason;
        j["name"] = w.name;
        j["after"] = after_json(w);
        if (w.reason == "changed" || w.word) {
            Json c = Json::object();
            c["writtenDate"] = w.written_date ? Json(*w.written_date) : Json(nullptr);
            c["writtenSize"] = w.written_size ? Json(*w.written_size) : Json(nullptr);
            c["pictureVersion"] = w.picture_row ? Json(*w.picture_row) : Json(nullptr);
            c["nowDate"] = w.now_date ? Json(*w.now_date) : Json(nullptr);
            c["nowSize"] = w.now_size ? Json(*w.now_size) : Json(nullptr);
            c["nowMtime"] = w.now_mtime ? Json(*w.now_mtime) : Json(nullptr);
            c["nowFileVersion"] = w.now_file_version ? Json(*w.now_file_version) : Json(nullptr);
            c["oldDate"] = w.old_date ? Json(*w.old_date) : Json(nullptr);
            c["otherShape"] = w.other_shape;
            j["compare"] = std::move(c);
        }
        out.push_back(std::move(j));
    }
    return out;
}

Json failures_json(const std::vector<MetadataFailure>& failures) {
    Json out = Json::array();
    for (const auto& f : failures) {
        Json j = Json::object();
        j["assetId"] = f.asset_id;
        j["message"] = f.message;
        add_refusal_words(j, f.message);
        out.push_back(std::move(j));
    }
    return out;
}

Json undo_failures_json(const std::vector<MetadataFailure>& failures) {
    Json out = Json::array();
    for (const auto& f : failures) {
        Json j = Json::object();
        j["assetId"] = f.asset_id;
        j["message"] = f.message;
        j["kind"] = f.kind;
        j["name"] = f.name;
        j["raw"] = f.raw ? Json(*f.raw) : Json(nullptr);
        j["there"] = f.there ? Json(*f.there) : Json(nullptr);
        j["carries"] = f.carries;
        out.push_back(std::move(j));
    }
    return out;
}

std::string file_name_of(const std::string& path) { return std::filesystem::path(path).filename().string(); }

// The camera RAW file of the same name beside a photo the undo did not give
// back (RAW+JPEG shooting, where another program may have made the JPEG
// again from the RAW): the words name it.
std::optional<std::string> raw_beside(index::Connection& conn, const std::string& path) {
    auto beside = index::paths_of_same_stem(conn, path);
    if (!beside) return std::nullopt;
    for (const std::string& p : *beside) {
        std::string ext = std::filesystem::path(p).extension().string();
        if (ext.size() < 2) continue;
        ext.erase(0, 1);
        for (char& c : ext)
            if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        if (media::is_raw_extension(ext)) return file_name_of(p);
    }
    return std::nullopt;
}

// The last change of each asset, in the order of those last changes.
std::vector<DateChange> last_change_per_asset(const std::vector<DateChange>& changes) {
    std::vector<DateChange> kept;
    std::unordered_set<int64_t> seen;
    for (auto it = changes.rbegin(); it != changes.rend(); ++it)
        if (seen.insert(it->asset_id).second) kept.push_back(*it);
    return {kept.rbegin(), kept.rend()};
}

}  // namespace

Result<MetadataBatchResult> apply_capture_dates(AppState& state, organize::BatchGate& gate,
                                                const std::vector<DateChange>& changes) {
    auto guard = organize::begin_file_batch(gate);
    if (!guard) return fail(guard.error());
    const std::vector<DateChange> batch = last_change_per_asset(changes);
    MetadataBatchResult result;
    int64_t now = 0;
    std::vector<index::MetaDateRow> rows;
    {
        auto db = lock_db(state);
        if (!db) return fail(db.error());
        now = now_unix_secs();
        if (batch.empty()) return fail(AppError::invalid_argument("没有要修改的照片"));
        if (batch.size() > kMetadataBatchLimit)
            return fail(AppError::invalid_argument("一次最多修改 5000 个日期"));
        // Refused before anything is written: a date outside the range could not be
        // put into the files, and the write-back must never turn it into a removal.
        for (const auto& c : batch)
            if (c.captured_at_local &&
                (*c.captured_at_local < kEarliestDate || *c.captured_at_local > kLatestDate))
                return fail(AppError::invalid_argument(
                    "拍摄日期必须在 1900-01-01 00:00:00 到 2999-12-31 23:59:59 之间"));
        result.batch_id = next_batch_id(now);
        result.count = batch.size();
        std::vector<index::DateChangeRow> planned;
        planned.reserve(batch.size());
        for (const auto& c : batch) planned.push_back({c.asset_id, c.captured_at_local, c.source});
        // Every change is journalled before any file or index row changes.
        if (auto b = index::begin_date_batch(**db, result.batch_id, now, planned); !b) return fail(b.error());
        auto loaded = index::load_active_date_rows(**db, result.batch_id, /*newest_first=*/false);
        if (!loaded) return fail(loaded.error());
        rows = std::move(*loaded);
    }
    kill_point("date_batch:planned");
    // Each file, then its index row with its journal step; a journal that cannot
    // be written stops the batch, which start-up (or the undo) then settles.
    const media::WithDb db = media::db_of(state);
    for (const auto& row : rows) {
        auto o = media::apply_date_row(db, row, now);
        if (o.index_error) return fail(*o.index_error);
        // Refused (not the library's photo there): neither the file nor the
        // index changed, so it is no change of the batch.
        if (o.refused) --result.count;
        tally(o, row.asset_id, result.written, result.skipped, result.failures);
        kill_point("date_batch:file_done");
    }
    auto db_guard = lock_db(state);
    if (!db_guard) return fail(db_guard.error());
    if (auto s = index::set_meta_batch_state(**db_guard, result.batch_id, "applied", now_unix_secs()); !s)
        return fail(s.error());
    return result;
}

Result<PlaceBatchResult> apply_place_overrides(AppState& state, const std::vector<int64_t>& ids,
                                               const std::string& place) {
    auto db = lock_db(state);
    if (!db) return fail(db.error());
    int64_t now = now_unix_secs();
    if (ids.empty()) return fail(AppError::invalid_argument("没有要修改的照片"));
    if (ids.size() > kMetadataBatchLimit)
        return fail(AppError::invalid_argument("一次最多修改 5000 个地点"));
    std::string_view trimmed = trim_unicode(place);
    std::optional<std::string> value;
    if (!trimmed.empty()) value = std::string(trimmed);
    PlaceBatchResult result;
    result.batch_id = next_batch_id(now);
    result.count = ids.size();
    auto done = index::apply_place_batch(**db, result.batch_id, now, ids, value);
    if (!done) return fail(done.error());
    return result;
}

Result<MetadataUndoResult> undo_metadata_batch(AppState& state, organize::BatchGate& gate,
                                               const std::string& batch_id, const UndoConfirm& confirm) {
    auto guard = organize::begin_file_batch(gate);
    if (!guard) return fail(guard.error());
    MetadataUndoResult result;
    std::vector<index::MetaDateRow> rows;
    std::optional<std::string> batch_state;
    const int64_t now = now_unix_secs();
    {
        auto db = lock_db(state);
        if (!db) return fail(db.error());
        // The user's word is journalled before any file is written: a start
        // after a kill finishes the rows it was given for.
        if (confirm.all || !confirm.assets.empty()) {
            auto given = index::with_transaction(**db, [&]() -> Status {
                auto n = index::confirm_waiting_rows(**db, batch_id, confirm.assets, confirm.all, now,
                                                     &result.not_waiting);
                if (!n) return fail(n.error());
                if (*n == 0) return {};
                return index::set_meta_batch_state(**db, batch_id, "undoing", now);
            });
            if (!given) return fail(given.error());
            kill_point("date_undo:word");
        }
        // Every journalled date is read before anything changes: a damaged one
        // refuses the whole undo.
        auto loaded = index::load_active_date_rows(**db, batch_id, /*newest_first=*/true);
        if (!loaded) return fail(loaded.error());
        rows = std::move(*loaded);
        auto st = index::meta_batch_state(**db, batch_id);
        if (!st) return fail(st.error());
        batch_state = *st;
        if (rows.empty()) {
            // A place batch (or a batch with nothing left to undo) is restored in one transaction.
            auto n = index::revert_meta_journal_rows(**db, batch_id, now);
            if (!n) return fail(n.error());
            result.count = *n;
            if (batch_state && (*batch_state == "applying" || *batch_state == "undoing" || *batch_state == "waiting"))
                if (auto s = index::set_meta_batch_state(**db, batch_id, "undone", now); !s) return fail(s.error());
            return result;
        }
        if (batch_state)
            if (auto s = index::set_meta_batch_state(**db, batch_id, "undoing", now); !s) return fail(s.error());
    }
    // File by file, each file given back before its index row; a kill part-way
    // leaves the batch "undoing", and the next start goes on from there. A file
    // that cannot be written now keeps the index as the file is and its row
    // waits: the batch "waiting", and the user's next undo of it finishes it
    // (never a start). A file that no longer carries the correction, or is not
    // the photo, ends its row, and the index takes what it says.
    const media::WithDb db = media::db_of(state);
    bool left_open = false;
    // Photos the undo found under another corrected photo's name, and where.
    std::unordered_map<int64_t, int64_t> found_under;
    std::vector<std::pair<std::size_t, int64_t>> missing;  // failure index, asset
    for (const auto& row : rows) {
        auto o = media::undo_date_row(db, row, now);
        if (o.index_error) return fail(*o.index_error);
        if (o.retryable) {
            left_open = true;
            ++result.pending;
            index::WaitingDateRow w{row.asset_id, o.wait_reason};
            w.word = o.wait_reason == "changed" || row.seen.has_value();
            result.waiting.push_back(std::move(w));
        } else if (!o.left) {
            ++result.count;
            if (row.confirmed_at && o.kind == media::ExifWriteOutcome::Kind::Written)
                result.confirmed.push_back(row.asset_id);
        }
        if (o.found_another) found_under[*o.found_another] = row.asset_id;
        if (o.missing) missing.emplace_back(result.failures.size(), row.asset_id);
        tally(o, row.asset_id, result.written, result.skipped, result.failures);
        // Saved again since the write, and its date tags put back with the other change kept.
        if (o.changed_since && o.kind == media::ExifWriteOutcome::Kind::Written)
            result.changed_since.push_back(row.asset_id);
        kill_point("date_undo:file_done");
    }
    {
        // Each photo named by its name, with a RAW file of the same shot beside
        // it, and where a missing photo the undo found under another's name is.
        auto db_guard = lock_db(state);
        if (!db_guard) return fail(db_guard.error());
        auto path_of = [&](int64_t asset) -> std::optional<std::string> {
            auto facts = index::asset_file_facts(**db_guard, asset);
            if (!facts || !*facts) return std::nullopt;
            return (*facts)->path;
        };
        std::unordered_set<int64_t> for_word;
        for (const auto& w : result.waiting)
            if (w.reason == "changed") for_word.insert(w.asset_id);
        for (MetadataFailure& f : result.failures) {
            const auto path = path_of(f.asset_id);
            if (!path) continue;
            f.name = file_name_of(*path);
            // The photo the undo did not give back (or waits to): another program may
            // have made it again from the RAW file beside it.
            const bool not_given = f.kind == "waits" ? for_word.contains(f.asset_id) : f.kind != "error";
            if (not_given) f.raw = raw_beside(**db_guard, *path);
        }
        for (const auto& [at, asset] : missing) {
            auto it = found_under.find(asset);
            if (it == found_under.end()) continue;
            const auto own = path_of(asset), there = path_of(it->second);
            if (!own || !there) continue;
            result.failures[at].there = file_name_of(*there);
            result.failures[at].message =
                AppError::not_found(fmt::format("原文件不存在：{}；这张照片现在在 {}（那里原是图库里的另一张照片），"
                                                "撤销没有改动它",
                                                *own, *there))
                    .display();
        }
    }
    auto db_guard = lock_db(state);
    if (!db_guard) return fail(db_guard.error());
    // Rows of another field in the same batch (none are written today) go too.
    auto rest = index::revert_meta_journal_rows(**db_guard, batch_id, now, index::RevertRows::AllButDates);
    if (!rest) return fail(rest.error());
    result.count += *rest;
    if (batch_state)
        if (auto s = index::set_meta_batch_state(**db_guard, batch_id, left_open ? "waiting" : "undone",
                                                 now_unix_secs());
            !s)
            return fail(s.error());
    return result;
}

Json to_json(const MetadataBatchResult& r) {
    Json j = Json::object();
    j["batchId"] = r.batch_id;
    j["count"] = r.count;
    j["written"] = r.written;
    j["skipped"] = r.skipped;
    j["failures"] = failures_json(r.failures);
    return j;
}

Json to_json(const PlaceBatchResult& r) {
    Json j = Json::object();
    j["batchId"] = r.batch_id;
    j["count"] = r.count;
    return j;
}

Json to_json(const MetadataUndoResult& r) {
    Json j = Json::object();
    j["count"] = r.count;
    j["written"] = r.written;
    j["skipped"] = r.skipped;
    j["failures"] = undo_failures_json(r.failures);
    j["changedSince"] = r.changed_since;
    j["pending"] = r.pending;
    j["waiting"] = waiting_json(r.waiting);
    j["confirmed"] = r.confirmed;
    j["notWaiting"] = r.not_waiting;
    return j;
}

Result<std::vector<index::WaitingDateBatch>> list_waiting_date_undos(AppState& state) {
    std::vector<index::WaitingDateBatch> batches;
    {
        auto db = lock_db(state);
        if (!db) return fail(db.error());
        auto listed = index::waiting_date_batches(**db);
        if (!listed) return fail(listed.error());
        batches = std::move(*listed);
    }
    // Why each waits now: the file and its folder looked at again, outside the lock.
    const media::WithDb db = media::db_of(state);
    for (auto& b : batches)
        for (auto& w : b.waiting) {
            w.reason = media::current_wait_reason(db, w.asset_id, w.reason, w.word);
            if (w.written_picture)
                w.other_shape = media::other_shape(*w.written_picture, w.now_width, w.now_height, w.now_orientation);
        }
    return batches;
}

Json to_json(const std::vector<index::WaitingDateBatch>& batches) {
    Json out = Json::array();
    for (const auto& b : batches) {
        Json j = Json::object();
        j["batchId"] = b.batch_id;
        j["createdAt"] = b.created_at;
        j["count"] = b.count;
        j["waiting"] = listed_waiting_json(b.waiting);
        j["superseded"] = b.superseded;
        out.push_back(std::move(j));
    }
    return out;
}

namespace entry {

std::expected<std::any, std::string> read_date_changes_arg(const Json& value) {
    if (!value.is_array()) return std::unexpected(invalid_type(value, "a sequence"));
    std::vector<DateChange> out;
    out.reserve(value.size());
    for (const Json& e : value) {
        if (!e.is_object()) return std::unexpected(invalid_type(e, "struct DateChange"));
        const Json *id = nullptr, *date = nullptr, *source = nullptr;
        for (auto it = e.begin(); it != e.end(); ++it) {
            const Json** slot = it.key() == "assetId"           ? &id
                                : it.key() == "capturedAtLocal" ? &date
                                : it.key() == "source"          ? &source
                                                                : nullptr;
            if (!slot) continue;
            if (*slot) return std::unexpected(duplicate_field(it.key()));
            *slot = &it.value();
        }
        auto int64_of = [](const Json& v) -> std::optional<int64_t> {
            if (v.is_number_unsigned()) {
                if (v.get<uint64_t>() > uint64_t(std::numeric_limits<int64_t>::max())) return std::nullopt;
                return int64_t(v.get<uint64_t>());
            }
            if (v.is_number_integer()) return v.get<int64_t>();
            return std::nullopt;
        };
        if (!id) return std::unexpected(missing_field("assetId"));
        if (!source) return std::unexpected(missing_field("source"));
        DateChange c;
        auto idv = int64_of(*id);
        if (!idv) return std::unexpected(invalid_type(*id, "i64"));
        c.asset_id = *idv;
        if (date && !date->is_null()) {
            auto d = int64_of(*date);
            if (!d) return std::unexpected(invalid_type(*date, "i64"));
            c.captured_at_local = *d;
        }
        if (!source->is_string()) return std::unexpected(invalid_type(*source, "a string"));
        std::string s = source->get<std::string>();
        bool known = false;
        for (auto k : kDateSources) known = known || k == s;
        if (!known) return std::unexpected(unknown_variant(s, kDateSources));
        c.source = s;
        out.push_back(std::move(c));
    }
    return std::any(std::move(out));
}

std::expected<std::any, std::string> read_undo_confirm_arg(const Json& value) {
    UndoConfirm c;
    if (value.is_string()) {
        if (value.get<std::string>() != "all")
            return std::unexpected(invalid_value(fmt::format("string `{}`", value.get<std::string>()),
                                                 "\"all\" or a sequence of asset ids"));
        c.all = true;
        return std::any(std::move(c));
    }
    if (!value.is_array()) return std::unexpected(invalid_type(value, "\"all\" or a sequence of asset ids"));
    for (const Json& e : value) {
        if (e.is_number_unsigned() && e.get<uint64_t>() <= uint64_t(std::numeric_limits<int64_t>::max()))
            c.assets.push_back(int64_t(e.get<uint64_t>()));
        else if (e.is_number_integer())
            c.assets.push_back(e.get<int64_t>());
        else
            return std::unexpected(invalid_type(e, "i64"));
    }
    return std::any(std::move(c));
}

Reply metadata_apply_dates(const Context& cx, const CommandArgs& args) {
    AppState& state = cx.state;
    auto r =
        apply_capture_dates(state, cx.jobs.batch, args.decoded<std::vector<DateChange>>("changes"));
    if (!r) return r.error();
    return to_json(*r);
}

Reply metadata_apply_places(const Context& cx, const CommandArgs& args) {
    AppState& state = cx.state;
    auto r = apply_place_overrides(state, args.integers("assetIds"), args.text("place"));
    if (!r) return r.error();
    return to_json(*r);
}

Reply metadata_undo(const Context& cx, const CommandArgs& args) {
    AppState& state = cx.state;
    UndoConfirm confirm;
    if (const auto* given = args.opt_decoded<UndoConfirm>("confirm")) confirm = *given;
    auto r = undo_metadata_batch(state, cx.jobs.batch, args.text("batchId"), confirm);
    if (!r) return r.error();
    return to_json(*r);
}

Reply metadata_undo_waiting(const Context& cx, const CommandArgs&) {
    auto r = list_waiting_date_undos(cx.state);
    if (!r) return r.error();
    return to_json(*r);
}

}  // namespace entry

}  // namespace tavrin::commands
