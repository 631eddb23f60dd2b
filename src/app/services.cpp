#include "app/services.hpp"

#include "folders/rename.hpp"
#include "geocode/refresh.hpp"
#include "lib/log.hpp"
#include "lib/time.hpp"
#include "media/date_writeback.hpp"
#include "media/edit_protocol.hpp"
#include "media/edit_writeback.hpp"
#include "media/face_protocol.hpp"
#include "media/person_protocol.hpp"
#include "media/thumb_protocol.hpp"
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

void register_media_routes() {
    // Thumbnails, videos, Live Photo movies, edited renderings, faces and persons.
    media::register_thumb_routes();
    media::register_edit_route();
    media::register_face_route();
    media::register_person_route();
}

void settle_interrupted_work(index::Connection& conn) {
    // Folder renames first: they re-root the original places of open Trash rows.
    if (auto s = folders::settle_interrupted_folder_renames(conn, now_unix_secs()); !s)
        log::error("tavrin_lib::app::services", "整理中断的文件夹重命名失败：{}", s.error().display());
    if (auto s = trash::settle_pending_trash_rows(conn, now_unix_secs()); !s)
        log::error("tavrin_lib::app::services", "整理中断的废纸篓记录失败：{}", s.error().display());
    if (auto s = media::settle_open_date_batches(conn, now_unix_secs()); !s)
        log::error("tavrin_lib::app::services", "整理中断的日期写入失败：{}", s.error().display());
    if (auto s = media::settle_open_edit_applies(conn, now_unix_secs()); !s)
        log::error("tavrin_lib::app::services", "整理中断的编辑写回失败：{}", s.error().display());
}

void spawn_places_refresh_at_startup(AppHandle& app) {
    // Runs detached; its failures are logged and never reach the start-up.
    geocode::start_places_refresh(app);
}

void start_background_work(AppHandle& app, shell::EventLoop&) {
    spawn_places_refresh_at_startup(app);
    // The update check runs in the background; the last installation is settled
    // before the set-up step returns.
    update::spawn_update_check_task(app);
    update::finish_pending_install();
}

}  // namespace tavrin::services
