/*
 * Installs a staged update beside the running version and settles the result at a later start.
 * install_update_task checks the bundle, unpacks a fresh copy, backs up the library, records the
 * attempt and writes a shell script; start_install_script launches that script in its own session.
 * The script waits for this process to end, so the application has to exit after starting it, then
 * switches the `current` link and goes back if the new version does not stay up.
 * finish_pending_install later compares install.json with the running version, writes the outcome
 * to state.json and cleans up. That record is the link between the two halves: without it,
 * leftovers are treated as an install that never got far enough to count.
 */
#include "update/install.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "index/backup.hpp"
#include "lib/fd.hpp"
#include "lib/kill_point.hpp"
#include "lib/log.hpp"
#include "lib/paths.hpp"
#include "lib/time.hpp"
#include "lib/utf8.hpp"
#include "lib/version.hpp"
#include "update/download.hpp"
#include "update/verify.hpp"
#include "update/manifest_format.hpp"

extern char** environ;

namespace tavrin::update {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kInstallTarget = "tavrin_lib::update::install";
constexpr uint64_t kInstallSpare = 209715200;  // 200 MiB
// Shared by the install, which creates the folder, and both cleanup passes, which delete every
// folder with this prefix; a change has to hold for all of them.
constexpr std::string_view kHiddenPrefix = ".tavrin-install-";
constexpr const char* kPartialBackupSuffix = ".partial";

std::string display(const fs::path& p) {
    return to_utf8_lossy(p.native());
}

// The running application's own arguments, so the new version starts the way
// this one was started.
std::vector<std::string> own_arguments() {
    // The kernel separates the arguments with NUL bytes. For "app\0--x\0\0" the loop drops "app"
    // and returns "--x" and an empty argument, which is kept because it still has its own
    // terminator.
    std::vector<std::string> args;
    auto text = read_text_file("/proc/self/cmdline");
    if (!text) return args;
    std::string_view rest = *text;
    bool first = true;
    while (!rest.empty()) {
        auto nul = rest.find('\0');
        if (!first) args.emplace_back(rest.substr(0, nul));
        first = false;
        if (nul == std::string_view::npos) break;
        rest.remove_prefix(nul + 1);
    }
    return args;
}

Status write_script(const fs::path& path, const std::string& text) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return fail(AppError::io_errno(errno));
    if (!write_all(fd, text)) {
        int err = errno;
        ::close(fd);
        return fail(AppError::io_errno(err));
    }
    // The mode given to open counts only when the file is created, so fchmod sets 0700 on a script
    // that already existed too.
    if (::fsync(fd) != 0 || ::fchmod(fd, 0700) != 0) {
        int err = errno;
        ::close(fd);
        return fail(AppError::io_errno(err));
    }
    ::close(fd);
    return {};
}

}  // namespace

// Single quotes stop every shell expansion, but cannot contain a single quote. Each one therefore
// closes the string, adds an escaped quote and reopens it: it's becomes 'it'\''s'. Empty text
// becomes '', which still counts as one argument.
std::string shell_quote(std::string_view text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    out += "'";
    return out;
}

// Accepts only <prefix>/<version>/bin/<exe> where <version> is kAppVersion and <prefix>/current
// leads to that same folder. With version 1.3.0, /opt/t/1.3.0/bin/app gives the prefix /opt/t and
// the app folder /opt/t/1.3.0. The script relies on this shape when it rolls back, since it points
// `current` at kAppVersion inside the prefix.
Result<InstallLayout> install_layout_of(const fs::path& exe) {
    fs::path bin = exe.parent_path();
    fs::path app = bin.parent_path();
    // Catches paths too short to have a prefix: /bin/app gives the root as app folder, and bin/app
    // gives an empty one.
    if (exe.empty() || bin.empty() || app.empty() || app == app.root_path())
        return fail(AppError::internal("找不到 .app 路径"));
    auto not_layout = [] {
        return fail(AppError::update("update_install_failed", "当前不是从 .app 里运行，不能应用内更新"));
    };
    if (bin.filename() != "bin" || app.filename() != kAppVersion) return not_layout();
    fs::path prefix = app.parent_path();
    if (prefix.empty()) return fail(AppError::internal("找不到应用的父目录"));
    std::error_code ec;
    fs::path current = prefix / "current";
    // symlink_status looks at the link itself; a real folder named `current` is refused, because
    // the script replaces that name with a link.
    if (!fs::is_symlink(fs::symlink_status(current, ec))) return not_layout();
    fs::path a = fs::canonical(current, ec);
    if (ec) return not_layout();
    fs::path b = fs::canonical(app, ec);
    // Both sides are resolved first, so a relative link and an absolute path to one folder compare
    // equal. A version folder that `current` does not name is refused.
    if (ec || a != b) return not_layout();
    return InstallLayout{prefix, app};
}

