/*
 * Builds the error values and turns them into three texts: a code to switch on, a message for the
 * user and a form for logs. The factories fix the kind and fill only the fields that kind uses;
 * code(), display() and debug() then choose by kind. The operating system's error number is kept
 * beside the text, which lets the disk checks work whatever the wording is.
 */
#include "lib/error.hpp"

#include <cerrno>
#include <cstring>

namespace tavrin {

// The SQLite code stays apart from the message: only sqlite_code() and debug() show it, while
// code() answers "database" for each of them.
AppError AppError::database(int sqlite_code, std::string message) {
    AppError e(ErrorKind::Database, std::move(message));
    e.sqlite_code_ = sqlite_code;
    return e;
}

AppError AppError::io(std::error_code ec) {
    const int v = ec.value();
    // An exhausted quota (EDQUOT) is told as a full disk. The original code is passed on, so
    // disk_full() still recognises the error.
    if (v == ENOSPC || v == EDQUOT) return io(ec, std::string(kDiskFullWords) + "，没有写进去；腾出空间后再试");
    if (v == EROFS)
        return io(ec, std::string(kDiskReadOnlyWords) + "（存储卡可能拨到了写保护），没有写进去；能写入后再试");
    // Other failures keep the system's text and add the number, as in "No such file or directory
    // (os error 2)" for ENOENT.
    return io(ec, ec.message() + " (os error " + std::to_string(v) + ")");
}

bool disk_full(const AppError& e) {
    // Only the number is compared, not its category, so the code given to io() has to carry an
    // errno value.
    const int v = e.io_code().value();
    return e.kind() == ErrorKind::Io && (v == ENOSPC || v == EDQUOT);
}

bool disk_read_only(const AppError& e) {
    return e.kind() == ErrorKind::Io && e.io_code().value() == EROFS;
}

// The caller's words replace the system's text, but the code is stored all the same for io_code()
// and the disk checks.
AppError AppError::io(std::error_code ec, std::string what) {
    AppError e(ErrorKind::Io, std::move(what));
    e.io_ = ec;
    return e;
}

// The generic category is the one whose values are errno numbers, which the comparisons in io()
// rely on.
AppError AppError::io_errno(int err) {
    return io(std::error_code(err, std::generic_category()));
}

AppError AppError::not_found(std::string text) {
    return AppError(ErrorKind::NotFound, std::move(text));
}
AppError AppError::invalid_argument(std::string text) {
    return AppError(ErrorKind::InvalidArgument, std::move(text));
}
AppError AppError::unsupported(std::string text) {
    return AppError(ErrorKind::Unsupported, std::move(text));
}
AppError AppError::internal(std::string text) {
    return AppError(ErrorKind::Internal, std::move(text));
}

// Here the caller's code is what code() returns, and display() shows the message with no prefix.
AppError AppError::update(std::string code, std::string message) {
    AppError e(ErrorKind::Update, std::move(message));
    e.code_ = std::move(code);
    return e;
}

AppError AppError::diagnostics(std::string code, std::string message) {
    AppError e(ErrorKind::Diagnostics, std::move(message));
    e.code_ = std::move(code);
    return e;
}

std::string AppError::code() const {
    switch (kind_) {
        case ErrorKind::Database:
            return "database";
        case ErrorKind::Io:
            return "io";
        case ErrorKind::NotFound:
            return "not_found";
        case ErrorKind::InvalidArgument:
            return "invalid_argument";
        case ErrorKind::Unsupported:
            return "unsupported";
        case ErrorKind::Internal:
            return "internal";
        case ErrorKind::Update:
        case ErrorKind::Diagnostics:
            return code_;
    }
    // Reached only by a value outside the enumerators, as each kind returns above. With no default
    // case, a compiler can warn when a new kind is not handled.
    return "internal";
}

// The simple kinds get a prefix before the text: invalid_argument("x") shows "参数无效：x", while
// update("c", "x") shows just "x".
std::string AppError::display() const {
    switch (kind_) {
        case ErrorKind::Database:
            return "数据库错误：" + text_;
        case ErrorKind::Io:
            return "文件系统错误：" + text_;
        case ErrorKind::NotFound:
            return "找不到：" + text_;
        case ErrorKind::InvalidArgument:
            return "参数无效：" + text_;
        case ErrorKind::Unsupported:
            return "暂不支持：" + text_;
        case ErrorKind::Internal:
            return "内部错误：" + text_;
        case ErrorKind::Update:
        case ErrorKind::Diagnostics:
            return text_;
    }
    return text_;
}

// database(5, "busy") gives Database(SqliteFailure(5, "busy")). Quotes inside a text are not
// escaped, so the result is for reading, not parsing.
std::string AppError::debug() const {
    auto quoted = [](const std::string& s) { return "\"" + s + "\""; };
    switch (kind_) {
        case ErrorKind::Database:
            return "Database(SqliteFailure(" + std::to_string(sqlite_code_) + ", " + quoted(text_) +
                   "))";
        case ErrorKind::Io:
            return "Io(" + quoted(text_) + ")";
        case ErrorKind::NotFound:
            return "NotFound(" + quoted(text_) + ")";
        case ErrorKind::InvalidArgument:
            return "InvalidArgument(" + quoted(text_) + ")";
        case ErrorKind::Unsupported:
            return "Unsupported(" + quoted(text_) + ")";
        case ErrorKind::Internal:
            return "Internal(" + quoted(text_) + ")";
        case ErrorKind::Update:
            return "Update { code: " + quoted(code_) + ", message: " + quoted(text_) + " }";
        case ErrorKind::Diagnostics:
            return "Diagnostics { code: " + quoted(code_) + ", message: " + quoted(text_) + " }";
    }
    return text_;
}

}  // namespace tavrin
