/*
 * Turns a command name and a JSON body into a handler call and its reply. The body is parsed with
 * repeated keys kept, the command is looked up in the table, and read_args turns the JSON into
 * typed slots following the command's spec. The handler then runs on the calling thread or in the
 * pool, as the spec says. Whatever fails before the handler is a Rejection with a text; an
 * exception inside the handler becomes an internal AppError built from the command's failure
 * template.
 */
#include "commands/dispatch.hpp"

#include <fmt/format.h>

#include <limits>
#include <optional>

#include "lib/arg_errors.hpp"

namespace tavrin::commands {

namespace {

using Slot = CommandArgs::Slot;

// The last member named `key`: a repeated key in the argument object counts as
// given once, with its last value.
const Json* find_member(const Json& args, std::string_view key) {
    // Arguments that are not an object count as having no members, so optional ones are absent and
    // the first required one is reported missing.
    if (!args.is_object()) return nullptr;
    const Json* found = nullptr;
    for (auto it = args.begin(); it != args.end(); ++it)
        if (it.key() == key) found = &it.value();
    return found;
}

// Reads an integer within lo..hi. A number out of range is an invalid value, while a fraction,
// even 1.0, is an invalid type. The unsigned branch does not test `lo`, which holds because every
// caller passes 0 or less.
std::expected<int64_t, std::string> read_i64(const Json& v, std::string_view expected, int64_t lo,
                                             int64_t hi) {
    // Tested first because the library counts unsigned numbers as integers too. Above the int64
    // maximum, reading one as int64_t would wrap to a negative number. For i32, 3000000000 is over
    // 2147483647 and is refused; for u32 it fits.
    if (v.is_number_unsigned()) {
        uint64_t u = v.get<uint64_t>();
        if (u > static_cast<uint64_t>(hi))
            return std::unexpected(invalid_value(describe_value(v), expected));
        return static_cast<int64_t>(u);
    }
    if (v.is_number_integer()) {
        int64_t i = v.get<int64_t>();
        if (i < lo || i > hi) return std::unexpected(invalid_value(describe_value(v), expected));
        return i;
    }
    return std::unexpected(invalid_type(v, expected));
}

std::expected<int64_t, std::string> read_integer(const Json& v, ArgKind kind) {
    switch (kind) {
        case ArgKind::Int32:
            return read_i64(v, "i32", std::numeric_limits<int32_t>::min(),
                            std::numeric_limits<int32_t>::max());
        case ArgKind::UInt32:
            return read_i64(v, "u32", 0, std::numeric_limits<uint32_t>::max());
        default:
            return read_i64(v, "i64", std::numeric_limits<int64_t>::min(),
                            std::numeric_limits<int64_t>::max());
    }
}

// Whole numbers are accepted as well: 3 is read as 3.0.
std::expected<double, std::string> read_f64(const Json& v) {
    if (!v.is_number()) return std::unexpected(invalid_type(v, "f64"));
    return v.get<double>();
}

// Accepts a choice as a plain string, "copy", or as an object with that single key and a null
// value, {"copy": null}. Both forms give the same name. The key is checked before its value, so an
// unknown name is reported first.
std::expected<std::string, std::string> read_enum(const Json& v,
                                                  std::span<const std::string_view> choices) {
    auto known = [&](const std::string& name) -> std::expected<std::string, std::string> {
        for (auto c : choices)
            if (c == name) return name;
        return std::unexpected(unknown_variant(name, choices));
    };
    if (v.is_string()) return known(v.get<std::string>());
    if (v.is_object()) {
        if (v.size() != 1) return std::unexpected(invalid_value("map", "map with a single key"));
        auto it = v.begin();
        auto name = known(it.key());
        if (!name) return name;
        if (!it.value().is_null()) return std::unexpected(invalid_type(it.value(), "unit"));
        return name;
    }
    return std::unexpected(invalid_type(v, "string or map"));
}

// Here a repeated key is an error, unlike in find_member, where the last one wins. Keys other than
// channelId are skipped.
std::expected<uint32_t, std::string> read_channel_id(const Json& v) {
    if (!v.is_object()) return std::unexpected(invalid_type(v, "struct Channel"));
    const Json* id = nullptr;
    for (auto it = v.begin(); it != v.end(); ++it) {
        if (it.key() != "channelId") continue;
        if (id) return std::unexpected(duplicate_field("channelId"));
        auto n = read_integer(it.value(), ArgKind::UInt32);
        if (!n) return std::unexpected(n.error());
        id = &it.value();
    }
    if (!id) return std::unexpected(missing_field("channelId"));
    // The loop has already held the value to 0..4294967295, so the cast loses nothing.
    return static_cast<uint32_t>(id->get<uint64_t>());
}

}  // namespace

// Converts one given value into the slot field that fits its kind. The untouched JSON also stays
// in `raw`, which is where a handler finds maps and records that have no reader.
std::expected<Slot, std::string> read_value(const ArgSpec& spec, const Json& v,
                                            const ChannelFactory& channels) {
    Slot s;
    s.key = spec.key;
    s.kind = spec.kind;
    s.present = true;
    s.raw = v;
    switch (spec.kind) {
        case ArgKind::Integer:
        case ArgKind::Int32:
        case ArgKind::UInt32: {
            auto n = read_integer(v, spec.kind);
            if (!n) return std::unexpected(n.error());
            s.integer = *n;
            break;
        }
        case ArgKind::Number: {
            auto d = read_f64(v);
            if (!d) return std::unexpected(d.error());
            s.number = *d;
            break;
        }
        case ArgKind::Boolean:
            if (!v.is_boolean()) return std::unexpected(invalid_type(v, "a boolean"));
            s.boolean = v.get<bool>();
            break;
        case ArgKind::Text:
            if (!v.is_string()) return std::unexpected(invalid_type(v, "a string"));
            s.text = v.get<std::string>();
            break;
        case ArgKind::Integers:
            if (!v.is_array()) return std::unexpected(invalid_type(v, "a sequence"));
            s.integers.reserve(v.size());
            // The first element of a wrong type refuses the whole list; no shortened list reaches
            // the handler.
            for (const auto& e : v) {
                auto n = read_integer(e, ArgKind::Integer);
                if (!n) return std::unexpected(n.error());
                s.integers.push_back(*n);
            }
            break;
        case ArgKind::Texts:
            if (!v.is_array()) return std::unexpected(invalid_type(v, "a sequence"));
            s.texts.reserve(v.size());
            for (const auto& e : v) {
                if (!e.is_string()) return std::unexpected(invalid_type(e, "a string"));
                s.texts.push_back(e.get<std::string>());
            }
            break;
        case ArgKind::Numbers4: {
            constexpr std::string_view expected = "an array of length 4";
            if (!v.is_array()) return std::unexpected(invalid_type(v, expected));
            std::size_t i = 0;
            // Elements are read before the length is judged, so [1, "x"] reports the type of "x"
            // and not the length 2. Five numbers pass this loop, which stops after four, and are
            // refused below.
            for (; i < v.size() && i < 4; ++i) {
                auto d = read_f64(v[i]);
                if (!d) return std::unexpected(d.error());
                s.numbers4[i] = *d;
            }
            if (v.size() < 4) return std::unexpected(invalid_length(v.size(), expected));
            if (v.size() > 4)
                return std::unexpected(invalid_length(v.size(), "fewer elements in array"));
            break;
        }
        case ArgKind::Enum: {
            auto name = read_enum(v, spec.choices);
            if (!name) return std::unexpected(name.error());
            s.text = *name;
            break;
        }
        case ArgKind::Struct:
        case ArgKind::List: {
            // A type with a registered reader is decoded and checked in full here. Without one
            // only the outer shape is checked: a list must be an array, a struct may be an object
            // or an array, and its fields are left to the handler.
            if (RecordReader reader = record_reader(spec.type_name)) {
                auto rec = reader(v);
                if (!rec) return std::unexpected(rec.error());
                s.decoded = std::move(*rec);
            } else if (spec.kind == ArgKind::List && !v.is_array()) {
                return std::unexpected(invalid_type(v, "a sequence"));
            } else if (spec.kind == ArgKind::Struct && !v.is_object() && !v.is_array()) {
                return std::unexpected(invalid_type(v, fmt::format("struct {}", spec.type_name)));
            }
            break;
        }
        case ArgKind::Map:
            if (!v.is_object()) return std::unexpected(invalid_type(v, "a map"));
            break;
        case ArgKind::Channel: {
            auto id = read_channel_id(v);
            if (!id) return std::unexpected(id.error());
            // A missing factory and a factory that returns null end the same way, so a handler
            // never gets a given channel that is null.
            s.channel = channels ? channels(*id) : nullptr;
            if (!s.channel) return std::unexpected(std::string("channel not available"));
            break;
        }
    }
    return s;
}

// Walks the spec and not the JSON, so arguments come out in the spec's order, the first bad one is
// reported, and keys the spec does not name are ignored.
std::expected<CommandArgs, std::string> read_args(const CommandSpec& spec, const Json& args,
                                                  const ChannelFactory& channels) {
    CommandArgs out(spec.name);
    for (const ArgSpec& a : spec.args) {
        const Json* v = find_member(args, a.key);
        // Null counts as absent only for an optional argument. For a required one it goes on to
        // read_value and mostly fails there as a wrong type.
        if (!v || (v->is_null() && a.optional)) {
            if (!a.optional)
                return std::unexpected(
                    invalid_args(a.key, spec.name, missing_required_key(spec.name, a.key)));
            // An absent optional argument still gets a slot with its key and kind, but `present`
            // is not set.
            Slot s;
            s.key = a.key;
            s.kind = a.kind;
            out.add(std::move(s));
            continue;
        }
        auto slot = read_value(a, *v, channels);
        if (!slot) return std::unexpected(invalid_args(a.key, spec.name, slot.error()));
        out.add(std::move(*slot));
    }
    return out;
}

// Puts the failure in place of the first "{}": "Scan failed: {}" with "disk full" gives "Scan
// failed: disk full". A template without "{}" gets it appended. This is plain replacement, so
// braces inside the failure text do no harm.
std::string worker_failure_text(std::string_view template_text, std::string_view failure) {
    std::string out(template_text);
    auto at = out.find("{}");
    if (at == std::string::npos) return out + std::string(failure);
    out.replace(at, 2, failure);
    return out;
}

Dispatcher::Dispatcher(AppHandle& app, JobStates& jobs, BlockingPool& pool, ChannelFactory channels,
                       std::span<const CommandSpec> table)
    : app_(app), jobs_(jobs), pool_(pool), channels_(std::move(channels)), table_(table) {}

// A command listed without a handler answers with an unsupported error, which is not the Rejection
// an unknown name gets.
Reply Dispatcher::run_body(const CommandSpec& spec, const Context& cx, const CommandArgs& args) {
    if (!spec.handler) return AppError::unsupported(std::string(kNotBuiltYet));
    return spec.handler(cx, args);
}

// Checks in a fixed order: the name, the application state, then the arguments. The handler runs
// only when all three pass, so it can rely on typed arguments and a live state.
Reply Dispatcher::invoke(std::string_view name, const Json& args) {
    const CommandSpec* spec = find_command(name, table_);
    if (!spec) return Rejection{command_not_found(name)};
    // The one check of the state: a handler gets it as a reference. Held here for
    // the whole call.
    std::shared_ptr<AppState> state = app_.state();
    if (!state)
        return Rejection{fmt::format("state not managed for field `state` on command `{}`", name)};
    const Context cx{app_, *state, jobs_};
    auto read = read_args(*spec, args, channels_);
    if (!read) return Rejection{std::move(read.error())};
    const CommandArgs& call = *read;
    std::string_view failure_template =
        spec->worker_failure.empty() ? kGenericWorkerFailure : spec->worker_failure;

    // Both kinds run on the caller's thread, but Inline commands run one at a time under
    // `inline_mu_`. An Inline handler must not invoke another Inline command on this dispatcher,
    // as std::mutex cannot be locked twice by one thread.
    if (spec->runs == Runs::Inline || spec->runs == Runs::Quick) {
        std::unique_lock<std::mutex> lock;
        if (spec->runs == Runs::Inline) lock = std::unique_lock(inline_mu_);
        // Exceptions stop here and become a reply, and the lock is released on every way out.
        try {
            return run_body(*spec, cx, call);
        } catch (const std::exception& e) {
            return AppError::internal(
                worker_failure_text(failure_template, std::string("task failed: ") + e.what()));
        } catch (...) {
            return AppError::internal(
                worker_failure_text(failure_template, "task failed: unknown exception"));
        }
    }

    std::optional<Reply> reply;
    // The task captures locals by reference, so this relies on `run` returning only when the task
    // is over. `reply` stays empty when the handler threw or the task never ran; with no reason
    // given, that is reported as cancelled.
    auto died = pool_.run([&] { reply.emplace(run_body(*spec, cx, call)); });
    if (died || !reply) {
        return AppError::internal(
            worker_failure_text(failure_template, died ? *died : std::string(kTaskCancelled)));
    }
    return std::move(*reply);
}

}  // namespace tavrin::commands

