/*
 * Turns a command's reply into what the page receives, and gives handlers checked access to their
 * arguments. A reply is written either as a JSON tree or, for a result that is already text, by
 * wrapping that text directly. The argument getters find their entry through slot, most of them by
 * way of slot_of, which also checks the kind. A mismatch between a handler and its table row
 * throws std::logic_error and does not return a default.
 */
#include "commands/args.hpp"
#include "commands/refusal_words.hpp"

#include <stdexcept>

namespace tavrin::commands {

const Json& Reply::value() const {
    // The text is parsed on the first call and kept in the mutable value_, so a const call can
    // write. Threads sharing one reply therefore need their own locking. Malformed text makes
    // parse throw here.
    if (text_ && value_.is_null()) value_ = Json::parse(*text_);
    return value_;
}

std::string Reply::wire_text() && {
    if (ok() && text_) {
        std::string out;
        // The wrapper adds 21 characters, 20 before the text and the closing brace after it, so 24
        // spare bytes avoid a second allocation.
        out.reserve(text_->size() + 24);
        out += R"({"ok":true,"result":)";
        out += *text_;
        out += '}';
        return out;
    }
    // With the replace handler, invalid UTF-8 in a string becomes the replacement character; the
    // default handler would make dump throw.
    return std::move(*this).to_wire().dump(-1, ' ', false, Json::error_handler_t::replace);
}

Json Reply::to_wire() && {
    // A result held as text must be parsed into value_ before the move below, or the answer would
    // carry null.
    if (text_) value();
    // An error has no result to move, so it shares the copying overload.
    if (!ok()) return static_cast<const Reply&>(*this).to_wire();
    Json out = Json::object();
    out["ok"] = true;
    out["result"] = std::move(value_);
    return out;
}

Json Reply::to_wire() const& {
    Json out = Json::object();
    if (ok()) {
        out["ok"] = true;
        out["result"] = value();
    } else {
        out["ok"] = false;
        // A rejection is sent as a bare string, while an AppError is sent as the value built by
        // error_to_ipc_value.
        if (rejection_) {
            out["error"] = Json(*rejection_);
        } else {
            Json e = error_to_ipc_value(*error_);
            add_refusal_words(e, error_->display());
            out["error"] = std::move(e);
        }
    }
    return out;
}

// Scans in insertion order, so the first entry with the key wins. With required false, an absent
// argument still returns its slot, holding default values; callers have to test present
// themselves. The reference points into slots_ and may dangle after another add.
const CommandArgs::Slot& CommandArgs::slot(std::string_view key, bool required) const {
    for (const auto& s : slots_) {
        if (s.key != key) continue;
        if (required && !s.present)
            throw std::logic_error("optional argument " + std::string(key) + " of " +
                                   std::string(command_) + " read as required");
        return s;
    }
    throw std::logic_error("command " + std::string(command_) + " has no argument " +
                           std::string(key));
}

const CommandArgs::Slot& CommandArgs::slot_of(std::string_view key,
                                              std::initializer_list<ArgKind> kinds,
                                              bool required) const {
    // The lookup comes first, so an unknown key or an absent required argument is reported before
    // a wrong kind.
    const Slot& s = slot(key, required);
    for (ArgKind k : kinds)
        if (s.kind == k) return s;
    throw std::logic_error("argument " + std::string(key) + " of " + std::string(command_) +
                           " read as another kind");
}

bool CommandArgs::has(std::string_view key) const {
    return slot(key, false).present;
}

int64_t CommandArgs::integer(std::string_view key) const {
    // The three integer kinds share one 64-bit member, so a UInt32 of 4294967295 stays positive.
    return slot_of(key, {ArgKind::Integer, ArgKind::Int32, ArgKind::UInt32}, true).integer;
}

std::optional<int64_t> CommandArgs::opt_integer(std::string_view key) const {
    const Slot& s = slot_of(key, {ArgKind::Integer, ArgKind::Int32, ArgKind::UInt32}, false);
    // Without this test an absent argument would read as 0, which the caller could not tell from a
    // 0 that was sent.
    if (!s.present) return std::nullopt;
    return s.integer;
}

double CommandArgs::number(std::string_view key) const {
    return slot_of(key, {ArgKind::Number}, true).number;
}

std::optional<double> CommandArgs::opt_number(std::string_view key) const {
    const Slot& s = slot_of(key, {ArgKind::Number}, false);
    if (!s.present) return std::nullopt;
    return s.number;
}

bool CommandArgs::boolean(std::string_view key) const {
    return slot_of(key, {ArgKind::Boolean}, true).boolean;
}

std::optional<bool> CommandArgs::opt_boolean(std::string_view key) const {
    const Slot& s = slot_of(key, {ArgKind::Boolean}, false);
    if (!s.present) return std::nullopt;
    return s.boolean;
}

const std::string& CommandArgs::text(std::string_view key) const {
    return slot_of(key, {ArgKind::Text, ArgKind::Enum}, true).text;
}

std::optional<std::string> CommandArgs::opt_text(std::string_view key) const {
    const Slot& s = slot_of(key, {ArgKind::Text, ArgKind::Enum}, false);
    if (!s.present) return std::nullopt;
    return s.text;
}

const std::vector<int64_t>& CommandArgs::integers(std::string_view key) const {
    return slot_of(key, {ArgKind::Integers}, true).integers;
}

std::optional<std::vector<int64_t>> CommandArgs::opt_integers(std::string_view key) const {
    const Slot& s = slot_of(key, {ArgKind::Integers}, false);
    if (!s.present) return std::nullopt;
    // The vector is copied into the optional, whereas integers returns a reference that lives only
    // as long as the arguments.
    return s.integers;
}

const std::vector<std::string>& CommandArgs::texts(std::string_view key) const {
    return slot_of(key, {ArgKind::Texts}, true).texts;
}

const std::array<double, 4>& CommandArgs::numbers4(std::string_view key) const {
    return slot_of(key, {ArgKind::Numbers4}, true).numbers4;
}

std::optional<std::array<double, 4>> CommandArgs::opt_numbers4(std::string_view key) const {
    const Slot& s = slot_of(key, {ArgKind::Numbers4}, false);
    if (!s.present) return std::nullopt;
    return s.numbers4;
}

const Json& CommandArgs::json(std::string_view key) const {
    return slot(key, false).raw;
}

ChannelPtr CommandArgs::channel(std::string_view key) const {
    return slot_of(key, {ArgKind::Channel}, true).channel;
}

ChannelPtr CommandArgs::opt_channel(std::string_view key) const {
    // No test of present is needed: an absent argument's slot still holds its default ChannelPtr.
    return slot_of(key, {ArgKind::Channel}, false).channel;
}

}  // namespace tavrin::commands
