#include "organize/plans.hpp"

#include <fmt/core.h>

#include <algorithm>

#include "lib/unicode.hpp"

namespace tavrin::organize {

namespace {

struct PlanRow {
    int64_t id = 0;
    std::string kind;
    int64_t created_at = 0;
    std::string status;
    std::string summary_json;
    std::string items_json;
    std::optional<std::string> root;
    std::optional<std::string> error;
    std::optional<std::string> session_id;
};

PlanRow read_row(const index::Statement& st) {
    PlanRow r;
    r.id = st.int64(0);
    r.kind = st.text(1);
    r.created_at = st.int64(2);
    r.status = st.text(3);
    r.summary_json = st.text(4);
    r.items_json = st.text(5);
    r.root = st.opt_text(6);
    r.error = st.opt_text(7);
    r.session_id = st.opt_text(8);
    return r;
}

Result<std::optional<PlanRow>> read_plan_row(index::Connection& conn, int64_t plan_id) {
    auto st = conn.prepare(fmt::format("SELECT {} FROM plans WHERE id = ?1", kPlanColumns));
    if (!st) return fail(st.error());
    if (auto b = st->bind(1, plan_id); !b) return fail(b.error());
    auto row = st->step();
    if (!row) return fail(row.error());
    if (!*row) return std::optional<PlanRow>{};
    return std::optional<PlanRow>(read_row(*st));
}

std::optional<Json> parse(const std::string& text, std::string* why) {
    try {
        return Json::parse(text);
    } catch (const std::exception& e) {
        if (why) *why = e.what();
        return std::nullopt;
    }
}

}  // namespace

Json plan_to_json(const StoredPlan& p) {
    Json o = Json::object();
    o["id"] = p.id;
    o["kind"] = plan_kind_text(p.kind);
    o["status"] = p.status;
    o["createdAt"] = p.created_at;
    o["root"] = p.root ? Json(*p.root) : Json(nullptr);
    Json items = Json::array();
    for (const auto& it : p.items) items.push_back(plan_item_to_json(it));
    o["items"] = std::move(items);
    o["itemsTruncated"] = p.items_truncated;
    o["summary"] = plan_summary_to_json(p.summary);
    o["error"] = p.error ? Json(*p.error) : Json(nullptr);
    return o;
}

std::string write_plan_json(const StoredPlan& plan) {
    return dump_compact(plan_to_json(plan));
}

std::optional<std::string> usable_session_id(const std::optional<std::string>& given) {
    if (!given) return std::nullopt;
    std::string_view s = trim_unicode(*given);
    if (s.empty() || s.size() > 64) return std::nullopt;
    for (char c : s) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '-' || c == '_';
        if (!ok) return std::nullopt;
    }
    return std::string(s);
}

