/*
 * Keeps the update folder's paths and its small JSON files. Writers turn a record into text and
 * hand it to write_private_file_atomic, which fills a temporary file, flushes it and renames it
 * over the target, so a reader finds the old text or the new one, not a mixture. Loaders go
 * through read_text_file and a parser and fall back to a default record. Nothing here takes a
 * lock, so writes to one path must not overlap: they would share the temporary name.
 */
#include "update/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>

#include "lib/fd.hpp"
#include "lib/kill_point.hpp"
#include "lib/paths.hpp"
#include "update/manifest_format.hpp"

namespace tavrin::update {

namespace fs = std::filesystem;

UpdatePaths update_paths_in(const fs::path& app_data_dir) {
    UpdatePaths p;
    p.dir = app_data_dir / "update";
    p.local = p.dir / "update.json";
    p.state = p.dir / "state.json";
    p.install = p.dir / "install.json";
    p.downloads = p.dir / "downloads";
    p.staging = p.dir / "staging";
    p.backup = p.dir / "backup";
    return p;
}

Result<UpdatePaths> update_paths() {
    auto data = paths::app_data_dir();
    if (!data) return fail(AppError::internal("找不到应用数据目录：" + data.error().text()));
    return update_paths_in(*data);
}

Status write_private_file_atomic(const fs::path& path, std::string_view bytes) {
    fs::path parent = path.parent_path();
    // A bare name such as "state.json" has no parent, and a path ending in a slash has no file
    // name; both are refused before anything is created.
    if (parent.empty() || !path.has_filename())
        return fail(AppError::internal("文件没有父目录：" + path.string()));
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) return fail(AppError::io(ec));
    // Applied to a folder that already exists as well, so the target must not lie in a folder
    // meant to be shared.
    if (::chmod(parent.c_str(), 0700) != 0) return fail(AppError::io_errno(errno));
    fs::path tmp = parent / ("." + path.filename().string() + ".tmp");
    // O_TRUNC empties a temporary file left by a killed write; O_NOFOLLOW makes the open fail if
    // that name is a symbolic link.
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) return fail(AppError::io_errno(errno));
    if (!write_all(fd, bytes)) {
        // close may overwrite errno, so the cause is saved first.
        int err = errno;
        ::close(fd);
        return fail(AppError::io_errno(err));
    }
    kill_point("update.private_file.written");
    // The data must reach the disk before the rename; otherwise a power loss could leave the final
    // name on incomplete contents.
    if (retry_eintr([&] { return ::fsync(fd); }) != 0) {
        int err = errno;
        ::close(fd);
        return fail(AppError::io_errno(err));
    }
    ::close(fd);
    if (::chmod(tmp.c_str(), 0600) != 0) return fail(AppError::io_errno(errno));
    if (::rename(tmp.c_str(), path.c_str()) != 0) return fail(AppError::io_errno(errno));
    // Flushing the folder makes the rename itself durable. Its failure is not reported, because
    // the target has already been replaced.
    int dfd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return {};
}

std::optional<std::string> read_text_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream ss;
    ss << in.rdbuf();
    // An empty file gives an empty string, not nullopt; only a failed open or a read error gives
    // nullopt.
    if (in.bad()) return std::nullopt;
    return std::move(ss).str();
}

UpdateState load_update_state(const fs::path& path) {
    auto text = read_text_file(path);
    if (!text) return UpdateState{};
    return parse_update_state(*text).value_or(UpdateState{});
}

LocalUpdateState load_local_update_state(const fs::path& path) {
    auto text = read_text_file(path);
    if (!text) return LocalUpdateState{};
    return parse_local_update_state(*text).value_or(LocalUpdateState{});
}

Status write_update_state(const fs::path& path, const UpdateState& state) {
    return write_private_file_atomic(path, stored_text(state));
}

Status write_local_update_state(const fs::path& path, const LocalUpdateState& state) {
    return write_private_file_atomic(path, stored_text(state));
}

fs::path update_archive_path(const fs::path& downloads, std::string_view version) {
    return downloads / ("Tavrin-" + std::string(version) + ".app.tar.gz");
}

fs::path update_signature_path(const fs::path& archive) {
    fs::path p = archive;
    // Appends to the file name, where `/` would add a path component: Tavrin-1.4.0.app.tar.gz
    // becomes Tavrin-1.4.0.app.tar.gz.minisig.
    p += ".minisig";
    return p;
}

UpdateState make_update_state(std::string phase, std::optional<std::string> error_code,
                              std::string target_version, int64_t now) {
    UpdateState s;
    s.version = 1;
    s.phase = std::move(phase);
    s.error_code = std::move(error_code);
    s.target_version = std::move(target_version);
    s.updated_at = now;
    return s;
}

UpdateState make_update_state_without_error(std::string phase, std::string target_version,
                                            int64_t now) {
    return make_update_state(std::move(phase), std::nullopt, std::move(target_version), now);
}

}  // namespace tavrin::update
