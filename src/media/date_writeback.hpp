#pragma once
// Writing a corrected capture date into the photo file itself, and giving the
// file back. Only the bytes of the date tags change (date_exif.hpp): the photo
// is read through one descriptor where its metadata lies and copied a block at
// a time with the changed ranges patched, so memory follows the metadata, not
// the file. The new file replaces the photo by one rename (photo_replace.hpp)
// and carries the time of writing, so backups and other libraries see the
// change; an undo that gives the original bytes back gives its modification
// time back too. The asset is probed again. Each file's step is journalled as it
// happens: the new file's name before it is made, the intent (digests, the bytes
// that take the change back, the tags as they were) before the rename, and the
// index follows the file in the transaction that marks the step done. Never an
// error to the caller: each asset ends written, skipped or failed with a
// message, and the caller's batch goes on.
// The date fields of the XMP the photo carries change with the tags.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "index/app_state.hpp"
#include "index/meta_journal.hpp"
#include "lib/error.hpp"
#include "media/photo_evidence.hpp"
#include "media/photo_replace.hpp"

namespace tavrin::media {

class FileBytes;

struct ExifWriteOutcome {
    // Unchanged: the file already held what was asked (nothing written).
    enum class Kind { Written, Skipped, Failed, Unchanged } kind = Kind::Skipped;
    std::string message;  // Failed: the user-facing reason; Written: what else happened, if anything
    bool replaced = false;          // the photo file was replaced
    bool changed_since = false;     // an undo found the file changed since it was written:
                                    // only the date tags were put back
    std::optional<AppError> index_error;  // the caller's journal step could not be stored
    // Failed without touching the file, for a reason that may pass (the file or
    // its folder could not be reached, read or written now; nothing says it holds
    // other bytes than this writer left): another attempt may finish the step.
    bool retryable = false;
    // Failed for good: an undo found a file that no longer carries what was
    // written into it, or that is not proven to be the photo. It was left as it
    // is (but for date tags that still held what the program wrote, given back),
    // and the index took what it says.
    bool left = false;
    // Retryable: why, as index::wait_date_row keeps it ("read_only", "missing",
    // "folder_away", "changed", "other").
    std::string wait_reason;
    // What kind of words `message` is, for an undo's answer: "waits" (retryable),
    // a row left ("date_changed", "not_carrying", "another", "refused",
    // "superseded"), a row given back with a word ("kept_their_date",
    // "saved_meanwhile"), or "" (anything else).
    std::string said;
    // Refused before anything was read or written (FileStepEnd::not_the_photo):
    // the index took nothing either, so nothing changed.
    bool refused = false;
    // Left: the date tags of the file that still hold the date the program
    // wrote, by the names readers show them ("CreateDate", "ModifyDate",
    // "XMP-photoshop:DateCreated"…), though its capture date is another.
    std::vector<std::string> carries = {};
    bool missing = false;                  // no file by the photo's name
    std::optional<int64_t> found_another;  // the asset whose photo an undo found under this name
    // Retryable: a name an earlier write of the row left beside the photo
    // could not be settled (its folder not looked into), so the file was not
    // touched; a start that finishes the row does so once it can be.
    bool names_kept = false;
};

// How a file's step ended, for the caller's journal.
struct FileStepEnd {
    bool replaced = false;   // the photo file was replaced
    bool file_ok = false;    // it holds what was asked, whether or not it was rewritten
    bool retryable = false;  // as ExifWriteOutcome::retryable
    bool left = false;       // as ExifWriteOutcome::left
    std::string wait_reason = {};  // retryable: as ExifWriteOutcome::wait_reason
    // Left: a reader still takes the date the program wrote for the file's capture date.
    bool keeps_written = false;
    // Replaced: the marks of the file now in the photo's place.
    index::PhotoFileMarks written = {};
    // Refused before anything was read or written: the photo's place holds
    // another file than the library's (CaptureDateWrite::check_photo), or its
    // folder another disk.
    bool not_the_photo = false;
    // Waiting for the user's word ("changed"): the SHA-256 of the file found,
    // whose picture the program could not prove, and the small picture of the
    // file as the program wrote it where the thumbnail cache had it (rows
    // whose write kept none). Replaced with `keep_picture`: the small picture
    // of the file written (written_picture.hpp), where it rendered.
    std::optional<std::string> seen = std::nullopt;
    std::optional<std::string> written_picture = std::nullopt;
};

// What the journal keeps of one write before the file is replaced.
struct DateWriteIntent {
    std::string sha_before;  // raw SHA-256 of the file as it was
    std::string sha_after;   // and as it is written
    std::string undo_patch;  // the byte edits that take the write back
    std::string saved_tags;  // the file's date tags as they were (JSON)
    index::PhotoFileMarks written;  // the marks of the file that takes the photo's place
    int64_t mtime_before_ns = 0;  // the photo's modification time as it was
    uint8_t made_parts = 0;       // parts of the EXIF the write makes
};

// What an undo knows of the photo it wrote, to recognise it in a file saved
// again since (photo_evidence.hpp): the marks of the file the program last left
// there, the DateTimeOriginal it left ("" for none) and all its date tags
// (JSON; unknown for rows from before they were kept). While an undo is under
// way or waits (`restoring`), the file may already hold the DateTimeOriginal
// the undo puts back.
struct KnownPhoto {
    KnownMarks marks;
    std::optional<std::string> tags;
    // What the library says of the picture of the file found (the journal's pictures).
    std::function<Result<MarksElsewhere>(const PhotoMarks&)> elsewhere = nullptr;
};

// Giving back a file this writer changed: when it is still what was written
// (`sha_after`), the patch makes it the original (`sha_before`) again, with its
// modification time. When it holds other bytes (saved again since, by another
// program or this one), its date tags are put back only where it is proven to
// be the photo (`known`: the same coded picture) and still carries the date
// this program left in it, or on the user's word (`confirmed`); a file that
// still carries that date and is not proven waits for the user's word, and
// anything else is left as it is, with a message, and the index takes what the
// file says.
struct ExactRestore {
    std::string sha_before;
    std::string sha_after;
    std::string undo_patch;
    std::optional<int64_t> mtime_before_ns;
};

struct CaptureDateWrite {
    std::optional<int64_t> date;  // wall-clock seconds, as captured_at_local holds them
    bool write_date = true;       // false: the date tags are taken out of the file
    // Tags saved before an earlier write: exactly these are put back (and the date
    // tags the file did not have are removed). Used when `exact` cannot be.
    std::optional<std::string> restore = std::nullopt;
    std::optional<ExactRestore> exact = std::nullopt;
    // With `exact`: how the photo is known in a file that holds other bytes.
    KnownPhoto known = {};
    uint8_t made_parts = 0;  // with `restore`: parts of the EXIF the earlier write made
    // An undo: a file found as the user had it is re-probed, so that its row
    // holds the file's own size and time, as after a completed undo.
    bool giving_back = false;
    // An undo on the user's word: a file whose SHA-256 is this one (the file the
    // user was shown) takes the date tags back although nothing proves its
    // picture to be the one written.
    std::optional<std::string> confirmed = std::nullopt;
    // A date write: the small picture of the file written is made once it has
    // replaced the photo (FileStepEnd::written_picture), for the undo's comparison.
    bool keep_picture = false;
    // A rewritten file gets this modification time (nanoseconds) instead of the
    // time of writing: the photo is dated by its file time, which the undo gives back.
    std::optional<int64_t> file_time_ns = std::nullopt;
    // Runs on the photo as opened, before anything is read: a failure refuses
    // the write as not the library's photo (FileStepEnd::not_the_photo), and so
    // does the photo's folder on another disk than the library's.
    std::function<Status(const OpenPhoto&)> check_photo = nullptr;
    // Records what the journal knows of the new file, step by step (ReplaceSteps::journal).
    std::function<Status(index::Connection&, const fsops::JournalledTemp& temp)> naming = nullptr;
    // Records the intent; runs before the file is replaced, and a failure leaves
    // the file untouched.
    std::function<Status(index::Connection&, const DateWriteIntent&)> journal = nullptr;
    // The caller's index change and journal mark: run once, in the transaction
    // that stores the re-probed row when the file was replaced (or, for a file an
    // undo leaves, the row of the file as it is), else on its own.
    std::function<Status(index::Connection&, const FileStepEnd&)> in_index = nullptr;
};

// The marks of a file as the journal keeps them.
index::PhotoFileMarks journal_marks(const PhotoMarks& marks);
// The file's date tags and XMP date fields as the journal keeps them; nullopt
// when the tags do not read.
std::optional<std::string> date_tags_text(const FileBytes& file);
std::optional<std::string> date_tags_text(std::string_view file);
// The program put a new file in the photo's place (index::follow_photo_file):
// the rows still to be undone take it, and an undo of an earlier batch that
// waited for the user is superseded, said in the log now and to the user at
// that batch's next undo. The caller holds the transaction.
// `by`: the date row whose write it is (none for an undo or an edit).
Status follow_new_file(index::Connection& conn, int64_t asset_id, const index::PhotoFileMarks& file,
                       std::optional<int64_t> by = std::nullopt);

ExifWriteOutcome write_capture_date_exif(const WithDb& db, int64_t asset_id, const CaptureDateWrite& write);
ExifWriteOutcome write_capture_date_exif(AppState& state, int64_t asset_id, const CaptureDateWrite& write);

// One row of a date batch: the new date into the file, its intent journalled,
// then the index and the row's step in one transaction. A file at the photo's
// place that is not the library's photo (media/indexed_photo.hpp), or a folder
// on another disk, is refused: the row ends undone and the index keeps its date
// (a rescan may give the row that file, which the date is not for).
ExifWriteOutcome apply_date_row(const WithDb& db, const index::MetaDateRow& row, int64_t now);
// Takes one row back: the new file a stopped write left beside its photo swept,
// its file given back (byte for byte and with its modification time when it is
// still what was written; its date tags when it is the photo saved again since:
// each tag that still holds what the program wrote, the others kept), then its
// index values and the row undone in one transaction. A photo dated by its file
// time gets that time back on a file the undo rewrites. Rows whose file was
// never rewritten only have their index restored (Skipped). A file that cannot
// be reached or written now keeps the index as it is and the row waits for the
// user's next undo; so does a file that still carries the correction but is
// not proven to be the photo ("changed"), for the user's word, which a row
// `confirmed_at` carries (for the file the user was shown). A file that no
// longer carries the correction, or is another photo, is left as it is and
// ends the row, with the index taking what the file says. A row superseded
// while it waited ends in words (and waits again once the later change that
// superseded it is undone).
ExifWriteOutcome undo_date_row(const WithDb& db, const index::MetaDateRow& row, int64_t now);

// Why a row's undo waits now, looked again without writing anything: its
// folder or disk away, no file at its name, the file or its folder read-only;
// else the reason found in the file's content ("changed": `word`, the file was
// found saved again at an earlier attempt, whatever stopped the last one;
// "returned"); else "ready" (nothing stops it now).
std::string current_wait_reason(const WithDb& db, int64_t asset_id, std::string_view kept, bool word = false);

// A scan wrote the rows of assets since `since`: a photo whose undo was left
// (another file stood at its name, or the file no longer carried the
// correction) and that is back under its name, proven the photo
// (recognise_photo) and carrying the correction, waits for the user's undo
// again, its date shown as the user's.
void revive_returned_photos(const WithDb& db, int64_t since);

// Start-up: every date batch a crash interrupted is brought to an end. A batch
// that was being applied is rolled back (its written files given back, the index
// restored), one that was being undone is undone to the end; either way every
// file ends as the user had it, no new file is left beside it, and the outcome
// is logged. A batch whose journal cannot be written stays open for the next
// start. A file that cannot be given back now waits: for the next start in a
// rollback (the user never saw that batch), for the user's next undo in an
// undo. Only the steps a kill interrupted are finished: a row of an undo that
// already waited (or was corrected again since) is left to the user's next
// undo, and a batch whose undo waits for the user is not touched. A name a
// stopped write left whose folder cannot be looked into now keeps the batch
// open for a later start (the photo itself may be under it). Then the names
// journalled by rows of every other batch (a write that failed on a disk that
// went away, a step of an undo that waits) are settled where their folder can
// be looked into, and kept where it cannot.
Status settle_open_date_batches(index::Connection& conn, int64_t now);

}  // namespace tavrin::media
