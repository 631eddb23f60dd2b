// The command table. To wire a command, put its body in the `handler` column of
// its row (and include the body's header below); its arguments are read here.

#include "commands/table.hpp"

#include <unordered_map>

#include "commands/asset_detail.hpp"
#include "commands/browse.hpp"
#include "commands/core.hpp"
#include "commands/dedupe.hpp"
#include "commands/destinations.hpp"
#include "commands/diagnostics.hpp"
#include "commands/edits.hpp"
#include "commands/faces.hpp"
#include "commands/handlers.hpp"
#include "commands/home.hpp"
#include "commands/metadata.hpp"
#include "commands/navigation.hpp"
#include "commands/organize.hpp"
#include "commands/persons.hpp"
#include "commands/places.hpp"
#include "commands/themes.hpp"
#include "commands/trash.hpp"
#include "commands/update.hpp"

namespace tavrin::commands {

namespace {

using K = ArgKind;
// The three Runs values are repeated here unqualified so that a table row can name its mode in one
// word.
constexpr Runs Inline = Runs::Inline;
// Every row with a message template, the text holding `{}`, runs as Task. The reverse does not
// hold: places_refresh, diagnostics_send and several update rows are Task rows without a template.
constexpr Runs Task = Runs::Task;
// No Quick row takes an argument, and every row whose name ends in _cancel is Quick. Keep a new
// cancel command in line with that, since it has to get through while the work it stops is still
// running.
constexpr Runs Quick = Runs::Quick;

// Describes an argument that must be present. `type` is used with K::Struct and K::List, where it
// names the record, and it has to be spelled exactly as in record_reader. For example,
// req("recipe", K::Struct, "EditRecipe") leads to read_edit_recipe_arg. Plain kinds such as
// K::Integer leave it empty. The values are given to ArgSpec by position, so a change in the order
// of its members has to be followed in all four helpers here.
ArgSpec req(std::string_view key, ArgKind kind, std::string_view type = {}) {
    return ArgSpec{key, kind, false, type, {}};
}
// Differs from req only in the flag, which is true here. No default value is passed along, so what
// an absent argument means is not settled in the row: for scan_start, absent rootIds stands for
// every enabled, reachable root.
ArgSpec opt(std::string_view key, ArgKind kind, std::string_view type = {}) {
    return ArgSpec{key, kind, true, type, {}};
}
// Fixes the kind to K::Enum and takes the list of accepted words in place of a record type. The
// span does not own those words, so the array behind it must live as long as the table. The
// constexpr arrays below do, being at namespace scope; an array local to a function would leave
// the row pointing at dead storage.
ArgSpec req_enum(std::string_view key, std::span<const std::string_view> choices) {
    return ArgSpec{key, K::Enum, false, {}, choices};
}
// The optional form of req_enum, with the same lifetime rule for `choices`. Leaving the argument
// out is a separate case from sending one of the words, so the lists need no entry that stands for
// "none given".
ArgSpec opt_enum(std::string_view key, std::span<const std::string_view> choices) {
    return ArgSpec{key, K::Enum, true, {}, choices};
}

// Accepted words for the `state` of assets_set_cull. The argument is required, so going back to
// the unmarked state is asked for by its own word, "unreviewed", and not by leaving the argument
// out.
constexpr std::string_view kCullStates[] = {"unreviewed", "keep", "maybe", "reject"};
// Accepted words for the `kind` of assets_groups. It is a required argument, so there is no
// grouping to fall back on when a page sends none.
constexpr std::string_view kGroupKinds[] = {"day", "place"};
// Used by settings_reset_all, where the argument is optional. There is no word for "both": a page
// gets that by leaving `scope` out, which resets every scope.
constexpr std::string_view kSettingScopes[] = {"app", "library"};
// Used by settings_update. "fixed" also needs cameraTzOffsetMin, although the row marks that
// argument as optional, because a row describes each argument by itself. The rule that ties the
// two together is checked in the body of settings_update, together with the range of the offset.
constexpr std::string_view kTimezoneModes[] = {"auto", "fixed", "wall"};
// Used for the optional `filter` of plan_preview. plan_create takes the same PlanRequest but no
// filter, so these words narrow a preview and have no part in creating the plan.
constexpr std::string_view kPlanItemFilters[] = {"already", "conflicts", "undated"};

// Holds the single copy of the table; the lookups and command_table() all go through it. A row
// gives the name, the run mode, the arguments, the handler and, for some rows, a message template
// as the last column. Rows are grouped by area for the reader, and no lookup depends on their
// order as long as names are unique. Two names may share one handler: trash_undo and
// dedupe_trash_undo both point at entry::trash_undo.
const std::vector<CommandSpec>& table() {
    // Being a local static, the vector is built once, on the first call, and C++ makes that safe
    // when several threads arrive together. It is const from then on, so its rows never move and a
    // pointer or span to them stays valid until the program shuts down. A handler of the wrong
    // signature fails to compile here, but a misspelled command name, argument key or record type
    // does not.
    static const std::vector<CommandSpec> t = {
        // Application core and IPC
        {"app_info", Quick, {}, &app_info},
        {"app_quit", Inline, {}, &app_quit},
        {"app_open_website",
         Inline,
         {opt("page", K::Text), opt("lang", K::Text)},
         &app_open_website},
        {"reveal_path", Inline, {req("path", K::Text)}, &reveal_path},
        {"library_stats", Quick, {}, &entry::library_stats},
        {"assets_query",
         Task,
         {opt("cursor", K::Struct, "GalleryCursor"), opt("limit", K::Integer)},
         &entry::assets_query, "读取照片列表失败：{}"},
        {"settings_get", Quick, {}, &entry::settings_get},
        {"settings_patch", Inline, {req("patch", K::Map)}, &entry::settings_patch},
        {"settings_reset", Inline, {req("keys", K::Texts)}, &entry::settings_reset},
        {"settings_reset_all",
         Inline,
         {opt_enum("scope", kSettingScopes)},
         &entry::settings_reset_all},
        {"settings_update",
         Inline,
         {req_enum("timezoneMode", kTimezoneModes), opt("cameraTzOffsetMin", K::Int32)},
         &entry::settings_update},

        // Library roots, scanning and media probing
        {"roots_list", Task, {}, &entry::roots_list, "读取来源目录失败：{}"},
        {"roots_add", Task, {req("path", K::Text)}, &entry::roots_add, "添加来源目录失败：{}"},
        {"roots_remove",
         Task,
         {req("id", K::Integer)},
         &entry::roots_remove,
         "移除来源目录失败：{}"},
        {"roots_suggest", Task, {}, &entry::roots_suggest, "读取推荐位置失败：{}"},
        {"roots_discover", Task, {}, &entry::roots_discover, "发现任务异常结束：{}"},
        {"roots_discover_cancel", Quick, {}, &entry::roots_discover_cancel},
        {"detached_marks_stats", Task, {}, &entry::detached_marks_stats, "读取存档信息失败：{}"},
        {"detached_marks_clear", Task, {}, &entry::detached_marks_clear, "清理存档失败：{}"},
        {"scan_start",
         Inline,
         {req("channel", K::Channel), opt("rootIds", K::Integers)},
         &entry::scan_start},
        {"scan_cancel", Quick, {}, &entry::scan_cancel},
        {"scan_status", Quick, {}, &entry::scan_status},

        // Thumbnails, media protocols and edits
        {"edit_get", Task, {req("assetId", K::Integer)}, &entry::edit_get, "读取编辑状态失败：{}"},
        {"edit_save",
         Task,
         {req("assetId", K::Integer), req("recipe", K::Struct, "EditRecipe")},
         &entry::edit_save,
         "保存编辑失败：{}"},
        {"edit_save_many",
         Task,
         {req("assetIds", K::Integers), req("recipe", K::Struct, "EditRecipe")},
         &entry::edit_save_many,
         "批量保存编辑失败：{}"},
        {"edit_undo", Task, {req("assetId", K::Integer)}, &entry::edit_undo, "撤销编辑失败：{}"},
        {"edit_undo_many",
         Task,
         {req("assetIds", K::Integers)},
         &entry::edit_undo_many,
         "批量撤销编辑失败：{}"},
        {"edit_reset", Task, {req("assetId", K::Integer)}, &entry::edit_reset, "重置编辑失败：{}"},
        {"edit_apply",
         Task,
         {req("assetId", K::Integer), req("recipe", K::Struct, "EditRecipe")},
         &entry::edit_apply,
         "写回原图失败：{}"},
        {"edit_apply_many",
         Task,
         {req("assetIds", K::Integers), req("recipe", K::Struct, "EditRecipe")},
         &entry::edit_apply_many,
         "批量写回原图失败：{}"},
        {"thumb_prefetch", Inline, {req("assetIds", K::Integers)}, &entry::thumb_prefetch},

        // Browsing, metadata and places
        {"assets_browse",
         Task,
         {req("request", K::Struct, "BrowseRequest")},
         &assets_browse,
         "浏览查询没能跑完：{}"},
        {"assets_ids",
         Task,
         {req("request", K::Struct, "BrowseRequest"), opt("limit", K::Integer)},
         &assets_ids,
         "全选查询没能跑完：{}"},
        {"assets_map",
         Task,
         {req("request", K::Struct, "BrowseRequest"), opt("precision", K::Number),
          opt("bounds", K::Numbers4)},
         &assets_map,
         "地图查询没能跑完：{}"},
        {"assets_map_cluster",
         Task,
         {req("request", K::Struct, "BrowseRequest"), req("precision", K::Number),
          req("cellLat", K::Integer), req("cellLon", K::Integer), opt("limit", K::Integer)},
         &assets_map_cluster,
         "地图格子查询没能跑完：{}"},
        {"assets_cameras", Task, {}, &assets_cameras, "读取相机列表失败：{}"},
        {"assets_details", Task, {req("assetIds", K::Integers)}, &entry::assets_details,
         "读取照片详情失败：{}"},
        {"asset_get", Task, {req("assetId", K::Integer)}, &entry::asset_get,
         "读取照片详情失败：{}"},
        {"asset_open_external", Task, {req("assetId", K::Integer)}, &entry::asset_open_external,
         "打开视频失败：{}"},
        {"assets_date_suggestions",
         Task,
         {req("assetIds", K::Integers)},
         &entry::assets_date_suggestions,
         "推断日期失败：{}"},
        {"assets_set_favorite",
         Task,
         {req("assetIds", K::Integers), req("favorite", K::Boolean)},
         &assets_set_favorite,
         "更新收藏失败：{}"},
        {"assets_set_cull",
         Task,
         {req("assetIds", K::Integers), req_enum("state", kCullStates)},
         &assets_set_cull,
         "更新审片标记失败：{}"},
        {"cull_stats",
         Task,
         {opt("scope", K::Struct, "BrowseScope"), opt("filters", K::Struct, "BrowseFilters"),
          opt("search", K::Text)},
         &cull_stats,
         "读取审片进度失败：{}"},
        {"cull_clear",
         Task,
         {req("scope", K::Struct, "BrowseScope"), opt("filters", K::Struct, "BrowseFilters"),
          opt("search", K::Text)},
         &cull_clear,
         "清除审片标记失败：{}"},
        {"time_tree", Task, {}, &time_tree, "读取时间树失败：{}"},
        {"folders_children",
         Task,
         {req("rootId", K::Integer), opt("parentPath", K::Text)},
         &folders_children,
         "读取文件夹没能跑完：{}"},
        {"home_summary", Task, {}, &entry::home_summary, "首页摘要没能跑完：{}"},
        {"home_places", Task, {}, &entry::home_places, "地点摘要没能跑完：{}"},
        {"library_issues", Task, {}, &library_issues, "读取待整理统计失败：{}"},
        {"metadata_apply_dates",
         Task,
         {req("changes", K::List, "DateChange")},
         &entry::metadata_apply_dates,
         "写入日期失败：{}"},
        {"metadata_apply_places",
         Task,
         {req("assetIds", K::Integers), req("place", K::Text)},
         &entry::metadata_apply_places,
         "写入地点失败：{}"},
        {"metadata_geocode_places",
         Task,
         {opt("assetIds", K::Integers), opt("limit", K::Integer)},
         &entry::metadata_geocode_places,
         "补地点失败：{}"},
        {"metadata_undo",
         Task,
         {req("batchId", K::Text), opt("confirm", K::Struct, "UndoConfirm")},
         &entry::metadata_undo,
         "撤销元数据修改失败：{}"},
        {"metadata_undo_waiting", Task, {}, &entry::metadata_undo_waiting, "读取等待中的撤销失败：{}"},
        {"places_refresh", Task, {}, &entry::places_refresh},
        {"places_english_names", Task, {}, &entry::places_english_names, "读取地名失败：{}"},

        // Organize plans
        {"plan_preview",
         Task,
         {req("request", K::Struct, "PlanRequest"), opt_enum("filter", kPlanItemFilters),
          opt("search", K::Text)},
         &entry::plan_preview,
         "预览任务没能跑完：{}"},
        {"plan_create",
         Task,
         {req("request", K::Struct, "PlanRequest"), opt("sessionId", K::Text)},
         &entry::plan_create,
         "规划任务没能跑完：{}"},
        {"plan_confirm",
         Task,
         {req("planId", K::Integer)},
         &entry::plan_confirm,
         "确认任务没能跑完：{}"},
        {"plan_execute",
         Task,
         {req("channel", K::Channel), req("planId", K::Integer)},
         &entry::plan_execute,
         "执行任务没能跑完：{}"},
        {"plan_undo",
         Task,
         {req("channel", K::Channel), req("planId", K::Integer)},
         &entry::plan_undo,
         "撤销任务没能跑完：{}"},
        {"plans_recent",
         Task,
         {opt("limit", K::UInt32)},
         &entry::plans_recent,
         "读取整理历史失败：{}"},
        {"plans_undo_session",
         Task,
         {req("channel", K::Channel), req("sessionId", K::Text)},
         &entry::plans_undo_session,
         "撤销任务没能跑完：{}"},
        {"plan_cancel", Quick, {}, &entry::plan_cancel},
        {"plan_busy", Quick, {}, &entry::plan_busy},
        {"organize_profile",
         Task,
         {req("scope", K::Struct, "AssetScope"), opt("destinationRoot", K::Text)},
         &entry::organize_profile,
         "整理概况查询失败：{}"},
        {"assets_groups",
         Task,
         {req_enum("kind", kGroupKinds), opt("limit", K::Integer)},
         &entry::assets_groups,
         "分组查询失败：{}"},
        {"assets_scope_summary",
         Task,
         {req("scope", K::Struct, "AssetScope")},
         &entry::assets_scope_summary,
         "统计失败：{}"},
        {"scope_asset_ids",
         Task,
         {req("scope", K::Struct, "AssetScope"), opt("limit", K::Integer)},
         &entry::scope_asset_ids,
         "读取范围失败：{}"},

        // Folders, destinations and trash
        {"destinations_list", Task, {}, &entry::destinations_list, "目标目录任务没能跑完：{}"},
        {"destinations_inspect",
         Task,
         {req("paths", K::Texts)},
         &entry::destinations_inspect,
         "目标目录任务没能跑完：{}"},
        {"destinations_browse",
         Task,
         {req("path", K::Text), opt("includeEmpty", K::Boolean)},
         &entry::destinations_browse,
         "目标目录任务没能跑完：{}"},
        {"destinations_pin",
         Task,
         {req("path", K::Text), opt("label", K::Text)},
         &entry::destinations_pin,
         "目标目录任务没能跑完：{}"},
        {"destinations_unpin", Task, {req("path", K::Text)}, &entry::destinations_unpin, "目标目录任务没能跑完：{}"},
        {"folders_create",
         Task,
         {req("parent", K::Text), req("name", K::Text)},
         &entry::folders_create,
         "目标目录任务没能跑完：{}"},
        {"folders_rename_preview",
         Task,
         {req("path", K::Text), req("name", K::Text)},
         &entry::folders_rename_preview,
         "文件夹任务没能跑完：{}"},
        {"folders_rename",
         Task,
         {req("path", K::Text), req("name", K::Text)},
         &entry::folders_rename,
         "重命名文件夹失败：{}"},
        {"folders_rename_undo", Task, {req("id", K::Integer)}, &entry::folders_rename_undo, "撤销文件夹重命名失败：{}"},
        {"trash_preview",
         Task,
         {req("assetIds", K::Integers)},
         &entry::trash_preview,
         "预览删除失败：{}"},
        {"trash_assets",
         Task,
         {req("assetIds", K::Integers)},
         &entry::trash_assets,
         "删除任务没能跑完：{}"},
        // A page that shows how far the undo is passes a channel; it is optional,
        // so a call with the batch alone is answered as before.
        {"trash_undo",
         Task,
         {req("batchId", K::Integer), opt("channel", K::Channel)},
         &entry::trash_undo,
         "撤销删除失败：{}"},

        // Duplicates
        {"dedupe_status", Task, {}, &entry::dedupe_status, "读取去重状态失败：{}"},
        {"dedupe_analyze", Inline, {req("channel", K::Channel)}, &entry::dedupe_analyze},
        {"dedupe_cancel", Quick, {}, &entry::dedupe_cancel},
        {"dedupe_groups",
         Task,
         {opt("threshold", K::UInt32)},
         &entry::dedupe_groups,
         "生成重复分组失败：{}"},
        {"dedupe_ignore",
         Task,
         {req("groupKey", K::Text)},
         &entry::dedupe_ignore,
         "忽略重复组失败：{}"},
        {"dedupe_unignore",
         Task,
         {req("groupKey", K::Text)},
         &entry::dedupe_unignore,
         "恢复重复组失败：{}"},
        {"dedupe_trash_preview",
         Task,
         {req("assetIds", K::Integers)},
         &entry::dedupe_trash_preview,
         "预览删除失败：{}"},
        {"dedupe_trash",
         Task,
         {req("assetIds", K::Integers)},
         &entry::dedupe_trash,
         "删除任务没能跑完：{}"},
        {"dedupe_trash_undo",
         Task,
         {req("batchId", K::Integer), opt("channel", K::Channel)},
         &entry::trash_undo,
         "撤销删除失败：{}"},
        {"dedupe_trash_recent",
         Task,
         {opt("limit", K::Integer)},
         &entry::dedupe_trash_recent,
         "读取删除记录失败：{}"},

        // Faces, themes and visual search
        {"faces_index_start",
         Inline,
         {req("channel", K::Channel), opt("force", K::Boolean)},
         &entry::faces_index_start},
        {"faces_cancel", Quick, {}, &faces_cancel},
        {"faces_status", Quick, {}, &entry::faces_status},
        {"faces_stats", Task, {}, &entry::faces_stats, "读取人脸统计失败：{}"},
        {"faces_reset", Inline, {}, &entry::faces_reset},
        {"faces_assign",
         Inline,
         {req("personId", K::Integer), req("faceIds", K::Integers)},
         &entry::faces_assign},
        {"faces_for_asset", Inline, {req("assetId", K::Integer)}, &entry::faces_for_asset},
        {"persons_page",
         Task,
         {req("request", K::Struct, "PersonsPageRequest")},
         &entry::persons_page, "读取人物列表失败：{}"},
        {"person_create",
         Inline,
         {opt("name", K::Text), req("faceIds", K::Integers)},
         &entry::person_create},
        {"person_rename",
         Inline,
         {req("personId", K::Integer), req("name", K::Text)},
         &entry::person_rename},
        {"person_delete", Inline, {req("personId", K::Integer)}, &entry::person_delete},
        {"person_merge",
         Inline,
         {req("targetId", K::Integer), req("sourceIds", K::Integers)},
         &entry::person_merge},
        {"person_split",
         Inline,
         {req("personId", K::Integer), req("faceIds", K::Integers), opt("name", K::Text)},
         &entry::person_split},
        {"person_undo", Inline, {req("journalId", K::Integer)}, &entry::person_undo},
        {"person_faces_page",
         Task,
         {req("personId", K::Integer), opt("cursor", K::Integer), opt("limit", K::Integer)},
         &entry::person_faces_page, "读取人物的人脸失败：{}"},
        {"person_faces_remove",
         Inline,
         {req("personId", K::Integer), req("faceIds", K::Integers)},
         &entry::person_faces_remove},
        {"unassigned_faces_page",
         Task,
         {opt("cursor", K::Integer), opt("limit", K::Integer)},
         &entry::unassigned_faces_page, "读取未归类人脸失败：{}"},
        {"theme_index_start",
         Inline,
         {req("channel", K::Channel), opt("force", K::Boolean)},
         &entry::theme_index_start},
        {"theme_index_cancel", Quick, {}, &entry::theme_index_cancel},
        {"theme_status", Task, {}, &entry::theme_status, "读取主题状态失败：{}"},
        {"theme_counts", Task, {}, &entry::theme_counts, "读取主题统计失败：{}"},
        {"theme_clear", Inline, {}, &entry::theme_clear},
        {"semantic_status", Task, {}, &entry::semantic_status, "读取语义检索状态失败：{}"},
        {"assets_search_semantic",
         Task,
         {req("query", K::Text), req("request", K::Struct, "SemanticRequest")},
         &entry::assets_search_semantic,
         "语义检索没能跑完：{}"},

        // Diagnostics
        {"diagnostics_record",
         Inline,
         {req("events", K::List, "DiagnosticEvent")},
         &diagnostics_record},
        {"diagnostics_preview", Task, {}, &diagnostics_cmd::diagnostics_preview, "报告任务失败：{}"},
        {"diagnostics_save",
         Task,
         {opt("reportId", K::Text), opt("json", K::Text), opt("email", K::Text),
          opt("note", K::Text)},
         &diagnostics_cmd::diagnostics_save,
         "保存任务失败：{}"},
        // The report being sent is the one the page previewed: its id and text are
        // required here (saving builds a fresh one when both are absent).
        {"diagnostics_send",
         Task,
         {req("reportId", K::Text), req("json", K::Text), opt("email", K::Text),
          opt("note", K::Text)},
         &diagnostics_cmd::diagnostics_send},
        {"diagnostics_history", Inline, {}, &diagnostics_cmd::diagnostics_history},

        // Updates
        {"update_status", Task, {}, &update_cmd::update_status},
        {"update_check",
         Task,
         {req("manual", K::Boolean), opt("lang", K::Text)},
         &update_cmd::update_check},
        {"update_download", Task, {req("channel", K::Channel)}, &update_cmd::update_download},
        {"update_cancel", Quick, {}, &update_cmd::update_cancel},
        {"update_install", Task, {}, &update_cmd::update_install, "准备安装失败：{}"},
        {"update_local_state", Task, {}, &update_cmd::update_local_state},
    };
    // Returned by reference on purpose. A copy would have rows at other addresses, and both the
    // spans handed out and the address test in find_command rely on there being one vector.
    return t;
}

}  // namespace

// Gives a view of the rows without copying them. The span starts at the address of the static
// vector, which is how find_command recognises this table among others.
std::span<const CommandSpec> command_table() {
    return table();
}

// Looks a name up in the table passed in and returns a pointer into that table, or nullptr if no
// row matches. The built-in table is answered from a hash index; any other span is searched row by
// row. Names must match exactly, including case. Both ways return the first row if a name occurs
// twice.
const CommandSpec* find_command(std::string_view name, std::span<const CommandSpec> t) {
    // Compares addresses, not contents. A copy of the rows held elsewhere takes the loop below, so
    // that the pointer returned leads into the caller's rows and not into the built-in ones.
    if (t.data() == table().data()) {
        // Built on the first lookup in the built-in table and kept afterwards. The lambda is
        // called on the spot so that the finished map can be const, which lets later lookups read
        // it from several threads without a lock.
        static const auto index = [] {
            // The keys are views and the values are pointers, so the map owns neither names nor
            // rows. That holds because the rows it refers to sit in the static vector and do not
            // change.
            std::unordered_map<std::string_view, const CommandSpec*> m;
            // The loop variable has to be a reference: with a copy, &c would point at a local that
            // is gone after each pass. emplace leaves an existing key alone, so the first of two
            // equal names wins, as it does in the loop below.
            for (const auto& c : table()) m.emplace(c.name, &c);
            return m;
        }();
        // Looked up with find, since the const map has no operator[]; an unknown name therefore
        // adds nothing to the index.
        auto it = index.find(name);
        return it == index.end() ? nullptr : it->second;
    }
    // An empty span falls straight through to nullptr. A match points into the storage behind `t`,
    // so it is valid only as long as the caller keeps those rows alive and in place.
    for (const auto& c : t)
        if (c.name == name) return &c;
    // An unknown name is an ordinary result here and not an error, so callers must test the
    // pointer before using the row.
    return nullptr;
}

// Passes the span from command_table(), whose start address matches, so this form is answered from
// the index.
const CommandSpec* find_command(std::string_view name) {
    return find_command(name, command_table());
}

// Maps the record type named in a row to the function that reads it. The link is by text alone, so
// the compiler does not notice a mismatch: a new type name in the table needs a line here with the
// same spelling, or the lookup returns nullptr. At present each type named in the table has its
// line. The comparisons run in turn, and their order does not matter because the names differ.
RecordReader record_reader(std::string_view type_name) {
    // The row declares this argument as K::List, so the type name is that of one element while the
    // reader stands for the list argument.
    if (type_name == "DiagnosticEvent") return &read_diagnostic_events;
    // Only assets_query pages with a record as its cursor. The cursors of person_faces_page and
    // unassigned_faces_page are plain integers and need no reader.
    if (type_name == "GalleryCursor") return &entry::read_gallery_cursor;
    // plan_preview and plan_create share this reader, so a request is read the same way when it is
    // previewed and when the plan is created.
    if (type_name == "PlanRequest") return &entry::read_plan_request_arg;
    // Serves organize_profile, assets_scope_summary and scope_asset_ids. It is a different record
    // from BrowseScope below, so the two names cannot be swapped in a row.
    if (type_name == "AssetScope") return &entry::read_asset_scope_arg;
    // All four rows that take a recipe, edit_save and edit_apply with their _many forms, come
    // through here, so a change to this reader affects both saving an edit and writing it back to
    // the original.
    if (type_name == "EditRecipe") return &entry::read_edit_recipe_arg;
    // Another K::List argument named after its element: metadata_apply_dates takes a list of
    // changes under the key `changes`.
    if (type_name == "DateChange") return &entry::read_date_changes_arg;
    // Belongs to the optional `confirm` of metadata_undo, so an undo may also arrive with the
    // batch id alone.
    if (type_name == "UndoConfirm") return &entry::read_undo_confirm_arg;
    // Shared by assets_browse, assets_ids, assets_map and assets_map_cluster, so the list, the
    // select-all query and the map read one request alike.
    if (type_name == "BrowseRequest") return &read_browse_request;
    // The cull commands take scope and filters as separate arguments and not as one BrowseRequest.
    // cull_stats may leave the scope out, but cull_clear requires it, so clearing marks has to say
    // where.
    if (type_name == "BrowseScope") return &read_browse_scope_arg;
    if (type_name == "BrowseFilters") return &read_browse_filters_arg;
    if (type_name == "SemanticRequest") return &entry::read_semantic_request;
    if (type_name == "PersonsPageRequest") return &entry::read_persons_page_request;
    // Reached for a name without a reader, which includes the empty type of plain arguments. The
    // result must be tested before it is called.
    return nullptr;
}

}  // namespace tavrin::commands
