#include "commands/navigation.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <set>
#include <string_view>
#include <utility>

#include <sqlite3.h>

#include "diagnostics/library_issues.hpp"
#include "index/app_state.hpp"
#include "index/browse.hpp"
#include "index/browse_json.hpp"
#include "index/browse_page.hpp"
#include "index/roots.hpp"
#include "lib/time.hpp"
#include "lib/unicode.hpp"
#include "lib/utf8.hpp"
#include "scan/tables.hpp"

namespace tavrin::commands {

namespace {

// One call of a bulk mark is one unit of work; larger selections are split by
// the page.
constexpr std::size_t kMaxMarkIds = 5000;
// Ids per statement: 500 plus the value and the time stays well under SQLite's
// parameter limit.
constexpr std::size_t kMarkChunk = 500;

constexpr int64_t kMaxClusters = 4000;

Result<DbMutex::Guard> lock_state(AppState& state) {
    return lock_db(state);
}

std::shared_ptr<AppState> state_of(AppHandle& app) {
    return app.state();
}

template <typename Body>
auto with_state(AppHandle& app, Body body) -> decltype(body(std::declval<AppState&>())) {
    auto state = state_of(app);
    if (!state) return fail(AppError::internal("数据库连接不可用"));
    return body(*state);
}

std::string placeholders(std::size_t first, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
        if (i) out += ", ";
        out += fmt::format("?{}", first + i);
    }
    return out;
}

// Runs the chunked UPDATE for each slice of ids inside one transaction. `head`
// is the SET part, `first_id` the number of the first id placeholder, `bind`
// binds the leading values.
template <typename Bind>
Result<uint64_t> update_in_chunks(index::Connection& conn, const std::vector<int64_t>& ids,
                                  std::string_view head, std::string_view tail_condition,
                                  std::size_t first_id, Bind bind) {
    return index::with_transaction(conn, [&]() -> Result<uint64_t> {
        uint64_t total = 0;
        for (std::size_t at = 0; at < ids.size(); at += kMarkChunk) {
            std::size_t n = std::min(kMarkChunk, ids.size() - at);
            std::string sql = fmt::format("{} WHERE id IN ({}) AND {}", head,
                                          placeholders(first_id, n), tail_condition);
            auto st = conn.prepare(sql);
            if (!st) return fail(st.error());
            if (auto b = bind(*st); !b) return fail(b.error());
            for (std::size_t i = 0; i < n; ++i)
                if (auto b = st->bind(static_cast<int>(first_id + i), ids[at + i]); !b)
                    return fail(b.error());
            if (auto r = st->run(); !r) return fail(r.error());
            total += static_cast<uint64_t>(conn.changes());
        }
        return total;
    });
}

Result<index::WhereClause> scope_clause(const index::BrowseScope& scope,
                                        const std::optional<index::BrowseFilters>& filters,
                                        const std::optional<std::string>& search) {
    return index::browse_where_clause(scope, search, {}, filters);
}

double clamp_precision(double p) {
    if (!(p >= 0.0005)) return 0.0005;  // NaN too
    if (p > 45) return 45;
    return p;
}

Json ids_json(const std::vector<int64_t>& ids) {
    Json a = Json::array();
    for (int64_t id : ids) a.push_back(id);
    return a;
}

Json opt_json(const std::optional<int64_t>& v) {
    return v ? Json(*v) : Json(nullptr);
}

}  // namespace

// ---- Favourites and verdicts ----

Result<uint64_t> set_favorites(AppState& state, const std::vector<int64_t>& ids, bool favorite) {
    auto guard = lock_state(state);
    if (!guard) return fail(guard.error());
    if (ids.empty()) return uint64_t{0};
    if (ids.size() > kMaxMarkIds)
        return fail(AppError::invalid_argument("一次最多修改 5000 个收藏"));
    const int64_t flag = favorite ? 1 : 0;
    return update_in_chunks(**guard, ids, "UPDATE assets SET favorite = ?1", "favorite <> ?1", 2,
                            [&](index::Statement& st) { return st.bind(1, flag); });
}

