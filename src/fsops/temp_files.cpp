#include "fsops/temp_files.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "fsops/files.hpp"
#include "fsops/volume_ids.hpp"
#include "lib/kill_point.hpp"
#include "lib/log.hpp"
#include "lib/utf8.hpp"

namespace tavrin::fsops {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPrefix = ".tavrin-";
constexpr const char* kTempTarget = "tavrin_lib::fsops::temp_files";
constexpr std::size_t kRandomDigits = 16;
// A longer extension is left off: the name must fit beside any photo.
constexpr std::size_t kMaxExt = 16;

bool all_of(std::string_view s, bool (*pred)(char)) {
    if (s.empty()) return false;
    for (char c : s)
        if (!pred(c)) return false;
    return true;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_lower_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f'); }

}  // namespace

std::string temp_file_name(std::string_view kind, std::string_view ext) {
    uint64_t random = 0;
    randombytes_buf(&random, sizeof random);
    std::string name = fmt::format("{}{}-{}-{:016x}", kPrefix, kind, ::getpid(), random);
    if (ext.size() > 1 && ext.size() <= kMaxExt && ext.front() == '.' &&
        ext.find('/') == std::string_view::npos && is_valid_utf8(ext))
        name += ext;
    return name;
}

bool is_generated_temp_name(std::string_view name, std::string_view kind) {
    if (!name.starts_with(kPrefix)) return false;
    name.remove_prefix(kPrefix.size());
    if (!name.starts_with(kind) || name.size() == kind.size() || name[kind.size()] != '-')
        return false;
    name.remove_prefix(kind.size() + 1);
    const auto dash = name.find('-');
    if (dash == std::string_view::npos || dash > 10 || !all_of(name.substr(0, dash), is_digit))
        return false;
    name.remove_prefix(dash + 1);
    if (name.size() < kRandomDigits || !all_of(name.substr(0, kRandomDigits), is_lower_hex))
        return false;
    name.remove_prefix(kRandomDigits);
    return name.empty() || (name.size() > 1 && name.size() <= kMaxExt && name.front() == '.' &&
                            name.find('/') == std::string_view::npos);
}

namespace {

// The birth time of `name` in the folder `dir_fd` ("" with AT_EMPTY_PATH: of
// `dir_fd` itself), where the file system keeps one.
std::optional<int64_t> birth_of(int dir_fd, const char* name, int flags) {
    if (like_fuse_exfat_for_tests()) return std::nullopt;
    struct statx sx {};
    if (::statx(dir_fd, name, flags | AT_STATX_SYNC_AS_STAT, STATX_BTIME, &sx) != 0 ||
        (sx.stx_mask & STATX_BTIME) == 0)
        return std::nullopt;
    return int64_t(sx.stx_btime.tv_sec) * 1000000000 + int64_t(sx.stx_btime.tv_nsec);
}

FileFacts facts_from(const struct stat& st, std::optional<int64_t> birth) {
    FileFacts f;
    f.birth_ns = birth;
    f.size = int64_t(st.st_size);
    f.mtime_ns = int64_t(st.st_mtim.tv_sec) * 1000000000 + int64_t(st.st_mtim.tv_nsec);
    return f;
}

}  // namespace

Result<FileFacts> file_facts_of(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return fail(AppError::io_errno(errno));
    return facts_from(st, birth_of(fd, "", AT_EMPTY_PATH));
}

std::optional<FileFacts> file_facts_at(int dir_fd, const std::string& name) {
    struct stat st {};
    if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
    return facts_from(st, birth_of(dir_fd, name.c_str(), AT_SYMLINK_NOFOLLOW));
}

bool same_file_facts(const FileFacts& noted, const FileFacts& now) {
    const bool same_size_and_time = noted.size == now.size && noted.mtime_ns == now.mtime_ns;
    if (noted.birth_ns && now.birth_ns) {
        if (*noted.birth_ns != *now.birth_ns) return false;
        // A file's times come from a clock that moves in ticks of milliseconds:
        // a file made in the same tick, given the same inode number, shares the
        // birth time. Once the file was noted whole, its size and time must
        // hold too; a file noted only as made (empty) may have been cut short
        // anywhere since, and its birth time is all there is.
        return noted.size == 0 || same_size_and_time;
    }
    return same_size_and_time;
}

namespace {

constexpr std::size_t kFillPage = 4096;
constexpr std::size_t kPageDigest = 16;
constexpr std::size_t kPrefixDigest = 32;
constexpr std::size_t kDefaultStretch = std::size_t(4) << 20;
constexpr std::string_view kFillMagic = "tvfill1";
std::atomic<std::size_t> g_fill_stretch{0};

// Whole pages: the next stretch starts at a page.
std::size_t fill_stretch() {
    const std::size_t s = g_fill_stretch.load();
    return s ? (s + kFillPage - 1) / kFillPage * kFillPage : kDefaultStretch;
}

std::string page_digest(const unsigned char* bytes, std::size_t n) {
    unsigned char out[kPageDigest];
    crypto_generichash(out, sizeof out, bytes, n, nullptr, 0);
    return std::string(reinterpret_cast<const char*>(out), sizeof out);
}

void put_u64(std::string& out, uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(char((v >> (8 * i)) & 0xFF));
}

bool take_u64(std::string_view& in, uint64_t& v) {
    if (in.size() < 8) return false;
    v = 0;
    for (int i = 0; i < 8; ++i) v |= uint64_t(uint8_t(in[std::size_t(i)])) << (8 * i);
    in.remove_prefix(8);
    return true;
}

// How many pages the stretch [at, end) has.
uint64_t pages_of(int64_t at, int64_t end) {
    return (uint64_t(end - at) + kFillPage - 1) / kFillPage;
}

}  // namespace

std::string encode_fill_note(const FillNote& note) {
    std::string out(kFillMagic);
    put_u64(out, uint64_t(note.at));
    put_u64(out, uint64_t(note.end));
    out += note.prefix;
    out += note.pages;
    return out;
}

std::optional<FillNote> decode_fill_note(std::string_view in) {
    if (!in.starts_with(kFillMagic)) return std::nullopt;
    in.remove_prefix(kFillMagic.size());
    uint64_t at = 0, end = 0;
    if (!take_u64(in, at) || !take_u64(in, end)) return std::nullopt;
    // The page count is bounded by the bytes present before anything is kept.
    if (at > uint64_t(INT64_MAX) || end > uint64_t(INT64_MAX) || end < at || in.size() < kPrefixDigest)
        return std::nullopt;
    FillNote note;
    note.at = int64_t(at);
    note.end = int64_t(end);
    if ((in.size() - kPrefixDigest) / kPageDigest != pages_of(note.at, note.end) ||
        (in.size() - kPrefixDigest) % kPageDigest != 0)
        return std::nullopt;
    note.prefix.assign(in.substr(0, kPrefixDigest));
    note.pages.assign(in.substr(kPrefixDigest));
    return note;
}

FillNote whole_fill_note(std::string_view bytes) {
    FillNote note;
    note.end = int64_t(bytes.size());
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, kPrefixDigest);
    unsigned char prefix[kPrefixDigest];
    crypto_generichash_final(&state, prefix, sizeof prefix);
    note.prefix.assign(reinterpret_cast<const char*>(prefix), sizeof prefix);
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    note.pages.reserve((bytes.size() + kFillPage - 1) / kFillPage * kPageDigest);
    for (std::size_t at = 0; at < bytes.size(); at += kFillPage)
        note.pages += page_digest(data + at, std::min(kFillPage, bytes.size() - at));
    return note;
}

