#include "app/services.hpp"

#include "media/thumb_protocol.hpp"
#include "update/background.hpp"
#include "update/install.hpp"

namespace tavrin::services {

Result<std::filesystem::path> theme_model_dir() {
    return fail(AppError::not_found("主题模型未安装"));
}

std::shared_ptr<QueryTextTower> init_query_text_tower(const std::filesystem::path& model_dir) {
    auto tower = std::make_shared<QueryTextTower>();
    tower->model_dir = model_dir;
    return tower;
}

void register_media_routes() {
    // Thumbnails, videos and Live Photo movies. Edited renderings, faces and
    // persons are not built yet; their routes answer 404 until registered here.
    media::register_thumb_routes();
}

void start_background_work(AppHandle& app, shell::EventLoop&) {
    // Place-name refresh: not built yet. The update check runs in the background;
    // the last installation is settled before the set-up step returns.
    update::spawn_update_check_task(app);
    update::finish_pending_install();
}

}  // namespace tavrin::services
