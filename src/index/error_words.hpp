#pragma once
// What the page reads when the index refuses a write: the database's own text
// ("UNIQUE constraint failed: assets.path") means nothing to the user, so file
// operations hand on a sentence of their own and log the original.

#include "lib/error.hpp"

namespace tavrin::index {

// A Database error with its text put in the system's words (the SQLite code is
// kept); any other error unchanged. The original text goes to the log.
AppError in_own_words(const AppError& error);

}  // namespace tavrin::index
