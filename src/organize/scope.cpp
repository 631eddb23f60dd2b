#include "organize/scope.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "index/roots.hpp"
#include "lib/unicode.hpp"

namespace tavrin::organize {

namespace {

// The last column tells a capture time read from the file itself (or set by the
// user) from the file's modification time: a photo known only by its file time
// is undated for planning, so it goes where the user's choice for undated photos
// says instead of under the day it was last copied or edited.
constexpr const char* kLoadColumns =
    "SELECT id, path, filename, size, captured_at_local, camera_make, camera_model, place_city, "
    "place_override, live_motion_path, "
    "COALESCE(date_source_custom, date_source) = 'file_modified' "
    "FROM assets WHERE status <> 'missing' AND ";

// SQLite refuses statements with more parameters than this; long id lists are
// asked for in slices of sorted ids, which keeps the id order of the whole.
constexpr std::size_t kIdsPerQuery = 30000;

std::optional<std::string> not_blank(std::optional<std::string> v) {
    if (!v || is_blank(*v)) return std::nullopt;
    return v;
}

Result<std::vector<ScopeAsset>> run_load(index::Connection& conn, const std::string& sql,
                                         const std::vector<SqlParam>& params,
                                         std::vector<ScopeAsset>& out) {
    auto st = conn.prepare(sql);
    if (!st) return fail(st.error());
    if (auto b = bind_params(*st, params); !b) return fail(b.error());
    while (true) {
        auto row = st->step();
        if (!row) return fail(row.error());
        if (!*row) break;
        ScopeAsset a;
        a.id = st->int64(0);
        a.path = st->text(1);
        a.filename = st->text(2);
        a.size = st->int64(3);
        if (st->int64(10) == 0) a.captured_at_local = st->opt_int64(4);
        auto make = not_blank(st->opt_text(5));
        auto model = not_blank(st->opt_text(6));
        a.camera = model ? model : make;
        auto city = not_blank(st->opt_text(7));
        auto over = not_blank(st->opt_text(8));
        a.place = over ? over : city;
        a.live_motion_path = st->opt_text(9);
        out.push_back(std::move(a));
    }
    return std::vector<ScopeAsset>{};
}

std::string id_placeholders(std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) {
        if (i) s += ", ";
        s += "?" + std::to_string(i + 1);
    }
    return s;
}

}  // namespace

std::string system_error_text(int err) {
    return std::generic_category().message(err) + " (os error " + std::to_string(err) + ")";
}

Status bind_params(index::Statement& st, const std::vector<SqlParam>& params) {
    int i = 0;
    for (const auto& p : params) {
        ++i;
        Status b = std::holds_alternative<int64_t>(p) ? st.bind(i, std::get<int64_t>(p))
                                                      : st.bind(i, std::get<std::string>(p));
        if (!b) return b;
    }
    return {};
}

Result<std::string> normalize_folder_scope_path(std::string_view path) {
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    if (path.empty() || path.front() != '/')
        return fail(AppError::invalid_argument("整理范围必须是绝对文件夹路径"));
    return std::string(path);
}

Result<ScopeSql> scope_predicate_sql(index::Connection& conn, const AssetScope& scope) {
    ScopeSql out;
    using K = AssetScope::Kind;
    switch (scope.kind) {
        case K::Folder: {
            auto root = conn.prepare_cached("SELECT path FROM roots WHERE id = ?1");
            if (!root) return fail(root.error());
            if (auto b = root->bind(1, scope.root_id); !b) return fail(b.error());
            auto row = root->step();
            if (!row) return fail(row.error());
            if (!*row) return fail(AppError::not_found("来源目录不存在"));
            auto [lo, hi] = index::folder_prefix_range(root->text(0));
            out.condition = "path >= ?1 AND path < ?2";
            out.params = {lo, hi};
            out.order_by_path = true;
            break;
        }
        case K::Subtree: {
            auto p = normalize_folder_scope_path(scope.path);
            if (!p) return fail(p.error());
            auto [lo, hi] = index::folder_prefix_range(*p);
            out.condition = scope.include_children
                                ? "path >= ?1 AND path < ?2"
                                : "path >= ?1 AND path < ?2 AND "
                                  "instr(substr(path, length(?1) + 1), '/') = 0";
            out.params = {lo, hi};
            out.order_by_path = true;
            break;
        }
        case K::Day:
            out.condition = "captured_at_local >= ?1 AND captured_at_local < ?2";
            out.params = {scope.start, scope.start + 86400};
            break;
        case K::Undated:
            out.condition = "(captured_at_local IS NULL OR captured_at_local < 0)";
            break;
        case K::Place:
            out.condition = "COALESCE(NULLIF(place_override, ''), NULLIF(place_city, ''), '') = ?1";
            out.params = {scope.place};
            break;
        case K::Assets:
            if (scope.ids.empty()) {
                out.selects_nothing = true;
                break;
            }
            if (scope.ids.size() > kIdsPerQuery) {
                // Past SQLite's parameter limit the list travels as one JSON array.
                std::string list = "[";
                for (std::size_t i = 0; i < scope.ids.size(); ++i) {
                    if (i) list += ",";
                    list += std::to_string(scope.ids[i]);
                }
                list += "]";
                out.condition = "id IN (SELECT value FROM json_each(?1))";
                out.params = {list};
                break;
            }
            out.condition = "id IN (" + id_placeholders(scope.ids.size()) + ")";
            for (auto id : scope.ids) out.params.emplace_back(id);
            break;
    }
    return out;
}

Result<std::vector<ScopeAsset>> load_scope_assets(index::Connection& conn, const AssetScope& scope) {
    std::vector<ScopeAsset> out;
    if (scope.kind == AssetScope::Kind::Assets) {
        std::vector<int64_t> ids = scope.ids;
        std::sort(ids.begin(), ids.end());
        ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
        for (std::size_t at = 0; at < ids.size(); at += kIdsPerQuery) {
            std::size_t n = std::min(kIdsPerQuery, ids.size() - at);
            std::vector<SqlParam> params(ids.begin() + at, ids.begin() + at + n);
            auto r = run_load(conn,
                              std::string(kLoadColumns) + "id IN (" + id_placeholders(n) +
                                  ") ORDER BY id",
                              params, out);
            if (!r) return fail(r.error());
        }
        return out;
    }
    auto sql = scope_predicate_sql(conn, scope);
    if (!sql) return fail(sql.error());
    auto r = run_load(conn,
                      std::string(kLoadColumns) + sql->condition +
                          (sql->order_by_path ? " ORDER BY path" : " ORDER BY id"),
                      sql->params, out);
    if (!r) return fail(r.error());
    return out;
}

Result<AssetScope> check_scope_folder(index::Connection& conn, const AssetScope& scope) {
    if (scope.kind != AssetScope::Kind::Subtree) return scope;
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
