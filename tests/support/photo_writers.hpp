#pragma once
// The three writers that rewrite a photo in place through a new file put in
// its place, for tests that play each against another program: a date write,
// its undo, an edit's burn-in.

#include <cstdint>

namespace tavrin::testkit {

enum class PhotoWriter { DateWrite, DateUndo, EditApply };

struct PhotoWriterCase {
    PhotoWriter op;
    const char* name;
    const char* prefix;  // of its kill points' names
};
inline constexpr PhotoWriterCase kPhotoWriters[] = {{PhotoWriter::DateWrite, "date write", "date_write"},
                                                    {PhotoWriter::DateUndo, "date undo", "date_write"},
                                                    {PhotoWriter::EditApply, "edit apply", "edit_apply"}};

// The date the date write gives the photo (and its undo takes back).
inline constexpr int64_t kPhotoWriterDate = 1562265005;

}  // namespace tavrin::testkit
