/*
 * Repeats an automatic update check on a detached thread, every six hours. Each pass tests the age
 * of the last answer, then the user's setting, and only then asks the service; an error ends in a
 * debug line and the loop goes on.
 */
#include "update/background.hpp"

#include <chrono>
#include <thread>

#include "domain/settings_enums.hpp"
#include "index/app_state.hpp"
#include "index/settings.hpp"
#include "lib/app.hpp"
#include "lib/log.hpp"
#include "lib/thread_name.hpp"
#include "lib/time.hpp"
#include "update/client.hpp"
#include "update/files.hpp"

namespace tavrin::update {

namespace {
constexpr std::string_view kTarget = "tavrin_lib::update";
}

void update_check_pass(AppHandle& app, const UpdateAnnouncer& announce) {
    auto paths = update_paths();
    if (!paths) return;
    LocalUpdateState local = load_local_update_state(paths->local);
    int64_t now = now_unix_secs();
    // A failed request leaves last_checked_at alone, so the next pass tries again after six hours
    // instead of a day.
    if (local.last_checked_at && now - *local.last_checked_at < 86400) return;
    if (!index::load_auto_check(app)) return;
    std::optional<std::string> lang;
    if (auto state = app.state()) {
        // The database lock ends with this block, before the request. Without settings, lang stays
        // empty and the check asks for en.
        if (auto db = lock_db(*state)) {
            if (auto settings = index::load_settings(**db, now))
                lang = std::string(domain::to_str(settings->appearance.language));
        }
    }
    if (auto checked = check_for_update(app, false, lang, announce); !checked)
        log::debug(kTarget, "自动检查更新失败：{}", checked.error().code());
}

void spawn_update_check_task(AppHandle& app, UpdateAnnouncer announce) {
    std::thread([&app, announce = std::move(announce)] {
        set_current_thread_name("update-check");
        std::this_thread::sleep_for(std::chrono::seconds(10));
        while (true) {
            update_check_pass(app, announce);
            std::this_thread::sleep_for(std::chrono::hours(6));
        }
    }).detach();
}

}  // namespace tavrin::update
