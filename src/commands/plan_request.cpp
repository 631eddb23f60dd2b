/*
 * Turns the JSON of a plan request or an asset scope into the organize types. Small readers check
 * one value each and return either the value or an error text; the two large readers chain them
 * and stop at the first error, so a partly filled request is never returned. The functions at the
 * end of the file are the entry points for other code and forward into the private namespace.
 */
#include "commands/plan_request.hpp"

#include "lib/arg_errors.hpp"

namespace tavrin::commands {

// Names private to this reader, apart from those of the other command files.
namespace plan_request_reader {

using namespace tavrin::organize;

namespace {

template <typename T>
using Read = std::expected<T, std::string>;

// `as_variant` answers a position in one of these tables, and the callers cast it straight to an
// enum. The order here must therefore match the order of the enumerators: "copy" is position 2 and
// becomes the PlanKind of value 2. Reordering either side alone would change the meaning of
// requests without an error.
constexpr std::string_view kKinds[] = {"rename", "move", "copy"};
constexpr std::string_view kGroupings[] = {"none", "year", "month", "day", "place"};
constexpr std::string_view kSegments[] = {"year", "month", "day", "date_compact"};
constexpr std::string_view kPolicies[] = {"folder", "stay"};
constexpr std::string_view kScopeKinds[] = {"folder", "subtree", "day", "undated", "place", "assets"};

// The value of a key; nullptr when absent or null.
const Json* field(const Json& o, const char* key) {
    auto it = o.find(key);
    if (it == o.end() || it->is_null()) return nullptr;
    return &*it;
}

// Builds on `field`, so a key that is present but null is reported as missing, the same as an
// absent one.
Read<const Json*> required(const Json& o, const char* key) {
    const Json* v = field(o, key);
    if (!v) return std::unexpected(missing_field(key));
    return v;
}

// Unsigned numbers are checked against the int64_t range before the cast, as a larger one would
// wrap to a negative id. The test comes first because the JSON library reports unsigned numbers as
// integers too.
Read<int64_t> as_i64(const Json& v) {
    if (v.is_number_unsigned()) {
        if (v.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX))
            return std::unexpected(invalid_value(describe_value(v), "i64"));
        return static_cast<int64_t>(v.get<uint64_t>());
    }
    if (v.is_number_integer()) return v.get<int64_t>();
    return std::unexpected(invalid_type(v, "i64"));
}

Read<std::string> as_text(const Json& v) {
    if (!v.is_string()) return std::unexpected(invalid_type(v, "a string"));
    return v.get<std::string>();
}

// One bad element fails the whole list. Order and duplicates are kept, and an empty array gives an
// empty list.
Read<std::vector<int64_t>> as_ids(const Json& v) {
    if (!v.is_array()) return std::unexpected(invalid_type(v, "a sequence"));
    std::vector<int64_t> out;
    out.reserve(v.size());
    for (const auto& e : v) {
        auto n = as_i64(e);
        if (!n) return std::unexpected(n.error());
        out.push_back(*n);
    }
    return out;
}

// The match is exact and case-sensitive: with kKinds, "move" gives 1 and "Move" gives an
// unknown-variant error. N is taken from the table, so a table can grow without a change here.
template <std::size_t N>
Read<std::size_t> as_variant(const Json& v, const std::string_view (&choices)[N]) {
    if (!v.is_string()) return std::unexpected(invalid_type(v, "a string"));
    const auto& s = v.get_ref<const std::string&>();
    for (std::size_t i = 0; i < N; ++i)
        if (choices[i] == s) return i;
    return std::unexpected(unknown_variant(s, choices));
}

// `segments` must be present, but it may be an empty array. The order of the segments is kept and
// repeats are not refused.
Read<Structure> as_structure(const Json& v) {
    if (!v.is_object()) return std::unexpected(invalid_type(v, "struct Structure"));
    auto segs = required(v, "segments");
    if (!segs) return std::unexpected(segs.error());
    if (!(*segs)->is_array()) return std::unexpected(invalid_type(**segs, "a sequence"));
    Structure s;
    for (const auto& e : **segs) {
        auto i = as_variant(e, kSegments);
        if (!i) return std::unexpected(i.error());
        s.segments.push_back(static_cast<FolderSegment>(*i));
    }
    return s;
}

// Two layers keep the cases apart: the outer one carries an error, the inner one is empty when the
// key is absent or null. `opt_text` works the same way.
Read<std::optional<Structure>> opt_structure(const Json& o, const char* key) {
    const Json* v = field(o, key);
    if (!v) return std::optional<Structure>{};
    auto s = as_structure(*v);
    if (!s) return std::unexpected(s.error());
    return std::optional<Structure>(std::move(*s));
}

Read<std::optional<std::string>> opt_text(const Json& o, const char* key) {
    const Json* v = field(o, key);
    if (!v) return std::optional<std::string>{};
    auto s = as_text(*v);
    if (!s) return std::unexpected(s.error());
    return std::optional<std::string>(std::move(*s));
}

}  // namespace

// `kind` is read first and decides which other keys are looked at. A folder scope with `rootId` 4
// and a number as `path` is accepted, because `path` is read only for a subtree.
std::expected<AssetScope, std::string> read_asset_scope(const Json& v) {
    if (!v.is_object()) return std::unexpected(invalid_type(v, "internally tagged enum AssetScope"));
    auto tag = required(v, "kind");
    if (!tag) return std::unexpected(tag.error());
    auto kind = as_variant(**tag, kScopeKinds);
    if (!kind) return std::unexpected(kind.error());
    AssetScope s;
    s.kind = static_cast<AssetScope::Kind>(*kind);
    switch (s.kind) {
        case AssetScope::Kind::Folder: {
            auto r = required(v, "rootId");
            if (!r) return std::unexpected(r.error());
            auto n = as_i64(**r);
            if (!n) return std::unexpected(n.error());
            s.root_id = *n;
            break;
        }
        case AssetScope::Kind::Subtree: {
            auto p = required(v, "path");
            if (!p) return std::unexpected(p.error());
            auto t = as_text(**p);
            if (!t) return std::unexpected(t.error());
            s.path = std::move(*t);
            // Absent or null keeps the default of the struct; a value of another type is an error
            // and is not converted.
            if (const Json* c = field(v, "includeChildren")) {
                if (!c->is_boolean()) return std::unexpected(invalid_type(*c, "a boolean"));
                s.include_children = c->get<bool>();
            }
            break;
        }
        case AssetScope::Kind::Day: {
            auto r = required(v, "start");
            if (!r) return std::unexpected(r.error());
            auto n = as_i64(**r);
            if (!n) return std::unexpected(n.error());
            s.start = *n;
            break;
        }
        case AssetScope::Kind::Undated: break;
        case AssetScope::Kind::Place: {
            auto p = required(v, "place");
            if (!p) return std::unexpected(p.error());
            auto t = as_text(**p);
            if (!t) return std::unexpected(t.error());
            s.place = std::move(*t);
            break;
        }
        case AssetScope::Kind::Assets: {
            auto p = required(v, "ids");
            if (!p) return std::unexpected(p.error());
            auto ids = as_ids(**p);
            if (!ids) return std::unexpected(ids.error());
            s.ids = std::move(*ids);
            break;
        }
    }
    return s;
}

// Only an object is accepted. The fields are read in a fixed order, so with several bad fields the
// error names the earliest one read here, not the earliest in the JSON.
std::expected<PlanRequest, std::string> read_plan_request(const Json& v) {
    if (!v.is_object()) return std::unexpected(invalid_type(v, "struct PlanRequest"));
    PlanRequest r;
    auto kind = required(v, "kind");
    if (!kind) return std::unexpected(kind.error());
    auto k = as_variant(**kind, kKinds);
    if (!k) return std::unexpected(k.error());
    r.kind = static_cast<PlanKind>(*k);

    // Without a scope, or with null, `r.scope` stays as PlanRequest initialises it.
    if (const Json* s = field(v, "scope")) {
        auto scope = read_asset_scope(*s);
        if (!scope) return std::unexpected(scope.error());
        r.scope = std::move(*scope);
    }
    auto tmpl = opt_text(v, "template");
    if (!tmpl) return std::unexpected(tmpl.error());
    r.template_text = std::move(*tmpl);
    auto dest = opt_text(v, "destinationRoot");
    if (!dest) return std::unexpected(dest.error());
    r.destination_root = std::move(*dest);

    // `grouping` may not be null.
    auto git = v.find("grouping");
    // Plain `find` is used in place of `required`, so null reaches `as_variant` and gives a type
    // error, while an absent key gives the missing-field error.
    if (git == v.end()) return std::unexpected(missing_field("grouping"));
    auto g = as_variant(*git, kGroupings);
    if (!g) return std::unexpected(g.error());
    r.grouping = static_cast<PlanGrouping>(*g);

    auto st = opt_structure(v, "structure");
    if (!st) return std::unexpected(st.error());
    r.structure = std::move(*st);
    if (const Json* u = field(v, "unknownDate")) {
        auto p = as_variant(*u, kPolicies);
        if (!p) return std::unexpected(p.error());
        r.unknown_date = static_cast<UnknownDatePolicy>(*p);
    }
    // Also looked up with `find`: an absent key keeps the default, but null is refused as not
    // being a boolean.
    if (auto it = v.find("skipUndated"); it != v.end()) {
        if (!it->is_boolean()) return std::unexpected(invalid_type(*it, "a boolean"));
        r.skip_undated = it->get<bool>();
    }
    if (const Json* o = field(v, "renameOverrides")) {
        if (!o->is_array()) return std::unexpected(invalid_type(*o, "a sequence"));
        for (const auto& e : *o) {
            if (!e.is_object()) return std::unexpected(invalid_type(e, "struct RenameOverride"));
            auto id = required(e, "assetId");
            if (!id) return std::unexpected(id.error());
            auto n = as_i64(**id);
            if (!n) return std::unexpected(n.error());
            auto fnv = required(e, "filename");
            if (!fnv) return std::unexpected(fnv.error());
            auto fname = as_text(**fnv);
            if (!fname) return std::unexpected(fname.error());
            // Entries are added in the order sent, and two entries for the same asset are both
            // kept.
            r.rename_overrides.push_back({*n, std::move(*fname)});
        }
    }
    if (const Json* t = field(v, "targets")) {
        if (!t->is_array()) return std::unexpected(invalid_type(*t, "a sequence"));
        // Collected in a local list and assigned once all entries have been read. An absent or
        // null `targets` leaves the member untouched, while an empty array assigns an empty list.
        std::vector<PlanTarget> targets;
        for (const auto& e : *t) {
            if (!e.is_object()) return std::unexpected(invalid_type(e, "struct PlanTarget"));
            PlanTarget pt;
            auto root = required(e, "destinationRoot");
            if (!root) return std::unexpected(root.error());
            auto rt = as_text(**root);
            if (!rt) return std::unexpected(rt.error());
            pt.destination_root = std::move(*rt);
            auto ids = required(e, "assetIds");
            if (!ids) return std::unexpected(ids.error());
            auto list = as_ids(**ids);
            if (!list) return std::unexpected(list.error());
            pt.asset_ids = std::move(*list);
            // Each target may carry its own structure, read separately from the one of the
            // request; without it the target's structure stays empty.
            auto ts = opt_structure(e, "structure");
            if (!ts) return std::unexpected(ts.error());
            pt.structure = std::move(*ts);
            targets.push_back(std::move(pt));
        }
        r.targets = std::move(targets);
    }
    return r;
}

}  // namespace plan_request_reader

// The namespace in the call is needed: the bare name would find this function itself and recurse
// without end.
std::expected<organize::AssetScope, std::string> read_asset_scope(const Json& value) {
    return plan_request_reader::read_asset_scope(value);
}

std::expected<organize::PlanRequest, std::string> read_plan_request(const Json& value) {
    return plan_request_reader::read_plan_request(value);
}

}  // namespace tavrin::commands
