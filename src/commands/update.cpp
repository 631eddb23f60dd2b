/*
 * Answers the page's update commands and leaves the work itself to the update module. Two saved
 * records drive them: the local one holds the latest manifest, which update_download needs, and
 * the state one holds the target version and phase, which update_install needs at "ready".
 * Download and install each check their own preconditions instead of relying on an earlier
 * command. A download shares its cancel flag with update_cancel through the download control,
 * whose mutex guards both the flag and the busy mark.
 */
#include "commands/update.hpp"

#include "commands/update_json.hpp"
#include "index/app_state.hpp"
#include "index/settings.hpp"
#include "lib/log.hpp"
#include "lib/text.hpp"
#include "update/client.hpp"
#include "update/download.hpp"
#include "update/files.hpp"
#include "update/install.hpp"

namespace tavrin::commands {

Json update_progress_json(const update::UpdateProgress& p) {
    Json o = Json::object();
    o["phase"] = p.phase;
    o["downloaded"] = p.downloaded;
    o["total"] = p.total;
    o["percent"] = p.percent;
    o["bytesPerSec"] = p.bytes_per_sec;
    // Unlike the other keys, this one is left out when there is nothing to tell.
    if (p.error_code) o["errorCode"] = *p.error_code;
    return o;
}

void announce_update(AppHandle& app, const update::UpdateStatus& status) {
    app.emit("update://available", update_status_json(status));
}

}  // namespace tavrin::commands

namespace tavrin::commands::update_cmd {

namespace {

constexpr std::string_view kTarget = "tavrin_lib::commands::update";

// The refusals made here share one error code; only the message tells them apart.
AppError no_artifact(const char* message) {
    return AppError::update("update_no_artifact", message);
}

// A version we may fetch or install: newer than ours and safe as a file name.
bool acceptable_target(const std::string& version) {
    return update::is_plain_version(version) && update::is_newer_than_running(version);
}

}  // namespace

Reply update_status(const Context& cx, const CommandArgs&) {
    auto paths = update::update_paths();
    if (!paths) return paths.error();
    auto local = update::load_local_update_state(paths->local);
    return update_status_json(update::build_update_status(local, index::load_auto_check(cx.app)));
}

Reply update_check(const Context& cx, const CommandArgs& args) {
    AppHandle& app = cx.app;
    auto status = update::check_for_update(
        app, args.boolean("manual"), args.opt_text("lang"),
        [&app](const update::UpdateStatus& s) { announce_update(app, s); });
    if (!status) {
        log::warn(kTarget, "检查更新失败：{}", status.error().code());
        return status.error();
    }
    return update_status_json(*status);
}

// Reads the state record, not the local record that update_status is built from.
Reply update_local_state(const Context&, const CommandArgs&) {
    auto paths = update::update_paths();
    if (!paths) return paths.error();
    return update_state_json(update::load_update_state(paths->state));
}

// The preconditions are checked before the busy mark is set, so a refusal for a missing manifest,
// package or signature leaves the download slot free.
Reply update_download(const Context&, const CommandArgs& args) {
    ChannelPtr channel = args.channel("channel");
    auto paths = update::update_paths();
    if (!paths) return paths.error();
    auto local = update::load_local_update_state(paths->local);
    if (!local.latest) return no_artifact("还没有可更新的清单");
    const auto& manifest = *local.latest;
    if (!acceptable_target(manifest.version)) return no_artifact("当前已经是最新版本");
    if (!manifest.update) return no_artifact("这次发布没有应用内更新包");
    const auto& package = *manifest.update;
    // A signature of nothing but blanks counts as missing.
    if (!package.signature || trim_ascii(*package.signature).empty())
        return no_artifact("更新包没有签名");

    update::CancelFlag cancel;
    {
        // Testing and setting the mark under one lock lets only one of two simultaneous calls
        // through; the other answers update_busy. The new flag is stored in the same step, so a
        // cancel that follows reaches this download and not the one before it.
        auto& control = update::download_control();
        std::lock_guard lock(control.mu);
        if (control.busy) return AppError::update("update_busy", "已经有一个下载在进行");
        control.busy = true;
        cancel = update::new_cancel_flag();
        control.cancel = cancel;
    }
    // The manifest and package are references into local, which ends with this call, so the job is
    // given copies.
    update::DownloadJob job;
    job.package = package;
    job.paths = *paths;
    job.signature = *package.signature;
    job.target_version = manifest.version;
    job.cancel = cancel;
    job.progress = [channel](const update::UpdateProgress& p) {
        try {
            if (channel) channel->send(update_progress_json(p));
        } catch (...) {
            // The page went away; the download goes on.
        }
    };
    update::spawn_update_download_job(std::move(job));
    return Json(nullptr);
}

// Raises the flag and returns without waiting for the download to stop. The answer is null even
// when there is no flag to raise. Each download gets a fresh flag, so a cancel that comes late
// does not stop the next one.
Reply update_cancel(const Context&, const CommandArgs&) {
    auto& control = update::download_control();
    std::lock_guard lock(control.mu);
    if (control.cancel) control.cancel->store(true, std::memory_order_release);
    return Json(nullptr);
}

Reply update_install(const Context& cx, const CommandArgs&) {
    auto paths = update::update_paths();
    if (!paths) return paths.error();
    auto state = update::load_update_state(paths->state);
    if (!state.target_version) return no_artifact("没有待安装的更新");
    if (state.phase != "ready") return no_artifact("更新还没有下载完成");
    // Never back to an older or the same version, and never a version text that
    // could name another path.
    if (!acceptable_target(*state.target_version)) return no_artifact("当前已经是最新版本");
    auto prepared = update::install_update_task(cx.state.db_path, *state.target_version);
    if (!prepared) return prepared.error();
    // The app exits only once the script has been started. If preparing or starting it fails, the
    // error goes back to the page and the app keeps running.
    if (auto started = update::start_install_script(prepared->script); !started)
        return started.error();
    cx.app.exit(0);
    return Json(nullptr);
}

}  // namespace tavrin::commands::update_cmd