Result<InstallLayout> current_install_layout() {
    auto exe = paths::current_exe();
    if (!exe) return fail(AppError::io(std::make_error_code(std::errc::no_such_file_or_directory),
                                       exe.error().text()));
    return install_layout_of(*exe);
}

Result<fs::path> backup_library_db(const fs::path& db_path, const fs::path& backup_dir) {
    fs::path target = backup_dir / (std::string("library-") + kAppVersion + ".sqlite");
    // Written under a hidden name and renamed when whole: a backup killed half-way
    // never lies under the name of a good one.
    fs::path partial = backup_dir / ("." + target.filename().string() + kPartialBackupSuffix);
    // A partial file from an interrupted backup is removed, so the copy starts without old
    // contents.
    std::error_code ec;
    if (fs::exists(partial, ec)) {
        fs::remove(partial, ec);
        if (ec) return fail(AppError::io(ec));
    }
    if (auto failed = index::copy_database(db_path, partial)) {
        if (failed->at_open)
            return fail(AppError::update("update_backup_failed", "打开图库数据库失败：" + failed->why));
        fs::remove(partial, ec);
        return fail(AppError::update("update_backup_failed", "备份图库失败：" + failed->why));
    }
    kill_point("update.backup.written");
    // Replaces an earlier backup made by the same version. Both names lie in one folder, so the
    // rename stays on one file system.
    if (::rename(partial.c_str(), target.c_str()) != 0) {
        int err = errno;
        fs::remove(partial, ec);
        return fail(AppError::update("update_backup_failed",
                                     std::string("备份图库失败：") + std::strerror(err)));
    }
    return target;
}

// Builds the script from values fixed now, as the application will be gone when they are used.
// Paths and names pass through shell_quote; the numbers need no quoting. TARGET and PREVIOUS are
// bare folder names, so `current` becomes a link relative to the prefix. The new process counts as
// running if it is alive at one check and again 3 seconds later; otherwise the link returns to
// PREVIOUS, the new folder is deleted and the old version is started.
std::string install_script_text(const ScriptValues& v) {
    std::string args;
    for (const auto& a : v.args) args += " " + shell_quote(a);
    std::string s;
    s += "#!/bin/sh\n";
    s += "set -eu\n";
    s += "PID=" + std::to_string(v.pid) + "\n";
    s += "PREFIX=" + shell_quote(display(v.prefix)) + "\n";
    s += "APP=" + shell_quote(display(v.app)) + "\n";
    s += "NEW=" + shell_quote(display(v.fresh)) + "\n";
    s += "TARGET=" + shell_quote(v.target) + "\n";
    s += "PREVIOUS=" + shell_quote(v.previous) + "\n";
    s += "EXEC_NAME=" + shell_quote(v.exec_name) + "\n";
    s += "OWNER_UID=" + std::to_string(v.uid) + "\n";
    s += "OWNER_GID=" + std::to_string(v.gid) + "\n";
    s += "LOG=" + shell_quote(display(v.log)) + "\n";
    // Makes the saved arguments the script's own "$@", which start_app passes on with their
    // boundaries intact. With no arguments, `set --` leaves the list empty.
    s += "set --" + args + "\n";
    // Output goes to the log from here on; LOG must be assigned above this line, because `set -u`
    // ends the script on an unset variable.
    s += R"SH(exec >>"$LOG" 2>&1

# A process that has ended but was not reaped yet counts as gone.
alive() {
  kill -0 "$1" 2>/dev/null || return 1
  ! grep -q '^State:[[:space:]]*Z' "/proc/$1/status" 2>/dev/null
}

# The link is replaced in one rename, so `current` always names a whole folder.
switch_to() {
  ln -sfn "$1" "$PREFIX/.current.new"
  mv -T "$PREFIX/.current.new" "$PREFIX/current"
}

start_app() {
  "$PREFIX/current/bin/$EXEC_NAME" "$@" </dev/null &
  NEW_PID=$!
}

echo "[$(date)] waiting for $PID"
while alive "$PID"; do sleep 0.2; done

echo "[$(date)] switching to $TARGET"
if ! switch_to "$TARGET"; then
  echo "[$(date)] move failed; rolling back"
  switch_to "$PREVIOUS" || true
  start_app "$@"
  exit 1
fi

start_app "$@"
i=0
while [ "$i" -lt 40 ]; do
  if alive "$NEW_PID"; then
    sleep 3
    if alive "$NEW_PID"; then
      echo "[$(date)] new app is running"
      exit 0
    fi
  fi
  sleep 0.5
  i=$((i + 1))
done

echo "[$(date)] new app did not start; rolling back"
switch_to "$PREVIOUS"
rm -rf "$NEW"
start_app "$@"
exit 1
)SH";
    return s;
}

