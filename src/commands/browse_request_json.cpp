/*
 * Turns the JSON of a browse request into index::BrowseRequest, along with its scope, cursor and
 * filters. Small readers check the JSON type of one value and return it or an error text;
 * for_fields walks an object's members and hands a known key's position to a switch, where take or
 * take_opt stores what the reader gave. The first error stops the walk and travels up unchanged,
 * so a caller gets either a whole record or a text. Scopes are read by a walk of their own,
 * because their fields depend on the "kind" tag. The functions at the end make the nested
 * namespace's readers available under the declared names.
 */
#include "commands/browse_request_json.hpp"

#include <array>
#include <cmath>
#include <cstdint>
#include <span>
#include <string_view>

#include "lib/arg_errors.hpp"

namespace tavrin::commands {
namespace browse_reading {

using namespace tavrin::index;

using domain::AssetKind;
using domain::BrowseGroup;
using domain::BrowseSort;
using domain::CullState;
using domain::SortDirection;

namespace {

// The position of a name is cast straight to its enumerator, so these tables must follow the
// declaration order of their enumerations, counted from 0. "video" stands at 1 and becomes the
// AssetKind with value 1; a name inserted in the middle shifts the meaning of those after it.
constexpr std::array<std::string_view, 3> kKindNames = {"image", "video", "live_pair"};
constexpr std::array<std::string_view, 4> kCullNames = {"unreviewed", "keep", "maybe", "reject"};
constexpr std::array<std::string_view, 3> kOrientationNames = {"landscape", "portrait", "square"};

template <typename T>
using R = ReadResult<T>;

// The result converts to the error side of R<T> for whatever T the calling reader returns.
std::unexpected<std::string> refuse(std::string text) {
    return std::unexpected(std::move(text));
}

// Unsigned values are tested first, since they can exceed the signed range and need the check
// before the cast.
R<int64_t> read_i64(const Json& v) {
    if (v.is_number_unsigned()) {
        // 9223372036854775807 passes; 9223372036854775808 is refused here, where a bare cast would
        // make it negative. The text names the value rather than its type, because the type was
        // right.
        if (v.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX))
            return refuse(invalid_value(describe_value(v), "i64"));
        return static_cast<int64_t>(v.get<uint64_t>());
    }
    if (v.is_number_integer()) return v.get<int64_t>();
    return refuse(invalid_type(v, "i64"));
}

R<bool> read_bool(const Json& v) {
    if (!v.is_boolean()) return refuse(invalid_type(v, "a boolean"));
    return v.get<bool>();
}

R<std::string> read_text(const Json& v) {
    if (!v.is_string()) return refuse(invalid_type(v, "a string"));
    return v.get<std::string>();
}

// A name of the enumeration: its position in `names`.
R<std::size_t> read_name(const Json& v, std::span<const std::string_view> names,
                         std::string_view enum_name) {
    // The type check must come first: get_ref below takes the string by reference and needs a
    // value that holds one.
    if (!v.is_string()) return refuse(invalid_type(v, "enum " + std::string(enum_name)));
    const std::string& s = v.get_ref<const std::string&>();
    // The comparison is exact, case included. With kOrientationNames, "portrait" returns 1 and
    // "Portrait" falls through to the unknown variant text, which is given the accepted names.
    for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i] == s) return i;
    return refuse(unknown_variant(s, names));
}

// For enumerations whose names are known to a parse function in domain rather than to a table
// here. The parser's own error text is passed on; enum_name serves the wrong-type message alone.
template <typename E, typename Parse>
R<E> read_setting_name(const Json& v, Parse parse, std::string_view enum_name) {
    if (!v.is_string()) return refuse(invalid_type(v, "enum " + std::string(enum_name)));
    auto parsed = parse(v.get_ref<const std::string&>());
    if (!parsed) return refuse(std::move(parsed.error()));
    return *parsed;
}

R<BrowseSort> read_sort(const Json& v) {
    return read_setting_name<BrowseSort>(v, domain::parse_browse_sort, "BrowseSort");
}
R<SortDirection> read_direction(const Json& v) {
    return read_setting_name<SortDirection>(v, domain::parse_sort_direction, "SortDirection");
}
R<BrowseGroup> read_group(const Json& v) {
    return read_setting_name<BrowseGroup>(v, domain::parse_browse_group, "BrowseGroup");
}

