/*
 * Fetches an update package on a detached thread, checks it and unpacks it into staging.
 * run_download streams the body into a .part file, compares length and sha256, stores the
 * signature, renames the file to its archive name, then verifies the signature and unpacks.
 * update_download_job wraps this: it frees the shared download control, writes the final state and
 * reports the last phase. Cancelling is polled as each chunk arrives, so it has no effect once the
 * transfer is over.
 */
#include "update/download.hpp"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "lib/fd.hpp"
#include "lib/kill_point.hpp"
#include "lib/log.hpp"
#include "lib/thread_name.hpp"
#include "lib/time.hpp"
#include "update/client.hpp"
#include "update/verify.hpp"

namespace tavrin::update {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kDownloadTarget = "tavrin_lib::update::download";
constexpr uint64_t kSpareBytes = 419430400;  // 400 MiB

using Clock = std::chrono::steady_clock;

uint64_t rate(uint64_t bytes, Clock::time_point start) {
    double secs = std::chrono::duration<double>(Clock::now() - start).count();
    return secs > 0 ? uint64_t(double(bytes) / secs) : 0;
}

// A missing file is no error here; callers use this for clean-up and go on whatever the result.
void remove_quietly(const fs::path& p) {
    std::error_code ec;
    fs::remove(p, ec);
}

// Steps 1 to 18: the archive on disk, checked and unpacked. The error ends the job.
Status run_download(const DownloadJob& job, uint64_t& downloaded_out) {
    std::error_code ec;
    fs::create_directories(job.paths.downloads, ec);
    if (ec) return fail(AppError::io(ec));
    fs::path archive = update_archive_path(job.paths.downloads, job.target_version);
    fs::path temp = archive;
    temp.replace_extension(".part");
    remove_quietly(temp);

    auto available = volume_available_bytes(job.paths.downloads);
    if (!available) return fail(available.error());
    // Twice the package plus the spare: 100 MiB needs 2 * 100 + 400 = 600 MiB. Both steps stop at
    // UINT64_MAX, so a huge stated size cannot wrap round to a small need. Without a stated size
    // only the spare is required.
    uint64_t needed = kSpareBytes;
    if (job.package.size) {
        uint64_t s = *job.package.size;
        uint64_t twice = s > UINT64_MAX / 2 ? UINT64_MAX : 2 * s;
        needed = twice > UINT64_MAX - kSpareBytes ? UINT64_MAX : twice + kSpareBytes;
    }
    if (*available < needed)
        return fail(AppError::update("update_disk_full", "磁盘空间不足：需要约 " + std::to_string(needed) +
                                                " 字节，剩余 " + std::to_string(*available) +
                                                " 字节"));

    int fd = -1;
    uint64_t downloaded = 0, total = 0;
    Clock::time_point start, last;
    // Set by the sinks before they return false. It names the cause more exactly than the client's
    // outcome, so it is looked at first after the transfer.
    std::optional<AppError> error;
    StreamSink sink;
    sink.head = [&](long status, std::optional<uint64_t> length) {
        if (status < 200 || status > 299) {
            std::string_view reason = reason_phrase(status);
            error = AppError::update("update_download_network",
                        "下载返回 " + std::to_string(status) + " " +
                            (reason.empty() ? std::string("<unknown status code>")
                                            : std::string(reason)));
            return false;
        }
        // The response's length wins over the manifest's. 0 means unknown: percent stays 0 and the
        // first length check below is skipped.
        total = length ? *length : job.package.size.value_or(0);
        // O_NOFOLLOW makes the open fail when the name is a symbolic link, so the bytes cannot
        // land in the link's target.
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) {
            error = AppError::io_errno(errno);
            return false;
        }
        start = last = Clock::now();
        job.progress(make_update_progress("downloading", 0, total, 0));
        return true;
    };
    sink.chunk = [&](const char* data, std::size_t size) {
        if (job.cancel && job.cancel->load(std::memory_order_acquire)) {
            ::close(fd);
            // Marks the descriptor as closed, or close_fd would close the same number again after
            // the transfer.
            fd = -1;
            remove_quietly(temp);
            error = AppError::update("update_cancelled", "已取消下载");
            return false;
        }
        if (!write_all(fd, std::string_view(data, size))) {
            error = AppError::update("update_download_io",
                                     std::string("写入临时文件失败：") + std::strerror(errno));
            return false;
        }
        downloaded += size;
        kill_point("update.download.chunk");
        // At most one report per 200 ms. The last chunks may go unreported; the verifying report
        // carries the final count.
        if (Clock::now() - last >= std::chrono::milliseconds(200)) {
            job.progress(make_update_progress("downloading", downloaded, total, rate(downloaded, start)));
            last = Clock::now();
        }
        return true;
    };
    StreamOutcome out = stream_get(job.package.url, sink);
    auto close_fd = [&] {
        if (fd >= 0) ::close(fd);
        fd = -1;
    };
    if (out.failure != StreamFailure::None) {
        // The .part file of a broken transfer is not resumed: a later run that uses the same name
        // deletes it before it starts.
        close_fd();
        if (error) return fail(*error);
        if (out.failure == StreamFailure::NoClient)
            return fail(AppError::update("update_server", "下载客户端不可用"));
        if (out.failure == StreamFailure::Request)
            return fail(AppError::update("update_download_network", "下载请求失败：" + out.error));
        return fail(AppError::update("update_download_network", "下载中断：" + out.error));
    }
    // The data must be on disk before the rename below, or a crash could leave the archive name on
    // a file with lost contents. errno is saved because close may change it.
    if (retry_eintr([&] { return ::fsync(fd); }) != 0) {
        int err = errno;
        close_fd();
        return fail(AppError::io_errno(err));
    }
    close_fd();
    downloaded_out = downloaded;

