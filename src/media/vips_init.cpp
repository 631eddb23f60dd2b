#include "media/vips_init.hpp"

#include <vips/vips.h>

#include <mutex>
#include <string>

#include "lib/log.hpp"

namespace tavrin::media {

namespace {
constexpr const char* kVipsTarget = "tavrin_lib::media::thumb";

// vips reports damaged files as GLib warnings on standard error; they belong in the
// log at debug level (the render's own outcome is what counts).
void on_vips_warning(const gchar*, GLogLevelFlags, const gchar* message, gpointer) {
    log::debug(kVipsTarget, "libvips：{}", message ? message : "");
}
}  // namespace

Status ensure_vips() {
    static std::once_flag once;
    static std::string failure;
    std::call_once(once, [] {
        if (VIPS_INIT("tavrin") != 0) {
            failure = vips_error_buffer();
            vips_error_clear();
            log::warn(kVipsTarget, "libvips 初始化失败：{}", failure);
            if (failure.empty()) failure = "libvips 初始化失败";
            return;
        }
        // Results are never reused between calls, and a cached load would hand out
        // the old pixels of a file that was rewritten under the same name.
        vips_cache_set_max(0);
        vips_cache_set_max_mem(0);
        vips_cache_set_max_files(0);
        // The thumbnail pool already renders three images side by side.
        vips_concurrency_set(2);
        g_log_set_handler("VIPS",
                          GLogLevelFlags(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE |
                                         G_LOG_LEVEL_INFO | G_LOG_LEVEL_DEBUG),
                          on_vips_warning, nullptr);
        vips_block_untrusted_set(TRUE);
        // The photo formats among the "untrusted" loaders stay usable; the renderer
        // calls every loader by name after checking the file's signature.
        vips_operation_block_set("VipsForeignLoadJp2k", FALSE);
        vips_operation_block_set("VipsForeignLoadJxl", FALSE);
        vips_operation_block_set("VipsForeignLoadSvg", TRUE);
        vips_operation_block_set("VipsForeignLoadPdf", TRUE);
        vips_operation_block_set("VipsForeignLoadMagick", TRUE);
    });
    if (!failure.empty()) return fail(AppError::internal(failure));
    return {};
}

}  // namespace tavrin::media
