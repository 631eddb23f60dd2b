#pragma once
// The library's size at a glance, as the diagnostics report describes it: rows
// of every kind, the work the face and theme indexes have left, and the
// thumbnail cache. Runs under the caller's database lock.

#include <cstdint>

#include "index/db.hpp"
#include "lib/error.hpp"

namespace tavrin::index {

struct LibraryFigures {
    int64_t assets = 0;  // not missing
    int64_t videos = 0;  // of those
    int64_t missing = 0;
    int64_t roots = 0;
    int64_t embedded = 0;  // image embeddings stored
    int64_t faces = 0;
    int64_t persons = 0;
    int64_t face_pending = 0, face_failed = 0;    // photos not missing
    int64_t theme_pending = 0, theme_failed = 0;  // photos not missing
    int64_t thumbs = 0;
    int64_t thumb_bytes = 0;
};
Result<LibraryFigures> read_library_figures(Connection& conn);

}  // namespace tavrin::index
