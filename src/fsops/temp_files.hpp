#pragma once
// The hidden files this program makes beside a user's photos while a file is
// being written: ".tavrin-<kind>-<pid>-<16 hex digits>[.ext]", the kind saying
// which writer made it (a date written into a photo, an edit burnt in, a
// verified copy), the random part making the name one nobody else has.
//
// Each writer keeps the file's full name in its journal before the file is made,
// and the file's identity once it is (its inode, and what proves it beyond the
// inode number: FileFacts), and forgets the name once it is gone
// (renamed into place or removed); a crash leaves the name in the journal, and
// start-up removes exactly the files made under those names. No file is ever
// removed because its name looks like one of these: users name files too, and
// another machine sharing the folder may be writing one.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "fsops/beneath.hpp"
#include "lib/error.hpp"
#include "lib/fd.hpp"

namespace tavrin::fsops {

// A fresh name of the shape above; `ext` (".jpg", or empty) is kept when it is
// short UTF-8 text, so the name stays within a file name's length.
std::string temp_file_name(std::string_view kind, std::string_view ext);

// Whether `name` has exactly the shape temp_file_name gives for `kind`. A guard
// on what a journal names, never a reason on its own to touch a file.
bool is_generated_temp_name(std::string_view name, std::string_view kind);

// What tells the folder a temporary file is made in from any other: its device
// and inode, and its birth time where the file system keeps one. A folder
// deleted and made again may be given the old inode number, never the old birth
// time. Cards of one camera hold the same folders and, through FUSE, number
// them afresh on every mount: the volume's own id and the kind of file system
// (as a library root records them, fsops/volume_ids.hpp) tell another card at
// the same place from the one the file was made on.
struct FolderMark : FileId {
    std::optional<int64_t> birth_ns;
    std::string volume;    // "" when it could not be read (or a row of an older version)
    uint64_t fs_type = 0;  // statfs f_type; 0 when not known
};
// The mark of the folder open at `dir_fd`.
Result<FolderMark> folder_mark_of(int dir_fd);

// What a file was when a journal noted it, beyond its inode number: a file
// system hands a freed inode number to the next file it makes (ext4 at once),
// so the number alone never proves a file to be the one noted. Its birth time
// where the file system keeps one (shared only by files made in the same tick
// of the clock), with its size and modification time once it is whole; else
// its size and modification time.
struct FileFacts {
    std::optional<int64_t> birth_ns;
    int64_t size = 0;
    int64_t mtime_ns = 0;
    bool operator==(const FileFacts&) const = default;
};
// The facts of the file open at `fd`.
Result<FileFacts> file_facts_of(int fd);
// The facts of the file under `name` in the folder open at `dir_fd` (never
// following a link); nullopt when nothing is there or it cannot be looked at.
std::optional<FileFacts> file_facts_at(int dir_fd, const std::string& name);
// Whether `now` is the file `noted` describes: the same birth time where both
// have one, and for a file noted whole its size and modification time as well
// (two files made in one tick of the clock share a birth time); the same size
// and modification time where there is no birth time.
bool same_file_facts(const FileFacts& noted, const FileFacts& now);

// What a journal notes of a temporary file before each stretch of its bytes is
// written, so that the file is known again after a kill wherever it was cut
// short, on a disk that keeps no birth time and numbers its inodes afresh (an
// exFAT card through FUSE) too: the bytes written before the stretch, by their
// digest, and the stretch itself, page by page. A file that holds exactly those
// bytes and then whole pages of the stretch (a write cut short by a kill stops
// at a page) is the one written; nothing else holds a prefix of them.
struct FillNote {
    int64_t at = 0;      // bytes written before the stretch (a whole number of pages)
    int64_t end = 0;     // and once it is written
    std::string prefix;  // BLAKE2b-256 of the page digests of [0, at)
    std::string pages;   // BLAKE2b-128 of each 4 KiB page of [at, end), the last one short
    bool operator==(const FillNote&) const = default;
};
// Its compact form for a journal's column, and the strict reader of that form.
std::string encode_fill_note(const FillNote& note);
std::optional<FillNote> decode_fill_note(std::string_view encoded);
// Whether the regular file under `name` in the folder open at `dir_fd` holds
// what `note` says was written (an empty file never: it holds nobody's bytes).
bool fill_proves(int dir_fd, const std::string& name, const FillNote& note);
// The note of `bytes` written in one stretch from the start.
FillNote whole_fill_note(std::string_view bytes);

// Where a writer keeps the full name of its temporary file. `keep` runs before
// the name is taken (its failure stops the writer, so no file is made unnamed)
// and is handed the mark of the folder that will hold it; `made` runs with the
// file's identity and facts, so that start-up removes a file by that name only
// while the name holds that very file (its failure stops the writer, the file
// removed): before the name is given to the file where the file system can make
// a file without a name, right after it is made otherwise; `finished` runs
// once the file is whole and flushed, with its facts then (its failure stops
// the writer, the file removed); `filling` runs before each stretch of bytes
// goes in (TempFill; its failure stops the writer); `forget` runs once the name
// is gone. Any may be empty: nothing is journalled then.
struct TempJournal {
    std::function<Status(const std::filesystem::path& temp, const FolderMark& folder)> keep;
    std::function<Status(const std::filesystem::path& temp, const FileId& file, const FileFacts& facts)> made;
    std::function<Status(const std::filesystem::path& temp, const FileFacts& facts)> finished;
    std::function<Status(const std::filesystem::path& temp, const FillNote& note)> filling;
    std::function<void(const std::filesystem::path& temp)> forget;
};

// Writes a temporary file's bytes a stretch at a time, each stretch noted in
// the journal (`filling`) before it goes in. Io with the system's error when a
// write fails (`failed_errno` keeps it; 0 for a failure of the journal).
class TempFill {
  public:
    TempFill(int fd, const TempJournal& journal, std::filesystem::path temp);
    ~TempFill();
    TempFill(const TempFill&) = delete;
    TempFill& operator=(const TempFill&) = delete;
    Status write(std::string_view bytes);
    // Writes what is held back; the file then holds every byte given.
    Status finish();
    uint64_t written() const { return written_; }
    int failed_errno() const { return failed_errno_; }