// Reads the elements in order and gives up at the first bad one, so a partly read list is never
// returned. An empty array is a valid, empty vector, which an optional field keeps apart from
// null: null leaves the field unset.
template <typename T, typename Element>
R<std::vector<T>> read_array(const Json& v, Element element) {
    if (!v.is_array()) return refuse(invalid_type(v, "a sequence"));
    std::vector<T> out;
    out.reserve(v.size());
    for (const Json& e : v) {
        auto x = element(e);
        if (!x) return refuse(std::move(x.error()));
        out.push_back(std::move(*x));
    }
    return out;
}

// Walks the members of an object record: each known key once (a repeated one is
// refused), unknown keys skipped. `field` returns an error text or nothing.
template <std::size_t N, typename Field>
std::optional<std::string> for_fields(const Json& obj, const std::array<std::string_view, N>& keys,
                                      std::array<bool, N>& seen, Field field) {
    // The position in `keys` is what `field` receives, so the caller's switch cases must match the
    // order of its key array. `seen` belongs to the caller, which can look afterwards at which
    // required keys came.
    for (auto it = obj.begin(); it != obj.end(); ++it) {
        for (std::size_t i = 0; i < N; ++i) {
            if (it.key() != keys[i]) continue;
            if (seen[i]) return duplicate_field(keys[i]);
            // Marked before the value is read, so a key whose value is null still counts as
            // present. Required fields therefore depend on their reader to refuse null.
            seen[i] = true;
            if (auto err = field(i, it.value())) return err;
            break;
        }
    }
    return std::nullopt;
}

// Sets `out` from `r`, or gives the error text.
template <typename T, typename U>
std::optional<std::string> take(R<T> r, U& out) {
    // On an error `out` keeps the value it had. T and U may differ as long as a T can be assigned
    // to a U.
    if (!r) return std::move(r.error());
    out = std::move(*r);
    return std::nullopt;
}

// Optional fields: absent and null both mean "not given".
template <typename T, typename Read>
std::optional<std::string> take_opt(const Json& v, std::optional<T>& out, Read read) {
    // Null is settled here and never reaches `read`, so the plain readers can treat null as a
    // wrong type.
    if (v.is_null()) {
        out.reset();
        return std::nullopt;
    }
    auto r = read(v);
    if (!r) return std::move(r.error());
    out = std::move(*r);
    return std::nullopt;
}

}  // namespace

ReadResult<std::optional<BrowseFilters>> deserialize_browse_filters(const Json& value) {
    // A success that holds an empty optional, not an error. An empty object `{}` goes on instead
    // and gives a BrowseFilters whose fields keep their initial values.
    if (value.is_null()) return std::optional<BrowseFilters>{};
    if (!value.is_object()) return refuse(invalid_type(value, "struct BrowseFilters"));
    static constexpr std::array<std::string_view, 6> keys = {
        "kinds", "minDurationMs", "maxDurationMs", "orientation", "playable", "cullStates"};
    // No filter is required, so `seen` serves here just to refuse repeated keys.
    std::array<bool, 6> seen{};
    BrowseFilters f;
    auto kind = [](const Json& e) -> R<AssetKind> {
        auto i = read_name(e, kKindNames, "AssetKind");
        if (!i) return refuse(std::move(i.error()));
        return static_cast<AssetKind>(*i);
    };
    auto cull = [](const Json& e) -> R<CullState> {
        auto i = read_name(e, kCullNames, "CullState");
        if (!i) return refuse(std::move(i.error()));
        return static_cast<CullState>(*i);
    };
    // The case numbers are positions in `keys`: 0 is "kinds", and default takes the remaining 5,
    // "cullStates". A key added to the array needs its own case, or it would be read as cull
    // states.
    auto err = for_fields(value, keys, seen, [&](std::size_t i, const Json& v) {
        switch (i) {
            case 0:
                return take_opt(v, f.kinds,
                                [&](const Json& a) { return read_array<AssetKind>(a, kind); });
            case 1:
                return take_opt(v, f.min_duration_ms, read_i64);
            case 2:
                return take_opt(v, f.max_duration_ms, read_i64);
            case 3:
                return take_opt(v, f.orientation, [](const Json& a) -> R<OrientationFilter> {
                    auto n = read_name(a, kOrientationNames, "OrientationFilter");
                    if (!n) return refuse(std::move(n.error()));
                    return static_cast<OrientationFilter>(*n);
                });
            case 4:
                return take_opt(v, f.playable, read_bool);
            default:
                return take_opt(v, f.cull_states,
                                [&](const Json& a) { return read_array<CullState>(a, cull); });
        }
    });
    if (err) return refuse(std::move(*err));
    return std::optional<BrowseFilters>(std::move(f));
}