Result<uint64_t> set_cull_marks(AppState& state, const std::vector<int64_t>& ids,
                                domain::CullState cull) {
    auto guard = lock_state(state);
    if (!guard) return fail(guard.error());
    const int64_t now = now_unix_secs();
    if (ids.empty()) return uint64_t{0};
    if (ids.size() > kMaxMarkIds)
        return fail(AppError::invalid_argument("一次最多修改 5000 个审片标记"));
    const int64_t code = static_cast<int64_t>(cull);
    const bool clears = cull == domain::CullState::Unreviewed;
    const std::string head = fmt::format("UPDATE assets SET cull_state = ?1, cull_state_at = {}",
                                         clears ? "NULL" : "?2");
    return update_in_chunks(**guard, ids, head, "cull_state <> ?1", clears ? 2 : 3,
                            [&](index::Statement& st) -> Status {
                                if (auto b = st.bind(1, code); !b) return b;
                                if (!clears) return st.bind(2, now);
                                return {};
                            });
}

Result<CullStats> cull_counts(AppState& state, const index::BrowseScope& scope,
                              const std::optional<index::BrowseFilters>& filters,
                              const std::optional<std::string>& search) {
    auto guard = lock_state(state);
    if (!guard) return fail(guard.error());
    auto where = scope_clause(scope, filters, search);
    if (!where) return fail(where.error());
    const std::string sql = fmt::format(
        "SELECT COUNT(*), COALESCE(SUM(cull_state = 0), 0), COALESCE(SUM(cull_state = 1), 0), "
        "COALESCE(SUM(cull_state = 2), 0), COALESCE(SUM(cull_state = 3), 0), "
        "COALESCE(SUM(CASE WHEN cull_state = 2 THEN size ELSE 0 END), 0), "
        "COALESCE(SUM(CASE WHEN cull_state = 3 THEN size ELSE 0 END), 0), "
        "COALESCE(SUM(CASE WHEN cull_state = 3 AND kind = 'live_pair' THEN 1 ELSE 0 END), 0) "
        "FROM assets WHERE {} AND status <> 'missing'",
        where->sql);
    index::Connection& conn = **guard;
    auto st = conn.prepare(sql);
    if (!st) return fail(st.error());
    if (auto b = index::bind_sql_values(*st, where->params); !b) return fail(b.error());
    auto row = st->step();
    if (!row) return fail(row.error());
    CullStats s;
    if (!*row) return s;
    s.total = st->int64(0);
    s.unreviewed = st->int64(1);
    s.keep = st->int64(2);
    s.maybe = st->int64(3);
    s.reject = st->int64(4);
    s.maybe_bytes = st->int64(5);
    s.reject_bytes = st->int64(6);
    s.reject_live = st->int64(7);
    return s;
}

Result<uint64_t> clear_cull_marks(AppState& state, const index::BrowseScope& scope,
                                  const std::optional<index::BrowseFilters>& filters,
                                  const std::optional<std::string>& search) {
    auto guard = lock_state(state);
    if (!guard) return fail(guard.error());
    auto where = scope_clause(scope, filters, search);
    if (!where) return fail(where.error());
    index::Connection& conn = **guard;
    return index::with_transaction(conn, [&]() -> Result<uint64_t> {
        auto st =
            conn.prepare(fmt::format("UPDATE assets SET cull_state = 0, cull_state_at = NULL "
                                     "WHERE cull_state <> 0 AND status <> 'missing' AND {}",
                                     where->sql));
        if (!st) return fail(st.error());
        if (auto b = index::bind_sql_values(*st, where->params); !b) return fail(b.error());
        if (auto r = st->run(); !r) return fail(r.error());
        return static_cast<uint64_t>(conn.changes());
    });
}

// ---- Time tree, issues, cameras ----

