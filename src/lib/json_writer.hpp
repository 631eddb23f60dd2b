#pragma once
// Writing JSON text straight into a string, for the answers large enough that
// building a Json tree first costs more than the query behind them. The text is
// byte for byte what Json::dump(-1, ' ', false, replace) writes for the same
// values.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavrin {

class JsonWriter {
  public:
    explicit JsonWriter(std::string& out) : out_(out) {}

    void begin_object() { open('{'); }
    void end_object() { close('}'); }
    void begin_array() { open('['); }
    void end_array() { close(']'); }
    // The member's key; its value follows.
    void key(std::string_view k);

    void value(int64_t v);
    void value(bool v);
    void value(std::string_view v);
    void value(const char* v) { value(std::string_view(v)); }
    void null();
    template <typename T>
    void value(const std::optional<T>& v) {
        if (v)
            value(*v);
        else
            null();
    }
    // Text that is already JSON, written as it is.
    void raw(std::string_view json);

  private:
    void open(char c);
    void close(char c);
    void separate();
    void string(std::string_view v);
    std::string& out_;
    bool first_ = true;  // no member or element yet at this level
    bool after_key_ = false;
};

}  // namespace tavrin
