#include "scan/walker.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "fsops/file_fingerprint.hpp"

namespace tavrin::scan {

namespace {

struct DirResult {
    std::vector<WalkEntry> entries;
    std::vector<std::string> subdirs;
    WalkTally tally{};
};

std::string join(const std::string& dir, std::string_view name) {
    std::string p;
    p.reserve(dir.size() + 1 + name.size());
    p += dir;
    if (p.empty() || p.back() != '/') p += '/';
    p += name;
    return p;
}

EntryType type_of_mode(mode_t m) {
    if (S_ISREG(m)) return EntryType::File;
    if (S_ISDIR(m)) return EntryType::Dir;
    if (S_ISLNK(m)) return EntryType::Symlink;
    return EntryType::Other;
}

EntryType type_of_dirent(unsigned char t) {
    switch (t) {
        case DT_REG:
            return EntryType::File;
        case DT_DIR:
            return EntryType::Dir;
        case DT_LNK:
            return EntryType::Symlink;
        case DT_UNKNOWN:
            return EntryType::Error;  // marker: ask the file system
        default:
            return EntryType::Other;
    }
}

void fill_stat(EntryStat& out, const struct stat& st) {
    out.read = true;
    out.error = 0;
    out.device = static_cast<uint64_t>(st.st_dev);
    out.size = static_cast<int64_t>(st.st_size);
    out.mtime = fsops::index_mtime(st);
}

WalkEntry error_entry(const std::string& path, int err) {
    WalkEntry e;
    e.path = path;
    auto slash = path.rfind('/');
    e.name_offset = slash == std::string::npos ? 0 : slash + 1;
    e.type = EntryType::Error;
    e.error = err ? err : EIO;
    return e;
}

DirResult read_dir(const std::string& dir, bool is_root, const WalkOptions& options) {
    DirResult out;
    if (options.read_fault) {
        if (int err = options.read_fault(dir)) {
            out.entries.push_back(error_entry(dir, err));
            return out;
        }
    }
    // Below the root a folder that was swapped for a link since it was listed is not followed.
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (is_root ? 0 : O_NOFOLLOW));
    if (fd < 0) {
        out.entries.push_back(error_entry(dir, errno));
        return out;
    }
    DIR* d = ::fdopendir(fd);
    if (!d) {
        int err = errno;
        ::close(fd);
        out.entries.push_back(error_entry(dir, err));
        return out;
    }
    std::vector<DirChild> children;
    int read_error = 0;
    while (true) {
        errno = 0;
        dirent* de = ::readdir(d);
        if (!de) {
            read_error = errno;
            break;
        }
        std::string_view name = de->d_name;
        if (name.empty() || name.front() == '.') continue;  // ".", ".." and hidden entries
        DirChild c;
        c.name = std::string(name);
        c.type = type_of_dirent(de->d_type);
        if (c.type == EntryType::Error) {
            struct stat st {};
            if (::fstatat(fd, de->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
                c.type = type_of_mode(st.st_mode);
            } else {
                c.error = errno;
            }
        }
        children.push_back(std::move(c));
    }
    if (options.filter) options.filter(dir, children);
    for (auto& c : children) {
        if (!c.want_stat || c.type == EntryType::Error) continue;
        struct stat st {};
        if (::fstatat(fd, c.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
            fill_stat(c.stat, st);
        } else {
            c.stat.read = true;
            c.stat.error = errno ? errno : EIO;
        }
    }
    if (options.settle) options.settle(dir, children, out.tally);
    out.entries.reserve(children.size() + (read_error ? 1 : 0));
    for (auto& c : children) {
        WalkEntry e;
        e.path = join(dir, c.name);
        e.name_offset = e.path.size() - c.name.size();
        e.type = c.type;
        e.error = c.error;
        e.flags = c.flags;
        e.stat = c.stat;
        if (c.type == EntryType::Error && e.error == 0) e.error = EIO;
        if (c.type == EntryType::Dir) out.subdirs.push_back(e.path);
        out.entries.push_back(std::move(e));
    }
    // A folder that broke off while being listed: what was read is kept and the
    // failure is reported, so that nothing below it is taken for gone.
    if (read_error) out.entries.push_back(error_entry(dir, read_error));
    ::closedir(d);
    return out;
}

}  // namespace

void walk_tree(const std::string& root, const WalkOptions& options,
               const std::function<bool(WalkEntry&)>& on_entry) {
    std::mutex mu;
    std::condition_variable results;  // the walk waits for folders read
    std::condition_variable folders;  // the readers wait for folders to read
    std::deque<std::pair<std::string, bool>> to_read;  // a folder, and whether it is the root
    std::deque<DirResult> ready;
    std::size_t buffered = 0;  // entries in `ready`
    std::size_t in_flight = 0;
    bool closing = false;
    std::vector<std::string> pending{root};

    // Folders are read by threads of the walk's own while it hands out their
    // entries: it waits for them, so they must run whatever else the machine
    // runs (a task left to a shared pool may wait for a worker that never
    // comes, on one core or with every worker in another pool).
    const std::size_t readers = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 2, 8);
    const std::size_t max_in_flight = readers * 2;
    auto read_folders = [&] {
        std::unique_lock lock(mu);
        for (;;) {
            folders.wait(lock, [&] { return closing || !to_read.empty(); });
            if (closing) return;
            auto [dir, is_root] = std::move(to_read.front());
            to_read.pop_front();
            lock.unlock();
            DirResult r;
            try {
                r = read_dir(dir, is_root, options);
            } catch (...) {
                r = DirResult{};
                r.entries.push_back(error_entry(dir, ENOMEM));
            }
            lock.lock();
            buffered += r.entries.size();
            ready.push_back(std::move(r));
            --in_flight;
            results.notify_one();
        }
    };
    // The readers end with the walk, however it ends.
    struct Pool {
        std::mutex& mu;
        bool& closing;
        std::condition_variable& folders;
        std::vector<std::thread> threads;
        ~Pool() {
            {
                std::lock_guard lock(mu);
                closing = true;
            }
            folders.notify_all();
            for (auto& t : threads) t.join();
        }
    } pool{mu, closing, folders, {}};
    pool.threads.reserve(readers);
    for (std::size_t i = 0; i < readers; ++i) pool.threads.emplace_back(read_folders);

    bool first = true;
    for (bool stopped = false; !stopped;) {
        {
            std::unique_lock lock(mu);
            while (!pending.empty() && in_flight < max_in_flight && buffered < options.max_buffered) {
                to_read.emplace_back(std::move(pending.back()), first);
                pending.pop_back();
                first = false;
                ++in_flight;
                folders.notify_one();
            }
            results.wait(lock, [&] { return !ready.empty() || in_flight == 0; });
            if (ready.empty()) {
                if (pending.empty()) break;  // nothing in flight, nothing left
                continue;
            }
        }
        DirResult r;
        {
            std::lock_guard lock(mu);
            r = std::move(ready.front());
            ready.pop_front();
            buffered -= r.entries.size();
            for (auto& s : r.subdirs) pending.push_back(std::move(s));
        }
        if (options.settle && options.on_tally && !options.on_tally(r.tally)) {
            stopped = true;
            continue;
        }
        for (auto& e : r.entries) {
            if (!on_entry(e)) {
                stopped = true;
                break;
            }
        }
    }
}

}  // namespace tavrin::scan
