#include "app/services.hpp"

#include "media/edit_protocol.hpp"
#include "media/thumb_protocol.hpp"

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
    // Thumbnails, videos, Live Photo movies and edited renderings. Faces and
    // persons are not built yet; their routes answer 404 until registered here.
    media::register_thumb_routes();
    media::register_edit_route();
}

void start_background_work(AppHandle&, shell::EventLoop&) {
    // Place-name refresh, update check and install record: not built yet.
}

}  // namespace tavrin::services
