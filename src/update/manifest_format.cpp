/*
 * Turns the updater's records into JSON text and back. For stored records and the service's
 * manifest, text passes through `parse_document`, then a `Reader` takes the members out one by one
 * and remembers in a single flag whether one was refused; a record comes out whole or not at all.
 * The bundle description has a more lenient reader of its own. Writing goes the other way: an
 * ordered JSON object is filled member by member and printed by `pretty`, so the order of the
 * assignments is the order in the text. The member names in each reader and writer pair must stay
 * the same.
 */
#include "update/manifest_format.hpp"

#include <limits>
#include <set>

namespace tavrin::update {

namespace {

// Strict member access for the typed readers. Each read either fills its target
// or marks the document invalid.
class Reader {
  public:
    // Repeated members were refused when the text was parsed.
    explicit Reader(const Json& obj) : obj_(obj) { ok_ = obj.is_object(); }
    // The flag never returns to true after a failed read, so a caller may run many reads in a row
    // and test once at the end.
    bool ok() const { return ok_; }
    // A missing member gives a null pointer, while a JSON null gives a pointer to a null value;
    // the readers below differ in how they treat the two. The pointer leads into the document and
    // lives no longer than it.
    const Json* find(const char* key) const {
        auto it = obj_.find(key);
        return it == obj_.end() ? nullptr : &*it;
    }
    void fail() { ok_ = false; }

    // Required: missing, null and any other type are refused, but an empty string passes. On
    // failure `out` keeps its old value.
    void text(const char* key, std::string& out) {
        const Json* v = find(key);
        if (!v || !v->is_string()) return fail();
        out = v->get<std::string>();
    }
    // Missing and null both leave `out` untouched, which is nullopt in a fresh record.
    void opt_text(const char* key, std::optional<std::string>& out) {
        const Json* v = find(key);
        if (!v || v->is_null()) return;
        if (!v->is_string()) return fail();
        out = v->get<std::string>();
    }
    template <typename U>
    bool unsigned_of(const Json& v, U& out) {
        // The parser marks non-negative integers as unsigned; the second test admits a signed
        // value that is not negative. A number written with a fraction, such as 3.0, is refused.
        if (!v.is_number_unsigned() && !(v.is_number_integer() && v.get<int64_t>() >= 0))
            return false;
        uint64_t n = v.get<uint64_t>();
        // Must come before the cast: 4294967296 read into a uint32_t would otherwise wrap to 0.
        if (n > std::numeric_limits<U>::max()) return false;
        out = static_cast<U>(n);
        return true;
    }
    template <typename U>
    void req_unsigned(const char* key, U& out) {
        const Json* v = find(key);
        if (!v || !unsigned_of(*v, out)) fail();
    }
    // Optional with a non-null default: missing is the default, null is refused.
    void unsigned_default(const char* key, uint64_t& out) {
        const Json* v = find(key);
        if (!v) return;
        if (!unsigned_of(*v, out)) fail();
    }
    void opt_unsigned(const char* key, std::optional<uint64_t>& out) {
        const Json* v = find(key);
        if (!v || v->is_null()) return;
        // Read into a local first, so that `out` is engaged only by a value that passed.
        uint64_t n = 0;
        if (!unsigned_of(*v, n)) return fail();
        out = n;
    }
    bool signed_of(const Json& v, int64_t& out) {
        if (v.is_number_unsigned()) {
            // 9223372036854775808 fits uint64_t but not int64_t, and the conversion below would
            // make it negative.
            if (v.get<uint64_t>() > uint64_t(std::numeric_limits<int64_t>::max())) return false;
        } else if (!v.is_number_integer()) {
            return false;
        }
        out = v.get<int64_t>();
        return true;
    }
    void opt_signed(const char* key, std::optional<int64_t>& out) {
        const Json* v = find(key);
        if (!v || v->is_null()) return;
        int64_t n = 0;
        if (!signed_of(*v, n)) return fail();
        out = n;
    }
    void req_signed(const char* key, int64_t& out) {
        const Json* v = find(key);
        if (!v || !signed_of(*v, out)) fail();
    }