Result<std::vector<TimeTreeEntry>> time_tree_counts(AppState& state) {
    auto guard = lock_state(state);
    if (!guard) return fail(guard.error());
    const std::string sql = fmt::format(
        "SELECT CAST(strftime('%Y', captured_at_local, 'unixepoch') AS INTEGER) AS year, "
        "CAST(strftime('%m', captured_at_local, 'unixepoch') AS INTEGER) AS month, COUNT(*) "
        "FROM assets WHERE status <> 'missing' AND {} "
        "GROUP BY year, month ORDER BY year DESC, month DESC",
        index::trusted_date_sql());
    auto st = (**guard).prepare(sql);
    if (!st) return fail(st.error());
    std::vector<TimeTreeEntry> out;
    for (;;) {
        auto row = st->step();
        if (!row) return fail(row.error());
        if (!*row) break;
        if (sqlite3_column_type(st->raw(), 0) != SQLITE_INTEGER ||
            sqlite3_column_type(st->raw(), 1) != SQLITE_INTEGER)
            return fail(AppError::database(SQLITE_MISMATCH, "时间树的年月不是整数"));
        const int64_t year = st->int64(0), month = st->int64(1);
        if (year < INT32_MIN || year > INT32_MAX || month < 0 || month > UINT32_MAX)
            return fail(AppError::database(SQLITE_RANGE, "时间树的年月超出范围"));
        out.push_back({static_cast<int32_t>(year), static_cast<uint32_t>(month), st->int64(2)});
    }
    return out;
}

Result<std::vector<CameraFacet>> camera_facets(AppState& state) {
    auto guard = lock_state(state);
    if (!guard) return fail(guard.error());
    const std::string sql = fmt::format(
        "SELECT {} AS camera, COUNT(*), MIN(id)\nFROM assets\nWHERE status <> 'missing'\n"
        "GROUP BY camera\nORDER BY COUNT(*) DESC, camera COLLATE NOCASE\nLIMIT 200",
        index::CAMERA_EXPR);
    auto st = (**guard).prepare(sql);
    if (!st) return fail(st.error());
    std::vector<CameraFacet> out;
    for (;;) {
        auto row = st->step();
        if (!row) return fail(row.error());
        if (!*row) break;
        std::string key = st->text(0);
        if (!is_valid_utf8(key))
            return fail(AppError::database(SQLITE_MISMATCH, "相机名不是有效的 UTF-8"));
        CameraFacet f;
        f.label = key.empty() ? std::string("未知相机") : key;
        f.key = std::move(key);
        f.count = st->int64(1);
        f.cover_asset_id = st->opt_int64(2);
        out.push_back(std::move(f));
    }
    return out;
}

// ---- Map ----

