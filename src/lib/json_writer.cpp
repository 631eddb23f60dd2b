/*
 * Appends JSON text piece by piece to a string the caller owns. Each key, value or container start
 * first passes through separate(), which decides on the comma from two flags, so no stack of
 * levels is kept. Nothing checks the nesting: callers must pair each begin with its end and follow
 * each key with exactly one value.
 */
#include "lib/json_writer.hpp"

#include <charconv>
#include <cstdint>
#include <cstring>

#include "lib/json.hpp"
#include "lib/utf8.hpp"

namespace tavrin {

// A value right after its key takes no comma. In {"a":1,"b":2} the key a finds first_ set, the 1
// clears after_key_, and the key b gets the comma.
void JsonWriter::separate() {
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (!first_) out_ += ',';
    first_ = false;
}

void JsonWriter::open(char c) {
    separate();
    out_ += c;
    first_ = true;
}

void JsonWriter::close(char c) {
    out_ += c;
    // The closed container is itself an element of the level around it, so whatever follows there
    // needs a comma, as in [[],1].
    first_ = false;
}

void JsonWriter::key(std::string_view k) {
    separate();
    string(k);
    out_ += ':';
    after_key_ = true;
}

void JsonWriter::value(int64_t v) {
    separate();
    // The longest int64_t, -9223372036854775808, takes 20 characters, so the conversion cannot run
    // out of room.
    char buf[24];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    out_.append(buf, end);
}

void JsonWriter::value(bool v) {
    separate();
    out_ += v ? "true" : "false";
}

void JsonWriter::null() {
    separate();
    out_ += "null";
}

// The text is not checked, so it has to be one complete JSON value.
void JsonWriter::raw(std::string_view json) {
    separate();
    out_ += json;
}

void JsonWriter::value(std::string_view v) {
    separate();
    string(v);
}

void JsonWriter::string(std::string_view v) {
    if (!is_valid_utf8(v)) {
        // Rare: the library's own replacement of broken sequences, as dump() does it.
        out_ += Json(std::string(v)).dump(-1, ' ', false, Json::error_handler_t::replace);
        return;
    }
    out_.reserve(out_.size() + v.size() + 2);
    out_ += '"';
    std::size_t run = 0;  // start of the bytes not yet copied
    for (std::size_t i = 0; i < v.size(); ++i) {
        // Eight bytes at a time while none is a control character, a quote or a backslash.
        for (; i + 8 <= v.size(); i += 8) {
            uint64_t w;
            std::memcpy(&w, v.data() + i, 8);
            constexpr uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
            auto zero_byte = [&](uint64_t x) { return ((x - ones) & ~x & highs) != 0; };
            // The first test finds bytes below 0x20: subtracting 0x20 sets their high bit, and ~w
            // rules out bytes that had it already. The XOR turns a quote or backslash into a zero
            // byte. A hit only says that the word holds such a byte; the code below finds which.
            if (((w - ones * 0x20) & ~w & highs) || zero_byte(w ^ (ones * '"')) ||
                zero_byte(w ^ (ones * '\\')))
                break;
        }
        // The word loop can end exactly at the end of the text, where v[i] must not be read.
        if (i == v.size()) break;
        const auto c = static_cast<unsigned char>(v[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        // Plain bytes are copied in runs: for a"b the quote at index 1 flushes "a" and sets run to
        // 2, and the final append copies "b".
        out_.append(v.data() + run, i - run);
        run = i + 1;
        switch (c) {
            case '"': out_ += "\\\""; break;
            case '\\': out_ += "\\\\"; break;
            case '\b': out_ += "\\b"; break;
            case '\f': out_ += "\\f"; break;
            case '\n': out_ += "\\n"; break;
            case '\r': out_ += "\\r"; break;
            case '\t': out_ += "\\t"; break;
            default: {
                static constexpr char hex[] = "0123456789abcdef";
                out_ += "\\u00";
                out_ += hex[c >> 4];
                out_ += hex[c & 0xF];
            }
        }
    }
    out_.append(v.data() + run, v.size() - run);
    out_ += '"';
}

}  // namespace tavrin