    // A body of another length than declared, or than the manifest states, never
    // becomes an archive.
    auto short_body = [&](uint64_t want) -> Status {
        remove_quietly(temp);
        return fail(AppError::update("update_download_io", "下载不完整：" + std::to_string(downloaded) +
                                                  " / " + std::to_string(want)));
    };
    // Each length is compared only when known. If 1000 bytes arrive as the response declared but
    // the manifest states 1200, the first check passes and the second fails.
    if (total != 0 && downloaded != total) return short_body(total);
    if (job.package.size && downloaded != *job.package.size) return short_body(*job.package.size);

    job.progress(make_update_progress("verifying", downloaded, downloaded, rate(downloaded, start)));
    auto digest = sha256_file_hex(temp);
    if (!digest) return fail(digest.error());
    if (job.package.sha256 && !job.package.sha256->empty()) {
        const std::string& want = *job.package.sha256;
        // Lengths are compared first so the index stays inside both strings. Only the manifest's
        // text is lowered, so the comparison relies on the computed digest being lowercase.
        bool same = want.size() == digest->size();
        for (std::size_t i = 0; same && i < want.size(); ++i)
            same = std::tolower(static_cast<unsigned char>(want[i])) == (*digest)[i];
        if (!same) {
            remove_quietly(temp);
            return fail(AppError::update("update_signature_invalid",
                            "更新包 sha256 不匹配：清单 " + want + "，下载 " + *digest));
        }
    }
    fs::path sig_file = update_signature_path(archive);
    // The signature is written before the rename, so the archive does not appear under its final
    // name without it.
    if (auto w = write_private_file_atomic(sig_file, job.signature); !w) return fail(w.error());
    if (::rename(temp.c_str(), archive.c_str()) != 0) return fail(AppError::io_errno(errno));
    kill_point("update.download.renamed");

