#pragma once
// The journal of date and place corrections. A place batch changes the index in
// one transaction. A date batch is journalled file by file: its rows are written
// first ("planned", the index untouched), each file's intent is recorded before
// the file is replaced ("writing", with the digests and the bytes that undo it),
// and the index follows the file in the transaction that marks the row
// ("written", or "kept" when the file was not replaced). The batch is stamped
// applied only after its last row, and undone only after its last row is
// undone; an undo restores each row's file ("restoring") and then its index in
// one transaction. The name of each new file is recorded before the file is
// made, so what a crash leaves beside a photo is swept. Rows from before this
// journal have no file step. A row's whole life is in docs/date-journal.md.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fsops/temp_files.hpp"
#include "index/db.hpp"
#include "lib/error.hpp"

namespace tavrin::index {

// Sets the capture date of asset ?1 to ?2 (NULL: none) with the custom source ?3 at
// time ?4, recomputing the UTC date and the browse sort key from it.
std::string date_update_sql(bool restore_date_source);

// A journalled date: NULL is none; otherwise a decimal 64-bit integer with an
// optional sign. Anything else is the internal error "日期日志损坏，无法撤销".
Result<std::optional<int64_t>> parse_journal_date(const std::optional<std::string>& text);

// Restores every active row of the batch in one transaction and marks it undone;
// the number of rows restored (0 without opening a transaction when none is active).
// AllButDates leaves the date rows to their file-by-file undo.
enum class RevertRows { All, AllButDates };
Result<uint64_t> revert_meta_journal_rows(Connection& conn, std::string_view batch_id, int64_t now,
                                          RevertRows which = RevertRows::All);

// Sets the place override of every asset (`place` nullopt: none) and journals
// each one's former value under the batch, in one transaction. An asset named
// twice is journalled once, with the value it had before the batch, so the undo
// gives that value back. NotFound "照片不存在" when an asset has no row (nothing
// is then written).
Status apply_place_batch(Connection& conn, std::string_view batch_id, int64_t now,
                         const std::vector<int64_t>& asset_ids,
                         const std::optional<std::string>& place);

// One date change of a request.
struct DateChangeRow {
    int64_t asset_id = 0;
    std::optional<int64_t> captured_at_local;
    std::string source;
};

// Records a date batch before any file or index change: the batch "applying" and
// one "planned" row per change with the asset's values as they are. NotFound
// "照片不存在" when an asset has no row (nothing is then written). Runs in its
// own transaction.
Status begin_date_batch(Connection& conn, std::string_view batch_id, int64_t now,
                        const std::vector<DateChangeRow>& changes);

// A date row with what its file work needs.
struct MetaDateRow {
    int64_t id = 0;
    int64_t asset_id = 0;
    std::optional<int64_t> old_date;
    std::optional<int64_t> new_date;
    std::optional<std::string> old_source;
    std::string new_source;
    std::optional<std::string> old_date_source;
    bool old_exif = true;
    std::optional<std::string> saved_tags;  // the file's date tags before its first rewrite
    std::optional<std::string> file_step;   // nullopt: a row from before the file journal
    std::string sha_before, sha_after, undo_patch;  // empty until the intent is recorded
    std::optional<std::string> temp_path;   // the last new file made for the row
    std::optional<fsops::FileId> temp_folder;  // the folder it was made in; unknown for older rows
    // The DateTimeOriginal the program last left in the photo ("" for none): set
    // by the row's write and kept current by the program's later writes of the
    // same photo; unknown for older rows.
    std::optional<std::string> file_date;
    // The marks of that file's photo (media/photo_evidence.hpp): the picture's
    // digest (nullopt: not known) and the shot's mark ("" for none; nullopt: not
    // known, rows from before the marks were kept).
    std::optional<std::string> picture;
    std::optional<std::string> shot;
    // The picture's digest of the file the row itself wrote (later writes do not
    // move it): a photo corrected with the same one is a copy of this photo.
    std::optional<std::string> first_picture;
    // The picture's evidence (media::evidence_text) and the date tags (JSON) of
    // the file the program last left; unknown for rows from before they were kept.
    std::optional<std::string> pixels;
    std::optional<std::string> file_tags;
    std::optional<int64_t> mtime_before_ns;  // the photo's modification time before the first write
    uint8_t made_parts = 0;                  // parts of the EXIF the write made (tiff_dates.hpp)
    // A row waiting for the user's word ("changed"): the SHA-256 of the file
    // the user is shown, and when the user gave the word to give the date back
    // into it anyway (nullopt: not given).
    std::optional<std::string> seen;
    std::optional<int64_t> confirmed_at;
};

// The batch's date rows not undone yet, oldest first or newest first. A date
// that does not read is "日期日志损坏，无法撤销".
Result<std::vector<MetaDateRow>> load_active_date_rows(Connection& conn, std::string_view batch_id,
                                                       bool newest_first);

// What the journal knows of the new file made beside the row's photo, step by
// step (its path and folder before it is made, its inode once it is, the swap
// checked): all of it replaces what the row held. An empty path lets the name go.
Status record_date_temp(Connection& conn, int64_t row_id, const fsops::JournalledTemp& temp);
// The row's new file as the journal knows it, with the path of the row's photo
// ("" when the asset is gone); nothing when the row names none.
struct DateRowTemp {
    fsops::JournalledTemp temp;
    std::string photo;
};
Result<std::optional<DateRowTemp>> load_date_temp(Connection& conn, int64_t row_id);
// The date rows of batches neither being applied nor being undone that still
// name a new file or a photo moved aside (a write that failed on a disk that
// went away, an undo's step that waits), oldest first.
Result<std::vector<MetaDateRow>> load_date_rows_with_temps(Connection& conn);

// A file the program put in a photo's place, as the journal knows it: its
// DateTimeOriginal ("" for none, nullopt when it did not read), its picture's
// digest (nullopt: none found) and its shot's mark ("" for none). Not which file
// it is: a device and inode are reused after a delete and kept by `cp`.
struct PhotoFileMarks {
    std::optional<std::string> date;
    std::optional<std::string> picture;
    std::string shot;
    std::optional<std::string> pixels;  // the decoded picture's evidence; nullopt: none kept
    std::optional<std::string> tags;    // its date tags (JSON); nullopt: they did not read
    std::optional<int64_t> size = std::nullopt;  // its size in bytes, where the writer knows it
    // Its date tags as rows journalled before the XMP date fields were kept
    // wrote them (nullopt where the file carries none): such a row knows the
    // file by these.
    std::optional<std::string> tags_before_xmp = std::nullopt;
};

// Before a file is replaced: its digests, the bytes that take the change back,
// its date tags, modification time and made parts as they were first found, and
// the file that takes its place. The row becomes "writing".
struct DateWriteRecord {
    std::string_view sha_before, sha_after, undo_patch, saved_tags;
    PhotoFileMarks file;
    int64_t mtime_before_ns = 0;
    uint8_t made_parts = 0;
};
Status record_date_write_intent(Connection& conn, int64_t row_id, const DateWriteRecord& record);
// The index takes the row's new date and the row becomes "written" (the file was
// replaced) or "kept". The caller holds the transaction.
Status finish_date_row(Connection& conn, const MetaDateRow& row, int64_t now, bool file_replaced);
// The program put a new file in the photo's place (a date written or given
// back, an edit burned in): every date row of the asset still to be undone
// takes it, with its marks, as the file that is the photo. An undo of an
// earlier batch that waits for the user is not moved onto the new file: it is
// superseded ("superseded", naming the date row `by` whose write it was, none
// for an undo or an edit): the user's undo of that batch ends it in words
// while the later write stands, and it waits again once that write is undone
// or rolled back (revive_superseded_rows). A file that is what a
// waiting row knows (its DateTimeOriginal, picture and date tags: a rollback or
// an undo put back the bytes the row left) supersedes nothing. The caller
// holds the transaction; answers the rows superseded.
Result<uint64_t> follow_photo_file(Connection& conn, int64_t asset_id, const PhotoFileMarks& file,
                                   std::optional<int64_t> by = std::nullopt);
// The same for a later correction that did not rewrite the file (it already
// held the date, or could not be written): the index holds the later date, and
// an earlier undo that waits must not take it back.
Result<uint64_t> supersede_waiting_rows(Connection& conn, int64_t asset_id, std::optional<int64_t> by);
// The date row `by` was undone or rolled back: the rows it superseded (those
// the user's undo ended since included) wait for the user's undo again, and
// so do their batches, where the photo is again what they know: always when
// the undo left the file as it was (`file` nullopt), else when the file put
// back carries the DateTimeOriginal and date tags they left. Answers the rows
// that wait again. The caller holds the transaction.
Result<uint64_t> revive_superseded_rows(Connection& conn, int64_t by, const std::optional<PhotoFileMarks>& file);
// Before an undo replaces the row's file: the picture and shot of the photo it
// writes into, which the undo's own file keeps, so that a stopped undo knows
// the file it left.
Status record_date_restore_intent(Connection& conn, int64_t row_id, const PhotoFileMarks& file);
// The asset whose photo the journal knows by this picture, other than `asset_id`
// and other than a copy of its photo (a row whose first picture is
// `first_picture`); nullopt when there is none.
Result<std::optional<int64_t>> picture_of_another_asset(Connection& conn, std::string_view picture, int64_t asset_id,
                                                        const std::optional<std::string>& first_picture);
// The row ends without its undo (its file no longer carries what was written,
// or is not the photo): it is marked undone with the step "left". Unless the
// file still carries the date the program wrote (`keeps_written`: then the
// date stays the user's, never a camera's), the asset's date is no longer held
// as corrected, so the probe that the caller stores next gives it what the
// file says. The caller holds the transaction.
Status leave_date_row(Connection& conn, const MetaDateRow& row, int64_t now, bool keeps_written);
// The row's write was refused before anything was written, its photo's place
// holding another file than the library's: the row ends undone ("refused"), and
// the index keeps the date it had.
Status refuse_date_row(Connection& conn, const MetaDateRow& row, int64_t now);
// Whether a file this program wrote into asset `asset_id`, or found there
// first, had this picture (media/photo_evidence.hpp: its digest).
Result<bool> journal_knows_picture(Connection& conn, int64_t asset_id, std::string_view picture);
// Whether it knows any picture of that asset's file: only then is a digest of
// the file worth taking for journal_knows_picture.
Result<bool> journal_knows_pictures_of(Connection& conn, int64_t asset_id);
// Why an undo waits, as the page says it: the file is read-only ("read_only"),
// no file is at its name ("missing"), its folder or disk is not there
// ("folder_away"), it came back under its name after its undo was left
// ("returned"), or it could not be written now for another reason ("other").
// An undo that cannot be done now: the row waits for the user's next undo of
// its batch ("waiting"); the index and the file keep the written date. A word
// the user gave for it is spent; a file found saved again before (`seen`) is
// still remembered, so the row waits for the user's word again once what
// stops it now has passed.
Status wait_date_row(Connection& conn, int64_t row_id, std::string_view reason);
// The file at the photo's name still carries the written date, but nothing
// proves it to be the photo ("changed"): the row waits for the user's word,
// knowing the file it will be given for (`seen`, its SHA-256) and, the first
// time, the small picture of the photo as the program wrote it (where the
// date write kept none).
Status wait_for_word(Connection& conn, int64_t row_id, const std::optional<std::string>& seen,
                     const std::optional<std::string>& written_picture);
// The user's word: the batch's rows that wait for it (found saved again, what
// ever stopped their last attempt), of these assets (all of them with `all`),
// are given back by the undo that follows, and journalled as confirmed by the
// user. Answers how many rows took it; `not_waiting` gets the assets asked for
// that have no such row in the batch. The caller holds the transaction.
Result<uint64_t> confirm_waiting_rows(Connection& conn, std::string_view batch_id, const std::vector<int64_t>& assets,
                                      bool all, int64_t now, std::vector<int64_t>* not_waiting = nullptr);
// The small picture of the photo as the date write left it (a JPEG), kept
// with the row for the user to compare with a file saved again since; it
// goes when the row's file is given back, or with the row.
Status keep_written_picture(Connection& conn, int64_t row_id, std::string_view picture);
// A superseded row told to the user: it ends ("superseded", undone), the index
// and the file keeping the later change.
Status end_superseded_row(Connection& conn, int64_t row_id, int64_t now);
// The index takes the row's old values back and the row is undone ("restored"
// when its file was given back). The caller holds the transaction.
Status revert_date_row(Connection& conn, const MetaDateRow& row, int64_t now, bool file_restored);

// The batch's state ("applying", "applied", "undoing", "waiting", "undone",
// "rolled_back"; "waiting": an undo of it left rows waiting for the user),
// nullopt for a batch without a state (place batches, batches from before).
Result<std::optional<std::string>> meta_batch_state(Connection& conn, std::string_view batch_id);
Status set_meta_batch_state(Connection& conn, std::string_view batch_id, std::string_view state,
                            int64_t now);
// Batches a crash left "applying" or "undoing", oldest first (not those that
// wait for the user).
Result<std::vector<std::pair<std::string, std::string>>> open_meta_batches(Connection& conn);

// A batch whose undo waits for the user, newest first: its date rows, the
// photos that wait with why, and how many rows were corrected again since
// (the next undo says so and ends them).
struct WaitingDateRow {
    int64_t asset_id = 0;
    std::string reason;
    // What the page shows of a photo that waits for the user's word: the date
    // the program wrote (wall-clock seconds) and the size of the file it left,
    // whether the journal kept a small picture of it (`picture_row`: the row
    // that holds it), and the photo as the index holds it now.
    std::optional<int64_t> written_date = std::nullopt;
    std::optional<int64_t> written_size = std::nullopt;
    std::optional<int64_t> picture_row = std::nullopt;
    std::optional<int64_t> now_date = std::nullopt;
    std::optional<int64_t> now_size = std::nullopt;
    std::optional<int64_t> now_mtime = std::nullopt, now_file_version = std::nullopt;  // its picture's address
    std::optional<int64_t> old_date = std::nullopt;  // the date the undo gives back
    std::string name = {};
    // The file was found saved again (`changed`) at an earlier attempt: once
    // what stops the undo now passes, it waits for the user's word.
    bool word = false;
    // Waiting for the word: the small picture kept of the file written, and
    // the picture of the file now as the index holds it (its pixel size and
    // orientation tag), so that a picture of another shape is told apart from
    // the photo saved again.
    std::optional<std::string> written_picture = std::nullopt;
    std::optional<int64_t> now_width = std::nullopt, now_height = std::nullopt, now_orientation = std::nullopt;
    // Set by the caller: the picture now has another shape than the one written.
    bool other_shape = false;
};
struct WaitingDateBatch {
    std::string batch_id;
    int64_t created_at = 0;
    uint64_t count = 0;  // the batch's date rows
    std::vector<WaitingDateRow> waiting;
    uint64_t superseded = 0;
};
// Batches with a row that waits: those whose open rows were all corrected
// again since are left out, as an undo of them could only end those rows.
Result<std::vector<WaitingDateBatch>> waiting_date_batches(Connection& conn);
// The small picture a row waiting for the user's word keeps of the photo as
// the program wrote it: that of the asset's newest such row; nothing when none.
Result<std::optional<std::string>> written_picture_of(Connection& conn, int64_t asset_id);

// Rows whose undo ended without the old date ("left": another file stood at
// the photo's name, or the file no longer carried the correction), for the
// assets whose row a scan wrote since `since`: the newest date row of each
// such asset, when it is left and knows the photo's marks.
Result<std::vector<MetaDateRow>> left_rows_of_changed_assets(Connection& conn, int64_t since);
// The photo came back under its name carrying the correction: the row waits
// for the user's undo again ("waiting", "returned"), its batch waits, and the
// index shows the corrected date as the user's. The caller holds the
// transaction.
Status revive_left_row(Connection& conn, const MetaDateRow& row, int64_t now);

}  // namespace tavrin::index