// Prepares everything up to the switch but does not perform it: `current` still names the running
// version on return. The tests of layout, permission, space and staged bundle come before the
// first change on disk. After that the order matters for recovery: a stop before the record is
// written is cleared by clear_unrecorded_install, a later one is settled through the record.
Result<PreparedInstall> install_update_task(const fs::path& db_path,
                                            std::string_view target_version) {
    std::string target(target_version);
    auto paths = update_paths();
    if (!paths) return fail(paths.error());
    auto staged = find_staged_app(paths->staging / target);
    if (!staged) return fail(staged.error());
    auto layout = current_install_layout();
    if (!layout) return fail(layout.error());
    const fs::path& prefix = layout->prefix;

    struct statvfs vfs {};
    if (::statvfs(prefix.c_str(), &vfs) != 0) return fail(AppError::io_errno(errno));
    // Tested before access, which also fails on a read-only volume and would report the wrong
    // reason.
    if (vfs.f_flag & ST_RDONLY) return fail(AppError::update("update_permission_denied", "应用所在卷是只读的"));
    if (::access(prefix.c_str(), W_OK) != 0)
        return fail(AppError::update("update_permission_denied", "没有权限替换应用所在的文件夹"));

    auto staged_size = dir_tree_size(*staged);
    if (!staged_size) return fail(staged_size.error());
    // A plain sum could wrap to a small number and pass the space check, so it stops at the
    // maximum. For 300000000 staged bytes the need is 509715200.
    uint64_t needed = *staged_size > UINT64_MAX - kInstallSpare ? UINT64_MAX
                                                                : *staged_size + kInstallSpare;
    auto available = volume_available_bytes(prefix);
    if (!available) return fail(available.error());
    if (*available < needed)
        return fail(AppError::update("update_disk_full", "磁盘空间不足：需要约 " + std::to_string(needed) +
                                                " 字节，剩余 " + std::to_string(*available) +
                                                " 字节"));
    if (auto info = verify_update_bundle(*staged, target); !info) return fail(info.error());

    // The copy that will run comes from the archive again, checked again: the
    // staging folder is only trusted as far as its own checks went.
    fs::path archive = update_archive_path(paths->downloads, target);
    auto signature = read_text_file(update_signature_path(archive));
    if (!signature)
        return fail(AppError::update("update_signature_invalid", "更新签名格式无效：the signature is missing"));
    // The archive is unpacked only after its signature matches, so its contents reach the prefix
    // no earlier than that.
    if (auto ok = verify_update_signature(archive, *signature); !ok) return fail(ok.error());
    // The copy is unpacked inside the prefix because rename cannot move a folder to another file
    // system; staging may lie on one.
    fs::path hidden = prefix / (std::string(kHiddenPrefix) + target);
    std::error_code ec;
    // create_directory accepts an existing folder without an error, so an old copy has to go first
    // or its files would mix with the new ones.
    fs::remove_all(hidden, ec);
    if (ec) return fail(AppError::io(ec));
    fs::create_directory(hidden, ec);
    if (ec) return fail(AppError::io(ec));
    if (auto unpacked = unpack_archive_into(archive, hidden); !unpacked)
        return fail(unpacked.error());
    auto fresh_bundle = find_staged_app(hidden);
    if (!fresh_bundle) return fail(fresh_bundle.error());
    auto info = verify_update_bundle(*fresh_bundle, target);
    if (!info) return fail(info.error());
    kill_point("update.install.unpacked");

    fs::create_directories(paths->backup, ec);
    if (ec) return fail(AppError::io(ec));
    // The backup precedes the record, which stores its path.
    auto db_backup = backup_library_db(db_path, paths->backup);
    if (!db_backup) return fail(db_backup.error());

    fs::path script = paths->dir / ("install-" + target + ".sh");
    fs::path log_path = paths->dir / "install.log";
    InstallRecord record;
    record.target_version = target;
    record.previous_version = kAppVersion;
    record.backup_app = display(layout->app);
    record.db_backup = display(*db_backup);
    record.started_at = now_unix_secs();
    // Written before the new folder is placed. If the process stops after this point, the next
    // start of the old version finds a target other than its own and reports
    // update_install_incomplete.
    if (auto w = write_private_file_atomic(paths->install, stored_text(record)); !w)
        return fail(w.error());
    kill_point("update.install.recorded");

    // The new version's folder appears whole, by one rename beside the others;
    // the running version's folder is never touched.
    fs::path fresh = prefix / target;
    // rename cannot replace a folder that has contents, so one left by an earlier attempt at this
    // version is removed.
    fs::remove_all(fresh, ec);
    if (ec) return fail(AppError::io(ec));
    if (::rename(fresh_bundle->c_str(), fresh.c_str()) != 0) return fail(AppError::io_errno(errno));
    // The bundle has already moved out; what remains of the hidden folder is not worth failing
    // for, and a later cleanup deletes it by its prefix.
    fs::remove_all(hidden, ec);
    kill_point("update.install.placed");

    ScriptValues v;
    // The script waits for exactly this process, so this must run in the application itself, not
    // in a helper.
    v.pid = long(::getpid());
    v.prefix = prefix;
    v.app = layout->app;
    v.fresh = fresh;
    v.log = log_path;
    v.target = target;
    v.previous = kAppVersion;
    // The name comes from the verified fresh bundle, so the new version may name its program
    // differently.
    v.exec_name = info->executable;
    v.uid = ::getuid();
    v.gid = ::getgid();
    v.args = own_arguments();
    if (auto w = write_script(script, install_script_text(v)); !w) return fail(w.error());
    kill_point("update.install.script");
    return PreparedInstall{script, layout->app};
}