Result<MapClusters> map_clusters(AppState& state, const index::BrowseRequest& request,
                                 std::optional<double> precision,
                                 const std::optional<std::array<double, 4>>& bounds) {
    auto guard = lock_state(state);
    if (!guard) return fail(guard.error());
    index::Connection& conn = **guard;
    auto prefixes = diagnostics::offline_root_prefixes(conn);
    if (!prefixes) return fail(prefixes.error());
    auto where =
        index::browse_where_clause(request.scope, request.search, *prefixes, request.filters);
    if (!where) return fail(where.error());
    const double p = clamp_precision(precision.value_or(0.1));
    auto total = index::count_browse_total(conn, request, *prefixes);
    if (!total) return fail(total.error());

    const std::string sql = fmt::format(
        "WITH grouped AS (\n"
        "SELECT CAST(ROUND(gps_lat / ?) AS INTEGER) AS cell_lat,\n"
        "CAST(ROUND(gps_lon / ?) AS INTEGER) AS cell_lon,\n"
        "COUNT(*) AS count,\nAVG(gps_lat) AS lat,\nAVG(gps_lon) AS lon,\nMIN(id) AS cover_id\n"
        "FROM assets\nWHERE {}\nAND gps_lat IS NOT NULL AND gps_lon IS NOT NULL{}\n"
        "GROUP BY cell_lat, cell_lon\n)\n"
        "SELECT g.cell_lat, g.cell_lon, g.count, g.lat, g.lon, g.cover_id,\na.mtime,\n"
        "NULLIF(COALESCE(NULLIF(a.place_override, ''),\nNULLIF(a.place_city, ''), ''), '')\n"
        "FROM grouped g\nJOIN assets a ON a.id = g.cover_id\n"
        "ORDER BY g.count DESC, g.cell_lat, g.cell_lon\nLIMIT ?",
        where->sql, bounds ? " AND gps_lat BETWEEN ? AND ? AND gps_lon BETWEEN ? AND ?" : "");
    std::vector<index::SqlValue> params{p, p};
    params.insert(params.end(), where->params.begin(), where->params.end());
    if (bounds) {
        const auto& b = *bounds;
        params.insert(params.end(), {b[0], b[2], b[1], b[3]});
    }
    params.emplace_back(int64_t{kMaxClusters + 1});
    auto st = conn.prepare(sql);
    if (!st) return fail(st.error());
    if (auto b = index::bind_sql_values(*st, params); !b) return fail(b.error());

    MapClusters out;
    out.precision = p;
    out.total = *total;
    for (;;) {
        auto row = st->step();
        if (!row) return fail(row.error());
        if (!*row) break;
        MapCluster c;
        c.cell_lat = st->int64(0);
        c.cell_lon = st->int64(1);
        c.count = st->int64(2);
        c.lat = st->real(3);
        c.lon = st->real(4);
        c.cover_asset_id = st->opt_int64(5);
        c.cover_mtime = st->opt_int64(6);
        c.place = st->opt_text(7);
        out.clusters.push_back(std::move(c));
    }
    if (out.clusters.size() > static_cast<std::size_t>(kMaxClusters)) {
        out.clusters.resize(kMaxClusters);
        out.truncated = true;
    }
    for (const auto& c : out.clusters) out.located += c.count;
    return out;
}

Result<std::vector<int64_t>> map_cell_assets(AppState& state, const index::BrowseRequest& request,
                                             double precision, int64_t cell_lat, int64_t cell_lon,
                                             std::optional<int64_t> limit) {
    auto guard = lock_state(state);
    if (!guard) return fail(guard.error());
    index::Connection& conn = **guard;
    auto prefixes = diagnostics::offline_root_prefixes(conn);
    if (!prefixes) return fail(prefixes.error());
    auto where =
        index::browse_where_clause(request.scope, request.search, *prefixes, request.filters);
    if (!where) return fail(where.error());
    const double p = clamp_precision(precision);
    const int64_t n = std::clamp<int64_t>(limit.value_or(500), 1, 2000);
    const std::string sql = fmt::format(
        "SELECT id FROM assets\nWHERE {}\nAND gps_lat IS NOT NULL AND gps_lon IS NOT NULL\n"
        "AND CAST(ROUND(gps_lat / ?) AS INTEGER) = ?\n"
        "AND CAST(ROUND(gps_lon / ?) AS INTEGER) = ?\nORDER BY id\nLIMIT ?",
        where->sql);
    std::vector<index::SqlValue> params = where->params;
    params.insert(params.end(), {p, cell_lat, p, cell_lon, n});
    auto st = conn.prepare(sql);
    if (!st) return fail(st.error());
    if (auto b = index::bind_sql_values(*st, params); !b) return fail(b.error());
    std::vector<int64_t> ids;
    for (;;) {
        auto row = st->step();
        if (!row) return fail(row.error());
        if (!*row) break;
        ids.push_back(st->int64(0));
    }
    return ids;
}

// ---- Folder tree ----

namespace {

struct FolderStats {
    std::vector<int64_t> covers;
    int64_t count = 0;
    bool deeper = false;
};

class Fd {
  public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    Fd& operator=(Fd&& o) noexcept {
        if (this != &o) {
            reset();
            fd_ = std::exchange(o.fd_, -1);
        }
        return *this;
    }
    ~Fd() { reset(); }
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