namespace tavrin::commands {

// An empty body means no arguments, the same as "{}". Text that does not parse is rejected before
// the name is looked up, so a bad body for an unknown command reports the JSON error.
std::string Dispatcher::answer_text(std::string_view name, std::string_view body) {
    if (body.empty()) return invoke(name, Json::object()).wire_text();
    std::string error;
    // Repeated keys have to survive parsing: find_member picks the last one and read_channel_id
    // refuses them, and an ordinary parse would hide them from both.
    auto parsed = parse_json_keep_duplicates(body, &error);
    if (!parsed)
        return Reply(Rejection{
                         fmt::format("invalid JSON arguments for command `{}`: {}", name, error)})
            .wire_text();
    return invoke(name, *parsed).wire_text();
}

// Takes the same steps as answer_text but returns the reply as a Json value instead of text, so a
// change to how bodies are parsed belongs in both.
Json Dispatcher::answer(std::string_view name, std::string_view body) {
    if (body.empty()) return invoke(name, Json::object()).to_wire();
    std::string error;
    auto parsed = parse_json_keep_duplicates(body, &error);
    if (!parsed)
        return Reply(Rejection{
                         fmt::format("invalid JSON arguments for command `{}`: {}", name, error)})
            .to_wire();
    return invoke(name, *parsed).to_wire();
}

}  // namespace tavrin::commands