// Success means only that the shell was started; the script's own result goes to its log. The new
// session keeps the script from ending with the application's terminal or process group.
Status start_install_script(const fs::path& script) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // Gives the script valid standard streams that do not depend on the application's; its output
    // is lost until it opens the log.
    for (int fd = 0; fd < 3; ++fd)
        posix_spawn_file_actions_addopen(&fa, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    // Sockets and files of the application stay with the application.
    posix_spawn_file_actions_addclosefrom_np(&fa, 3);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // The child inherits the calling thread's signal mask, and exec keeps it. An empty mask stops
    // signals blocked here from staying blocked in the script and the application it starts.
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK);
    std::string sh = "/bin/sh";
    std::string path = script.string();
    char* argv[] = {sh.data(), path.data(), nullptr};
    pid_t pid = 0;
    int rc = ::posix_spawn(&pid, "/bin/sh", &fa, &attr, argv, environ);
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    // posix_spawn returns the error number itself, so strerror is given rc and not errno.
    if (rc != 0)
        return fail(AppError::update("update_install_failed", std::string("启动安装脚本失败：") + std::strerror(rc)));
    log::info(kInstallTarget, "安装脚本已启动：{}", display(script));
    return {};
}

// Deletes folders last modified more than 604800 seconds, or 7 days, ago. lstat does not follow
// links, so a link to a folder is passed over.
void prune_update_backups(const fs::path& backup_dir) {
    std::error_code ec;
    fs::directory_iterator it(backup_dir, ec), end;
    if (ec) return;
    int64_t now = now_unix_secs();
    for (; it != end; it.increment(ec)) {
        if (ec) return;
        struct stat st {};
        if (::lstat(it->path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
        if (int64_t(st.st_mtime) < now - 604800) {
            std::error_code rm;
            fs::remove_all(it->path(), rm);
        }
    }
}

namespace {

// Version folders of the prefix other than the one `current` names and the one
// installed before it; and halves of unpacked copies an interrupted install left.
void prune_version_folders(const InstallLayout& layout, const std::string& previous) {
    std::error_code ec;
    fs::path current = fs::read_symlink(layout.prefix / "current", ec);
    // Without a readable link there is no telling which version is in use, so nothing is deleted.
    if (ec) return;
    std::string keep = current.filename().string();
    fs::directory_iterator it(layout.prefix, ec), end;
    if (ec) return;
    for (; it != end; it.increment(ec)) {
        if (ec) return;
        std::string name = it->path().filename().string();
        std::error_code st;
        if (!fs::is_directory(it->symlink_status(st))) continue;
        bool hidden = name.starts_with(kHiddenPrefix);
        // Folders with other names are not ours to delete. With `current` at 1.4.0 and 1.3.0
        // before it, 1.2.0 goes. After a rollback to 1.3.0 both kept names are 1.3.0, so a
        // remaining 1.4.0 goes.
        if (!hidden && (!is_plain_version(name) || name == keep || name == previous)) continue;
        std::error_code rm;
        fs::remove_all(it->path(), rm);
    }
}

// What an install killed before its record was written leaves: its unpacked
// copy beside the versions, a half-written database backup, its script.
void clear_unrecorded_install(const UpdatePaths& paths, const std::optional<InstallLayout>& layout) {
    std::error_code ec;
    if (layout) {
        for (fs::directory_iterator it(layout->prefix, ec), end; !ec && it != end; it.increment(ec)) {
            std::string name = it->path().filename().string();
            std::error_code st;
            // The link itself is examined, so a symbolic link with this prefix is not followed or
            // removed.
            if (!name.starts_with(kHiddenPrefix) || !fs::is_directory(it->symlink_status(st)))
                continue;
            std::error_code rm;
            fs::remove_all(it->path(), rm);
            log::info(kInstallTarget, "已清理中断的安装留下的文件夹：{}", display(it->path()));
        }
    }
    ec.clear();
    for (fs::directory_iterator it(paths.backup, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        // Matches the hidden name made by backup_library_db, such as
        // .library-1.3.0.sqlite.partial; finished backups have no leading dot and stay.
        if (name.starts_with(".library-") && name.ends_with(kPartialBackupSuffix)) {
            std::error_code rm;
            fs::remove(it->path(), rm);
        }
    }
    ec.clear();
    for (fs::directory_iterator it(paths.dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        // The hyphen spares install.json and install.log. A start that finds a record leaves the
        // script in place, so this pass also removes scripts of installs already settled.
        if (name.starts_with("install-") && name.ends_with(".sh")) {
            std::error_code rm;
            fs::remove(it->path(), rm);
        }
    }
}

}  // namespace

// Must run at a start, before a new install writes its record: an existing record is taken as an
// earlier attempt and judged by the version now running.
void finish_pending_install_in(const UpdatePaths& paths,
                               const std::optional<InstallLayout>& layout) {
    auto text = read_text_file(paths.install);
    if (!text) {
        clear_unrecorded_install(paths, layout);
        return;
    }
    auto record = parse_install_record(*text);
    // A damaged record names no versions, so nothing in the prefix is deleted on its account.
    if (!record) {
        prune_update_backups(paths.backup);
        return;
    }
    UpdateState state;
    int64_t now = now_unix_secs();
    // The running version is the proof of success. With target 1.4.0, a start of 1.4.0 records
    // "done", while a start of 1.3.0 after a rollback records "failed".
    if (record->target_version == kAppVersion) {
        std::error_code ec;
        // The version is read from a file and joined into paths that are deleted, so it must pass
        // as a plain version first.
        if (is_plain_version(record->target_version)) {
            fs::path archive = update_archive_path(paths.downloads, record->target_version);
            fs::remove(archive, ec);
            fs::remove(update_signature_path(archive), ec);
            fs::remove_all(paths.staging / record->target_version, ec);
        }
        state = make_update_state_without_error("done", record->target_version, now);
    } else {
        state = make_update_state("failed", "update_install_incomplete", record->target_version,
                                  now);
    }
    (void)write_update_state(paths.state, state);
    std::error_code ec;
    // Removed only after the outcome was written: a stop in between leaves the record, and the
    // next start settles it again.
    fs::remove(paths.install, ec);
    prune_update_backups(paths.backup);
    if (layout) prune_version_folders(*layout, record->previous_version);
}

void finish_pending_install() {
    auto paths = update_paths();
    if (!paths) return;
    auto layout = current_install_layout();
    // Without a layout the outcome is still recorded and the update folder cleaned, but no version
    // folder is touched.
    finish_pending_install_in(*paths, layout ? std::optional(*layout) : std::nullopt);
}

}  // namespace tavrin::update