bool fill_proves(int dir_fd, const std::string& name, const FillNote& note) {
    UniqueFd fd(::openat(dir_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    const int64_t size = int64_t(st.st_size);
    if (size == 0 || size < note.at || size > note.end) return false;
    // A write cut short stops at a page: a part of one is not told from other bytes.
    if (size != note.end && uint64_t(size - note.at) % kFillPage != 0) return false;
    if (note.prefix.size() != kPrefixDigest || note.pages.size() != pages_of(note.at, note.end) * kPageDigest)
        return false;
    std::vector<unsigned char> buf(kFillPage);
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, kPrefixDigest);
    auto read_at = [&](int64_t from, std::size_t n) -> bool {
        for (std::size_t got = 0; got < n;) {
            const ssize_t r = ::pread(fd.get(), buf.data() + got, n - got, off_t(from) + off_t(got));
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) return false;
            got += std::size_t(r);
        }
        return true;
    };
    // The bytes before the stretch, by the digests of their pages (whole: a
    // stretch starts at a page).
    for (int64_t at = 0; at < note.at; at += int64_t(kFillPage)) {
        const std::size_t n = std::size_t(std::min<int64_t>(int64_t(kFillPage), note.at - at));
        if (!read_at(at, n)) return false;
        const std::string page = page_digest(buf.data(), n);
        crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(page.data()), page.size());
    }
    unsigned char prefix[kPrefixDigest];
    crypto_generichash_final(&state, prefix, sizeof prefix);
    if (std::memcmp(prefix, note.prefix.data(), kPrefixDigest) != 0) return false;
    std::size_t page = 0;
    for (int64_t at = note.at; at < size; at += int64_t(kFillPage), ++page) {
        const std::size_t n = std::size_t(std::min<int64_t>(int64_t(kFillPage), size - at));
        if (!read_at(at, n)) return false;
        if (page_digest(buf.data(), n) != note.pages.substr(page * kPageDigest, kPageDigest)) return false;
    }
    return true;
}