  private:
    // Only a reference: the JSON value must outlive the reader.
    const Json& obj_;
    bool ok_ = true;
};

// One JSON value with white space around it and nothing else; an object that
// names a member twice makes the whole text invalid.
std::optional<Json> parse_document(std::string_view text, std::string* why) {
    // One set of names for each object still open, innermost last. So {"a":{"a":1}} is accepted,
    // while {"a":1,"a":2} is refused.
    std::vector<std::set<std::string>> seen;
    bool repeated = false;
    auto watch = [&](int, Json::parse_event_t event, Json& parsed) {
        switch (event) {
            case Json::parse_event_t::object_start:
                seen.emplace_back();
                break;
            case Json::parse_event_t::object_end:
                if (!seen.empty()) seen.pop_back();
                break;
            case Json::parse_event_t::key: {
                // Repeats have to be caught during parsing, because the finished object holds each
                // name once and no longer shows them.
                if (!seen.empty() && !seen.back().insert(parsed.get<std::string>()).second)
                    repeated = true;
                break;
            }
            default:
                break;
        }
        // True keeps the value; the callback only watches and filters nothing out.
        return true;
    };
    // With exceptions off, a syntax error or trailing text yields a discarded value instead of a
    // throw.
    Json doc = Json::parse(text.begin(), text.end(), watch, false);
    if (doc.is_discarded()) {
        if (why) *why = "invalid JSON";
        return std::nullopt;
    }
    if (repeated) {
        if (why) *why = "a member is given twice";
        return std::nullopt;
    }
    return doc;
}

// Only `url` is required. A missing `format` keeps the struct's default, but a null one is
// refused, unlike the optional members.
std::optional<UpdateArtifact> read_artifact(const Json& v) {
    Reader r(v);
    if (!r.ok()) return std::nullopt;
    UpdateArtifact a;
    r.text("url", a.url);
    r.opt_unsigned("size", a.size);
    r.opt_text("sha256", a.sha256);
    r.opt_text("signature", a.signature);
    if (const Json* f = r.find("format")) {
        if (f->is_string())
            a.format = f->get<std::string>();
        else
            r.fail();
    }
    if (!r.ok()) return std::nullopt;
    return a;
}

// Both members may be missing: {"items":["x"]} gives a group with an empty title. One item that is
// not a string refuses the whole group.
std::optional<NoteGroup> read_note_group(const Json& v) {
    Reader r(v);
    if (!r.ok()) return std::nullopt;
    NoteGroup g;
    if (const Json* t = r.find("title")) {
        if (!t->is_string()) return std::nullopt;
        g.title = t->get<std::string>();
    }
    if (const Json* items = r.find("items")) {
        if (!items->is_array()) return std::nullopt;
        for (const auto& i : *items) {
            if (!i.is_string()) return std::nullopt;
            g.items.push_back(i.get<std::string>());
        }
    }
    return g;
}

// Faults inside `notes` and `update` return at once with their own reason, while plain members
// only mark the reader and share the reason at the end. With `version` missing and `notes` a
// string, `why` therefore says "notes is not an array". A null `update` means none, but a null
// `notes` is refused. Unknown members are ignored.
std::optional<Manifest> read_manifest(const Json& v, std::string* why) {
    Reader r(v);
    auto bad = [&](const char* reason) -> std::optional<Manifest> {
        if (why) *why = reason;
        return std::nullopt;
    };
    if (!r.ok()) return bad("not an object, or a repeated member");
    Manifest m;
    r.text("version", m.version);
    r.opt_text("publishedAt", m.published_at);
    if (const Json* notes = r.find("notes")) {
        if (!notes->is_array()) return bad("notes is not an array");
        for (const auto& n : *notes) {
            auto g = read_note_group(n);
            if (!g) return bad("invalid note group");
            m.notes.push_back(std::move(*g));
        }
    }
    r.opt_text("downloadUrl", m.download_url);
    r.opt_unsigned("size", m.size);
    r.opt_text("minSystemVersion", m.min_system_version);
    if (const Json* u = r.find("update"); u && !u->is_null()) {
        auto a = read_artifact(*u);
        if (!a) return bad("invalid update package");
        m.update = std::move(*a);
    }
    if (!r.ok()) return bad("a member is missing or of the wrong type");
    return m;
}

// An empty optional is written as an explicit null, which the `opt_` readers turn back into
// nullopt.
Json opt_json(const std::optional<std::string>& v) {
    return v ? Json(*v) : Json(nullptr);
}
template <typename N>
Json opt_json(const std::optional<N>& v) {
    return v ? Json(*v) : Json(nullptr);
}


std::string pretty(const Json& v) {
    // Invalid UTF-8 in a string becomes the replacement character; the default handler would
    // throw. Other non-ASCII text is written as it is, not escaped.
    return v.dump(2, ' ', false, Json::error_handler_t::replace);
}

// One stored record: a JSON object whose fields `fill` reads; any field the
// reader refuses, or a false from `fill`, refuses the whole record.
template <class Record, class Fill>
std::optional<Record> read_stored(std::string_view text, Fill fill) {
    auto doc = parse_document(text, nullptr);
    if (!doc) return std::nullopt;
    Reader r(*doc);
    if (!r.ok()) return std::nullopt;
    Record out;
    // Both tests are needed: `fill` can return true although one of its reads was refused, and the
    // half-filled record must not get out.
    if (!fill(r, out) || !r.ok()) return std::nullopt;
    return out;
}




Json manifest_json(const Manifest& m) {
    Json o = Json::object();
    o["version"] = m.version;
    o["publishedAt"] = opt_json(m.published_at);
    o["notes"] = notes_json(m.notes);
    o["downloadUrl"] = opt_json(m.download_url);
    o["size"] = opt_json(m.size);
    o["minSystemVersion"] = opt_json(m.min_system_version);
    o["update"] = m.update ? artifact_json(*m.update) : Json(nullptr);
    return o;
}

}  // namespace

// An empty list gives [] and not null, which `read_manifest` would refuse.
Json notes_json(const std::vector<NoteGroup>& notes) {
    Json arr = Json::array();
    for (const auto& g : notes) {
        Json o = Json::object();
        o["title"] = g.title;
        o["items"] = g.items;
        arr.push_back(std::move(o));
    }
    return arr;
}

Json state_json(const UpdateState& s) {
    Json o = Json::object();
    o["version"] = s.version;
    o["phase"] = s.phase;
    o["targetVersion"] = opt_json(s.target_version);
    o["errorCode"] = opt_json(s.error_code);
    // Written as plain numbers even when 0, since `unsigned_default` accepts a missing member but
    // not null.
    o["downloaded"] = s.downloaded;
    o["total"] = s.total;
    o["updatedAt"] = opt_json(s.updated_at);
    return o;
}

Json artifact_json(const UpdateArtifact& a) {
    Json o = Json::object();
    o["url"] = a.url;
    o["size"] = opt_json(a.size);
    o["sha256"] = opt_json(a.sha256);
    o["signature"] = opt_json(a.signature);
    o["format"] = a.format;
    return o;
}

// `version` and `phase` are required; their values are not judged here, so any string passes as a
// phase.
std::optional<UpdateState> parse_update_state(std::string_view text) {
    return read_stored<UpdateState>(text, [](Reader& r, UpdateState& s) {
        r.req_unsigned("version", s.version);
        r.text("phase", s.phase);
        r.opt_text("targetVersion", s.target_version);
        r.opt_text("errorCode", s.error_code);
        r.unsigned_default("downloaded", s.downloaded);
        r.unsigned_default("total", s.total);
        r.opt_signed("updatedAt", s.updated_at);
        return true;
    });
}

std::optional<LocalUpdateState> parse_local_update_state(std::string_view text) {
    return read_stored<LocalUpdateState>(text, [](Reader& r, LocalUpdateState& s) {
        r.req_unsigned("version", s.version);
        r.opt_signed("lastCheckedAt", s.last_checked_at);
        if (const Json* l = r.find("latest"); l && !l->is_null()) {
            auto m = read_manifest(*l, nullptr);
            // A stored manifest that cannot be read refuses the whole record, the time of the last
            // check included. The reason is dropped, as `read_stored` reports none.
            if (!m) return false;
            s.latest = std::move(*m);
        }
        r.opt_text("notifiedVersion", s.notified_version);
        return true;
    });
}

// `why` is written only on failure, by whichever of the two steps refused the text.
std::optional<Manifest> parse_manifest(std::string_view text, std::string* why) {
    auto doc = parse_document(text, why);
    if (!doc) return std::nullopt;
    return read_manifest(*doc, why);
}

// Only `dbBackup` may be missing or null. The versions and the path are taken as plain text,
// without any check of their form.
std::optional<InstallRecord> parse_install_record(std::string_view text) {
    return read_stored<InstallRecord>(text, [](Reader& r, InstallRecord& rec) {
        r.req_unsigned("version", rec.version);
        r.text("targetVersion", rec.target_version);
        r.text("previousVersion", rec.previous_version);
        r.text("backupApp", rec.backup_app);
        r.opt_text("dbBackup", rec.db_backup);
        r.req_signed("startedAt", rec.started_at);
        return true;
    });
}

std::string stored_text(const UpdateState& s) {
    return pretty(state_json(s));
}

std::string stored_text(const LocalUpdateState& s) {
    Json o = Json::object();
    o["version"] = s.version;
    o["lastCheckedAt"] = opt_json(s.last_checked_at);
    o["latest"] = s.latest ? manifest_json(*s.latest) : Json(nullptr);
    o["notifiedVersion"] = opt_json(s.notified_version);
    return pretty(o);
}

std::string stored_text(const InstallRecord& r) {
    Json o = Json::object();
    o["version"] = r.version;
    o["targetVersion"] = r.target_version;
    o["previousVersion"] = r.previous_version;
    o["backupApp"] = r.backup_app;
    o["dbBackup"] = opt_json(r.db_backup);
    o["startedAt"] = r.started_at;
    return pretty(o);
}

// Each member stands alone here: {"identifier":"x","version":3} still yields the identifier and
// leaves only `version` empty.
BundleManifest parse_bundle_manifest(std::string_view text) {
    BundleManifest out;
    Json doc = Json::parse(text, nullptr, false);
    // A failed parse gives a discarded value, which is not an object either, so this one test
    // covers bad syntax and other JSON types.
    if (!doc.is_object()) return out;
    out.is_object = true;
    auto text_of = [&doc](const char* key) -> std::optional<std::string> {
        auto it = doc.find(key);
        if (it == doc.end() || !it->is_string()) return std::nullopt;
        return it->get<std::string>();
    };
    out.identifier = text_of("identifier");
    out.version = text_of("version");
    out.executable = text_of("executable");
    return out;
}

}  // namespace tavrin::update