ReadResult<std::optional<BrowseCursor>> deserialize_browse_cursor(const Json& value) {
    if (value.is_null()) return std::optional<BrowseCursor>{};
    if (!value.is_object()) return refuse(invalid_type(value, "struct BrowseCursor"));
    static constexpr std::array<std::string_view, 6> keys = {"sort", "group", "groupKey",
                                                             "number", "text", "id"};
    std::array<bool, 6> seen{};
    // Fields that the JSON leaves out keep what BrowseCursor initialises them with.
    BrowseCursor c;
    auto err = for_fields(value, keys, seen, [&](std::size_t i, const Json& v) {
        switch (i) {
            case 0:
                return take(read_sort(v), c.sort);
            case 1:
                // "group" may be absent but not null: take passes null to read_group, which wants
                // a string. The optional fields below go through take_opt and accept both.
                return take(read_group(v), c.group);
            case 2:
                return take_opt(v, c.group_key, read_text);
            case 3:
                return take_opt(v, c.number, read_i64);
            case 4:
                return take_opt(v, c.text, read_text);
            default:
                return take(read_i64(v), c.id);
        }
    });
    if (err) return refuse(std::move(*err));
    // Positions 0 and 5 of `keys` are "sort" and "id", the two fields a cursor cannot do without.
    // The check comes after the walk, so a bad value is reported ahead of a missing key.
    if (!seen[0]) return refuse(missing_field("sort"));
    if (!seen[5]) return refuse(missing_field("id"));
    return std::optional<BrowseCursor>(std::move(c));
}

ReadResult<BrowseScope> deserialize_browse_scope(const Json& value) {
    if (!value.is_object())
        return refuse(invalid_type(value, "internally tagged enum BrowseScope"));
    // The tag is looked up in a pass of its own, because "kind" may stand after the fields whose
    // meaning it decides. The pointer refers into `value`, which outlives it.
    const Json* tag = nullptr;
    for (auto it = value.begin(); it != value.end(); ++it) {
        if (it.key() != "kind") continue;
        if (tag) return refuse(duplicate_field("kind"));
        tag = &it.value();
    }
    if (!tag) return refuse(missing_field("kind"));
    if (!tag->is_string()) return refuse(invalid_type(*tag, "variant identifier"));
    // As with the name tables above, the position is cast to the enumerator, so kBrowseScopeTags
    // has to keep the order of BrowseScopeKind.
    auto index = read_name(*tag, kBrowseScopeTags, "BrowseScope");
    if (!index) return refuse(std::move(index.error()));

    BrowseScope s;
    s.kind = static_cast<BrowseScopeKind>(*index);
    // The fields of the variant, in declaration order; every one is required but
    // `minScore`.
    auto fields = [&]() -> std::vector<std::string_view> {
        // Kinds that carry no fields fall to default. A new kind with fields needs a case here and
        // a branch for each new field name in the chain below; without the case its fields would
        // be skipped as unknown keys.
        switch (s.kind) {
            case BrowseScopeKind::Cull: return {"state"};
            case BrowseScopeKind::Folder: return {"path"};
            case BrowseScopeKind::Subtree: return {"path", "includeChildren"};
            case BrowseScopeKind::DateRange: return {"start", "end"};
            case BrowseScopeKind::Place: return {"place"};
            case BrowseScopeKind::Camera: return {"camera"};
            case BrowseScopeKind::Assets: return {"ids"};
            case BrowseScopeKind::Theme: return {"theme", "minScore"};
            case BrowseScopeKind::Person: return {"personId"};
            default: return {};
        }
    }();
    // Without fields the tag says everything, and other members of the object are ignored.
    if (fields.empty()) return s;
    std::vector<bool> seen(fields.size(), false);
    for (auto it = value.begin(); it != value.end(); ++it) {
        std::size_t i = 0;
        while (i < fields.size() && fields[i] != it.key()) ++i;
        // "kind" itself is dropped here, as are fields of other variants: a Folder scope that also
        // carries "includeChildren" is read as if the key were not there.
        if (i == fields.size()) continue;
        if (seen[i]) return refuse(duplicate_field(fields[i]));
        seen[i] = true;
        const Json& v = it.value();
        std::optional<std::string> err;
        std::string_view f = fields[i];
        // Chosen by name and not by position, since a position means different fields in different
        // variants, while "path" has the same target for Folder and Subtree.
        if (f == "state") {
            auto n = read_name(v, kCullNames, "CullState");
            if (!n) return refuse(std::move(n.error()));
            s.state = static_cast<CullState>(*n);
        } else if (f == "path") {
            err = take(read_text(v), s.path);
        } else if (f == "includeChildren") {
            err = take(read_bool(v), s.include_children);
        } else if (f == "start") {
            err = take(read_i64(v), s.start);
        } else if (f == "end") {
            err = take(read_i64(v), s.end);
        } else if (f == "place") {
            err = take(read_text(v), s.place);
        } else if (f == "camera") {
            err = take(read_text(v), s.camera);
        } else if (f == "ids") {
            err = take(read_array<int64_t>(v, read_i64), s.ids);
        } else if (f == "theme") {
            err = take(read_text(v), s.theme);
        } else if (f == "minScore") {
            // Whole numbers are accepted as well as fractions: 1 gives 1.0f. The value is read as
            // a double and then narrowed to float.
            err = take_opt(v, s.min_score, [](const Json& x) -> R<float> {
                if (!x.is_number()) return refuse(invalid_type(x, "f32"));
                return static_cast<float>(x.get<double>());
            });
        } else if (f == "personId") {
            err = take(read_i64(v), s.person_id);
        }
        if (err) return refuse(std::move(*err));
    }
    // Missing fields are reported in declaration order: a DateRange with neither bound names
    // "start". A Theme without "minScore" is complete and leaves min_score unset.
    for (std::size_t i = 0; i < fields.size(); ++i)
        if (!seen[i] && fields[i] != "minScore") return refuse(missing_field(fields[i]));
    return s;
}

