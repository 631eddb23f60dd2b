#include "app/services.hpp"

#include "commands/places.hpp"
#include "commands/update.hpp"

#include "folders/rename.hpp"
#include "geocode/refresh.hpp"
#include "index/copy_temps.hpp"
#include "lib/log.hpp"
#include "lib/time.hpp"
#include "media/date_writeback.hpp"
#include "media/edit_protocol.hpp"
#include "media/edit_writeback.hpp"
#include "media/face_protocol.hpp"
#include "media/person_protocol.hpp"
#include "media/thumb_protocol.hpp"
#include "organize/settle.hpp"
#include "scan/index_upkeep.hpp"
#include "themes/model_files.hpp"
#include "themes/query.hpp"
#include "trash/engine.hpp"
#include "update/background.hpp"
#include "update/install.hpp"

namespace tavrin::services {

Result<std::filesystem::path> theme_model_dir() {
    return themes::theme_model_dir();
}

std::shared_ptr<QueryTextTower> init_query_text_tower(const std::filesystem::path& model_dir) {
    return themes::init_query_text_tower(model_dir);
}

void wire_job_states(commands::JobStates& jobs) {
    const SharedFlag& scan = jobs.scan.flags.running;
    const SharedFlag& dedupe = jobs.dedupe.flags.running;
    const SharedFlag& faces = jobs.faces.flags.running;
    const SharedFlag& themes = jobs.themes.flags.running;
    jobs.dedupe.scan_running = scan;
    jobs.faces.scan_running = scan;
    jobs.faces.batch_busy = jobs.batch.busy;
    jobs.faces.dedupe_running = dedupe;
    jobs.faces.themes_running = themes;
    jobs.themes.scan_running = scan;
    jobs.themes.faces_running = faces;
    jobs.batch.scan_running = scan;
    jobs.batch.dedupe_running = dedupe;
    jobs.trash.scan_running = scan;
    jobs.trash.dedupe_running = dedupe;
    jobs.folders.scan_running = scan;
    jobs.folders.dedupe_running = dedupe;
}

void register_media_routes() {
    // Thumbnails, videos, Live Photo movies, edited renderings, faces and persons.
    media::register_thumb_routes();
    media::register_edit_route();
    media::register_face_route();
    media::register_person_route();
}

namespace {

// The date, edit and copy journals settle on the connection alone.
template <Status (*Settle)(index::Connection&, int64_t)>
Status on_connection(AppState& state, int64_t now) {
    auto db = lock_db(state);
    if (!db) return fail(db.error());
    return Settle(**db, now);
}

}  // namespace

const std::vector<JournalSettler>& journal_settlers() {
    static const std::vector<JournalSettler> list = {
        // Folder renames first: they re-root the asset rows and the original
        // places of open Trash rows the others read.
        {"folder_journal", &folders::settle_folder_journal},
        // Before the plans and the Trash: an undo empties the folders a run made
        // only once the half-made copies in them are gone.
        {"copy_temp_journal", &on_connection<&index::settle_copy_temps>},
        {"journal", &organize::settle_plan_journal},
        {"trash_journal", &trash::settle_trash_journal},
        {"meta_journal", &on_connection<&media::settle_open_date_batches>},
        {"edit_apply_journal", &on_connection<&media::settle_open_edit_applies>},
    };
    return list;
}

void settle_open_journals(AppState& state) {
    for (const auto& settler : journal_settlers())
        if (auto s = settler.settle(state, now_unix_secs()); !s)
            log::error("tavrin_lib::app::services", "启动时没能整理中断的工作（{}）：{}",
                       settler.kind, s.error().display());
}

void spawn_places_refresh_at_startup(AppHandle& app) {
    // Runs detached; its failures are logged and never reach the start-up.
    geocode::start_places_refresh(
        app, [&app](uint64_t changed) { commands::announce_places_done(app, changed); });
}

void start_background_work(AppHandle& app, shell::EventLoop&) {
    // What a killed process left of the index is finished beside the commands.
    scan::start_index_upkeep(app.state());
    spawn_places_refresh_at_startup(app);
    // The update check runs in the background; the last installation is settled
    // before the set-up step returns.
    update::spawn_update_check_task(
        app, [&app](const update::UpdateStatus& s) { commands::announce_update(app, s); });
    update::finish_pending_install();
}

}  // namespace tavrin::services
