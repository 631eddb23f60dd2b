#pragma once
// Typed column reads of one result row: a value of another storage class than
// the field expects makes the row unreadable, which the reader remembers.

#include <sqlite3.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "index/db.hpp"

namespace tavrin::index {

class RowReader {
  public:
    explicit RowReader(const Statement& st) : st_(st) {}
    bool ok() const { return ok_; }

    int64_t i64(int col) {
        if (type(col) != SQLITE_INTEGER) return bad(int64_t{0});
        return st_.int64(col);
    }
    std::optional<int64_t> opt_i64(int col) {
        if (type(col) == SQLITE_NULL) return std::nullopt;
        return i64(col);
    }
    // An integer outside 32 bits is unreadable.
    std::optional<int32_t> opt_i32(int col) {
        auto v = opt_i64(col);
        if (!v) return std::nullopt;
        if (*v < std::numeric_limits<int32_t>::min() || *v > std::numeric_limits<int32_t>::max())
            return bad(std::optional<int32_t>{});
        return static_cast<int32_t>(*v);
    }
    // A stored integer is widened to a float.
    std::optional<double> opt_real(int col) {
        const int t = type(col);
        if (t == SQLITE_NULL) return std::nullopt;
        if (t == SQLITE_FLOAT) return st_.real(col);
        if (t == SQLITE_INTEGER) return static_cast<double>(st_.int64(col));
        return bad(std::optional<double>{});
    }
    bool flag(int col) { return i64(col) != 0; }
    std::string text(int col) {
        if (type(col) != SQLITE_TEXT) return bad(std::string());
        return st_.text(col);
    }
    std::optional<std::string> opt_text(int col) {
        if (type(col) == SQLITE_NULL) return std::nullopt;
        return text(col);
    }
    // Enumeration texts: whatever is there goes through the forgiving readers.
    std::string enum_text(int col) {
        return type(col) == SQLITE_TEXT ? st_.text(col) : std::string();
    }
    int type(int col) const { return sqlite3_column_type(st_.raw(), col); }

  private:
    template <typename T>
    T bad(T v) {
        ok_ = false;
        return v;
    }
    const Statement& st_;
    bool ok_ = true;
};

}  // namespace tavrin::index