struct TempFill::Running {
    crypto_generichash_state state;
};

TempFill::TempFill(int fd, const TempJournal& journal, fs::path temp)
    : fd_(fd), journal_(journal), temp_(std::move(temp)), running_(std::make_unique<Running>()) {
    crypto_generichash_init(&running_->state, nullptr, 0, kPrefixDigest);
    held_.reserve(std::min<std::size_t>(fill_stretch(), std::size_t(1) << 20));
}

TempFill::~TempFill() = default;

Status TempFill::write(std::string_view bytes) {
    const std::size_t stretch = fill_stretch();
    while (!bytes.empty()) {
        const std::size_t n = std::min(bytes.size(), stretch - held_.size());
        held_.append(bytes.substr(0, n));
        bytes.remove_prefix(n);
        if (held_.size() == stretch)
            if (auto p = put_stretch(); !p) return p;
    }
    return {};
}

Status TempFill::finish() {
    if (held_.empty()) return {};
    return put_stretch();
}

Status TempFill::put_stretch() {
    const auto* data = reinterpret_cast<const unsigned char*>(held_.data());
    std::string pages;
    pages.reserve((held_.size() + kFillPage - 1) / kFillPage * kPageDigest);
    for (std::size_t at = 0; at < held_.size(); at += kFillPage)
        pages += page_digest(data + at, std::min(kFillPage, held_.size() - at));
    if (journal_.filling) {
        FillNote note;
        note.at = int64_t(written_);
        note.end = int64_t(written_ + held_.size());
        crypto_generichash_state copy = running_->state;
        unsigned char prefix[kPrefixDigest];
        crypto_generichash_final(&copy, prefix, sizeof prefix);
        note.prefix.assign(reinterpret_cast<const char*>(prefix), sizeof prefix);
        note.pages = pages;
        if (auto noted = journal_.filling(temp_, note); !noted) return noted;
    }
    for (std::size_t done = 0; done < held_.size();) {
        const ssize_t w = ::write(fd_, held_.data() + done, held_.size() - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            failed_errno_ = w < 0 ? errno : EIO;
            return fail(AppError::io_errno(failed_errno_));
        }
        done += std::size_t(w);
    }
    // What is written is folded into the running digest by its pages' digests.
    crypto_generichash_update(&running_->state, reinterpret_cast<const unsigned char*>(pages.data()),
                              pages.size());
    written_ += held_.size();
    held_.clear();
    kill_point("temp-filled");
    return {};
}

void set_fill_stretch_for_tests(std::size_t bytes) {
    g_fill_stretch.store(bytes);
}

bool is_noted_file(int dir_fd, const std::string& name, std::optional<uint64_t> ino,
                   const std::optional<FileFacts>& facts, bool unchanged, const std::optional<FillNote>& fill) {
    if (!facts && !fill) return false;
    struct stat st {};
    if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return false;
    if (ino && uint64_t(st.st_ino) != *ino && inode_numbers_last(dir_fd)) return false;
    const FileFacts now = facts_from(st, birth_of(dir_fd, name.c_str(), AT_SYMLINK_NOFOLLOW));
    if (unchanged && facts && (now.size != facts->size || now.mtime_ns != facts->mtime_ns)) return false;
    if (fill) {
        // Its bytes prove it, wherever a kill cut it short; a birth time noted
        // must still be its own.
        if (facts && facts->birth_ns && now.birth_ns && *facts->birth_ns != *now.birth_ns) return false;
        return fill_proves(dir_fd, name, *fill);
    }
    return same_file_facts(*facts, now);
}

Status note_temp_finished(const TempJournal& journal, const fs::path& temp, int fd) {
    if (!journal.finished) return {};
    auto facts = file_facts_of(fd);
    if (!facts) return fail(facts.error());
    if (facts->size == 0) return {};
    return journal.finished(temp, *facts);
}

