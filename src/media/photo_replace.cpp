#include "media/photo_replace.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <linux/fs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <vector>

#include <fmt/format.h>

#include "fsops/beneath.hpp"
#include "fsops/file_fingerprint.hpp"
#include "fsops/file_times.hpp"
#include "fsops/temp_files.hpp"
#include "fsops/unchanged.hpp"
#include "index/anchors.hpp"
#include "index/asset_lookup.hpp"
#include "index/thumb_rows.hpp"
#include "index/assets.hpp"
#include "lib/fd.hpp"
#include "lib/kill_point.hpp"
#include "lib/log.hpp"
#include "lib/time.hpp"
#include "media/byte_edits.hpp"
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

// Whether the photo open at `fd` still holds the bytes read (fsops::since_read
// against `seen`, its status at the last look); a change since that wrote no
// byte (a mode, an owner, an attribute set by another program) is carried onto
// the new file, held at `written_fd` (not open for writing), so that it is not
// lost with the old file.
bool holds_what_was_read(int fd, const struct stat& seen, std::string_view sha, int written_fd) {
    struct stat now {};
    if (fsops::since_read(fd, seen, sha, &now) != fsops::SinceRead::Same) return false;
    if (!fsops::same_writes(seen, now)) {
        UniqueFd to(::open(fmt::format("/proc/self/fd/{}", written_fd).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
        if (to) copy_photo_mode_and_xattrs(fd, to.get());
    }
    return true;
}

// Removes the new file from the checked folder unless released, and only while
// its name still holds that very file: a file another program put at the name
// is not ours to remove. The journal lets the name go once it holds nothing of
// ours; a new file that could not be removed stays named for start-up.
class TempEntryGuard {
  public:
    TempEntryGuard(const fsops::Entry& e, const FileId& id, std::function<void()> forget)
        : entry_(&e), id_(id), forget_(std::move(forget)) {}
    ~TempEntryGuard() {
        if (!entry_) return;
        struct stat st {};
        const int dir_fd = entry_->dir.fd.get();
        if (::fstatat(dir_fd, entry_->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT && forget_) forget_();
            return;
        }
        if (file_id_of(st) != id_ || ::unlinkat(dir_fd, entry_->name.c_str(), 0) == 0)
            if (forget_) forget_();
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

constexpr const char* kReplaceLog = "tavrin_lib::media::photo_replace";

// Opens the name in the folder to read it, never following a link. A FUSE disk
// may answer ENOENT for a name another program saved over between the lookup
// and the open (its daemon knows the file by the old one); a fresh lookup
// finds the file the name holds now.
int open_to_read(int dir_fd, const std::string& name) {
    int fd = -1;
    for (int attempt = 0; attempt < 3; ++attempt) {
        fd = ::openat(dir_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd >= 0 || errno != ENOENT) return fd;
        struct stat st {};
        if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return -1;
    }
    errno = ENOENT;
    return fd;
}

// What the words say of a program that holds the photo open to write: it has
// saved nothing yet, and its save goes into the photo itself, any moment.
constexpr std::string_view kOpenToWrite = "它随时会把保存写进照片文件本身";
constexpr std::string_view kSavedWhat = "它把保存写进了照片文件本身";
constexpr std::string_view kPutWhat = "它在改写的同一刻放进来，可能是它刚保存了这张照片";

// The two names a replacement swaps, in the photo's folder, and the two files
// it means them to hold.
struct SwapNames {
    const fsops::OpenDir& dir;
    const fs::path& photo;         // as the index holds it
    const std::string& photo_name;
    const std::string& temp_name;
    FileId written;                // the new file
    FileId old;                    // the photo as it was opened
    int old_fd;                    // the photo, open since it was read
    const struct stat& read;       // the photo as it was read
    std::string_view sha;          // the digest of the bytes read (empty: not known)
    int written_fd;                // the new file, held since it was made
    const struct stat& made;       // the new file as it was finished
    const fsops::WriteWatch* watch = nullptr;  // on the photo since the last look before the swap
};

// Where a file found under a temporary name went: beside the photo under a
// visible name, or, when it could not be moved, still where it was.
struct Moved {
    fs::path where;
    bool beside = false;
};

Moved move_beside(const fsops::OpenDir& dir, const std::string& from, const FileId& file, const std::string& like) {
    auto named = fsops::rename_beside(dir, from, fsops::FileId{file.dev, file.ino}, like);
    if (named) return {dir.path / *named, true};
    log::warn(kReplaceLog, "没能把临时文件名上的文件移到照片旁边，它还在：{}（{}）", (dir.path / from).string(),
              named.error().display());
    return {dir.path / from, false};
}

std::string where_text(const Moved& m) {
    if (m.beside) return fmt::format("放在了照片旁边：{}", m.where.string());
    return fmt::format("没能移开，还在临时文件名下：{}", m.where.string());
}

// The temporary name no longer holds the new file, before anything was swapped:
// the photo is as it was, and another program's file there stays its own.
AppError temp_not_ours(const SwapNames& n) {
    if (!photo_name_holds(n.dir.fd.get(), n.temp_name))
        return AppError::invalid_argument(fmt::format(
            "改写照片用的临时文件在放进去之前被别的程序移走了，照片保持原样：{}", n.photo.string()));
    return AppError::invalid_argument(
        fmt::format("改写照片用的临时文件在放进去之前被换成了别的文件，没有把它放到照片的位置，照片保持原样：{}"
                    "（那个文件留在临时文件名下：{}）",
                    n.photo.string(), (n.dir.path / n.temp_name).string()));
}

// Whether the new file is as it was made. While it stood at the photo's name,
// another program that opened the photo then wrote its save into it; the swap
// moved its change time, so its size and modification time tell.
bool written_as_made(const SwapNames& n) {
    struct stat now {};
    return fsops::stat_now(n.written_fd, now) && fsops::same_size_and_mtime(n.made, now);
}

// The words for the new file under the temporary name once it holds another
// program's save (written into it at the photo's name): it goes beside.
std::string saved_into_written(const SwapNames& n) {
    return "改写好的文件放到照片的名字上时，别的程序把保存写进了它，它" +
           where_text(move_beside(n.dir, n.temp_name, n.written, n.photo_name));
}

// The new file under the temporary name is not used: it goes while the name
// still holds it and nothing was written into it. What the words say of it.
std::string drop_written(const SwapNames& n) {
    const int dir_fd = n.dir.fd.get();
    const auto at_temp = photo_name_holds(dir_fd, n.temp_name);
    if (at_temp == n.written) {
        if (!written_as_made(n)) return saved_into_written(n);
        if (::unlinkat(dir_fd, n.temp_name.c_str(), 0) == 0) return "改写好的文件没有用上，已删掉";
        log::warn(kReplaceLog, "没用上的改写好的文件没能删掉，它还在：{}（{}）", (n.dir.path / n.temp_name).string(),
                  std::strerror(errno));
        return fmt::format("改写好的文件没有用上，没能删掉，还在临时文件名下：{}", (n.dir.path / n.temp_name).string());
    }
    if (!at_temp) return "改写好的文件没有用上";
    return "改写好的文件没有用上；临时文件名上的另一个文件" + where_text(move_beside(n.dir, n.temp_name, *at_temp, n.photo_name));
}

// After the swap the photo's name holds the new file, and the temporary name a
// file that is the latest save of another program: the photo as read, saved
// into since, or a file that program put at the photo's name in that moment
// (which the swap moved there). That file gets the photo's name back, and the
// new file, made from what was read before that save, is dropped.
Result<PhotoReplaced> give_name_back(const SwapNames& n, std::string_view prefix, std::string_view what) {
    const int dir_fd = n.dir.fd.get();
    const std::string photo = n.photo.string();
    if (!written_as_made(n)) {
        // The new file got a save too while it stood at the photo's name: the
        // later of the two saves keeps the name, the other goes beside.
        struct stat written {}, other {};
        std::optional<FileId> at_temp;
        if (::fstatat(dir_fd, n.temp_name.c_str(), &other, AT_SYMLINK_NOFOLLOW) == 0) at_temp = file_id_of(other);
        const bool written_later = !at_temp || !fsops::stat_now(n.written_fd, written) ||
                                   std::pair(written.st_mtim.tv_sec, written.st_mtim.tv_nsec) >=
                                       std::pair(other.st_mtim.tv_sec, other.st_mtim.tv_nsec);
        if (written_later) {
            const std::string other_file =
                at_temp ? "；更早的那次保存" + where_text(move_beside(n.dir, n.temp_name, *at_temp, n.photo_name)) : "";
            return fail(AppError::invalid_argument(fmt::format(
                "{}{}；{}；改写好的文件放到照片的名字上后，别的程序又把保存写进了它，它留在照片的名字上{}", prefix,
                photo, what, other_file)));
        }
    }
    if (::renameat2(dir_fd, n.temp_name.c_str(), dir_fd, n.photo_name.c_str(), RENAME_EXCHANGE) != 0) {
        // The names cannot be swapped back: the write stands, and that file is
        // kept in sight beside it.
        const int err = errno;
        log::warn(kReplaceLog, "没能把别的程序的文件换回照片的名字上：{}（{}）", photo, std::strerror(err));
        const auto at_temp = photo_name_holds(dir_fd, n.temp_name);
        if (!at_temp) return PhotoReplaced{n.written, {}};
        return PhotoReplaced{n.written, fmt::format("照片已改写；{}没能换回照片的名字上，它{}（照片：{}）", what,
                                                    where_text(move_beside(n.dir, n.temp_name, *at_temp, n.photo_name)),
                                                    photo)};
    }
    return fail(AppError::invalid_argument(fmt::format("{}{}；{}；{}", prefix, photo, what, drop_written(n))));
}

// After the swap: the photo's name should hold the new file and the temporary
// name the old photo, unchanged since it was read. Whatever another program did
// in that moment is settled so that its latest file keeps the photo's name,
// nothing stays under the hidden name, and nothing is removed but the new file
// when it is not used, or the old photo while the photo's name holds the new
// file and the old photo is as it was read (no commit between that last look
// and the removal).
Result<PhotoReplaced> settle_exchange(const SwapNames& n, const std::function<Status()>& checked,
                                      std::string_view kill_prefix) {
    const int dir_fd = n.dir.fd.get();
    const auto at_photo = photo_name_holds(dir_fd, n.photo_name);
    const auto at_temp = photo_name_holds(dir_fd, n.temp_name);
    const std::string photo = n.photo.string();
    auto beside = [&](const FileId& file) { return move_beside(n.dir, n.temp_name, file, n.photo_name); };
    // What becomes of the temporary name's file when it is not the old photo.
    auto temp_left = [&]() -> std::string {
        if (!at_temp) return "改写用的临时文件名上没有文件";
        if (at_temp == n.written) return drop_written(n);
        return "改写用的临时文件名上的文件" + where_text(beside(*at_temp));
    };
    const std::string_view saved_in = kPhotoSavedInPlace;
    const std::string_view taken = kPhotoTakenByAnother;
    if (at_photo == n.written) {
        if (!at_temp) return PhotoReplaced{n.written, {}};
        if (at_temp != n.old) return give_name_back(n, taken, kPutWhat);
        // The swap moved the old photo's change time: from here on that time
        // is the one the swap left, and size and modification time are those read.
        struct stat swapped {};
        if (!fsops::stat_now(n.old_fd, swapped)) return give_name_back(n, saved_in, kSavedWhat);
        if (!fsops::same_size_and_mtime(n.read, swapped)) return give_name_back(n, saved_in, kSavedWhat);
        if (auto c = checked(); !c)
            log::warn(kReplaceLog, "没能在日志里记下照片已换好：{}（{}）", photo, c.error().display());
        kill_point(fmt::format("{}:checked", kill_prefix));
        // The last look: the old photo goes only while the name still holds it
        // and nothing was written into it since it was read.
        const auto still = photo_name_holds(dir_fd, n.temp_name);
        if (!still) return PhotoReplaced{n.written, {}};
        // The swap was checked: a file under the hidden name now came there
        // after it, never a save the swap moved. It is kept in sight, and the
        // photo keeps the new file.
        if (still != n.old)
            return PhotoReplaced{n.written,
                                 fmt::format("照片已改写；改写前的照片所在的临时文件名上，别的程序放进了它的文件，它{}（照片：{}）",
                                             where_text(beside(*still)), photo)};
        // Its change time is the one the swap left; a change since that wrote
        // no byte (a chmod, an attribute, a link) is not a save.
        if (!holds_what_was_read(n.old_fd, swapped, n.sha, n.written_fd))
            return give_name_back(n, saved_in, kSavedWhat);
        // A program that opened the photo to write before the swap and has
        // not written yet writes next into whatever file it opened.
        if (n.watch && n.watch->state() == fsops::WriteWatch::State::Writing)
            return give_name_back(n, kPhotoOpenToWrite, kOpenToWrite);
        if (::unlinkat(dir_fd, n.temp_name.c_str(), 0) != 0)
            log::warn(kReplaceLog, "改写前的照片没能从临时文件名下删掉，它还在：{}（{}）",
                      (n.dir.path / n.temp_name).string(), std::strerror(errno));
        return PhotoReplaced{n.written, {}};
    }
    if (at_temp == n.old) {
        if (!at_photo) {
            // The new file was deleted or moved away from the photo's name in
            // that moment: the photo gets its name back.
            if (fsops::rename_entry(fsops::Entry{fsops::OpenDir{UniqueFd(::dup(dir_fd)), n.dir.path}, n.temp_name},
                                    fsops::Entry{fsops::OpenDir{UniqueFd(::dup(dir_fd)), n.dir.path}, n.photo_name},
                                    fsops::FileId{n.old.dev, n.old.ino}))
                return fail(AppError::invalid_argument(fmt::format(
                    "改写照片的同一刻，刚放到照片名字上的文件被别的程序删掉或移走了；原来的照片已放回原处，没有改写：{}",
                    photo)));
        }
        // Another program put its file at the photo's name in that moment (its
        // save): that file is the latest and keeps the name; the photo before
        // the write goes beside it.
        return fail(AppError::invalid_argument(fmt::format(
            "{}在改写的同一刻放进来的（可能是别的程序刚保存了这张照片），它留在照片的名字上：{}；改写前的照片{}",
            kPhotoTakenByAnother, photo, where_text(beside(n.old)))));
    }
    if (at_photo == n.old) {
        // Another program swapped the names back in that moment: the photo is
        // as it was, and whatever the temporary name holds is not hidden.
        return fail(AppError::invalid_argument(fmt::format(
            "改写照片的同一刻，别的程序把照片换回了原来的文件，照片保持原样，没有改写：{}；{}", photo, temp_left())));
    }
    // Neither name holds what the swap left there: the photo's name keeps
    // whatever it holds, and the temporary name's file goes beside.
    return fail(AppError::invalid_argument(fmt::format(
        "{}改写照片的同一刻，照片的名字和改写用的临时文件名都被别的程序动过，没有改写；照片的名字上{}：{}；{}；"
        "改写前的照片不在这两个名字下",
        kPhotoTakenByAnother, at_photo ? "是别的程序放进来的文件" : "现在没有文件", photo, temp_left())));
}


// Words joined by the answer's separator, the empty ones left out.
std::string joined(std::initializer_list<std::string_view> parts) {
    std::string out;
    for (std::string_view p : parts) {
        if (p.empty()) continue;
        if (!out.empty()) out += "；";
        out += p;
    }
    return out;
}

// Where two names cannot be swapped: the photo is moved to a hidden name of its
// own while the new file takes its place. What that takes beyond the names.
struct AsideSteps {
    fsops::JournalledTemp& record;
    const std::function<Status(const fsops::JournalledTemp&)>& journal;  // empty: nothing journalled
    std::string aside;  // the photo's hidden name meanwhile, in its folder
    std::string_view kill_prefix;
};

Status note_aside(const AsideSteps& a) {
    return a.journal ? a.journal(a.record) : Status{};
}

// The file under the aside name goes back to the photo's name, never replacing
// a file that stands there now: then it goes beside. Empty words when it is
// back, else where it is.
std::string aside_back(const SwapNames& n, const AsideSteps& a, const FileId& file, std::string_view what) {
    const int dir_fd = n.dir.fd.get();
    if (fsops::rename_noreplace_at(dir_fd, a.aside.c_str(), dir_fd, n.photo_name.c_str()) == 0) return {};
    return fmt::format("{}没能放回照片的名字上（那里又有了别的程序的文件），{}", what,
                       where_text(move_beside(n.dir, a.aside, file, n.photo_name)));
}

// The photo's name holds the new file, and the photo as read, under the aside
// name, turns out to be the latest save (written into since it was read, or
// held open to write): it gets the name back and the new file is dropped.
Result<PhotoReplaced> hand_name_back(const SwapNames& n, const AsideSteps& a, std::string_view prefix,
                                     std::string_view what) {
    const int dir_fd = n.dir.fd.get();
    const std::string photo = n.photo.string();
    // The new file leaves the photo's name for its own hidden name, free since
    // it was put in place; what the rename moved is looked at there.
    if (fsops::rename_aside_at(dir_fd, n.photo_name.c_str(), n.temp_name.c_str()) != 0) {
        log::warn(kReplaceLog, "没能把改写好的文件从照片的名字上移开：{}（{}）", photo, std::strerror(errno));
        return PhotoReplaced{n.written, fmt::format("照片已改写；{}，改写前的照片没能换回照片的名字上，它{}（照片：{}）",
                                                    what, where_text(move_beside(n.dir, a.aside, n.old, n.photo_name)),
                                                    photo)};
    }
    const auto moved = photo_name_holds(dir_fd, n.temp_name);
    if (moved && *moved != n.written) {
        // A save by rename had just replaced the new file at the photo's name:
        // it goes back there, and the photo as read goes beside it.
        std::string other;
        if (fsops::rename_noreplace_at(dir_fd, n.temp_name.c_str(), dir_fd, n.photo_name.c_str()) != 0)
            other = "那个文件没能放回照片的名字上，它" + where_text(move_beside(n.dir, n.temp_name, *moved, n.photo_name));
        return fail(AppError::invalid_argument(
            joined({fmt::format("{}在改写的同一刻放进来的（可能是别的程序刚保存了这张照片），它留在照片的名字上：{}",
                                kPhotoTakenByAnother, photo),
                    other, "改写前的照片" + where_text(move_beside(n.dir, a.aside, n.old, n.photo_name))})));
    }
    const std::string back = aside_back(n, a, n.old, "改写前的照片");
    return fail(AppError::invalid_argument(joined({std::string(prefix) + photo, what, back, drop_written(n)})));
}

// What a write where names cannot be swapped says beyond its own answer: a
// file found under the temporary name once the new file was put in place, and
// where it went.
Result<PhotoReplaced> also_saying(Result<PhotoReplaced> r, const std::string& words, const std::string& photo) {
    if (words.empty()) return r;
    if (r) {
        r->note = r->note.empty() ? fmt::format("照片已改写；{}（照片：{}）", words, photo) : joined({r->note, words});
        return r;
    }
    if (r.error().kind() != ErrorKind::InvalidArgument) {
        log::warn(kReplaceLog, "{}（照片：{}）", words, photo);
        return r;
    }
    return fail(AppError::invalid_argument(joined({r.error().text(), words})));
}

// The new file put at the photo's name, the photo as read under the aside name
// (`swapped`: its status after the move): checked and journalled, and the photo
// as read removed after the last look, or, where the names hold something
// else, settled as after a swap.
Result<PhotoReplaced> settle_placed(const SwapNames& n, AsideSteps& a, const struct stat& swapped) {
    const int dir_fd = n.dir.fd.get();
    const std::string photo = n.photo.string();
    const auto at_photo = photo_name_holds(dir_fd, n.photo_name);
    if (at_photo == n.written) {
        a.record.swap_checked = true;
        if (auto c = note_aside(a); !c)
            log::warn(kReplaceLog, "没能在日志里记下照片已换好：{}（{}）", photo, c.error().display());
        kill_point(fmt::format("{}:checked", a.kill_prefix));
        // The last look: the photo as read goes only while its hidden name still
        // holds it, nothing was written into it and no program holds it open to write.
        const auto still = photo_name_holds(dir_fd, a.aside);
        if (!still) return PhotoReplaced{n.written, {}};
        if (*still != n.old)
            return PhotoReplaced{n.written,
                                 fmt::format("照片已改写；改写前的照片移开时用的临时文件名上，别的程序放进了它的文件，"
                                             "它{}（照片：{}）",
                                             where_text(move_beside(n.dir, a.aside, *still, n.photo_name)), photo)};
        if (!holds_what_was_read(n.old_fd, swapped, n.sha, n.written_fd))
            return hand_name_back(n, a, kPhotoSavedInPlace, kSavedWhat);
        if (n.watch && n.watch->state() == fsops::WriteWatch::State::Writing)
            return hand_name_back(n, a, kPhotoOpenToWrite, kOpenToWrite);
        if (::unlinkat(dir_fd, a.aside.c_str(), 0) != 0)
            log::warn(kReplaceLog, "改写前的照片没能从临时文件名下删掉，它还在：{}（{}）",
                      (n.dir.path / a.aside).string(), std::strerror(errno));
        return PhotoReplaced{n.written, {}};
    }
    if (!at_photo) {
        // The new file was deleted or moved away from the photo's name in that
        // moment: the photo gets its name back.
        const std::string back = aside_back(n, a, n.old, "原来的照片");
        return fail(AppError::invalid_argument(
            back.empty() ? "改写照片的同一刻，刚放到照片名字上的文件被别的程序删掉或移走了；原来的照片已放回原处，没有改写：" +
                               photo
                         : joined({"改写照片的同一刻，刚放到照片名字上的文件被别的程序删掉或移走了，没有改写：" + photo,
                                   back})));
    }
    // Another program put its file at the photo's name right after the new file
    // (its save): it keeps the name, and the photo as read goes beside it. A
    // new file still under its own name lost the photo's to that save: it is
    // not left hidden.
    const std::string dropped = photo_name_holds(dir_fd, n.temp_name) ? drop_written(n) : std::string();
    return fail(AppError::invalid_argument(joined(
        {fmt::format("{}在改写的同一刻放进来的（可能是别的程序刚保存了这张照片），它留在照片的名字上：{}；改写前的照片{}",
                     kPhotoTakenByAnother, photo, where_text(move_beside(n.dir, a.aside, n.old, n.photo_name))),
         dropped})));
}

// The new file's copy made at the photo's name (place_by_copy), held open
// read-only, and its status once whole.
struct PlacedCopy {
    UniqueFd fd;
    struct stat st {};
};

// Where two names can be neither swapped nor linked (an exFAT card through
// FUSE), a rename by name would replace a save another program put at the
// photo's name after the look that found it free. The name is reserved
// instead by making a file there that must not exist yet, and the new file's
// bytes are copied into it: a save put there first keeps the name (the make
// is refused), and one put there by rename while the copy is made takes the
// name from the copy, which then has none left. The copy is journalled first
// (the note of the new file's bytes proves it whole or cut short), so that a
// start after a kill removes it and gives the photo as read its name back.
// The new file goes once its copy holds the photo's name. EEXIST: a save holds
// the name; another errno: nothing was made (or what was made is gone again).
std::expected<PlacedCopy, int> place_by_copy(const SwapNames& n, AsideSteps& a) {
    const int dir_fd = n.dir.fd.get();
    UniqueFd from(::open(fmt::format("/proc/self/fd/{}", n.written_fd).c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC));
    if (!from) return std::unexpected(errno);
    auto bytes = read_open_file(from.get());
    if (!bytes) return std::unexpected(bytes.error().io_code().value() ? bytes.error().io_code().value() : EIO);
    if (int64_t(bytes->size()) != int64_t(n.made.st_size)) return std::unexpected(EIO);
    // A disk that cannot take the copy is said before anything is made.
    struct statvfs vfs {};
    if (::fstatvfs(dir_fd, &vfs) == 0 && uint64_t(vfs.f_bavail) * uint64_t(vfs.f_frsize) < bytes->size())
        return std::unexpected(ENOSPC);
    auto unplace = [&] {
        a.record.placing = false;
        (void)note_aside(a);
    };
    a.record.fill = fsops::whole_fill_note(*bytes);
    a.record.placing = true;
    if (auto j = note_aside(a); !j) {
        unplace();
        return std::unexpected(EIO);
    }
    kill_point(fmt::format("{}:placing", a.kill_prefix));
    UniqueFd out(::openat(dir_fd, n.photo_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out) {
        const int err = errno;
        unplace();
        return std::unexpected(err);
    }
    kill_point(fmt::format("{}:reserved", a.kill_prefix));
    struct stat made {};
    auto copy = [&]() -> int {
        if (::fstat(out.get(), &made) != 0) return errno;
        // In two writes, a kill point between them: a copy cut short is known
        // again by its bytes.
        const std::size_t half = bytes->size() / 2 / 4096 * 4096;
        if (!write_all(out.get(), std::string_view(*bytes).substr(0, half))) return errno ? errno : EIO;
        kill_point(fmt::format("{}:copying", a.kill_prefix));
        if (!write_all(out.get(), std::string_view(*bytes).substr(half))) return errno ? errno : EIO;
        copy_photo_mode_and_xattrs(from.get(), out.get());
        if (auto t = fsops::set_file_times(out.get(), n.read.st_atim, n.made.st_mtim); !t)
            return t.error().io_code().value() ? t.error().io_code().value() : EIO;
        if (retry_eintr([&] { return ::fsync(out.get()); }) != 0) return errno;
        return 0;
    };
    if (const int err = copy(); err != 0) {
        // The copy goes while the name holds it, and the photo as read comes back.
        if (made.st_ino != 0 && photo_name_holds(dir_fd, n.photo_name) == file_id_of(made))
            (void)::unlinkat(dir_fd, n.photo_name.c_str(), 0);
        unplace();
        return std::unexpected(err);
    }
    PlacedCopy placed;
    if (::fstat(out.get(), &placed.st) != 0) return std::unexpected(errno);
    if (photo_name_holds(dir_fd, n.photo_name) != file_id_of(placed.st)) {
        // A save by rename took the name while the copy was made: the copy has
        // no name left, and the save keeps it.
        unplace();
        return std::unexpected(EEXIST);
    }
    placed.fd = UniqueFd(::open(fmt::format("/proc/self/fd/{}", out.get()).c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC));
    if (!placed.fd) placed.fd = UniqueFd(::dup(out.get()));
    out.reset();
    // The copy holds the name: the new file goes while its name holds it, and
    // the journal then names the copy as the new file.
    if (photo_name_holds(dir_fd, n.temp_name) == n.written && ::unlinkat(dir_fd, n.temp_name.c_str(), 0) != 0)
        log::warn(kReplaceLog, "改写好的文件复制到照片的名字上后，没能删掉它自己：{}（{}）",
                  (n.dir.path / n.temp_name).string(), std::strerror(errno));
    a.record.placing = false;
    a.record.file_ino = uint64_t(placed.st.st_ino);
    if (auto facts = fsops::file_facts_of(placed.fd.get())) a.record.file_facts = *facts;
    if (auto j = note_aside(a); !j)
        log::warn(kReplaceLog, "没能在日志里记下照片的名字上的新文件：{}（{}）", n.photo.string(), j.error().display());
    return placed;
}

// The new file put in the photo's place where two names cannot be swapped: the
// photo moved aside to a journalled hidden name (never replacing), found there
// to be the file read and unchanged, and the new file put at the photo's name
// without replacing. A save found in the way keeps the name; the new file and
// the photo as read go beside it. Once the photo's name holds the new file the
// move is journalled as checked and the photo as read removed after the last
// look, as after a swap.
Result<PhotoReplaced> place_without_exchange(const SwapNames& n, AsideSteps& a) {
    const int dir_fd = n.dir.fd.get();
    const std::string photo = n.photo.string();
    a.record.aside = n.dir.path / a.aside;
    if (auto j = note_aside(a); !j) {
        a.record.aside.clear();
        (void)drop_written(n);
        return fail(j.error());
    }
    auto let_aside_go = [&] {
        if (photo_name_holds(dir_fd, a.aside)) return;
        a.record.aside.clear();
        (void)note_aside(a);
    };
    if (fsops::rename_aside_at(dir_fd, n.photo_name.c_str(), a.aside.c_str()) != 0) {
        const int err = errno;
        let_aside_go();
        const std::string dropped = drop_written(n);
        if (err == ENOENT)
            return fail(AppError::invalid_argument(
                joined({"改写照片的同一刻，照片被别的程序移走或删掉了，没有改写：" + photo, dropped})));
        return fail(AppError::io_errno(err));
    }
    kill_point(fmt::format("{}:aside", a.kill_prefix));
    const auto at_aside = photo_name_holds(dir_fd, a.aside);
    if (!at_aside) {
        let_aside_go();
        return fail(AppError::invalid_argument(
            joined({"改写照片的同一刻，移开的照片被别的程序拿走了，没有改写：" + photo, drop_written(n)})));
    }
    if (*at_aside != n.old) {
        // A save by rename landed at the photo's name between the last look and
        // the move: it is the latest and gets the name back.
        const std::string back = aside_back(n, a, *at_aside, "它");
        let_aside_go();
        return fail(AppError::invalid_argument(
            joined({std::string(kPhotoTakenByAnother) + photo, kPutWhat, back, drop_written(n)})));
    }
    // The photo as read; the rename may have moved its change time, so its size
    // and modification time tell, and the time it has now is the last look's.
    struct stat swapped {};
    const bool same = fsops::stat_now(n.old_fd, swapped) && fsops::same_size_and_mtime(n.read, swapped);
    const bool open_to_write = n.watch && n.watch->state() == fsops::WriteWatch::State::Writing;
    if (!same || open_to_write) {
        const std::string back = aside_back(n, a, n.old, "照片");
        let_aside_go();
        return fail(AppError::invalid_argument(
            joined({std::string(same ? kPhotoOpenToWrite : kPhotoSavedInPlace) + photo,
                    same ? kOpenToWrite : kSavedWhat, back, drop_written(n)})));
    }
    // Where names can be neither swapped nor linked, the new file goes in as
    // a copy made at the photo's name; the checks after it are the same.
    std::optional<PlacedCopy> copied;
    std::optional<SwapNames> as_copied;
    int err = 0;
    if (fsops::rename_noreplace_linking_at(dir_fd, n.temp_name.c_str(), dir_fd, n.photo_name.c_str()) != 0) {
        err = errno;
        if (err == EOPNOTSUPP) {
            auto placed = place_by_copy(n, a);
            if (placed) {
                err = 0;
                copied = std::move(*placed);
            } else {
                err = placed.error();
            }
        }
    }
    if (err != 0) {
        if (err == EEXIST) {
            // A save landed at the photo's name once the photo was moved aside:
            // it keeps the name, and the new file and the photo as read go beside it.
            const std::string written_to = where_text(move_beside(n.dir, n.temp_name, n.written, n.photo_name));
            const std::string old_to = where_text(move_beside(n.dir, a.aside, n.old, n.photo_name));
            let_aside_go();
            return fail(AppError::invalid_argument(fmt::format(
                "{}在改写的同一刻放进来的（可能是别的程序刚保存了这张照片），它留在照片的名字上：{}；改写好的文件{}；"
                "改写前的照片{}",
                kPhotoTakenByAnother, photo, written_to, old_to)));
        }
        // The new file could not go there: the photo gets its name back.
        const std::string back = aside_back(n, a, n.old, "照片");
        let_aside_go();
        if (err == ENOENT)
            return fail(AppError::invalid_argument(joined(
                {"改写照片用的临时文件在放进去之前被别的程序移走了，照片保持原样：" + photo, back})));
        if (back.empty()) {
            (void)drop_written(n);
            return fail(AppError::io_errno(err));
        }
        log::warn(kReplaceLog, "改写好的文件没能放到照片的位置：{}（{}）", photo, std::strerror(err));
        return fail(AppError::invalid_argument(joined({"改写好的文件没能放到照片的位置，没有改写：" + photo, back,
                                                       drop_written(n)})));
    }
    if (copied)
        as_copied.emplace(SwapNames{n.dir, n.photo, n.photo_name, n.temp_name, file_id_of(copied->st), n.old,
                                    n.old_fd, n.read, n.sha, copied->fd.get(), copied->st, n.watch});
    kill_point(fmt::format("{}:exchanged", a.kill_prefix));
    // Where a second name stands in for the no-replace rename, the temporary
    // name goes only while it holds the new file: a file another program put
    // there meanwhile stays its own, beside the photo, and the answer says where.
    std::string left;
    if (const auto at_temp = photo_name_holds(dir_fd, n.temp_name); at_temp && *at_temp != n.written)
        left = "改写用的临时文件名上，别的程序放进了它的文件，它" +
               where_text(move_beside(n.dir, n.temp_name, *at_temp, n.photo_name));
    return also_saying(settle_placed(as_copied ? *as_copied : n, a, swapped), left, photo);
}

// The bytes a disk has free, in words.
std::string free_bytes_text(uint64_t bytes) {
    if (bytes < 1024) return fmt::format("{} B", bytes);
    constexpr const char* kUnits[] = {"KB", "MB", "GB", "TB"};
    double v = double(bytes) / 1024.0;
    int unit = 0;
    while (v >= 1024.0 && unit < 3) {
        v /= 1024.0;
        ++unit;
    }
    return fmt::format("{:.1f} {}", v, kUnits[unit]);
}

// What the disk has free for the photo's folder; nullopt when it cannot tell.
std::optional<uint64_t> free_in(const fsops::OpenDir& dir) {
    struct statvfs vfs {};
    if (::fstatvfs(dir.fd.get(), &vfs) != 0) return std::nullopt;
    return uint64_t(vfs.f_bavail) * uint64_t(vfs.f_frsize);
}

// A write the disk refused because it is full or read-only, in this program's
// words (once: no system text after them); any other failure as it is.
AppError disk_words(const OpenPhoto& photo, const AppError& e) {
    if (e.kind() != ErrorKind::Io) return e;
    const int err = e.io_code().value();
    if (err == ENOSPC || err == EDQUOT) {
        const auto free = free_in(photo.entry.dir);
        return AppError::io(e.io_code(),
                            fmt::format("照片所在的磁盘空间不足{}，照片没有改动：{}",
                                        free ? "（可用 " + free_bytes_text(*free) + "）" : std::string(),
                                        photo.path.string()));
    }
    if (err == EROFS)
        return AppError::io(e.io_code(), fmt::format("照片所在的{}，照片没有改动：{}", kDiskReadOnlyWords, photo.path.string()));
    if (auto gone = disk_gone_words(e, photo.path)) return *gone;
    return e;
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

std::optional<AppError> disk_gone_words(const AppError& error, const fs::path& photo) {
    if (error.kind() != ErrorKind::Io) return std::nullopt;
    const int err = error.io_code().value();
    if (err == ENOTCONN || err == ENODEV || err == ENXIO || err == ESHUTDOWN)
        return AppError::io(error.io_code(),
                            fmt::format("照片所在的磁盘断开了（可能拔出了存储卡或磁盘），这次没能改写照片：{}",
                                        photo.string()));
    if (err == EIO)
        return AppError::io(error.io_code(),
                            fmt::format("照片所在的磁盘读写出错（可能拔出了存储卡或磁盘，或者磁盘有故障），"
                                        "这次没能改写照片：{}",
                                        photo.string()));
    return std::nullopt;
}

bool photo_replaced_by_another(const AppError& error) {
    return error.text().starts_with(kPhotoTakenByAnother) || error.text().starts_with(kPhotoSavedInPlace) ||
           error.text().starts_with(kPhotoOpenToWrite);
}

std::optional<AppError> photo_being_saved(const OpenPhoto& photo, std::string_view sha) {
    // The last look before the swap compares the bytes wherever the times
    // cannot tell; this one, right after the read, need not.
    if (fsops::since_read(photo.fd.get(), photo.st, sha, nullptr, fsops::CompareBytes::WhereChangeTimeMoved) !=
        fsops::SinceRead::Same)
        return AppError::invalid_argument(
            fmt::format("{}{}；它在读取时被写入，这次没有改动它", kPhotoSavedInPlace, photo.path.string()));
    if (fsops::WriteWatch(photo.fd.get()).state() == fsops::WriteWatch::State::Writing)
        return AppError::invalid_argument(
            fmt::format("{}{}；{}", kPhotoOpenToWrite, photo.path.string(), kOpenToWrite));
    return std::nullopt;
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
    out.fd = UniqueFd(open_to_read(entry->dir.fd.get(), entry->name));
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
    if (err == EROFS)
        return fail(AppError::io(std::error_code(err, std::generic_category()),
                                 fmt::format("照片所在的{}，不能改写：{}", kDiskReadOnlyWords, photo.path.string())));
    if (err == EACCES || err == EPERM) return fail(read_only(err));
    return fail(AppError::io_errno(err));
}

Result<PhotoReplaced> replace_photo_atomically(const OpenPhoto& photo, const ReplaceSteps& steps) {
    const int dir_fd = photo.entry.dir.fd.get();
    fsops::Entry temp_entry{fsops::OpenDir{UniqueFd(::dup(dir_fd)), photo.entry.dir.path}, {}};
    if (!temp_entry.dir.fd) return fail(AppError::io_errno(errno));
    // What the journal knows of the new file, kept whole and written whole at
    // each step.
    fsops::JournalledTemp record;
    record.swapped_ino = photo.id().ino;
    if (auto facts = fsops::file_facts_of(photo.fd.get())) record.swapped_facts = *facts;
    fsops::TempJournal journal;
    if (steps.journal) {
        journal.keep = [&](const fs::path& temp, const fsops::FolderMark& folder) {
            record.path = temp;
            record.folder = folder;
            record.file_ino.reset();
            record.file_facts.reset();
            return steps.journal(record);
        };
        journal.made = [&](const fs::path&, const fsops::FileId& file, const fsops::FileFacts& facts) {
            record.file_ino = file.ino;
            record.file_facts = facts;
            return steps.journal(record);
        };
        journal.finished = [&](const fs::path&, const fsops::FileFacts& facts) {
            record.file_facts = facts;
            // Known once the fill has read the photo.
            if (steps.photo_sha) record.swapped_sha = *steps.photo_sha;
            return steps.journal(record);
        };
        journal.filling = [&](const fs::path&, const fsops::FillNote& note) {
            record.fill = note;
            return steps.journal(record);
        };
        // A name found taken is let go at once: the journal never names a file
        // this process did not make.
        journal.forget = [&](const fs::path&) { (void)steps.journal(fsops::JournalledTemp{}); };
    }
    // A write that cannot fit is refused before anything is made, as a plan's is.
    if (steps.expected_size > 0)
        if (const auto free = free_in(photo.entry.dir); free && *free < steps.expected_size)
            return fail(AppError::io(std::error_code(ENOSPC, std::generic_category()),
                                     fmt::format("照片所在的磁盘空间不足：需要 {}，可用 {}，照片没有改动：{}",
                                                 free_bytes_text(steps.expected_size), free_bytes_text(*free),
                                                 photo.path.string())));
    auto temp = fsops::make_temp_file(photo.entry.dir, temp_kind_word(steps.temp_kind),
                                      temp_extension(photo.path), journal);
    if (!temp) return fail(disk_words(photo, temp.error()));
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
    if (steps.fill) {
        fsops::TempFill out(fd.get(), journal, temp_entry.path());
        auto f = steps.fill(out);
        if (f) f = out.finish();
        if (!f) return fail(disk_words(photo, f.error()));
    }
    kill_point(fmt::format("{}:copied", steps.kill_prefix));

    copy_photo_mode_and_xattrs(photo.fd.get(), fd.get());
    if (steps.mtime)
        if (auto t = fsops::set_file_times(fd.get(), photo.st.st_atim, *steps.mtime); !t)
            return fail(disk_words(photo, t.error()));
    if (auto noted = fsops::note_temp_finished(journal, temp_entry.path(), fd.get()); !noted)
        return fail(noted.error());
    if (retry_eintr([&] { return ::fsync(fd.get()); }) != 0)
        return fail(disk_words(photo, AppError::io_errno(errno)));
    if (steps.before_rename)
        if (auto b = steps.before_rename(fd.get(), id); !b) return fail(b.error());
    // The new file stays open (not for writing) until it is in place: its inode
    // cannot be freed and given to another file meanwhile, so its identity
    // means that very file throughout.
    struct stat finished {};
    if (::fstat(fd.get(), &finished) != 0) return fail(AppError::io_errno(errno));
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
    const std::string_view sha = steps.photo_sha ? std::string_view(*steps.photo_sha) : std::string_view();
    SwapNames names{photo.entry.dir, photo.path, photo.entry.name, temp_name, id, photo.id(),
                    photo.fd.get(), photo.st, sha, held.get(), finished};
    // Right before the new file goes in by its name, that name must still hold
    // it: a file another program put there is never put in the photo's place.
    if (g_photo_verified_hook) g_photo_verified_hook(dir_fd, temp_name);
    if (photo_name_holds(dir_fd, temp_name) != id) return fail(temp_not_ours(names));
    kill_point(fmt::format("{}:exchanging", steps.kill_prefix));
    // From the last look before the swap until the old photo is gone, a
    // program that opens it to write waits, and says so.
    fsops::WriteWatch watch(photo.fd.get());
    names.watch = &watch;
    // The last look before the swap, with no commit after it: a save written
    // into the photo itself since it was read (its inode kept) is the latest
    // picture, and the new file, made from the older one, is not used. A change
    // that wrote no byte (a chmod, an attribute, a link, times set back) is not
    // a save: where only the change time moved, the bytes decide.
    // Its own file put at the photo's name (a save by rename) keeps the name.
    if (photo_name_holds(dir_fd, photo.entry.name) != photo.id())
        return fail(AppError::invalid_argument(
            fmt::format("{}{}；{}；改写好的文件没有用上，已删掉", kPhotoTakenByAnother, photo.path.string(), kPutWhat)));
    if (!holds_what_was_read(photo.fd.get(), photo.st, sha, held.get())) {
        return fail(AppError::invalid_argument(fmt::format("{}{}；{}；改写好的文件没有用上，已删掉", kPhotoSavedInPlace,
                                                           photo.path.string(), kSavedWhat)));
    }
    // Opened to write and nothing written yet: not a save, but the save it is
    // about to make goes into the photo itself.
    if (watch.state() == fsops::WriteWatch::State::Writing)
        return fail(AppError::invalid_argument(fmt::format("{}{}；{}；改写好的文件没有用上，已删掉", kPhotoOpenToWrite,
                                                           photo.path.string(), kOpenToWrite)));
    // The two names are swapped in one step: the photo's name takes the new
    // file, the temporary name the photo. Both are then checked by identity.
    bool exchanged = false;
    if (!g_exchange_unsupported.load()) {
        if (::renameat2(dir_fd, temp_name.c_str(), dir_fd, photo.entry.name.c_str(), RENAME_EXCHANGE) == 0)
            exchanged = true;
        else if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
            return fail(AppError::io_errno(errno));
    }
    if (!exchanged) {
        // From here the names are settled by hand: the new file is not removed
        // by the guard, but where the answer says.
        guard->release();
        AsideSteps aside{record, steps.journal, fsops::temp_file_name(temp_kind_word(steps.temp_kind),
                                                                      temp_extension(photo.path)),
                         steps.kill_prefix};
        auto placed = place_without_exchange(names, aside);
        if (!placed) placed = fail(disk_words(photo, placed.error()));
        watch.release();
        // The names are let go once nothing of the write is under either.
        if (!photo_name_holds(dir_fd, temp_name) && !photo_name_holds(dir_fd, aside.aside)) forget();
        fsops::sync_dir(photo.entry.dir);
        if (placed) kill_point(fmt::format("{}:after_rename", steps.kill_prefix));
        return placed;
    }
    // From here on the names say what goes where: nothing under either is
    // removed unless it is the new file, or the old photo while the photo's
    // name holds the new file.
    guard->release();
    kill_point(fmt::format("{}:exchanged", steps.kill_prefix));
    auto checked = [&]() -> Status {
        record.swap_checked = true;
        return steps.journal ? steps.journal(record) : Status{};
    };
    auto settled = settle_exchange(names, checked, steps.kill_prefix);
    // A save waiting to open the old photo goes on now, into whatever file holds it.
    watch.release();
    // The name is let go once nothing is under it: a file that could not be
    // moved from it (the write's, the old photo, another program's) stays
    // named, for start-up to settle by the journal.
    if (!photo_name_holds(dir_fd, temp_name)) forget();
    fsops::sync_dir(photo.entry.dir);
    if (settled) kill_point(fmt::format("{}:after_rename", steps.kill_prefix));
    return settled;
}

namespace {

// What a start-up sweep knows of the two files of a write in the folder it
// made them in: which of them a name holds, by the inodes and facts the journal
// kept, the bytes noted while the new file was filled, and, for a row that kept
// none of those, by their digests. A sweep asks before it moves any name, so a
// name's digest is taken once.
struct SweepLook {
    int dir_fd;
    const fsops::JournalledTemp& temp;
    const PhotoTempProof& proof;
    mutable std::map<std::string, std::optional<std::string>> digests = {};

    std::optional<std::string> digest_of(const std::string& name) const {
        if (auto known = digests.find(name); known != digests.end()) return known->second;
        std::optional<std::string> sha;
        UniqueFd f(::openat(dir_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat st {};
        if (f && ::fstat(f.get(), &st) == 0 && S_ISREG(st.st_mode)) sha = fsops::sha256_of_open_file(f.get());
        digests.emplace(name, sha);
        return sha;
    }
    // The write's new file, whole or cut short.
    bool is_new(const std::string& name) const {
        if (temp.file_facts || temp.fill)
            return fsops::is_noted_file(dir_fd, name, temp.file_ino, temp.file_facts, false, temp.fill);
        auto sha = digest_of(name);
        return sha && !proof.written_sha.empty() && *sha == proof.written_sha;
    }
    // The photo as it was read, nothing written into it since (another
    // program's save in place makes it that program's file): its inode and
    // facts, and its bytes where the journal kept their digest.
    bool is_old(const std::string& name) const {
        // The digest of the photo as the write read it, where the journal
        // kept it; else the one the row knows.
        const std::string& photo_sha = temp.swapped_sha.empty() ? proof.photo_sha : temp.swapped_sha;
        if (temp.file_facts || temp.fill) {
            if (!fsops::is_noted_file(dir_fd, name, temp.swapped_ino, temp.swapped_facts, true)) return false;
            if (photo_sha.empty()) return true;
        }
        auto sha = digest_of(name);
        return sha && !photo_sha.empty() && *sha == photo_sha;
    }
};

// What a hidden name of an interrupted write holds, when that is a file of its
// own; else what its sweep comes to: nothing to do where the name is free or
// holds anything but a file, a wait where it could not be looked at. `what`
// names the file in the log, `name` the hidden name.
std::expected<struct stat, fsops::TempSweep> regular_file_at(const fsops::Entry& entry, const std::string& shown,
                                                             std::string_view what, std::string_view name) {
    struct stat st {};
    if (::fstatat(entry.dir.fd.get(), entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return std::unexpected(fsops::TempSweep::Nothing);
        log::warn(kReplaceLog, "没能查看{} {}：{}", what, shown, std::strerror(errno));
        return std::unexpected(fsops::TempSweep::Waiting);
    }
    if (!S_ISREG(st.st_mode)) {
        log::warn(kReplaceLog, "{}上现在不是普通文件，没有动它：{}", name, shown);
        return std::unexpected(fsops::TempSweep::Nothing);
    }
    return st;
}

// The photo a write moved aside where two names cannot be swapped, settled
// before the new file: the photo as read goes while the photo's name holds the
// new file, gets its name back while that is empty, and goes beside whatever
// another program put there; any other file under the hidden name gets the
// photo's name only while it is empty (it was at that name: a save the move
// took along), else it goes beside. Nothing is removed but the photo as read
// while the new file stands in its place.
fsops::TempSweep sweep_aside(const fsops::JournalledTemp& temp, const fs::path& photo, const PhotoTempProof& proof) {
    const std::string shown = temp.aside.string();
    if (!temp.folder || !fsops::is_journalled_temp_name(temp.aside, {"date", "edit"})) return fsops::TempSweep::Nothing;
    auto entry = fsops::open_journalled_temp(temp.aside, *temp.folder);
    if (!entry) {
        // The photo is under this name until that very folder is looked into:
        // the name is kept while it cannot be.
        if (fsops::temp_folder_waits(entry.error())) {
            log::info(kReplaceLog, "中断时移开的照片所在的文件夹现在看不到，名字留在日志里，等文件夹回来后再处理：{}（{}）",
                      shown, entry.error().display());
            return fsops::TempSweep::Waiting;
        }
        log::info(kReplaceLog, "中断时移开的照片所在的位置上现在是另一个文件夹，没有去动它：{}（{}）", shown,
                  entry.error().display());
        return fsops::TempSweep::Nothing;
    }
    const int dir_fd = entry->dir.fd.get();
    const auto at_aside = regular_file_at(*entry, shown, "中断时移开的照片", "照片移开时用的临时文件名");
    if (!at_aside) return at_aside.error();
    const bool beside_photo = !photo.empty() && photo.parent_path() == temp.aside.parent_path();
    const std::string photo_name = beside_photo ? photo.filename().native() : std::string();
    const std::string like = beside_photo ? photo_name : std::string("photo") + temp.aside.extension().native();
    const SweepLook look{dir_fd, temp, proof};
    const bool old = look.is_old(entry->name);
    const auto at_photo = beside_photo ? photo_name_holds(dir_fd, photo_name) : std::nullopt;
    const FileId here = file_id_of(*at_aside);
    if (old && at_photo && look.is_new(photo_name)) {
        if (::unlinkat(dir_fd, entry->name.c_str(), 0) != 0) {
            log::warn(kReplaceLog, "没能清掉中断时移开的照片 {}：{}", shown, std::strerror(errno));
            return fsops::TempSweep::Waiting;
        }
        fsops::sync_dir(entry->dir);
        log::info(kReplaceLog, "已清理中断时移开的改写前的照片：{}（照片的名字上已经是改写好的文件）", shown);
        return fsops::TempSweep::Removed;
    }
    const char* what = old ? "改写前的照片" : "别的程序的文件（可能是它在照片移开的那一刻保存的）";
    if (beside_photo && !at_photo &&
        fsops::rename_entry(*entry, fsops::Entry{fsops::OpenDir{UniqueFd(::dup(dir_fd)), entry->dir.path}, photo_name},
                            fsops::FileId{here.dev, here.ino})) {
        fsops::sync_dir(entry->dir);
        log::warn(kReplaceLog, "照片的名字上没有文件，中断时移开的{}已放回照片的名字上：{}", what, photo.string());
        return fsops::TempSweep::Nothing;
    }
    const Moved m = move_beside(entry->dir, entry->name, here, like);
    log::warn(kReplaceLog, "中断时移开的{}{}（照片：{}）", what, where_text(m), photo.string());
    return fsops::TempSweep::Nothing;
}

// The copy of the new file a write was making at the photo's name where names
// can be neither swapped nor linked (place_by_copy), settled before the photo
// moved aside: while that name holds the copy, cut short or whole (its bytes
// as noted), or the empty file the name was reserved by, and the photo as
// read is still aside, the copy goes, so that the photo gets its name back
// and the write counts as not made. Anything else at the name is left, and
// the photo aside then goes beside it.
fsops::TempSweep settle_placing(const fsops::JournalledTemp& temp, const fs::path& photo) {
    if (!temp.placing || !temp.fill || !temp.folder || temp.aside.empty() || photo.empty() ||
        photo.parent_path() != temp.aside.parent_path() || !fsops::is_journalled_temp_name(temp.aside, {"date", "edit"}))
        return fsops::TempSweep::Nothing;
    auto entry = fsops::open_journalled_temp(temp.aside, *temp.folder);
    if (!entry) {
        if (fsops::folder_not_there(entry.error()) && entry.error().text().starts_with(fsops::kAnchorVolumeAbsent))
            return fsops::TempSweep::Waiting;
        return fsops::TempSweep::Nothing;
    }
    const int dir_fd = entry->dir.fd.get();
    const std::string name = photo.filename().native();
    struct stat st {}, aside {};
    if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? fsops::TempSweep::Nothing : fsops::TempSweep::Waiting;
    if (!S_ISREG(st.st_mode)) return fsops::TempSweep::Nothing;
    // The photo as read (or a save written into it) must be there to come back.
    if (::fstatat(dir_fd, entry->name.c_str(), &aside, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(aside.st_mode))
        return fsops::TempSweep::Nothing;
    if (st.st_size != 0 && !fsops::fill_proves(dir_fd, name, *temp.fill)) return fsops::TempSweep::Nothing;
    if (::unlinkat(dir_fd, name.c_str(), 0) != 0) {
        log::warn(kReplaceLog, "没能清掉中断时复制到照片名字上的改写好的文件：{}（{}）", photo.string(),
                  std::strerror(errno));
        return fsops::TempSweep::Waiting;
    }
    fsops::sync_dir(entry->dir);
    log::info(kReplaceLog, "已清理中断时{}照片名字上的改写好的文件，移开的照片会放回原处：{}",
              st.st_size == 0 ? "刚占住、还没写入的" : "复制到", photo.string());
    return fsops::TempSweep::Removed;
}

}  // namespace

fsops::TempSweep sweep_photo_temp(const WithDb& db, const fsops::JournalledTemp& temp, const fs::path& photo,
                                  const PhotoTempProof& proof) {
    // A copy made at the photo's name goes first: the photo moved aside then
    // gets its name back.
    if (settle_placing(temp, photo) == fsops::TempSweep::Waiting) return fsops::TempSweep::Waiting;
    // The photo moved aside goes first: the photo's name then holds what the
    // new file is judged by.
    if (!temp.aside.empty() && sweep_aside(temp, photo, proof) == fsops::TempSweep::Waiting)
        return fsops::TempSweep::Waiting;
    const std::string shown = temp.path.string();
    if (temp.path.empty() || !fsops::is_journalled_temp_name(temp.path, {"date", "edit"}))
        return fsops::TempSweep::Nothing;
    // The very folder the file was made in: by its mark, or, for a row of an
    // older version, reached from the library folder above it.
    Result<fsops::Entry> entry = std::unexpected(AppError::internal(""));
    if (temp.folder) {
        entry = fsops::open_journalled_temp(temp.path, *temp.folder);
    } else {
        auto anchor = photo_anchor(db, temp.path);
        if (!anchor) return fsops::TempSweep::Waiting;
        if (anchor->trust() != fsops::Anchor::Trust::Pinned) {
            log::info(kReplaceLog, "中断时留下的临时文件是旧版本记下的，它不在任何一个认得出的图库文件夹里，"
                                   "没有去动它，它还在：{}",
                      shown);
            return fsops::TempSweep::Nothing;
        }
        entry = fsops::open_entry({*anchor, temp.path}, fsops::Missing::Refuse);
    }
    if (!entry) {
        // Under this name may be the photo as it was (after a swap): the name
        // is kept until that very folder can be looked into.
        if (fsops::temp_folder_waits(entry.error())) {
            log::info(kReplaceLog, "中断时留下的临时文件所在的文件夹现在看不到，名字留在日志里，等文件夹回来后再处理：{}（{}）",
                      shown, entry.error().display());
            return fsops::TempSweep::Waiting;
        }
        log::info(kReplaceLog, "中断时留下的临时文件所在的位置上现在是另一个文件夹，没有去动它：{}（{}）", shown,
                  entry.error().display());
        return fsops::TempSweep::Nothing;
    }
    const int dir_fd = entry->dir.fd.get();
    const auto at_temp = regular_file_at(*entry, shown, "中断时留下的临时文件", "临时文件名");
    if (!at_temp) return at_temp.error();
    // The photo's name in that folder; none when the photo lies elsewhere now.
    const bool beside_photo = !photo.empty() && photo.parent_path() == temp.path.parent_path();
    const std::string photo_name = beside_photo ? photo.filename().native() : std::string();
    const std::string like = photo.empty() ? std::string("photo") + temp.path.extension().native()
                                           : photo.filename().native();
    std::optional<FileId> at_photo;
    if (beside_photo) at_photo = photo_name_holds(dir_fd, photo_name);
    const FileId here = file_id_of(*at_temp);
    // Which of the write's two files each name holds.
    enum class Is { New, Old, Other };
    const SweepLook look{dir_fd, temp, proof};
    const bool by_inode = temp.file_ino.has_value();
    auto what = [&](const std::string& name, const FileId&) -> Is {
        if (look.is_new(name)) return Is::New;
        if (look.is_old(name)) return Is::Old;
        return Is::Other;
    };
    const Is found = what(entry->name, here);
    const Is in_place = at_photo ? what(photo_name, *at_photo) : Is::Other;
    auto removed = [&](const char* why) {
        if (::unlinkat(dir_fd, entry->name.c_str(), 0) != 0) {
            log::warn(kReplaceLog, "没能清掉中断时留下的临时文件 {}：{}", shown, std::strerror(errno));
            return fsops::TempSweep::Waiting;
        }
        fsops::sync_dir(entry->dir);
        log::info(kReplaceLog, "已清理中断时留下的临时文件：{}（{}）", shown, why);
        return fsops::TempSweep::Removed;
    };
    auto beside = [&](const char* what_it_is) {
        const Moved m = move_beside(entry->dir, entry->name, here, like);
        log::warn(kReplaceLog, "中断时留下的临时文件名上是{}，{}（照片：{}）", what_it_is, where_text(m),
                  photo.string());
        return fsops::TempSweep::Nothing;
    };
    // A crash between the making of a named file and its record leaves it
    // empty, and nothing else can be under the name then: the photo is never
    // swapped in before the record. Once the record names the new file, an
    // empty file here that is not it may be the old photo, cut short by
    // another program that writes its save into it next: it stays in sight.
    if (found == Is::Other && at_temp->st_size == 0 && temp.folder && !by_inode && !temp.file_facts && !temp.fill)
        return removed("空文件，里面没有任何数据");
    // The file made here, empty as it was made (its size and time as noted
    // then, its inode where numbers last): what was written into it never
    // reached the disk (a card pulled out while it was filled). The old photo
    // cut short by another program has neither its inode nor that time.
    if (found == Is::Other && at_temp->st_size == 0 && temp.file_facts && temp.file_facts->size == 0 &&
        fsops::is_noted_file(dir_fd, entry->name, temp.file_ino, temp.file_facts))
        return removed("本程序做出的空文件，写进去的内容没有到达磁盘，里面没有任何数据");
    if (found == Is::New) {
        if (!temp.swap_checked) return removed("改写好的文件没有放到照片的位置，写入没有完成");
        return beside("改写好、曾经放到照片位置上的文件");
    }
    if (found == Is::Old) {
        if (at_photo && in_place == Is::New) return removed("改写前的照片，照片的名字上已经是改写好的文件");
        if (beside_photo && !at_photo) {
            if (fsops::rename_entry(*entry, fsops::Entry{fsops::OpenDir{UniqueFd(::dup(dir_fd)), entry->dir.path},
                                                        photo_name},
                                    fsops::FileId{here.dev, here.ino})) {
                fsops::sync_dir(entry->dir);
                log::warn(kReplaceLog, "照片的名字上没有文件，中断时留在临时文件名上的改写前的照片已放回原处：{}",
                          photo.string());
                return fsops::TempSweep::Nothing;
            }
        }
        if (!beside_photo) return beside("改写前的照片（照片已经不在这个文件夹里）");
        if (!at_photo) return beside("改写前的照片（没能放回照片的名字上）");
        return beside("改写前的照片（照片的名字上现在是别的程序后来保存的文件，它留在那里）");
    }
    // Any other file under the temporary name is not the program's: whether a
    // save the swap moved there from the photo's name or a file put there
    // while the program was down (a backup restoring hidden files), nothing
    // tells. It goes beside the photo under a visible name, and the photo
    // keeps what its name holds: the rewrite is not thrown away for a file
    // nothing proves newer.
    if (!by_inode) {
        log::warn(kReplaceLog, "日志里没有记下这个临时文件名上是哪个文件，它的内容也对不上这次写入，"
                               "认不出它是不是本程序的，没有去动它，它还在：{}（照片：{}）",
                  shown, photo.string());
        return fsops::TempSweep::Nothing;
    }
    return beside("别的程序放进来的文件");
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
    UniqueFd fd(open_to_read(entry.dir.fd.get(), entry.name));
    if (!fd) {
        const int err = errno;
        if (err == ENOENT || err == ELOOP || err == ENOTDIR) return fail(missing());
        return fail(AppError::io_errno(err));
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return fail(AppError::io_errno(errno));
    if (!S_ISREG(st.st_mode)) return fail(missing());
    // Another file under the name than the one expected: another program saved
    // the photo right after the write. The row follows the file the name holds
    // (its thumbnails made again), and the answer says so.
    const bool saved_meanwhile = expect && file_id_of(st) != *expect;
    if (saved_meanwhile) pixels_of.reset();
    domain::ProbeInput input;
    input.path = path;
    input.volume_id = std::to_string(uint64_t(st.st_dev));
    input.ext = lower_extension(path);
    input.size = int64_t(st.st_size);
    input.mtime = fsops::index_mtime(st);
    input.read_path = fmt::format("/proc/self/fd/{}", fd.get());
    input.read_dir = fmt::format("/proc/self/fd/{}", entry.dir.fd.get());
    domain::ProbeResult probed = probe_media_file(input);
    auto stored = db([&](index::Connection& conn) -> Status {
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
    if (stored && saved_meanwhile)
        return fail(AppError::invalid_argument(fmt::format("{}{}", kPhotoSavedMeanwhile, path.string())));
    return stored;
}

bool photo_saved_meanwhile(const AppError& error) {
    return error.text().starts_with(kPhotoSavedMeanwhile);
}

std::optional<AppError> words_after_replace(const PhotoReplaced& replaced, const Status& reindexed) {
    std::string said = replaced.note;
    if (!reindexed && photo_saved_meanwhile(reindexed.error()))
        said += (said.empty() ? "" : "；") + reindexed.error().text();
    if (said.empty()) return std::nullopt;
    return AppError::invalid_argument(said);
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