  private:
    Status put_stretch();
    int fd_;
    const TempJournal& journal_;
    std::filesystem::path temp_;
    std::string held_;
    uint64_t written_ = 0;
    int failed_errno_ = 0;
    struct Running;
    std::unique_ptr<Running> running_;  // the digest of what was written so far
};
// Tests only: the length of a stretch (a multiple of 4096; 0: the default).
void set_fill_stretch_for_tests(std::size_t bytes);

// Runs `journal.finished` with the facts of the whole, flushed file open at `fd`
// (nothing when it is empty).
Status note_temp_finished(const TempJournal& journal, const std::filesystem::path& temp, int fd);

// A temporary file this process made, open for writing.
struct MadeTemp {
    std::string name;  // in the folder it was made in
    UniqueFd fd;
};

// Makes a new temporary file of `kind` in `dir`, never through a link: made
// without a name (O_TMPFILE), journalled with its identity and then linked at
// a fresh name, or, where the file system cannot, made with O_EXCL under a name
// kept in `journal` first and journalled with its identity right after (a kill
// in between leaves an empty file under a journalled name, which start-up
// removes: test kill point "temp-created"). A name found taken is forgotten and
// another one picked, so nothing by a name this process did not create is ever
// opened, written or removed.
Result<MadeTemp> make_temp_file(const OpenDir& dir, std::string_view kind, std::string_view ext,
                                const TempJournal& journal, mode_t mode = 0600);

// Removes the temporary file this process made (after a failure) and forgets its
// name; a name that cannot be removed stays journalled for start-up.
void discard_temp_file(const OpenDir& dir, const std::string& name, const TempJournal& journal);

// What start-up did with a temporary file a journal names.
enum class TempSweep {
    Removed,  // it was in the very folder it was made in, and is gone
    Nothing,  // nothing of ours to remove: no file by the name, not a name of
              // ours, not a regular file, not the file that was made there, or
              // another folder of the same disk stands at the path (the one it
              // was made in replaced, or a link now); what is there is left and logged
    Waiting,  // the folder could not be looked into: nothing at its path, its
              // disk not attached or another disk in its place, not readable;
              // or the file could not be looked at or removed: a later
              // start-up tries again, the name kept
};

// Whether a failure to open the folder a temporary file was made in means
// "wait": the very folder was not looked into (not at its path, unreadable, its
// disk away or another disk at its place), so nothing is known of the name.
// Only another folder of the same disk found at the path (the folder replaced,
// a link put there) lets the name go.
bool temp_folder_waits(const AppError& error);

// What a journal kept of a temporary file.
struct JournalledTemp {
    std::filesystem::path path;         // empty: no file
    std::optional<FolderMark> folder;   // nullopt: kept by an older version
    std::optional<uint64_t> file_ino;   // the file made under the name (on the folder's device)
    std::optional<FileFacts> file_facts;  // and what it was when made, then when finished
    // A new file that takes another file's place by a swap of the two names (a
    // photo rewritten): the inode and facts of the file the swap moves to this
    // name, and whether the swap was made and found right (the other name held
    // the new file, this one the old).
    std::optional<uint64_t> swapped_ino;
    std::optional<FileFacts> swapped_facts;
    // The SHA-256 (raw) of the photo as the writer read it (empty: not
    // known): what proves the file the swap moved to this name to be that
    // photo, whatever the journal's row had written into it before (another
    // program's save since, the file the user gave the word for).
    std::string swapped_sha;
    bool swap_checked = false;
    // What was written under the name before each stretch went in (TempFill).
    std::optional<FillNote> fill;
    // Where two names cannot be swapped: the name the photo is moved to while
    // the new file takes its place (empty: none made), a name of the same
    // shape in the same folder.
    std::filesystem::path aside;
    // Where names can be neither swapped nor linked: the new file's bytes are
    // being copied into a file made at the photo's name (that name reserved
    // by making it), and `fill` notes the whole new file, which proves that
    // copy whole or cut short.
    bool placing = false;
};

// Whether the regular file under `name` in the folder open at `dir_fd` is the
// one a journal noted by its inode `ino` and its `facts`: the inode the same
// (not compared where the file system numbers inodes afresh, as a card through
// FUSE does) and the facts those of the file now; with `fill`, its bytes (and
// its birth time where both have one) prove it whatever its size and time, cut
// short or whole (fill_proves). No facts and no fill, no proof. With
// `unchanged`, its size and modification time must also be the ones noted
// (a user's file that is to be removed must not have changed since it was read).
bool is_noted_file(int dir_fd, const std::string& name, std::optional<uint64_t> ino,
                   const std::optional<FileFacts>& facts, bool unchanged = false,
                   const std::optional<FillNote>& fill = std::nullopt);

// The folder a journalled temporary file was made in, opened without following
// a link at its path and checked by its mark, with the file's name. A disk put
// back comes with another device number: the folder at the path, reached from
// "/" without a link, with the same inode (any inode where the file system
// numbers them afresh) and birth time, is the same folder, as it is for the
// writers. Refusals as open_entry (kAnchorVolumeAbsent when its disk is not
// attached); InvalidArgument kAnchorMoved when the folder at the path is
// another one.
Result<Entry> open_journalled_temp(const std::filesystem::path& temp, const FolderMark& folder);

// Whether `name` is a temporary name of one of `kinds`; logs the refusal.
bool is_journalled_temp_name(const std::filesystem::path& temp, std::initializer_list<std::string_view> kinds);

// Removes the temporary file `temp` a journal names, a file of one of `kinds`
// made in the folder `temp.folder` names: only by a name of that shape, only in
// that very folder (open_journalled_temp), only a regular file, only while the
// name holds the file that was made there (is_noted_file: its inode and, beyond
// it, its birth time or size and modification time, or its bytes as noted
// while it was filled), and only through the folder's descriptor; each outcome
// is logged. An empty file under the name
// holds nobody's data and goes (a crash between the making of a named file and
// its record leaves one). A name journalled without its folder's mark, or a
// file the journal's facts do not prove (an older version kept none), is left
// alone and named in the log.
TempSweep sweep_journalled_temp(const JournalledTemp& temp, std::initializer_list<std::string_view> kinds);

}  // namespace tavrin::fsops