Result<FolderMark> folder_mark_of(int dir_fd) {
    struct stat st {};
    if (::fstat(dir_fd, &st) != 0) return fail(AppError::io_errno(errno));
    FolderMark mark;
    mark.dev = static_cast<uint64_t>(st.st_dev);
    mark.ino = static_cast<uint64_t>(st.st_ino);
    mark.birth_ns = birth_of(dir_fd, "", AT_EMPTY_PATH);
    if (auto pin = folder_pin_of(dir_fd)) {
        mark.volume = pin->volume;
        mark.fs_type = pin->fs_type;
    }
    return mark;
}

namespace {

// Journals a name and the file that will be given it: the name first, then the
// file's identity.
Status journal_temp(const TempJournal& journal, const fs::path& full, const FolderMark& folder,
                    const FileId& file, const FileFacts& facts) {
    if (journal.keep)
        if (auto k = journal.keep(full, folder); !k) return k;
    if (journal.made)
        if (auto m = journal.made(full, file, facts); !m) {
            if (journal.forget) journal.forget(full);
            return m;
        }
    return {};
}

}  // namespace

Result<MadeTemp> make_temp_file(const OpenDir& dir, std::string_view kind, std::string_view ext,
                                const TempJournal& journal, mode_t mode) {
    auto folder = folder_mark_of(dir.fd.get());
    if (!folder) return fail(folder.error());
    // Where the file system allows, the file is made without a name, and
    // journalled with its identity before it is given one: no crash can leave
    // a name the journal does not say which file it holds.
    UniqueFd unnamed(open_unnamed_in(dir.fd.get(), mode));
    struct stat unnamed_st {};
    if (unnamed && ::fstat(unnamed.get(), &unnamed_st) != 0) unnamed.reset();
    const FileId unnamed_id{uint64_t(unnamed_st.st_dev), uint64_t(unnamed_st.st_ino)};
    FileFacts unnamed_facts;
    if (unnamed) {
        auto facts = file_facts_of(unnamed.get());
        if (facts) unnamed_facts = *facts;
        else unnamed.reset();
    }
    const std::string via = unnamed ? fmt::format("/proc/self/fd/{}", unnamed.get()) : std::string();
    // With 64 random bits a taken name means someone made it on purpose; a few
    // more tries, then the refusal.
    for (int attempt = 0; attempt < 8; ++attempt) {
        MadeTemp made;
        made.name = temp_file_name(kind, ext);
        const fs::path full = dir.path / made.name;
        if (unnamed) {
            if (auto j = journal_temp(journal, full, *folder, unnamed_id, unnamed_facts); !j) return fail(j.error());
            if (link_at(AT_FDCWD, via.c_str(), dir.fd.get(), made.name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
                made.fd = std::move(unnamed);
                return made;
            }
            const int err = errno;
            if (journal.forget) journal.forget(full);
            if (err == EEXIST) continue;
            // No way to name it here (no /proc, say): the named way below.
            unnamed.reset();
        }
        if (journal.keep)
            if (auto k = journal.keep(full, *folder); !k) return fail(k.error());
        made.fd = UniqueFd(::openat(dir.fd.get(), made.name.c_str(),
                                    O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
        if (made.fd) {
            kill_point("temp-created");
            if (!journal.made) return made;
            struct stat st {};
            auto facts = file_facts_of(made.fd.get());
            Status noted = ::fstat(made.fd.get(), &st) == 0 && facts
                               ? journal.made(full, FileId{uint64_t(st.st_dev), uint64_t(st.st_ino)}, *facts)
                               : Status(fail(AppError::io_errno(errno)));
            if (noted) return made;
            // Nothing says which file the name holds: the file goes now, while
            // the name still holds it.
            struct stat there {};
            if (::fstatat(dir.fd.get(), made.name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
                there.st_dev == st.st_dev && there.st_ino == st.st_ino &&
                ::unlinkat(dir.fd.get(), made.name.c_str(), 0) == 0 && journal.forget)
                journal.forget(full);
            return fail(noted.error());
        }
        const int err = errno;
        // Not made: the name is not ours to sweep, whoever holds it.
        if (journal.forget) journal.forget(full);
        if (err != EEXIST) return fail(AppError::io_errno(err));
    }
    return fail(AppError::io_errno(EEXIST));
}

void discard_temp_file(const OpenDir& dir, const std::string& name, const TempJournal& journal) {
    if (::unlinkat(dir.fd.get(), name.c_str(), 0) != 0 && errno != ENOENT) return;
    if (journal.forget) journal.forget(dir.path / name);
}

bool is_journalled_temp_name(const fs::path& temp, std::initializer_list<std::string_view> kinds) {
    const std::string name = temp.filename().native();
    for (std::string_view kind : kinds)
        if (is_generated_temp_name(name, kind)) return true;
    log::warn(kTempTarget, "日志里的这个名字不是本程序的临时文件，没有动它：{}", temp.string());
    return false;
}

bool temp_folder_waits(const AppError& error) {
    return error.kind() != ErrorKind::InvalidArgument;
}

Result<Entry> open_journalled_temp(const fs::path& temp, const FolderMark& folder) {
    // The folder must be the one the file was made in: its path may lead
    // elsewhere now (moved, replaced, a link, deleted and made again), and
    // nothing there is ours. The walk from the pinned folder takes the one at
    // the path when it has the device and inode marked, or, reached from "/"
    // without a link, the inode marked on another device (a disk put back) or
    // any inode where they are numbered afresh; a birth time marked must be
    // the folder's too.
    // The volume and kind of file system tell another card of the same camera
    // at the same place; the birth time is checked below, on the folder itself.
    FolderPin pin;
    pin.id = FileId{folder.dev, folder.ino};
    pin.volume = folder.volume;
    pin.fs_type = folder.fs_type;
    auto entry = open_entry({Anchor::pinned(temp.parent_path(), pin), temp}, Missing::Refuse);
    if (!entry) return fail(entry.error());
    auto now = folder_mark_of(entry->dir.fd.get());
    if (!now || (folder.birth_ns && now->birth_ns != folder.birth_ns))
        return fail(AppError::invalid_argument(kAnchorMoved + display_path(temp.parent_path())));
    return entry;
}

TempSweep sweep_journalled_temp(const JournalledTemp& temp, std::initializer_list<std::string_view> kinds) {
    const std::string shown = temp.path.string();
    if (temp.path.empty() || !is_journalled_temp_name(temp.path, kinds)) return TempSweep::Nothing;
    if (!temp.folder) {
        log::info(kTempTarget, "中断时留下的临时文件是旧版本记下的，没有记下它所在的文件夹，"
                               "认不出那里还是不是原来的文件夹，没有去动它：{}",
                  shown);
        return TempSweep::Nothing;
    }
    auto entry = open_journalled_temp(temp.path, *temp.folder);
    if (!entry) {
        const AppError& e = entry.error();
        if (temp_folder_waits(e)) {
            log::info(kTempTarget, "中断时留下的临时文件所在的文件夹现在看不到，名字留在日志里，"
                                   "等文件夹回来后再处理：{}（{}）",
                      shown, e.display());
            return TempSweep::Waiting;
        }
        log::info(kTempTarget, "中断时留下的临时文件所在的位置上现在是另一个文件夹，没有去动它：{}（{}）", shown,
                  e.display());
        return TempSweep::Nothing;
    }
    auto st = stat_entry(*entry);
    if (!st) {
        log::warn(kTempTarget, "没能查看中断时留下的临时文件 {}：{}", shown, st.error().display());
        return TempSweep::Waiting;
    }
    if (!*st) return TempSweep::Nothing;
    if (!S_ISREG((*st)->st_mode)) {
        log::warn(kTempTarget, "临时文件名上现在不是普通文件，没有动它：{}", shown);
        return TempSweep::Nothing;
    }
    const bool empty = (*st)->st_size == 0;
    if (!empty && !temp.file_facts && !temp.fill) {
        log::warn(kTempTarget, "日志里没有记下这个临时文件名上做出的是哪个文件，认不出它是不是本程序的，"
                               "没有去动它，它还在：{}",
                  shown);
        return TempSweep::Nothing;
    }
    if (!empty && !is_noted_file(entry->dir.fd.get(), entry->name, temp.file_ino, temp.file_facts, false, temp.fill)) {
        log::warn(kTempTarget, "临时文件名上现在不是本程序做出的那个文件，是别的程序放的，没有动它，它还在：{}",
                  shown);
        return TempSweep::Nothing;
    }
    if (auto r = remove_file_entry(*entry); !r) {
        log::warn(kTempTarget, "没能清掉中断时留下的临时文件 {}：{}", shown, r.error().display());
        return TempSweep::Waiting;
    }
    if (empty)
        log::info(kTempTarget, "已清理中断时留下的空临时文件：{}（写入前记在日志里的名字，里面没有任何数据）", shown);
    else
        log::info(kTempTarget, "已清理中断时留下的临时文件：{}（写入前记在日志里的名字，写入没有完成）", shown);
    return TempSweep::Removed;
}

}  // namespace tavrin::fsops
