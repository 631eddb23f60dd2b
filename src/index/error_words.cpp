/*
 * Replaces the text of database errors with a fixed sentence for the user, chosen by the SQLite
 * result code.
 */
#include "index/error_words.hpp"

#include <sqlite3.h>

#include "lib/log.hpp"

namespace tavrin::index {

namespace {

const char* words_for(int code) {
    // The extended code is tried first because the mask below drops the detail:
    // SQLITE_CONSTRAINT_UNIQUE is 2067, and 2067 & 0xff is 19, plain SQLITE_CONSTRAINT.
    switch (code) {
        case SQLITE_CONSTRAINT_UNIQUE:
        case SQLITE_CONSTRAINT_PRIMARYKEY:
            return "索引里已经有一条同样位置的记录，这一项没有改动索引";
        default:
            break;
    }
    switch (code & 0xff) {
        case SQLITE_CONSTRAINT:
            return "索引拒绝了这次改动，这一项没有改动索引";
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
            return "图库数据库正忙，请稍后再试";
        case SQLITE_FULL:
            return "磁盘已满，图库数据库写不进去";
        case SQLITE_READONLY:
            return "图库数据库是只读的，写不进去";
        case SQLITE_IOERR:
        case SQLITE_CANTOPEN:
            return "读写图库数据库文件时出错";
        case SQLITE_CORRUPT:
        case SQLITE_NOTADB:
            return "图库数据库文件已损坏";
        case SQLITE_NOMEM:
            return "内存不足，图库数据库没能完成这一步";
        default:
            return "图库数据库没能完成这一步";
    }
}

}  // namespace

AppError in_own_words(const AppError& error) {
    if (error.kind() != ErrorKind::Database) return error;
    // Logged before the replacement, because the returned error no longer carries the original
    // text.
    log::warn("tavrin_lib::index::db", "数据库操作失败：{}", error.text());
    return AppError::database(error.sqlite_code(), words_for(error.sqlite_code()));
}

}  // namespace tavrin::index