  private:
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    int fd_;
};

// Opens the folder `rel` below the root one component at a time, never
// following a symbolic link below the root, so a link planted inside the
// library cannot lead the listing out of it. nullopt: the folder is not an
// existing directory reached that way (the tree then comes from the index).
Result<std::optional<Fd>> open_folder_in_root(const std::string& root, std::string_view rel) {
    std::vector<std::string_view> parts;
    for (std::size_t at = 0; at <= rel.size();) {
        std::size_t slash = rel.find('/', at);
        if (slash == std::string_view::npos) slash = rel.size();
        if (slash > at) parts.push_back(rel.substr(at, slash - at));
        at = slash + 1;
    }
    auto refused = [](int err) -> bool {
        return err == ENOENT || err == ENOTDIR || err == ELOOP || err == ENAMETOOLONG;
    };
    Fd fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0) {
        const int err = errno;
        if (!parts.empty() || refused(err)) return std::optional<Fd>{};
        return fail(
            AppError::invalid_argument(fmt::format("无法读取文件夹：{}", std::strerror(err))));
    }
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const std::string name(parts[i]);
        Fd next(::openat(fd.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (next.get() < 0) {
            const int err = errno;
            if (i + 1 < parts.size() || refused(err)) return std::optional<Fd>{};
            return fail(
                AppError::invalid_argument(fmt::format("无法读取文件夹：{}", std::strerror(err))));
        }
        fd = std::move(next);
    }
    return std::optional<Fd>(std::move(fd));
}

// Child directory names in listing order: no hidden, skipped or linked ones.
std::vector<std::string> list_child_dirs(Fd fd) {
    std::vector<std::string> names;
    DIR* dir = ::fdopendir(fd.get());
    if (!dir) return names;
    fd.release();
    while (dirent* e = ::readdir(dir)) {
        std::string_view raw = e->d_name;
        bool is_dir = e->d_type == DT_DIR;
        if (e->d_type == DT_UNKNOWN) {
            struct stat st {};
            if (::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            is_dir = S_ISDIR(st.st_mode);
        }
        if (!is_dir) continue;
        std::string name = to_utf8_lossy(raw);
        if (name.empty() || name.front() == '.' || scan::is_skipped_dir_name(name)) continue;
        names.push_back(std::move(name));
    }
    ::closedir(dir);
    return names;
}

template <typename Row>
Status run_range_query(index::Connection& conn, const std::string& sql,
                       const std::pair<std::string, std::string>& range, Row row) {
    auto st = conn.prepare(sql);
    if (!st) return fail(st.error());
    if (auto b = st->bind_all(range.first, range.second); !b) return b;
    for (;;) {
        auto has = st->step();
        if (!has) return fail(has.error());
        if (!*has) return {};
        row(*st);
    }
}

}  // namespace

Result<std::vector<FolderChild>> folder_children(AppState& state, int64_t root_id,
                                                 const std::optional<std::string>& parent_path) {
    auto guard = lock_state(state);
    if (!guard) return fail(guard.error());
    index::Connection& conn = **guard;
    auto root = index::load_root_by_id(conn, root_id);
    if (!root) return fail(root.error());
    if (!*root) return fail(AppError::not_found("来源目录不存在"));
    const std::string& root_path = (*root)->path;

    std::string folder = parent_path ? std::string(trim_unicode(*parent_path)) : std::string();
    if (folder.empty()) folder = root_path;
    const std::string root_prefix = index::folder_prefix(root_path);
    if (folder != root_path && !folder.starts_with(root_prefix))
        return fail(AppError::invalid_argument("文件夹不在这个来源目录里"));
    for (std::size_t at = 0; at <= folder.size();) {
        std::size_t slash = folder.find('/', at);
        if (slash == std::string::npos) slash = folder.size();
        std::string_view part = std::string_view(folder).substr(at, slash - at);
        if (part == "." || part == "..")
            return fail(AppError::invalid_argument("文件夹路径里不能有 . 或 .."));
        at = slash + 1;
    }

    auto opened =
        open_folder_in_root(root_path, folder.size() > root_path.size()
                                           ? std::string_view(folder).substr(root_path.size())
                                           : std::string_view());
    if (!opened) return fail(opened.error());
    const bool online = opened->has_value();
    const auto range = index::folder_prefix_range(folder);
    const std::string filter = online ? " AND status <> 'missing'" : "";

    std::vector<FolderChild> candidates;
    if (online) {
        for (auto& name : list_child_dirs(std::move(**opened))) {
            FolderChild c;
            c.path = range.first + name;
            c.name = std::move(name);
            candidates.push_back(std::move(c));
        }
    } else {
        auto r = run_range_query(
            conn,
            "WITH rel AS (\nSELECT substr(path, length(?1) + 1) AS rest\nFROM assets\n"
            "WHERE path >= ?1 AND path < ?2\n)\n"
            "SELECT substr(rest, 1, instr(rest, '/') - 1) AS name, COUNT(*) AS count\n"
            "FROM rel\nWHERE instr(rest, '/') > 1\nGROUP BY name\nORDER BY name COLLATE NOCASE",
            range, [&](index::Statement& st) {
                FolderChild c;
                c.name = st.text(0);
                c.path = range.first + c.name;
                c.count = st.int64(1);
                candidates.push_back(std::move(c));
            });
        if (!r) return fail(r.error());
    }

    std::map<std::string, FolderStats> stats;
    auto counted = run_range_query(
        conn,
        fmt::format("WITH rel AS (\nSELECT substr(path, length(?1) + 1) AS rest\nFROM assets\n"
                    "WHERE path >= ?1 AND path < ?2{}\n)\n"
                    "SELECT substr(rest, 1, instr(rest, '/') - 1) AS child,\nCOUNT(*) AS count,\n"
                    "MAX(CASE WHEN instr(substr(rest, instr(rest, '/') + 1), '/') > 0\n"
                    "THEN 1 ELSE 0 END) AS deeper\nFROM rel\nWHERE instr(rest, '/') > 1\n"
                    "GROUP BY child",
                    filter),
        range, [&](index::Statement& st) {
            auto& s = stats[st.text(0)];
            s.count = st.int64(1);
            s.deeper = st.int64(2) != 0;
        });
    if (!counted) return fail(counted.error());
    auto covered = run_range_query(
        conn,
        fmt::format("WITH rel AS (\nSELECT id, substr(path, length(?1) + 1) AS rest, "
                    "captured_at_local\nFROM assets\nWHERE path >= ?1 AND path < ?2{}\n),\n"
                    "ranked AS (\nSELECT substr(rest, 1, instr(rest, '/') - 1) AS child, id,\n"
                    "ROW_NUMBER() OVER (\nPARTITION BY substr(rest, 1, instr(rest, '/') - 1)\n"
                    "ORDER BY (captured_at_local IS NULL) ASC,\ncaptured_at_local DESC, id DESC\n"
                    ") AS rn\nFROM rel\nWHERE instr(rest, '/') > 1\n)\n"
                    "SELECT child, id FROM ranked WHERE rn <= 4 ORDER BY child, rn",
                    filter),
        range, [&](index::Statement& st) { stats[st.text(0)].covers.push_back(st.int64(1)); });
    if (!covered) return fail(covered.error());

    std::vector<std::string> managed;
    {
        auto st = conn.prepare("SELECT path FROM managed_folders");
        if (!st) return fail(st.error());
        for (;;) {
            auto has = st->step();
            if (!has) return fail(has.error());
            if (!*has) break;
            managed.push_back(st->text(0));
        }
    }
    const std::set<std::string> managed_set(managed.begin(), managed.end());

    std::vector<FolderChild> out;
    for (auto& c : candidates) {
        auto it = stats.find(c.name);
        if (it != stats.end() && it->second.count > 0) {
            c.count = it->second.count;
            c.has_children = it->second.deeper;
            c.cover_ids = it->second.covers;
        } else if (managed_set.contains(c.path)) {
            c.count = 0;
            if (it != stats.end()) {
                c.cover_ids = it->second.covers;
                c.has_children = it->second.deeper;
            } else {
                c.cover_ids.clear();
                c.has_children = false;
            }
        } else {
            continue;
        }
        c.root_id = root_id;
        c.offline = !online;
        const std::string below = index::folder_prefix(c.path);
        for (const auto& m : managed)
            if (m.starts_with(below)) c.has_children = true;
        out.push_back(std::move(c));
    }
    std::vector<std::pair<std::string, std::size_t>> keys;
    keys.reserve(out.size());
    for (std::size_t i = 0; i < out.size(); ++i)
        keys.emplace_back(to_lower_unicode(out[i].name), i);
    std::stable_sort(keys.begin(), keys.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<FolderChild> sorted;
    sorted.reserve(out.size());
    for (const auto& k : keys) sorted.push_back(std::move(out[k.second]));
    return sorted;
}

// ---- Argument readers ----

std::expected<std::any, std::string> read_browse_scope_arg(const Json& value) {
    auto scope = index::deserialize_browse_scope(value);
    if (!scope) return std::unexpected(std::move(scope.error()));
    return std::any(std::move(*scope));
}

std::expected<std::any, std::string> read_browse_filters_arg(const Json& value) {
    auto filters = index::deserialize_browse_filters(value);
    if (!filters) return std::unexpected(std::move(filters.error()));
    return std::any(std::move(*filters));
}

// ---- Commands ----

namespace {

index::BrowseScope scope_arg(const CommandArgs& args) {
    const auto* s = args.opt_decoded<index::BrowseScope>("scope");
    return s ? *s : index::BrowseScope{};
}

std::optional<index::BrowseFilters> filters_arg(const CommandArgs& args) {
    const auto* f = args.opt_decoded<std::optional<index::BrowseFilters>>("filters");
    return f ? *f : std::nullopt;
}

domain::CullState cull_state_named(std::string_view name) {
    if (name == "keep") return domain::CullState::Keep;
    if (name == "maybe") return domain::CullState::Maybe;
    if (name == "reject") return domain::CullState::Reject;
    return domain::CullState::Unreviewed;
}

}  // namespace

Reply assets_set_favorite(AppHandle& app, const CommandArgs& args) {
    auto n = with_state(app, [&](AppState& s) {
        return set_favorites(s, args.integers("assetIds"), args.boolean("favorite"));
    });
    if (!n) return n.error();
    return Json(*n);
}

Reply assets_set_cull(AppHandle& app, const CommandArgs& args) {
    auto n = with_state(app, [&](AppState& s) {
        return set_cull_marks(s, args.integers("assetIds"), cull_state_named(args.text("state")));
    });
    if (!n) return n.error();
    return Json(*n);
}

Reply cull_stats(AppHandle& app, const CommandArgs& args) {
    auto c = with_state(app, [&](AppState& s) {
        return cull_counts(s, scope_arg(args), filters_arg(args), args.opt_text("search"));
    });
    if (!c) return c.error();
    Json o = Json::object();
    o["total"] = c->total;
    o["unreviewed"] = c->unreviewed;
    o["keep"] = c->keep;
    o["maybe"] = c->maybe;
    o["reject"] = c->reject;
    o["maybeBytes"] = c->maybe_bytes;
    o["rejectBytes"] = c->reject_bytes;
    o["rejectLive"] = c->reject_live;
    return o;
}

Reply cull_clear(AppHandle& app, const CommandArgs& args) {
    auto n = with_state(app, [&](AppState& s) {
        return clear_cull_marks(s, scope_arg(args), filters_arg(args), args.opt_text("search"));
    });
    if (!n) return n.error();
    return Json(*n);
}

Reply time_tree(AppHandle& app, const CommandArgs&) {
    auto rows = with_state(app, [](AppState& s) { return time_tree_counts(s); });
    if (!rows) return rows.error();
    Json a = Json::array();
    for (const auto& e : *rows) {
        Json o = Json::object();
        o["year"] = e.year;
        o["month"] = e.month;
        o["count"] = e.count;
        a.push_back(std::move(o));
    }
    return a;
}

Reply library_issues(AppHandle& app, const CommandArgs&) {
    auto c = with_state(app, [](AppState& s) -> Result<diagnostics::LibraryIssueCounts> {
        auto guard = lock_db(s);
        if (!guard) return fail(guard.error());
        return diagnostics::count_library_issues(**guard);
    });
    if (!c) return c.error();
    Json o = Json::object();
    o["total"] = c->total;
    o["missingDate"] = c->date_missing_or_untrusted;
    o["lowConfidenceDate"] = c->date_low_confidence;
    o["missingPlace"] = c->place_missing;
    o["gpsWithoutPlace"] = c->gps_without_place;
    o["errors"] = c->errors;
    o["missing"] = c->missing;
    return o;
}

Reply assets_cameras(AppHandle& app, const CommandArgs&) {
    auto rows = with_state(app, [](AppState& s) { return camera_facets(s); });
    if (!rows) return rows.error();
    Json a = Json::array();
    for (const auto& f : *rows) {
        Json o = Json::object();
        o["key"] = f.key;
        o["label"] = f.label;
        o["count"] = f.count;
        o["coverAssetId"] = opt_json(f.cover_asset_id);
        a.push_back(std::move(o));
    }
    return a;
}

Reply assets_map(AppHandle& app, const CommandArgs& args) {
    const auto& request = args.decoded<index::BrowseRequest>("request");
    auto m = with_state(app, [&](AppState& s) {
        return map_clusters(s, request, args.opt_number("precision"), args.opt_numbers4("bounds"));
    });
    if (!m) return m.error();
    Json clusters = Json::array();
    for (const auto& c : m->clusters) {
        Json o = Json::object();
        o["lat"] = c.lat;
        o["lon"] = c.lon;
        o["count"] = c.count;
        o["coverAssetId"] = opt_json(c.cover_asset_id);
        o["coverMtime"] = opt_json(c.cover_mtime);
        o["place"] = c.place ? Json(*c.place) : Json(nullptr);
        o["cellLat"] = c.cell_lat;
        o["cellLon"] = c.cell_lon;
        clusters.push_back(std::move(o));
    }
    Json o = Json::object();
    o["clusters"] = std::move(clusters);
    o["located"] = m->located;
    o["total"] = m->total;
    o["truncated"] = m->truncated;
    o["precision"] = m->precision;
    return o;
}

Reply assets_map_cluster(AppHandle& app, const CommandArgs& args) {
    const auto& request = args.decoded<index::BrowseRequest>("request");
    auto ids = with_state(app, [&](AppState& s) {
        return map_cell_assets(s, request, args.number("precision"), args.integer("cellLat"),
                               args.integer("cellLon"), args.opt_integer("limit"));
    });
    if (!ids) return ids.error();
    return ids_json(*ids);
}

Reply folders_children(AppHandle& app, const CommandArgs& args) {
    auto rows = with_state(app, [&](AppState& s) {
        return folder_children(s, args.integer("rootId"), args.opt_text("parentPath"));
    });
    if (!rows) return rows.error();
    Json a = Json::array();
    for (const auto& c : *rows) {
        Json o = Json::object();
        o["rootId"] = c.root_id;
        o["path"] = c.path;
        o["name"] = c.name;
        o["count"] = c.count;
        o["coverIds"] = ids_json(c.cover_ids);
        o["hasChildren"] = c.has_children;
        o["offline"] = c.offline;
        a.push_back(std::move(o));
    }
    return a;
}

}  // namespace tavrin::commands
