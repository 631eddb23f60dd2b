/*
 * Opens folders and walks their direct subfolders through descriptors rather than repeated path
 * lookups. A caller gets a descriptor from one of the two open functions and gives it up to the
 * listing, which reads it to the end or until the visitor stops it. The open functions differ in
 * how they treat a folder that is not there: one reports an error, the other an empty result.
 */
#include "fsops/folder_listing.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "lib/utf8.hpp"

namespace tavrin::fsops {

namespace {

AppError unreadable_folder(int err) {
    return AppError::invalid_argument(fmt::format("无法读取文件夹：{}", std::strerror(err)));
}

// What says that a path is not a folder reached without links, rather than a
// folder that refuses to be read.
bool not_a_reachable_folder(int err) {
    // Opening a link with O_NOFOLLOW fails with ELOOP or ENOTDIR, so links count as not reachable.
    // EACCES is not in the set and stays an error.
    return err == ENOENT || err == ENOTDIR || err == ELOOP || err == ENAMETOOLONG;
}

}  // namespace

Result<UniqueFd> open_folder(const std::string& path) {
    UniqueFd fd(retry_eintr([&] { return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
    if (!fd) return fail(unreadable_folder(errno));
    return fd;
}

Result<std::optional<UniqueFd>> open_folder_below(const std::string& root, std::string_view rel) {
    std::vector<std::string_view> parts;
    for (std::size_t at = 0; at <= rel.size();) {
        std::size_t slash = rel.find('/', at);
        if (slash == std::string_view::npos) slash = rel.size();
        // Empty parts are dropped: "a//b/" gives "a" and "b", and an empty `rel` gives no parts,
        // which opens the root itself.
        if (slash > at) parts.push_back(rel.substr(at, slash - at));
        at = slash + 1;
    }
    UniqueFd fd(retry_eintr([&] { return ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
    if (!fd) {
        const int err = errno;
        if (!parts.empty() || not_a_reachable_folder(err)) return std::optional<UniqueFd>{};
        return fail(unreadable_folder(err));
    }
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const std::string name(parts[i]);
        UniqueFd next(retry_eintr([&] {
            return ::openat(fd.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        }));
        if (!next) {
            const int err = errno;
            // Only the last part can produce an error; a failure at an earlier one means the
            // folder was not reached, whatever the cause.
            if (i + 1 < parts.size() || not_a_reachable_folder(err)) return std::optional<UniqueFd>{};
            return fail(unreadable_folder(err));
        }
        fd = std::move(next);
    }
    return std::optional<UniqueFd>(std::move(fd));
}

void each_child_dir(UniqueFd dir_fd, const std::function<bool(const ChildDir&)>& visit) {
    DIR* dir = ::fdopendir(dir_fd.get());
    if (!dir) return;
    // The stream now owns the descriptor and closedir closes it; without the release it would be
    // closed twice.
    dir_fd.release();
    while (dirent* e = ::readdir(dir)) {
        bool is_dir = e->d_type == DT_DIR;
        // Some file systems do not fill in the type, so the entry is asked for it, without
        // following a link. One that has vanished meanwhile is skipped.
        if (e->d_type == DT_UNKNOWN) {
            struct stat st {};
            if (::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            is_dir = S_ISDIR(st.st_mode);
        }
        if (!is_dir) continue;
        // `raw` points into the directory entry, which the next readdir may overwrite, so a
        // visitor must copy it to keep it.
        ChildDir child{e->d_name, to_utf8_lossy(e->d_name)};
        if (child.name.empty() || child.name.front() == '.') continue;
        if (!visit(child)) break;
    }
    ::closedir(dir);
}

}  // namespace tavrin::fsops