ReadResult<BrowseRequest> deserialize_browse_request(const Json& value) {
    if (!value.is_object()) return refuse(invalid_type(value, "struct BrowseRequest"));
    static constexpr std::array<std::string_view, 8> keys = {
        "scope", "sort", "direction", "group", "cursor", "limit", "search", "filters"};
    std::array<bool, 8> seen{};
    BrowseRequest r;
    // An error inside the scope, cursor or filters comes back with its own text; the name of the
    // outer key is not added.
    auto err = for_fields(value, keys, seen, [&](std::size_t i, const Json& v) {
        switch (i) {
            case 0:
                return take(deserialize_browse_scope(v), r.scope);
            case 1:
                return take(read_sort(v), r.sort);
            case 2:
                return take(read_direction(v), r.direction);
            case 3:
                return take(read_group(v), r.group);
            case 4:
                // take and not take_opt, because the cursor reader handles null itself and already
                // returns an optional. The same holds for the filters below.
                return take(deserialize_browse_cursor(v), r.cursor);
            case 5:
                return take_opt(v, r.limit, read_i64);
            case 6:
                return take_opt(v, r.search, read_text);
            default:
                return take(deserialize_browse_filters(v), r.filters);
        }
    });
    if (err) return refuse(std::move(*err));
    // "scope", "sort" and "direction" are the first three keys and the required ones; `{}` is
    // refused for "scope". An absent "group" keeps the initial value of BrowseRequest. Reordering
    // `keys` means changing these positions too.
    for (std::size_t i : {0u, 1u, 2u})
        if (!seen[i]) return refuse(missing_field(keys[i]));
    return r;
}

}  // namespace browse_reading

// These forward to browse_reading, whose using-directive for the index namespace thus stays out of
// tavrin::commands.
ReadResult<std::optional<index::BrowseFilters>> deserialize_browse_filters(const Json& value) {
    return browse_reading::deserialize_browse_filters(value);
}
ReadResult<std::optional<index::BrowseCursor>> deserialize_browse_cursor(const Json& value) {
    return browse_reading::deserialize_browse_cursor(value);
}
ReadResult<index::BrowseScope> deserialize_browse_scope(const Json& value) {
    return browse_reading::deserialize_browse_scope(value);
}
ReadResult<index::BrowseRequest> deserialize_browse_request(const Json& value) {
    return browse_reading::deserialize_browse_request(value);
}

}  // namespace tavrin::commands
