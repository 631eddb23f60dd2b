/*
 * Translates what is known of a journalled temporary file into column values and back. The two
 * directions mirror each other and must change together: the writer fills TempColumns, the reader
 * finds the same values at fixed offsets from a first column. The offsets do not follow the groups
 * throughout, as the folder's volume and file system kind sit at 14 and 15, far from its first
 * three columns.
 */
#include "index/temp_columns.hpp"

namespace tavrin::index {

TempColumns temp_columns(const fsops::JournalledTemp& temp) {
    TempColumns c;
    if (temp.folder) {
        // SQLite integers are signed, so an unsigned number above the int64 range is stored as a
        // negative one, and the cast back on reading restores it: 2^64 - 1 is stored as -1.
        c.folder_dev = int64_t(temp.folder->dev);
        c.folder_ino = int64_t(temp.folder->ino);
        c.folder_birth = temp.folder->birth_ns;
        if (!temp.folder->volume.empty()) c.folder_volume = temp.folder->volume;
        if (temp.folder->fs_type != 0) c.folder_fs = int64_t(temp.folder->fs_type);
    }
    if (temp.file_ino) c.file_ino = int64_t(*temp.file_ino);
    if (temp.swapped_ino) c.swapped_ino = int64_t(*temp.swapped_ino);
    // Placing wins when both flags are set, and reads back as placing alone.
    c.swap_checked = temp.placing ? 2 : temp.swap_checked ? 1 : 0;
    if (temp.file_facts) {
        c.file_birth = temp.file_facts->birth_ns;
        c.file_size = temp.file_facts->size;
        c.file_mtime = temp.file_facts->mtime_ns;
    }
    if (temp.swapped_facts) {
        c.swapped_birth = temp.swapped_facts->birth_ns;
        c.swapped_size = temp.swapped_facts->size;
        c.swapped_mtime = temp.swapped_facts->mtime_ns;
    }
    if (temp.fill) c.fill = fsops::encode_fill_note(*temp.fill);
    if (!temp.aside.empty()) c.aside = temp.aside.string();
    if (!temp.swapped_sha.empty()) c.swapped_sha = temp.swapped_sha;
    return c;
}

namespace {

// Size and modification time are both required, while the birth time may be null in facts that are
// otherwise known.
std::optional<fsops::FileFacts> facts_columns(const Statement& st, int first) {
    const auto size = st.opt_int64(first + 1), mtime = st.opt_int64(first + 2);
    if (!size || !mtime) return std::nullopt;
    return fsops::FileFacts{st.opt_int64(first), *size, *mtime};
}

}  // namespace

// Sets or clears each field it covers, so a record reused from row to row keeps nothing of the row
// before.
void read_temp_columns(const Statement& st, int first, fsops::JournalledTemp& temp) {
    temp.folder.reset();
    if (!st.is_null(first) && !st.is_null(first + 1)) {
        fsops::FolderMark folder;
        folder.dev = uint64_t(st.int64(first));
        folder.ino = uint64_t(st.int64(first + 1));
        folder.birth_ns = st.opt_int64(first + 2);
        folder.volume = st.opt_text(first + 14).value_or(std::string());
        folder.fs_type = uint64_t(st.opt_int64(first + 15).value_or(0));
        temp.folder = folder;
    }
    temp.file_ino.reset();
    temp.swapped_ino.reset();
    if (auto ino = st.opt_int64(first + 3)) temp.file_ino = uint64_t(*ino);
    if (auto ino = st.opt_int64(first + 4)) temp.swapped_ino = uint64_t(*ino);
    const int64_t step = st.opt_int64(first + 5).value_or(0);
    temp.swap_checked = step == 1;
    temp.placing = step == 2;
    temp.file_facts = facts_columns(st, first + 6);
    temp.swapped_facts = facts_columns(st, first + 9);
    temp.fill.reset();
    // Read as bytes with an explicit length, so a zero byte does not cut the note short.
    if (!st.is_null(first + 12)) {
        auto blob = st.blob(first + 12);
        temp.fill = fsops::decode_fill_note(std::string_view(reinterpret_cast<const char*>(blob.data()), blob.size()));
    }
    temp.aside = st.opt_text(first + 13).value_or(std::string());
    temp.swapped_sha.clear();
    if (!st.is_null(first + 16)) {
        auto blob = st.blob(first + 16);
        temp.swapped_sha.assign(reinterpret_cast<const char*>(blob.data()), blob.size());
    }
}

}  // namespace tavrin::index
