#pragma once
// The one error type of the program. Failures travel as values: every fallible
// operation returns Result<T>, and the command layer turns an AppError into the
// {code, message} object the page receives.

#include <expected>
#include <string_view>
#include <string>
#include <system_error>

namespace tavrin {

enum class ErrorKind {
    Database,
    Io,
    NotFound,
    InvalidArgument,
    Unsupported,
    Internal,
    Update,
    Diagnostics
};

class AppError {
  public:
    // A database failure: the SQLite extended result code (0 for the wrapper's own
    // kinds such as "no rows") and the library's message.
    static AppError database(int sqlite_code, std::string message);
    // An operating-system failure; `what` is the system's text for it.
    static AppError io(std::error_code ec);
    static AppError io(std::error_code ec, std::string what);
    static AppError io_errno(int err);
    static AppError not_found(std::string text);
    static AppError invalid_argument(std::string text);
    static AppError unsupported(std::string text);
    static AppError internal(std::string text);
    // Coded variants: `code` is always a literal of the program.
    static AppError update(std::string code, std::string message);
    static AppError diagnostics(std::string code, std::string message);

    ErrorKind kind() const { return kind_; }
    // The code text the page switches on ("database", "io", ... or the carried code).
    std::string code() const;
    // The user-facing text, e.g. "参数无效：..." or the coded message alone.
    std::string display() const;
    // The variant's name and payload, for logs and test failure output.
    std::string debug() const;
    // The wrapped text: the payload of the simple variants, the message of the coded
    // ones, the library's or system's text for Database and Io.
    const std::string& text() const { return text_; }
    int sqlite_code() const { return sqlite_code_; }
    std::error_code io_code() const { return io_; }

    bool operator==(const AppError&) const = default;

  private:
    AppError(ErrorKind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
    ErrorKind kind_;
    std::string text_;
    std::string code_;
    int sqlite_code_ = 0;
    std::error_code io_;
};

// The program's words of a disk that refused a write because it is full or
// read-only (a write-protected card), the same on every road that writes: an
// Io error whose code is ENOSPC, EDQUOT or EROFS says them once, in place of
// the system's text, and the page knows the case by them.
inline constexpr std::string_view kDiskFullWords = "磁盘空间不足";
inline constexpr std::string_view kDiskReadOnlyWords = "磁盘是只读的";
// Whether an error is a disk that is full or read-only.
bool disk_full(const AppError& e);
bool disk_read_only(const AppError& e);

template <typename T>
using Result = std::expected<T, AppError>;
using Status = std::expected<void, AppError>;

inline std::unexpected<AppError> fail(AppError e) {
    return std::unexpected(std::move(e));
}

// Text-only failures of the shell or other libraries (path resolution, the opener).
inline AppError to_internal_error(const std::string& text) {
    return AppError::internal(text);
}

}  // namespace tavrin
