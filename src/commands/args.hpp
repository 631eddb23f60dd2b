#pragma once
// What a command handler receives and answers. The dispatcher reads every
// argument of a command from the page's JSON object, in the order of the command
// table, before the handler runs; the handler only picks the values up through
// the typed getters below. A value that does not fit its kind never reaches a
// handler: the page gets the shell's rejection string instead.

#include <any>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "commands/context.hpp"
#include "lib/app.hpp"
#include "lib/error.hpp"
#include "lib/json.hpp"

namespace tavrin::commands {

enum class ArgKind {
    Integer,  // signed 64-bit
    Int32,    // signed 32-bit
    UInt32,   // unsigned 32-bit
    Number,   // any JSON number, as a 64-bit float
    Boolean,
    Text,
    Integers,  // array of signed 64-bit integers
    Texts,     // array of strings
    Numbers4,  // array of exactly four numbers
    Enum,      // a unit variant: its name as a string, or {"name": null}
    Struct,    // a named record (object, or the positional array form)
    List,      // an array of named records
    Map,       // an object of keys to any values
    Channel,   // a progress channel {"channelId": N}
};

struct ArgSpec {
    std::string_view key;
    ArgKind kind;
    bool optional = false;
    // Struct and List: the record's type name ("BrowseRequest"), which also
    // selects its reader. Enum: unused.
    std::string_view type_name = {};
    // Enum: the accepted names, in declaration order.
    std::span<const std::string_view> choices = {};
};

// The shell's own plain-string answer for a call it refuses before the command runs.
struct Rejection {
    std::string text;
};

// The answer of a command: a JSON result, the error object, or a rejection.
class Reply {
  public:
    Reply(Json value) : value_(std::move(value)) {}
    Reply(AppError error) : error_(std::move(error)) {}
    Reply(Rejection rejection) : rejection_(std::move(rejection.text)) {}
    Reply(Result<Json> result) {
        if (result)
            value_ = std::move(*result);
        else
            error_ = std::move(result.error());
    }
    // Success answers null.
    Reply(Status status) {
        if (!status) error_ = std::move(status.error());
    }

    // A result already written as JSON text: sent as it is, never built as a tree.
    static Reply json_text(std::string text) {
        Reply r{Json(nullptr)};
        r.text_ = std::move(text);
        return r;
    }

    bool ok() const { return !error_ && !rejection_; }
    // The result (read from its text for a reply made with json_text).
    const Json& value() const;
    const std::optional<AppError>& error() const { return error_; }
    const std::optional<std::string>& rejection() const { return rejection_; }

    // {"ok":true,"result":...} or {"ok":false,"error":...}; a reply that is not
    // kept moves its result into the answer instead of copying it.
    Json to_wire() const&;
    Json to_wire() &&;
    // The answer as the bridge sends it: to_wire() written out, with a result
    // that is already text put in as it is.
    std::string wire_text() &&;

  private:
    mutable Json value_;
    std::optional<std::string> text_;
    std::optional<AppError> error_;
    std::optional<std::string> rejection_;
};

// The extracted arguments of one call. Getters name the key of the command's
// table row; asking for a key the row does not have, or with the wrong getter,
// is a programming error and throws std::logic_error (which the dispatcher
// answers as a failed command, never as a crash).
class CommandArgs {
  public:
    struct Slot {
        std::string_view key;
        ArgKind kind = ArgKind::Integer;
        bool present = false;  // false: optional and absent or null
        int64_t integer = 0;
        double number = 0;
        bool boolean = false;
        std::string text;  // Text, and the variant name of Enum
        std::vector<int64_t> integers;
        std::vector<std::string> texts;
        std::array<double, 4> numbers4{};
        Json raw;            // the value as received (every kind)
        ChannelPtr channel;  // Channel
        std::any decoded;    // Struct and List with a registered reader
    };

    explicit CommandArgs(std::string_view command = {}) : command_(command) {}
    void add(Slot slot) { slots_.push_back(std::move(slot)); }

    std::string_view command() const { return command_; }
    // True when the key was given and not null.
    bool has(std::string_view key) const;

    int64_t integer(std::string_view key) const;
    std::optional<int64_t> opt_integer(std::string_view key) const;
    double number(std::string_view key) const;
    std::optional<double> opt_number(std::string_view key) const;
    bool boolean(std::string_view key) const;
    std::optional<bool> opt_boolean(std::string_view key) const;
    // Text and Enum (the variant name).
    const std::string& text(std::string_view key) const;
    std::optional<std::string> opt_text(std::string_view key) const;
    const std::vector<int64_t>& integers(std::string_view key) const;
    std::optional<std::vector<int64_t>> opt_integers(std::string_view key) const;
    const std::vector<std::string>& texts(std::string_view key) const;
    std::optional<std::array<double, 4>> opt_numbers4(std::string_view key) const;
    const std::array<double, 4>& numbers4(std::string_view key) const;
    // The value as received; null when absent. For Struct, List and Map the
    // handler may read it itself when no reader is registered for the type.
    const Json& json(std::string_view key) const;
    ChannelPtr channel(std::string_view key) const;
    // nullptr when the optional channel is absent.
    ChannelPtr opt_channel(std::string_view key) const;

    // The record made by the type's registered reader.
    template <typename T>
    const T& decoded(std::string_view key) const {
        const T* v = std::any_cast<T>(&slot(key, true).decoded);
        if (!v) throw std::logic_error("argument " + std::string(key) + " has another type");
        return *v;
    }
    // nullptr when the optional argument is absent.
    template <typename T>
    const T* opt_decoded(std::string_view key) const {
        const Slot& s = slot(key, false);
        if (!s.present) return nullptr;
        const T* v = std::any_cast<T>(&s.decoded);
        if (!v) throw std::logic_error("argument " + std::string(key) + " has another type");
        return v;
    }

  private:
    const Slot& slot(std::string_view key, bool required) const;
    const Slot& slot_of(std::string_view key, std::initializer_list<ArgKind> kinds,
                        bool required) const;
    std::string_view command_;
    std::vector<Slot> slots_;
};

// A command body. It runs after every argument of its row has been read.
using Handler = Reply (*)(const Context& cx, const CommandArgs& args);

}  // namespace tavrin::commands
