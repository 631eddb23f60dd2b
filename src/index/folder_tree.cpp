#include "index/folder_tree.hpp"

#include <sqlite3.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

#include "index/browse.hpp"
#include "index/roots.hpp"

namespace tavrin::index {

namespace {

// The child of one path below the folder, and whether the path lies deeper
// than that child, as the statements "substr(rest, 1, instr(rest, '/') - 1)"
// and "instr(substr(rest, instr(rest, '/') + 1), '/') > 0" find them over the
// rest of the path: SQLite's instr steps over continuation bytes, its substr
// over a lead byte's continuation bytes, which part ways only on broken UTF-8.
// Nothing when the rest has no "/" after its first character.
struct PathChild {
    std::string_view name;
    bool deeper = false;
};
std::optional<PathChild> path_child(std::string_view rest) {
    const std::size_t slash = rest.find('/');
    if (slash == std::string_view::npos || slash == 0) return std::nullopt;
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(rest[i]); };
    bool ascii = true;
    for (std::size_t i = 0; i < slash && ascii; ++i) ascii = byte(i) < 0x80;
    if (ascii) return PathChild{rest.substr(0, slash), rest.find('/', slash + 1) != rest.npos};
    // instr: the character position of the first "/".
    int64_t n = 1;
    for (std::size_t i = 0; i < slash;) {
        ++n;
        do ++i;
        while (i < rest.size() && (byte(i) & 0xC0) == 0x80);
    }
    if (n <= 1) return std::nullopt;
    auto skip_chars = [&](int64_t chars) {
        std::size_t z = 0;
        for (; z < rest.size() && chars > 0; --chars)
            if (byte(z++) >= 0xC0)
                while (z < rest.size() && (byte(z) & 0xC0) == 0x80) ++z;
        return z;
    };
    const std::size_t name_end = skip_chars(n - 1);
    const std::size_t below = skip_chars(n);
    return PathChild{rest.substr(0, name_end), rest.find('/', below) != rest.npos};
}

struct GatheredFolders {
    std::map<std::string, FolderChildStats> stats;
    bool exact_covers = true;  // false: a capture time was not a whole number
};

// Counts, depth and the four best covers of every child of the folder.
// Covers rank dated before undated, later before earlier, larger id first.
Result<GatheredFolders> gather_folder_stats(Connection& conn,
                                            const std::pair<std::string, std::string>& range,
                                            const std::string& filter) {
    struct Cover {
        bool dated;
        int64_t at, id;
        bool before(const Cover& o) const {
            if (dated != o.dated) return dated;
            if (at != o.at) return at > o.at;
            return id > o.id;
        }
    };
    struct Child {
        int64_t count = 0;
        bool deeper = false;
        std::array<Cover, 4> covers{};
        std::size_t n_covers = 0;
    };
    auto st = conn.prepare(fmt::format(
        "SELECT id, path, captured_at_local FROM assets WHERE path >= ?1 AND path < ?2{}",
        filter));
    if (!st) return fail(st.error());
    if (auto b = st->bind_all(range.first, range.second); !b) return fail(b.error());
    sqlite3_stmt* raw = st->raw();
    GatheredFolders out;
    std::map<std::string, Child, std::less<>> children;
    std::string_view last_name;
    Child* last = nullptr;
    for (;;) {
        auto has = st->step();
        if (!has) return fail(has.error());
        if (!*has) break;
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(raw, 1));
        const std::string_view path(text ? text : "",
                                    static_cast<std::size_t>(sqlite3_column_bytes(raw, 1)));
        if (path.size() < range.first.size()) continue;
        auto child = path_child(path.substr(range.first.size()));
        if (!child) continue;
        if (!last || child->name != last_name) {
            auto it = children.find(child->name);
            if (it == children.end()) it = children.emplace(std::string(child->name), Child{}).first;
            last = &it->second;
            last_name = it->first;
        }
        Child& c = *last;
        ++c.count;
        c.deeper = c.deeper || child->deeper;
        const int type = sqlite3_column_type(raw, 2);
        if (type != SQLITE_NULL && type != SQLITE_INTEGER) out.exact_covers = false;
        const Cover cover{type != SQLITE_NULL, sqlite3_column_int64(raw, 2),
                          sqlite3_column_int64(raw, 0)};
        std::size_t at = c.n_covers;
        while (at > 0 && cover.before(c.covers[at - 1])) --at;
        if (at >= 4) continue;
        const std::size_t last_kept = std::min<std::size_t>(c.n_covers, 3);
        for (std::size_t k = last_kept; k > at; --k) c.covers[k] = c.covers[k - 1];
        c.covers[at] = cover;
        c.n_covers = std::min<std::size_t>(c.n_covers + 1, 4);
    }
    for (auto& [name, c] : children) {
        FolderChildStats& s = out.stats[name];
        s.count = c.count;
        s.deeper = c.deeper;
        for (std::size_t k = 0; k < c.n_covers; ++k) s.covers.push_back(c.covers[k].id);
    }
    return out;
}

template <typename Row>
Status run_range_query(Connection& conn, const std::string& sql,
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

Result<FolderAssets> folder_count_and_covers(Connection& conn, std::string_view folder) {
    auto [lo, hi] = folder_prefix_range(folder);
    auto count = conn.query_int64(
        "SELECT COUNT(*) FROM assets WHERE path >= ?1 AND path < ?2 AND status <> 'missing'", lo,
        hi);
    if (!count) return fail(count.error());
    auto st = conn.prepare(
        "SELECT id FROM assets WHERE path >= ?1 AND path < ?2 AND status <> 'missing'\n"
        "ORDER BY (captured_at_local IS NULL) ASC, captured_at_local DESC, id DESC LIMIT 4");
    if (!st) return fail(st.error());
    if (auto b = st->bind_all(lo, hi); !b) return fail(b.error());
    FolderAssets out;
    out.count = count->value_or(0);
    while (true) {
        auto has = st->step();
        if (!has) return fail(has.error());
        if (!*has) break;
        out.cover_ids.push_back(st->int64(0));
    }
    return out;
}

Result<std::map<std::string, FolderChildStats>> folder_child_stats(Connection& conn,
                                                                  std::string_view folder,
                                                                  bool present_only) {
    const auto range = folder_prefix_range(folder);
    const std::string filter =
        present_only ? std::string(" AND status <> 'missing'")
                     : fmt::format(" AND (status <> 'missing' OR NOT {})", IN_TRASH_SQL);
    // One walk over the folder's path range in the folder-tree index gathers
    // every child's count, depth and covers; a million assets below a root then
    // cost one pass over that index instead of three grouped sorts.
    auto gathered = gather_folder_stats(conn, range, filter);
    if (!gathered) return fail(gathered.error());
    std::map<std::string, FolderChildStats>& stats = gathered->stats;
    if (!gathered->exact_covers) {
        // Capture times that are not whole numbers order as SQLite orders mixed
        // values; SQLite ranks those covers itself.
        for (auto& [name, s] : stats) s.covers.clear();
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
            range, [&](Statement& st) { stats[st.text(0)].covers.push_back(st.int64(1)); });
        if (!covered) return fail(covered.error());
    }
    return std::move(stats);
}

}  // namespace tavrin::index
