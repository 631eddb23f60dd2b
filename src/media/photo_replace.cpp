#include "media/photo_replace.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <linux/fs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "fsops/beneath.hpp"
#include "fsops/file_times.hpp"
#include "fsops/temp_files.hpp"
#include "index/anchors.hpp"
#include "index/asset_lookup.hpp"
#include "index/thumb_rows.hpp"
#include "index/assets.hpp"
#include "lib/fd.hpp"
#include "lib/kill_point.hpp"
#include "lib/log.hpp"
#include "lib/time.hpp"
#include "media/file_io.hpp"
#include "media/probe.hpp"

namespace tavrin::media {

namespace fs = std::filesystem;

namespace {

std::string_view temp_kind_word(PhotoTempKind kind) {
    return kind == PhotoTempKind::Date ? "date" : "edit";
}

std::string temp_extension(const fs::path& photo) {
    return photo.extension().string();
}

// The photo's owner and group onto the new file, which was made by whoever runs
// the program: the owner where the system lets this process give a file away
// (the administrator), else the group where the running user is a member of it.
// A photo in a shared folder stays its owner's and its group's to change.
// Failures leave the new file as made.
void keep_photo_owner(const struct stat& photo, int to_fd) {
    struct stat made {};
    if (::fstat(to_fd, &made) != 0) return;
    if (made.st_uid == photo.st_uid && made.st_gid == photo.st_gid) return;
    if (::fchown(to_fd, photo.st_uid, photo.st_gid) == 0) return;
    if (made.st_gid != photo.st_gid) (void)::fchown(to_fd, uid_t(-1), photo.st_gid);
}

// Owner, group, permission bits and extended attributes of the photo onto the
// new file, all read through the photo's own descriptor; failures ignored. The
// owner goes first: a change of owner clears the set-id bits and file
// capabilities, which the mode and the attributes then give back.
void copy_photo_mode_and_xattrs(int from_fd, int to_fd) {
    struct stat st {};
    if (::fstat(from_fd, &st) == 0) {
        keep_photo_owner(st, to_fd);
        (void)::fchmod(to_fd, st.st_mode & 07777);
    }
    ssize_t size = ::flistxattr(from_fd, nullptr, 0);
    if (size <= 0) return;
    std::vector<char> names(static_cast<std::size_t>(size));
    size = ::flistxattr(from_fd, names.data(), names.size());
    if (size <= 0) return;
    for (std::size_t at = 0; at < std::size_t(size);) {
        const char* name = names.data() + at;
        at += std::strlen(name) + 1;
        ssize_t vlen = ::fgetxattr(from_fd, name, nullptr, 0);
        if (vlen < 0) continue;
        std::vector<char> value(static_cast<std::size_t>(vlen));
        vlen = ::fgetxattr(from_fd, name, value.data(), value.size());
        if (vlen < 0) continue;
        (void)::fsetxattr(to_fd, name, value.data(), std::size_t(vlen), 0);
    }
}

// Removes the new file from the checked folder unless released, and only while
// its name still holds that very file: a file another program put at the name
// is not ours to remove, and the journal lets the name go instead, so that
// start-up leaves it alone too.
class TempEntryGuard {
  public:
    TempEntryGuard(const fsops::Entry& e, const FileId& id, std::function<void()> forget)
        : entry_(&e), id_(id), forget_(std::move(forget)) {}
    ~TempEntryGuard() {
        if (!entry_) return;
        struct stat st {};
        const int dir_fd = entry_->dir.fd.get();
        if (::fstatat(dir_fd, entry_->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return;
        if (file_id_of(st) == id_)
            (void)::unlinkat(dir_fd, entry_->name.c_str(), 0);
        else if (forget_)
            forget_();
    }
    void release() { entry_ = nullptr; }

  private:
    const fsops::Entry* entry_;
    FileId id_;
    std::function<void()> forget_;
};

std::atomic<bool> g_exchange_unsupported{false};
// Tests only: runs between the new file's verification and its putting in place.
std::function<void(int dir_fd, const std::string& temp)> g_photo_verified_hook;

// Which file the name in the folder holds now; nullopt when none (or unreadable).
std::optional<FileId> photo_name_holds(int dir_fd, const std::string& name) {
    struct stat st {};
    if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
    return file_id_of(st);
}

}  // namespace

WithDb db_of(AppState& state) {
    return [&state](const std::function<Status(index::Connection&)>& work) -> Status {
        auto guard = lock_db(state);
        if (!guard) return fail(guard.error());
        return work(**guard);
    };
}

WithDb db_of(index::Connection& conn) {
    return [&conn](const std::function<Status(index::Connection&)>& work) -> Status { return work(conn); };
}

Result<fsops::Anchor> photo_anchor(const WithDb& db, const fs::path& photo) {
    std::vector<fsops::Anchor> anchors;
    auto s = db([&](index::Connection& conn) -> Status {
        auto found = index::write_anchors(conn);
        if (!found) return fail(found.error());
        anchors = std::move(*found);
        return {};
    });
    if (!s) return fail(s.error());
    return fsops::anchor_for(photo, anchors);
}

void set_photo_verified_hook_for_tests(std::function<void(int dir_fd, const std::string& temp)> hook) {
    g_photo_verified_hook = std::move(hook);
}

void set_rename_exchange_unsupported_for_tests(bool unsupported) {
    g_exchange_unsupported.store(unsupported);
}

bool photo_replaced_by_another(const AppError& error) {
    return error.text().starts_with(kPhotoTakenByAnother);
}

FileId file_id_of(const struct stat& st) {
    return {uint64_t(st.st_dev), uint64_t(st.st_ino)};
}

Result<OpenPhoto> open_photo(const fsops::Anchor& anchor, const fs::path& photo) {
    auto missing = [&] { return AppError::not_found(fmt::format("原文件不存在：{}", photo.string())); };
    auto entry = fsops::open_entry({anchor.empty() ? fsops::Anchor::link_free("/") : anchor, photo},
                                   fsops::Missing::Refuse);
    if (!entry) {
        // A disk not attached, or the chosen folder no longer at its path, says so:
        // the photo may well be there, only not where it can be reached now.
        if (entry.error().kind() == ErrorKind::NotFound && !fsops::folder_not_there(entry.error()))
            return fail(missing());
        return fail(entry.error());
    }
    OpenPhoto out;
    out.path = photo;
    // O_NONBLOCK: a FIFO by the photo's name must not hold the writer.
    out.fd = UniqueFd(::openat(entry->dir.fd.get(), entry->name.c_str(),
                               O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!out.fd) {
        const int err = errno;
        if (err == ENOENT || err == ELOOP || err == ENOTDIR) return fail(missing());
        return fail(AppError::io_errno(err));
    }
    if (::fstat(out.fd.get(), &out.st) != 0) return fail(AppError::io_errno(errno));
    if (!S_ISREG(out.st.st_mode)) return fail(missing());
    out.entry = std::move(*entry);
    return out;
}

Status ensure_photo_writable(const OpenPhoto& photo) {
    auto read_only = [&](int err) {
        return AppError::io(std::error_code(err, std::generic_category()),
                            fmt::format("照片是只读的，不能改写：{}", photo.path.string()));
    };
    // The administrator may write anything: a photo nobody may write is still
    // one the user marked as not to be changed.
    if ((photo.st.st_mode & 0222) == 0) return fail(read_only(EACCES));
    int rc = ::faccessat(photo.fd.get(), "", W_OK, AT_EACCESS | AT_EMPTY_PATH);
    if (rc != 0 && (errno == EINVAL || errno == ENOSYS)) {
        const std::string via = "/proc/self/fd/" + std::to_string(photo.fd.get());
        rc = ::faccessat(AT_FDCWD, via.c_str(), W_OK, AT_EACCESS);
    }
    if (rc == 0) return {};
    const int err = errno;
    if (err == EACCES || err == EPERM || err == EROFS) return fail(read_only(err));
    return fail(AppError::io_errno(err));
}

Result<FileId> replace_photo_atomically(const OpenPhoto& photo, const ReplaceSteps& steps) {
    const int dir_fd = photo.entry.dir.fd.get();
    fsops::Entry temp_entry{fsops::OpenDir{UniqueFd(::dup(dir_fd)), photo.entry.dir.path}, {}};
    if (!temp_entry.dir.fd) return fail(AppError::io_errno(errno));
    fsops::TempJournal journal;
    if (steps.naming) {
        journal.keep = [&](const fs::path& temp, const fsops::FileId& folder) { return steps.naming(temp, folder); };
        // A name found taken is let go at once: the journal never names a file
        // this process did not make.
        journal.forget = [&](const fs::path&) { (void)steps.naming(fs::path(), std::nullopt); };
    }
    auto temp = fsops::make_temp_file(photo.entry.dir, temp_kind_word(steps.temp_kind),
                                      temp_extension(photo.path), journal);
    if (!temp) return fail(temp.error());
    temp_entry.name = std::move(temp->name);
    UniqueFd fd = std::move(temp->fd);
    auto forget = [&] {
        if (journal.forget) journal.forget(temp_entry.path());
    };
    struct stat made {};
    if (::fstat(fd.get(), &made) != 0) {
        const int err = errno;
        fd.reset();
        (void)::unlinkat(temp_entry.dir.fd.get(), temp_entry.name.c_str(), 0);
        return fail(AppError::io_errno(err));
    }
    const FileId id = file_id_of(made);
    std::optional<TempEntryGuard> guard;
    guard.emplace(temp_entry, id, forget);
    if (steps.fill)
        if (auto f = steps.fill(fd.get()); !f) return fail(f.error());
    kill_point(fmt::format("{}:copied", steps.kill_prefix));

    copy_photo_mode_and_xattrs(photo.fd.get(), fd.get());
    if (steps.mtime)
        if (auto t = fsops::set_file_times(fd.get(), photo.st.st_atim, *steps.mtime); !t) return fail(t.error());
    if (retry_eintr([&] { return ::fsync(fd.get()); }) != 0) return fail(AppError::io_errno(errno));
    if (steps.before_rename)
        if (auto b = steps.before_rename(fd.get(), id); !b) return fail(b.error());
    // The new file stays open (not for writing) until it is in place: its inode
    // cannot be freed and given to another file meanwhile, so its identity
    // means that very file throughout.
    UniqueFd held(::open(fmt::format("/proc/self/fd/{}", fd.get()).c_str(), O_PATH | O_CLOEXEC));
    if (!held) held = UniqueFd(::dup(fd.get()));
    if (!held) return fail(AppError::io_errno(errno));
    if (fd.reset() != 0) return fail(AppError::io_errno(errno));
    kill_point(fmt::format("{}:before_rename", steps.kill_prefix));
    // The name must still hold the file that was read: one put there meanwhile
    // (by another program) is not replaced by what was made from the old one.
    auto now = fsops::stat_entry(photo.entry);
    if (!now) return fail(now.error());
    if (!*now || file_id_of(**now) != photo.id())
        return fail(AppError::invalid_argument(fmt::format("照片在改写时被换成了别的文件：{}", photo.path.string())));

    const std::string& temp_name = temp_entry.name;
    const std::string& photo_name = photo.entry.name;
    // The two names are swapped in one step: the photo's name takes the new
    // file, the temporary name the photo. Both are then checked by identity, so
    // a file another program put at either name in between is never left in
    // the photo's place, and the photo itself is never gone: a failed check
    // swaps the names back.
    bool exchanged = false;
    auto temp_swapped = [&] {
        return AppError::invalid_argument(
            fmt::format("改写照片用的临时文件在放进去之前被换成了别的文件，没有把它放到照片的位置，照片保持原样：{}",
                        photo.path.string()));
    };
    if (!g_exchange_unsupported.load()) {
        if (g_photo_verified_hook) g_photo_verified_hook(dir_fd, temp_name);
        if (::renameat2(dir_fd, temp_name.c_str(), dir_fd, photo_name.c_str(), RENAME_EXCHANGE) == 0)
            exchanged = true;
        else if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
            return fail(AppError::io_errno(errno));
    }
    if (exchanged) {
        const auto at_photo = photo_name_holds(dir_fd, photo_name);
        const auto at_temp = photo_name_holds(dir_fd, temp_name);
        if (at_photo != id || at_temp != photo.id()) {
            const bool back =
                ::renameat2(dir_fd, temp_name.c_str(), dir_fd, photo_name.c_str(), RENAME_EXCHANGE) == 0;
            fsops::sync_dir(photo.entry.dir);
            if (!back) {
                // Whatever the temporary name holds now, start-up must not remove it.
                guard->release();
                forget();
                return fail(AppError::invalid_argument(fmt::format(
                    "照片在改写时被别的程序动过，放进去的不是写好的文件，也没能换回原样，"
                    "原来的照片可能在这个名字下：{}（照片：{}）",
                    temp_entry.path().string(), photo.path.string())));
            }
            // The guard removes the new file if it is back under its name, and
            // lets the name go if another program's file is there.
            if (at_photo == id)
                return fail(AppError::invalid_argument(
                    fmt::format("照片在改写时被换成了别的文件：{}", photo.path.string())));
            return fail(temp_swapped());
        }
        guard->release();
        kill_point(fmt::format("{}:exchanged", steps.kill_prefix));
        // The old photo, now under the temporary name, goes only while the name
        // still holds it; whatever else is there is another program's.
        if (photo_name_holds(dir_fd, temp_name) == photo.id()) {
            if (::unlinkat(dir_fd, temp_name.c_str(), 0) != 0)
                log::warn("tavrin_lib::media::photo_replace", "改写前的照片没能从临时文件名下删掉，它还在：{}（{}）",
                          temp_entry.path().string(), std::strerror(errno));
        } else {
            forget();
        }
    } else {
        // A file system that cannot swap two names: the new file is renamed over
        // the photo by its name: the name must hold it right before (a swap
        // while it was written is refused, the photo untouched), and the
        // photo's name must hold it after.
        if (photo_name_holds(dir_fd, temp_name) != id) return fail(temp_swapped());
        if (g_photo_verified_hook) g_photo_verified_hook(dir_fd, temp_name);
        if (::renameat(dir_fd, temp_name.c_str(), dir_fd, photo_name.c_str()) != 0)
            return fail(AppError::io_errno(errno));
        guard->release();
        const auto placed = photo_name_holds(dir_fd, photo_name);
        if (placed != id) {
            // Nothing of ours is left under the temporary name.
            forget();
            fsops::sync_dir(photo.entry.dir);
            if (!placed)
                return fail(AppError::not_found(
                    fmt::format("改写好的照片刚放到照片的位置就被别的程序移走了：{}", photo.path.string())));
            return fail(AppError::invalid_argument(fmt::format(
                "{}改写照片用的临时文件在放进去之前被换成了它，这个文件系统不能对调两个文件名，原来的照片没能保留：{}",
                kPhotoTakenByAnother, photo.path.string())));
        }
    }
    fsops::sync_dir(photo.entry.dir);
    kill_point(fmt::format("{}:after_rename", steps.kill_prefix));
    return id;
}

fsops::TempSweep sweep_photo_temp(const fs::path& temp, const std::optional<fsops::FileId>& folder) {
    if (temp.empty()) return fsops::TempSweep::Nothing;
    return fsops::sweep_journalled_temp(temp, folder, {"date", "edit"});
}

Result<std::string> read_open_file(int fd) {
    std::string out;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_size > 0) out.reserve(std::size_t(st.st_size));
    char chunk[1 << 16];
    for (uint64_t at = 0;;) {
        ssize_t n = retry_eintr([&] { return ::pread(fd, chunk, sizeof chunk, off_t(at)); });
        if (n < 0) return fail(AppError::io_errno(errno));
        if (n == 0) break;
        out.append(chunk, std::size_t(n));
        at += uint64_t(n);
    }
    return out;
}

Status reindex_after_write(const WithDb& db, int64_t asset_id, const fsops::Entry& entry, const fs::path& path,
                          std::optional<int64_t> pixels_of, const std::function<Status(index::Connection&)>& first,
                          std::optional<FileId> expect) {
    // The name is opened once in the folder that was written (never through a
    // link), and everything the probe reads, the file's own bytes and the
    // companions beside it, goes through that descriptor and that folder: a swap
    // of the name or of a folder above it meanwhile cannot hand the probe
    // another file.
    auto missing = [&] { return AppError::not_found(fmt::format("原文件不存在：{}", path.string())); };
    UniqueFd fd(::openat(entry.dir.fd.get(), entry.name.c_str(),
                         O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd) {
        const int err = errno;
        if (err == ENOENT || err == ELOOP || err == ENOTDIR) return fail(missing());
        return fail(AppError::io_errno(err));
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return fail(AppError::io_errno(errno));
    if (!S_ISREG(st.st_mode)) return fail(missing());
    if (expect && file_id_of(st) != *expect)
        return fail(AppError::io(std::error_code(ESTALE, std::generic_category()),
                                 fmt::format("照片所在的文件夹在改写时被换掉了，索引没有刷新：{}", path.string())));
    domain::ProbeInput input;
    input.path = path;
    input.volume_id = std::to_string(uint64_t(st.st_dev));
    input.ext = lower_extension(path);
    input.size = int64_t(st.st_size);
    input.mtime = int64_t(st.st_mtim.tv_sec);
    input.read_path = fmt::format("/proc/self/fd/{}", fd.get());
    input.read_dir = fmt::format("/proc/self/fd/{}", entry.dir.fd.get());
    domain::ProbeResult probed = probe_media_file(input);
    return db([&](index::Connection& conn) -> Status {
        return index::with_transaction(conn, [&]() -> Status {
            // The caller's step first: a corrected date is in place before the
            // probe's row is stored, which keeps a corrected date as it is.
            if (first)
                if (auto f = first(conn); !f) return f;
            // The file as it was opened, for the thumbnails made of it.
            Result<std::optional<index::FileStamp>> before = std::optional<index::FileStamp>();
            if (pixels_of) before = index::asset_file_stamp(conn, asset_id);
            if (!before) return fail(before.error());
            if (auto u = index::upsert_batch(conn, std::span(&probed, 1), now_unix_secs()); !u)
                return fail(u.error());
            if (pixels_of) {
                // The pixels did not change: their thumbnails stay, keyed to the new file.
                auto after = index::asset_file_stamp(conn, asset_id);
                if (!after) return fail(after.error());
                if (*before && *after)
                    return index::rekey_thumb_rows(conn, asset_id, {*pixels_of, (*before)->version}, **after);
                return index::delete_thumb_rows(conn, asset_id);
            }
            // New pixels, perhaps in a file of the same size and time: a version of its own.
            if (auto b = index::bump_file_version(conn, asset_id); !b) return b;
            return index::delete_thumb_rows(conn, asset_id);
        });
    });
}

Status reindex_after_write(const WithDb& db, int64_t asset_id, const fs::path& path, std::optional<int64_t> pixels_of,
                          const std::function<Status(index::Connection&)>& first, std::optional<FileId> expect) {
    auto anchor = photo_anchor(db, path);
    if (!anchor) return fail(anchor.error());
    auto entry = fsops::open_entry({anchor->empty() ? fsops::Anchor::link_free("/") : *anchor, path},
                                   fsops::Missing::Refuse);
    if (!entry) {
        if (entry.error().kind() == ErrorKind::NotFound && !fsops::folder_not_there(entry.error()))
            return fail(AppError::not_found(fmt::format("原文件不存在：{}", path.string())));
        return fail(entry.error());
    }
    return reindex_after_write(db, asset_id, *entry, path, pixels_of, first, expect);
}

Status reindex_after_write(AppState& state, int64_t asset_id, const fs::path& path) {
    return reindex_after_write(db_of(state), asset_id, path, std::nullopt);
}

}  // namespace tavrin::media
