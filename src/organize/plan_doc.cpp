/*
 * Turns the items and summary of a plan into JSON and reads them back. The writers build objects
 * key by key and dump_compact makes the text of them; the parse functions run the JSON parser and
 * hand the tree to the matching read function. Reading goes through small helpers that throw a
 * Fault at the first value that does not fit, and the two public read functions catch it, so
 * callers get either a complete result or one refusal text. Nothing is shared between calls.
 */
#include "organize/plan_doc.hpp"

#include "lib/arg_errors.hpp"

namespace tavrin::organize {

namespace {

// None becomes null, which maybe() treats as absent, so an unset number comes back unset and not
// as 0.
Json opt_int(const std::optional<int64_t>& v) {
    return v ? Json(*v) : Json(nullptr);
}

Json sample_to_json(const PlanSample& s) {
    Json o = Json::object();
    o["source"] = s.source;
    o["destination"] = s.destination;
    o["conflict"] = s.conflict;
    return o;
}

// The readers stop at the first fault; the fault travels as this value up to the
// public reader, which turns it into its refusal text.
struct Fault {
    std::string text;
};

// Only a missing key is refused here. A key holding null is returned and then fails in the type
// reader that receives it. The reference points into `o`, so the document must outlive it.
const Json& need(const Json& o, const char* key) {
    auto it = o.find(key);
    if (it == o.end()) throw Fault{missing_field(key)};
    return *it;
}

// A missing key and a null one give the same null pointer; the caller then leaves the field at its
// default.
const Json* maybe(const Json& o, const char* key) {
    auto it = o.find(key);
    if (it == o.end() || it->is_null()) return nullptr;
    return &*it;
}

void need_object(const Json& v, const char* what) {
    if (!v.is_object()) throw Fault{invalid_type(v, what)};
}

// The parser stores non-negative integers as unsigned and negative ones as signed, hence two
// tests. A number written with a fraction, such as 3.0, is refused.
int64_t i64(const Json& v) {
    if (v.is_number_unsigned() && v.get<uint64_t>() <= static_cast<uint64_t>(INT64_MAX))
        return static_cast<int64_t>(v.get<uint64_t>());
    if (v.is_number_integer()) return v.get<int64_t>();
    throw Fault{invalid_type(v, "i64")};
}

bool boolean(const Json& v) {
    if (!v.is_boolean()) throw Fault{invalid_type(v, "a boolean")};
    return v.get<bool>();
}

std::string text(const Json& v) {
    if (!v.is_string()) throw Fault{invalid_type(v, "a string")};
    return v.get<std::string>();
}

const Json& array(const Json& v) {
    if (!v.is_array()) throw Fault{invalid_type(v, "a sequence")};
    return v;
}

// None stands for a missing or null value only; a value of another type is still a fault.
std::optional<int64_t> opt_i64(const Json& o, const char* key) {
    const Json* v = maybe(o, key);
    if (!v) return std::nullopt;
    return i64(*v);
}

PlanKind operation(const Json& v) {
    auto k = plan_kind_from_text(text(v));
    if (!k) {
        static constexpr std::string_view kOps[] = {"rename", "move", "copy"};
        // text() above has already thrown for anything but a string, so this second get cannot
        // fail.
        throw Fault{unknown_variant(v.get<std::string>(), kOps)};
    }
    return *k;
}

// Fields are fetched in a set order, and that order decides which fault is reported when several
// are present: without "source" and "size", the refusal names "source".
PlanItem read_item(const Json& o) {
    need_object(o, "struct PlanItem");
    PlanItem it;
    it.asset_id = i64(need(o, "assetId"));
    it.operation = operation(need(o, "operation"));
    it.source = text(need(o, "source"));
    it.destination = text(need(o, "destination"));
    it.conflict = boolean(need(o, "conflict"));
    it.size = i64(need(o, "size"));
    it.renamed = boolean(need(o, "renamed"));
    // This key and the next two may be missing, in which case the struct's defaults stand: false,
    // false and no companion.
    if (const Json* a = maybe(o, "already")) it.already = boolean(*a);
    if (const Json* l = maybe(o, "live")) it.live = boolean(*l);
    // The null that plan_item_to_json writes for an item without companion reads back as none. A
    // companion that is present must have all five of its fields.
    if (const Json* c = maybe(o, "companion")) {
        need_object(*c, "struct PlanCompanion");
        PlanCompanion pc;
        pc.source = text(need(*c, "source"));
        pc.destination = text(need(*c, "destination"));
        pc.renamed = boolean(need(*c, "renamed"));
        pc.conflict = boolean(need(*c, "conflict"));
        pc.size = i64(need(*c, "size"));
        it.companion = std::move(pc);
    }
    return it;
}

// The figures down to "replaced" are required, apart from "freeBytes"; the rest is optional and
// stays empty or zero when absent.
PlanSummary read_summary(const Json& o) {
    need_object(o, "struct PlanSummary");
    PlanSummary s;
    s.count = i64(need(o, "count"));
    s.conflicts = i64(need(o, "conflicts"));
    s.renamed = i64(need(o, "renamed"));
    s.bytes = i64(need(o, "bytes"));
    s.copying = i64(need(o, "copying"));
    s.bytes_needed = i64(need(o, "bytesNeeded"));
    s.free_bytes = opt_i64(o, "freeBytes");
    for (const auto& e : array(need(o, "samples"))) {
        need_object(e, "struct PlanSample");
        // Values in a braced list are evaluated from left to right, so the first fault is found in
        // the order source, destination, conflict.
        s.samples.push_back({text(need(e, "source")), text(need(e, "destination")),
                             boolean(need(e, "conflict"))});
    }
    for (const auto& e : array(need(o, "replaced"))) {
        need_object(e, "struct CharReplacement");
        s.replaced.push_back({text(need(e, "character")), i64(need(e, "count"))});
    }
    // An absent list leaves `targets` empty, but an entry that is there must be complete except
    // for its "freeBytes".
    if (const Json* t = maybe(o, "targets")) {
        for (const auto& e : array(*t)) {
            need_object(e, "struct PlanTargetSummary");
            PlanTargetSummary ts;
            ts.root = text(need(e, "root"));
            ts.count = i64(need(e, "count"));
            ts.bytes = i64(need(e, "bytes"));
            ts.copying = i64(need(e, "copying"));
            ts.conflicts = i64(need(e, "conflicts"));
            ts.bytes_needed = i64(need(e, "bytesNeeded"));
            ts.free_bytes = opt_i64(e, "freeBytes");
            s.targets.push_back(std::move(ts));
        }
    }
    if (const Json* g = maybe(o, "groups")) {
        for (const auto& e : array(*g)) {
            need_object(e, "struct PlanGroup");
            PlanGroup pg;
            pg.path = text(need(e, "path"));
            pg.root = text(need(e, "root"));
            pg.count = i64(need(e, "count"));
            pg.bytes = i64(need(e, "bytes"));
            pg.conflicts = i64(need(e, "conflicts"));
            // A group without sample ids is accepted and keeps an empty list.
            if (const Json* ids = maybe(e, "sampleIds"))
                for (const auto& id : array(*ids)) pg.sample_ids.push_back(i64(id));
            s.groups.push_back(std::move(pg));
        }
    }
    if (const Json* v = maybe(o, "already")) s.already = i64(*v);
    if (const Json* v = maybe(o, "skipped")) s.skipped = i64(*v);
    if (const Json* v = maybe(o, "unknown")) s.unknown = i64(*v);
    if (const Json* v = maybe(o, "companions")) s.companions = i64(*v);
    if (const Json* v = maybe(o, "newFolders")) s.new_folders = i64(*v);
    return s;
}

}  // namespace

const char* write_plan_operation(PlanKind k) {
    return plan_kind_text(k);
}

// A new field has to be added here and in read_item; if documents without it must stay readable,
// it has to be fetched there with maybe().
Json plan_item_to_json(const PlanItem& it) {
    Json o = Json::object();
    o["assetId"] = it.asset_id;
    o["operation"] = write_plan_operation(it.operation);
    o["source"] = it.source;
    o["destination"] = it.destination;
    o["conflict"] = it.conflict;
    o["size"] = it.size;
    o["renamed"] = it.renamed;
    o["already"] = it.already;
    o["live"] = it.live;
    if (it.companion) {
        Json c = Json::object();
        c["source"] = it.companion->source;
        c["destination"] = it.companion->destination;
        c["conflict"] = it.companion->conflict;
        c["size"] = it.companion->size;
        c["renamed"] = it.companion->renamed;
        o["companion"] = std::move(c);
    } else {
        // Written as null and not left out, so each item carries the same set of keys.
        o["companion"] = nullptr;
    }
    return o;
}

Json plan_group_to_json(const PlanGroup& g) {
    Json e = Json::object();
    e["root"] = g.root;
    e["path"] = g.path;
    e["count"] = g.count;
    e["bytes"] = g.bytes;
    e["conflicts"] = g.conflicts;
    e["sampleIds"] = g.sample_ids;
    return e;
}

// The lists are built apart and moved into the object, which spares copying their trees. An empty
// list is written as [] and not as null.
Json plan_summary_to_json(const PlanSummary& s) {
    Json o = Json::object();
    o["count"] = s.count;
    o["conflicts"] = s.conflicts;
    o["renamed"] = s.renamed;
    o["bytes"] = s.bytes;
    o["copying"] = s.copying;
    o["bytesNeeded"] = s.bytes_needed;
    o["freeBytes"] = opt_int(s.free_bytes);
    Json samples = Json::array();
    for (const auto& x : s.samples) samples.push_back(sample_to_json(x));
    o["samples"] = std::move(samples);
    Json replaced = Json::array();
    for (const auto& r : s.replaced) {
        Json e = Json::object();
        e["character"] = r.character;
        e["count"] = r.count;
        replaced.push_back(std::move(e));
    }
    o["replaced"] = std::move(replaced);
    Json targets = Json::array();
    for (const auto& t : s.targets) {
        Json e = Json::object();
        e["root"] = t.root;
        e["count"] = t.count;
        e["conflicts"] = t.conflicts;
        e["bytes"] = t.bytes;
        e["copying"] = t.copying;
        e["bytesNeeded"] = t.bytes_needed;
        e["freeBytes"] = opt_int(t.free_bytes);
        targets.push_back(std::move(e));
    }
    o["targets"] = std::move(targets);
    Json groups = Json::array();
    for (const auto& g : s.groups) groups.push_back(plan_group_to_json(g));
    o["groups"] = std::move(groups);
    o["already"] = s.already;
    o["skipped"] = s.skipped;
    o["unknown"] = s.unknown;
    o["companions"] = s.companions;
    o["newFolders"] = s.new_folders;
    return o;
}

// Indent -1 puts everything on one line, and false leaves non-ASCII characters unescaped. The
// replace handler writes U+FFFD for bytes that are not valid UTF-8, where the default handler
// would throw.
std::string dump_compact(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string write_plan_items_json(const std::vector<PlanItem>& items) {
    // Written piece by piece: a plan of a whole library holds a hundred thousand
    // items, and one JSON tree of them all would double the memory for nothing.
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        // The comma goes before each item but the first, so no items give "[]" and two give
        // "[a,b]".
        if (i) out.push_back(',');
        out += dump_compact(plan_item_to_json(items[i]));
    }
    out.push_back(']');
    return out;
}

std::string write_plan_summary_json(const PlanSummary& summary) {
    return dump_compact(plan_summary_to_json(summary));
}

// All or nothing: a fault in the third item discards the two already read.
std::expected<std::vector<PlanItem>, std::string> read_plan_items(const Json& value) {
    try {
        std::vector<PlanItem> out;
        // array() returns the reference it was given, so the loop walks the caller's document
        // without copying it.
        for (const auto& e : array(value)) out.push_back(read_item(e));
        return out;
    } catch (const Fault& f) {
        return std::unexpected(f.text);
    }
}

std::expected<PlanSummary, std::string> read_plan_summary(const Json& value) {
    try {
        return read_summary(value);
    } catch (const Fault& f) {
        return std::unexpected(f.text);
    }
}

namespace {

// Json::parse reports bad text by throwing; the exception ends here and its message becomes the
// error value.
std::expected<Json, std::string> parse_document(const std::string& text) {
    try {
        return Json::parse(text);
    } catch (const std::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
}

}  // namespace

// Refuses in two stages that share one error type: text that is no JSON gives the parser's
// message, JSON of the wrong shape gives a Fault's text.
std::expected<std::vector<PlanItem>, std::string> parse_plan_items(const std::string& text) {
    auto doc = parse_document(text);
    if (!doc) return std::unexpected(std::move(doc.error()));
    return read_plan_items(*doc);
}

std::expected<PlanSummary, std::string> parse_plan_summary(const std::string& text) {
    auto doc = parse_document(text);
    if (!doc) return std::unexpected(std::move(doc.error()));
    return read_plan_summary(*doc);
}

}  // namespace tavrin::organize