Result<int64_t> insert_plan(index::Connection& conn, const StoredPlan& plan,
                            const std::string& items_json) {
    std::string summary_json = write_plan_summary_json(plan.summary);
    auto st = conn.prepare(
        "INSERT INTO plans (kind, created_at, status, summary_json, items_json, root, session_id) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
    if (!st) return fail(st.error());
    if (auto b = st->bind_all(std::string_view(plan_kind_text(plan.kind)), plan.created_at,
                              std::string_view("draft"), summary_json, items_json, plan.root,
                              plan.session_id);
        !b)
        return fail(b.error());
    if (auto r = st->run(); !r) return fail(r.error());
    return conn.last_insert_rowid();
}

Result<StoredPlan> load_plan(AppState& state, int64_t plan_id) {
    std::optional<PlanRow> row;
    {
        auto db = lock_db(state);
        if (!db) return fail(db.error());
        auto r = read_plan_row(**db, plan_id);
        if (!r) return fail(r.error());
        row = std::move(*r);
    }
    if (!row) return fail(AppError::not_found("计划不存在"));
    StoredPlan p;
    p.id = row->id;
    auto kind = plan_kind_from_text(row->kind);
    if (!kind) return fail(AppError::internal("未知的操作类型：" + row->kind));
    p.kind = *kind;
    p.created_at = row->created_at;
    p.status = row->status;
    std::string why;
    auto items_doc = parse(row->items_json, &why);
    if (!items_doc) return fail(AppError::internal("计划条目损坏：" + why));
    auto items = read_plan_items(*items_doc);
    if (!items) return fail(AppError::internal("计划条目损坏：" + items.error()));
    p.items = std::move(*items);
    auto summary_doc = parse(row->summary_json, &why);
    if (!summary_doc) return fail(AppError::internal("计划摘要损坏：" + why));
    auto summary = read_plan_summary(*summary_doc);
    if (!summary) return fail(AppError::internal("计划摘要损坏：" + summary.error()));
    p.summary = std::move(*summary);
    p.root = std::move(row->root);
    p.error = std::move(row->error);
    p.session_id = std::move(row->session_id);
    return p;
}

Result<bool> set_plan_status(index::Connection& conn, int64_t plan_id,
                             const std::vector<std::string>& from, std::string_view to) {
    std::string placeholders;
    for (std::size_t i = 0; i < from.size(); ++i) {
        if (i) placeholders += ", ";
        placeholders += "?" + std::to_string(i + 3);
    }
    auto st = conn.prepare(fmt::format(
        "UPDATE plans SET status = ?2 WHERE id = ?1 AND status IN ({})", placeholders));
    if (!st) return fail(st.error());
    if (auto b = st->bind(1, plan_id); !b) return fail(b.error());
    if (auto b = st->bind(2, to); !b) return fail(b.error());
    for (std::size_t i = 0; i < from.size(); ++i)
        if (auto b = st->bind(static_cast<int>(i + 3), from[i]); !b) return fail(b.error());
    if (auto r = st->run(); !r) return fail(r.error());
    return conn.changes() == 1;
}

void set_plan_error(AppState& state, int64_t plan_id, const AppError& error) {
    auto db = lock_db(state);
    if (!db) return;
    (void)(*db)->execute("UPDATE plans SET error = ?2 WHERE id = ?1", plan_id, error.display());
}

Result<StoredPlan> confirm_plan(AppState& state, int64_t plan_id) {
    {
        auto db = lock_db(state);
        if (!db) return fail(db.error());
        auto changed = set_plan_status(**db, plan_id, {"draft"}, "confirmed");
        if (!changed) return fail(changed.error());
        if (!*changed) {
            auto row = read_plan_row(**db, plan_id);
            if (!row) return fail(row.error());
            if (!*row) return fail(AppError::not_found("计划不存在"));
            return fail(AppError::invalid_argument(
                "只有待确认的计划可以确认（当前状态：" + (*row)->status + "）"));
        }
    }
    return load_plan(state, plan_id);
}

Result<Json> recent_plans(AppState& state, std::optional<uint32_t> limit) {
    int64_t n = limit ? std::clamp<int64_t>(*limit, 1, 200) : 50;
    auto db = lock_db(state);
    if (!db) return fail(db.error());
    auto st = (*db)->prepare(fmt::format(
        "SELECT {} FROM plans WHERE status IN (?1, ?2) ORDER BY created_at DESC, id DESC "
        "LIMIT ?3",
        kPlanColumns));
    if (!st) return fail(st.error());
    if (auto b = st->bind_all(std::string_view("executed"), std::string_view("undone"), n); !b)
        return fail(b.error());
    Json out = Json::array();
    while (true) {
        auto has = st->step();
        if (!has) return fail(has.error());
        if (!*has) break;
        PlanRow r = read_row(*st);
        std::optional<PlanSummary> summary;
        if (auto doc = parse(r.summary_json, nullptr)) {
            auto s = read_plan_summary(*doc);
            if (s) summary = std::move(*s);
        }
        std::vector<std::string> destinations;
        auto add_distinct = [&](const std::string& root) {
            if (std::find(destinations.begin(), destinations.end(), root) == destinations.end())
                destinations.push_back(root);
        };
        if (summary) {
            for (const auto& t : summary->targets) add_distinct(t.root);
            if (destinations.empty())
                for (const auto& g : summary->groups) add_distinct(g.root);
        }
        if (destinations.empty() && r.root) destinations.push_back(*r.root);
        Json o = Json::object();
        o["id"] = r.id;
        o["sessionId"] = r.session_id ? Json(*r.session_id) : Json(nullptr);
        o["kind"] = r.kind;
        o["status"] = r.status;
        o["createdAt"] = r.created_at;
        o["count"] = summary ? summary->count : 0;
        o["bytes"] = summary ? summary->bytes : 0;
        o["destinations"] = destinations;
        o["root"] = r.root ? Json(*r.root) : Json(nullptr);
        o["error"] = r.error ? Json(*r.error) : Json(nullptr);
        out.push_back(std::move(o));
    }
    return out;
}

}  // namespace tavrin::organize
