// The reader of update archives: gzip-compressed tar, unpacked entry by entry
// into one folder that no entry may leave.

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "update/unpack.hpp"

namespace tavrin::update {

namespace fs = std::filesystem;

namespace {

constexpr mode_t kOthersWrite = S_IWGRP | S_IWOTH;

UnpackFailure invalid(std::string why) {
    return UnpackFailure{UnpackFailure::Invalid, std::move(why)};
}

// The entry name inside the folder: root and "." components dropped; nullopt
// (skip the entry) for a ".." component or an empty name.
std::optional<fs::path> confined_name(const char* raw) {
    if (raw == nullptr) return std::nullopt;
    std::string_view name(raw);
    fs::path out;
    while (!name.empty()) {
        auto slash = name.find('/');
        std::string_view part = name.substr(0, slash);
        if (part == "..") return std::nullopt;
        if (!part.empty() && part != ".") out /= std::string(part);
        if (slash == std::string_view::npos) break;
        name.remove_prefix(slash + 1);
    }
    if (out.empty()) return std::nullopt;
    return out;
}

bool inside(const fs::path& root, const fs::path& p) {
    auto r = root.begin(), re = root.end();
    auto q = p.begin(), qe = p.end();
    for (; r != re; ++r, ++q)
        if (q == qe || *q != *r) return false;
    return true;
}

// Creates the missing parents of `rel` one by one, each checked to resolve
// inside `root` (a link planted by an earlier entry must not lead out).
std::optional<UnpackFailure> make_parents(const fs::path& root, const fs::path& rel) {
    fs::path cur = root;
    fs::path parent = rel.parent_path();
    for (const auto& part : parent) {
        cur /= part;
        std::error_code ec;
        fs::path resolved = fs::weakly_canonical(cur, ec);
        if (ec) return invalid(ec.message());
        if (!inside(root, resolved))
            return invalid("trying to unpack outside of destination path: " + cur.string());
        if (!fs::exists(resolved, ec)) {
            if (::mkdir(resolved.c_str(), 0755) != 0 && errno != EEXIST)
                return invalid(std::string("mkdir: ") + std::strerror(errno));
        } else if (!fs::is_directory(resolved, ec)) {
            return invalid("not a folder: " + cur.string());
        }
    }
    return std::nullopt;
}

// A link's target read from the folder that holds the link: an absolute
// target, or one whose ".." climbs out of the top folder the link lies in (the
// bundle), is refused. Links inside the bundle between its own files stay.
bool link_stays_inside(const fs::path& rel, std::string_view target) {
    if (target.empty() || target.front() == '/') return false;
    auto first = rel.begin();
    if (first == rel.end()) return false;
    std::vector<std::string> parts;
    for (const auto& p : rel.parent_path()) parts.push_back(p.string());
    while (!target.empty()) {
        auto slash = target.find('/');
        std::string_view part = target.substr(0, slash);
        if (part == "..") {
            if (parts.size() <= 1) return false;  // would leave the top folder
            parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.emplace_back(part);
        }
        if (slash == std::string_view::npos) break;
        target.remove_prefix(slash + 1);
    }
    return !parts.empty() && parts.front() == first->string();
}

// After the last entry: every link, resolved on disk through whatever links
// it meets, still names a place inside the top folder it lies in. A chain of
// links that each look harmless can still lead out; such a link is removed.
std::optional<UnpackFailure> check_links_on_disk(const fs::path& root) {
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end; it.increment(ec)) {
        if (!it->is_symlink(ec) || ec) continue;
        fs::path rel = it->path().lexically_relative(root);
        fs::path top = root / *rel.begin();
        std::error_code rec;
        fs::path resolved = fs::weakly_canonical(it->path(), rec);
        if (rec || !inside(top, resolved)) {
            ::unlink(it->path().c_str());
            return invalid("link leads outside the bundle: " + rel.string());
        }
    }
    if (ec) return UnpackFailure{UnpackFailure::Io, ec.message(), 0, ec.value()};
    return std::nullopt;
}

struct ReadCloser {
    void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteCloser {
    void operator()(archive* a) const { archive_write_free(a); }
};

// The entries are written by names relative to the staging folder, from a
// thread whose working folder is that folder alone (its own, unshared from the
// process), so that the writer's own guards hold: no absolute name, no "..",
// nothing written through a link. Where the system refuses a thread its own
// working folder, names are absolute and our checks alone keep them inside.
std::optional<UnpackFailure> unpack_in_folder(int fd, const fs::path& root, bool relative) {
    std::unique_ptr<archive, ReadCloser> in(archive_read_new());
    archive_read_support_filter_gzip(in.get());
    archive_read_support_format_tar(in.get());
    if (archive_read_open_fd(in.get(), fd, 32768) != ARCHIVE_OK)
        return invalid(archive_error_string(in.get()) ? archive_error_string(in.get()) : "open");
    std::unique_ptr<archive, WriteCloser> out(archive_write_disk_new());
    // Permissions and times from the entries; never owners or extended attributes.
    int flags = ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_UNLINK |
                ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_SECURE_SYMLINKS;
    if (relative) flags |= ARCHIVE_EXTRACT_SECURE_NOABSOLUTEPATHS;
    archive_write_disk_set_options(out.get(), flags);
    auto written_name = [&](const fs::path& rel) { return relative ? rel : root / rel; };

    std::optional<UnpackFailure> result;
    uint64_t declared = 0;
    while (true) {
        archive_entry* entry = nullptr;
        int r = archive_read_next_header(in.get(), &entry);
        if (r == ARCHIVE_EOF) break;
        if (r != ARCHIVE_OK && r != ARCHIVE_WARN) {
            result = invalid(archive_error_string(in.get()) ?: "read");
            break;
        }
        auto rel = confined_name(archive_entry_pathname(entry));
        if (!rel) continue;
        // A program bundle has files, folders and links; a device node or a
        // pipe in it is never meant, and in the data folder it is a way in. (A
        // hard link is what its target, an earlier entry, already was.)
        auto type = archive_entry_filetype(entry);
        if (!archive_entry_hardlink(entry) && type != AE_IFREG && type != AE_IFDIR &&
            type != AE_IFLNK) {
            result = invalid("refusing a device, pipe or socket entry: " + rel->string());
            break;
        }
        if (type == AE_IFLNK) {
            const char* target = archive_entry_symlink(entry);
            if (!target || !link_stays_inside(*rel, target)) {
                result = invalid("refusing a link that leads outside the bundle: " + rel->string());
                break;
            }
        }
        // Declared sizes are counted before any byte is written, so an archive
        // cannot fill the disk on the way to the size check.
        if (type == AE_IFREG) {
            uint64_t size = archive_entry_size(entry) > 0 ? uint64_t(archive_entry_size(entry)) : 0;
            declared = declared > UINT64_MAX - size ? UINT64_MAX : declared + size;
            if (declared > kMaxBundleBytes) {
                result = UnpackFailure{UnpackFailure::TooLarge, {}, declared};
                break;
            }
        }
        if (auto bad = make_parents(root, *rel)) {
            result = bad;
            break;
        }
        fs::path target = root / *rel;
        archive_entry_set_pathname(entry, written_name(*rel).c_str());
        if (const char* link = archive_entry_hardlink(entry)) {
            auto link_rel = confined_name(link);
            if (!link_rel) continue;
            std::error_code ec;
            fs::path resolved = fs::weakly_canonical(root / *link_rel, ec);
            if (ec || !inside(root, resolved)) {
                result = invalid("trying to unpack outside of destination path: " + link_rel->string());
                break;
            }
            archive_entry_set_hardlink(entry, written_name(*link_rel).c_str());
        }
        if (archive_entry_mtime(entry) == 0) archive_entry_set_mtime(entry, 1, 0);
        // The bundle is the user's alone: no entry makes a file or folder that
        // others may write to (a program others could change before it is
        // installed); the execute and set-id bits stay as they are.
        mode_t mode = archive_entry_perm(entry) & ~kOthersWrite;
        if (archive_entry_filetype(entry) != AE_IFLNK) archive_entry_set_perm(entry, mode);
        r = archive_write_header(out.get(), entry);
        if (r != ARCHIVE_OK && r != ARCHIVE_WARN) {
            result = invalid(archive_error_string(out.get()) ?: "write");
            break;
        }
        if (archive_entry_size(entry) > 0) {
            const void* buf;
            size_t size;
            la_int64_t offset;
            while ((r = archive_read_data_block(in.get(), &buf, &size, &offset)) == ARCHIVE_OK) {
                if (archive_write_data_block(out.get(), buf, size, offset) != ARCHIVE_OK) {
                    r = ARCHIVE_FATAL;
                    break;
                }
            }
            if (r != ARCHIVE_EOF) {
                archive* bad = archive_errno(out.get()) ? out.get() : in.get();
                result = invalid(archive_error_string(bad) ?: "data");
                break;
            }
        }
        if (archive_write_finish_entry(out.get()) != ARCHIVE_OK) {
            result = invalid(archive_error_string(out.get()) ?: "finish");
            break;
        }
        // The writer drops set-id bits of files it cannot give their owner; the
        // entry's bits are kept in full.
        if ((mode & 07000) && archive_entry_filetype(entry) == AE_IFREG)
            ::chmod(target.c_str(), mode & 07777);
    }
    if (archive_write_close(out.get()) != ARCHIVE_OK && !result)
        result = invalid(archive_error_string(out.get()) ?: "close");
    if (!result) result = check_links_on_disk(root);
    return result;
}

}  // namespace

std::optional<UnpackFailure> unpack_entries(const fs::path& archive_path, const fs::path& dest) {
    std::error_code ec;
    fs::path root = fs::canonical(dest, ec);
    if (ec) return UnpackFailure{UnpackFailure::Io, ec.message(), 0, ec.value()};
    int dir = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0) return UnpackFailure{UnpackFailure::Io, std::strerror(errno), 0, errno};
    int fd = ::open(archive_path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        int err = errno;
        ::close(dir);
        return UnpackFailure{UnpackFailure::Io, std::strerror(err), 0, err};
    }
    std::optional<UnpackFailure> result;
    std::thread worker([&] {
        bool relative = ::unshare(CLONE_FS) == 0 && ::fchdir(dir) == 0;
        result = unpack_in_folder(fd, root, relative);
    });
    worker.join();
    ::close(fd);
    ::close(dir);
    return result;
}

}  // namespace tavrin::update
