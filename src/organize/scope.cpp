/*
 * Checks that a folder scope is a real directory inside a library root and swaps in its canonical
 * path, and words errno values for error messages.
 */
#include "organize/scope.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "index/roots.hpp"

namespace tavrin::organize {

std::string system_error_text(int err) {
    return std::generic_category().message(err) + " (os error " + std::to_string(err) + ")";
}

Result<AssetScope> check_scope_folder(index::Connection& conn, const AssetScope& scope) {
    if (scope.kind != AssetScope::Kind::Subtree) return scope;
    // Given a null buffer, realpath allocates the result, which is freed once copied. Links and
    // ".." are resolved before the root check, so a path cannot merely look as if it were inside.
    char* resolved = ::realpath(scope.path.c_str(), nullptr);
    if (!resolved)
        return fail(AppError::invalid_argument("文件夹不可访问：" + system_error_text(errno)));
    std::string canonical(resolved);
    std::free(resolved);
    struct stat st {};
    if (::stat(canonical.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return fail(AppError::invalid_argument("整理范围必须是文件夹"));
    auto inside = index::is_inside_library_root(conn, canonical);
    if (!inside) return fail(inside.error());
    if (!*inside) return fail(AppError::invalid_argument("这个文件夹不在已添加的来源里"));
    AssetScope out = scope;
    out.path = std::move(canonical);
    return out;
}

}  // namespace tavrin::organize