    if (auto verified = verify_update_signature(archive, job.signature); !verified) {
        // An archive that fails its signature is never left for an installation.
        if (verified.error().code() == "update_signature_invalid") {
            // Both files go together; any other error from the check leaves them in place.
            remove_quietly(archive);
            remove_quietly(sig_file);
        }
        return fail(verified.error());
    }

    job.progress(make_update_progress("extracting", downloaded, downloaded, 0));
    // Unpacking waits for the signature check, so nothing from an archive that failed it reaches
    // staging.
    auto bundle = unpack_update_archive(archive, job.paths.staging / job.target_version,
                                        job.target_version);
    if (!bundle) return fail(bundle.error());
    log::info(kDownloadTarget, "更新包已就绪：{}", bundle->string());
    return {};
}

}  // namespace

CancelFlag new_cancel_flag() {
    return std::make_shared<std::atomic<bool>>(false);
}

// Never destroyed, so a detached download thread can still lock it while the process is exiting.
DownloadControl& download_control() {
    static DownloadControl* control = new DownloadControl;  // lives as long as the process
    return *control;
}

UpdateProgress make_update_progress(std::string phase, uint64_t downloaded, uint64_t total,
                                    uint64_t bytes_per_sec) {
    UpdateProgress p;
    p.phase = std::move(phase);
    p.downloaded = downloaded;
    p.total = total;
    // 50 of 200 bytes gives 25.0. The cap holds when more bytes arrive than were announced.
    p.percent = total == 0 ? 0.0 : std::min(100.0, double(downloaded) / double(total) * 100.0);
    p.bytes_per_sec = bytes_per_sec;
    return p;
}

Result<uint64_t> volume_available_bytes(const fs::path& path) {
    // c_str() would end at the NUL, and statvfs would measure another path.
    if (path.native().find('\0') != std::string::npos)
        return fail(AppError::internal("路径里有 NUL"));
    struct statvfs st {};
    if (::statvfs(path.c_str(), &st) != 0) return fail(AppError::io_errno(errno));
    // f_bavail counts fragments of f_frsize bytes: 1000 of them at 4096 make 4096000 bytes.
    uint64_t unit = st.f_frsize ? st.f_frsize : st.f_bsize;
    return uint64_t(st.f_bavail) * unit;
}

void update_download_job(DownloadJob job) {
    uint64_t downloaded = 0;
    Status outcome;
    // The version becomes part of the paths used by run_download, so it is checked before any of
    // them is built.
    if (!is_plain_version(job.target_version) || !is_newer_than_running(job.target_version))
        outcome = fail(AppError::update("update_no_artifact", "当前已经是最新版本"));
    else
        outcome = run_download(job, downloaded);
    {
        // Released on success and failure alike, and before the final report, so a listener that
        // reacts to that report finds busy already false.
        auto& control = download_control();
        std::lock_guard lock(control.mu);
        control.busy = false;
        control.cancel.reset();
    }
    int64_t now = now_unix_secs();
    if (outcome) {
        uint64_t size = job.package.size.value_or(0);
        UpdateState st = make_update_state_without_error("ready", job.target_version, now);
        st.downloaded = st.total = size;
        (void)write_update_state(job.paths.state, st);
        job.progress(make_update_progress("ready", size, size, 0));
        return;
    }
    std::string code = outcome.error().code();
    // A cancelled job arrives as an ordinary error and is told apart by its code alone.
    std::string phase = code == "update_cancelled" ? "cancelled" : "failed";
    (void)write_update_state(job.paths.state,
                             make_update_state(phase, code, job.target_version, now));
    UpdateProgress last;
    last.phase = phase;
    last.error_code = code;
    job.progress(last);
    log::warn(kDownloadTarget, "更新下载失败：{}", code);
}

void spawn_update_download_job(DownloadJob job) {
    // mutable lets the captured job be moved on; in a const lambda it would be copied.
    std::thread([job = std::move(job)]() mutable {
        set_current_thread_name("update-download");
        update_download_job(std::move(job));
    }).detach();
}

}  // namespace tavrin::update
