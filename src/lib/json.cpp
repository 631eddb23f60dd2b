/*
 * Builds a Json tree from parser events so that repeated object keys survive, and offers a search
 * for such keys and the value form of an AppError. Scalars arrive through put and containers
 * through open; both use place to attach the value to the innermost open container, which is the
 * top of stack_. A handler that returns false ends the parse.
 */
#include "lib/json.hpp"

#include <set>
#include <vector>

namespace tavrin {

namespace {

// A DOM builder that appends members instead of overwriting repeated keys.
class KeepDuplicatesSax : public nlohmann::json_sax<Json> {
  public:
    Json root;
    std::string error;

    bool null() override { return put(Json(nullptr)); }
    bool boolean(bool v) override { return put(Json(v)); }
    bool number_integer(number_integer_t v) override { return put(Json(v)); }
    bool number_unsigned(number_unsigned_t v) override { return put(Json(v)); }
    bool number_float(number_float_t v, const string_t&) override { return put(Json(v)); }
    bool string(string_t& v) override { return put(Json(v)); }
    bool binary(binary_t&) override { return false; }
    bool start_object(std::size_t) override { return open(Json::object()); }
    // Held until the member's value arrives. A nested object may overwrite it, since by then the
    // outer member is already stored under its own key.
    bool key(string_t& k) override {
        key_ = k;
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(Json::array()); }
    bool end_array() override { return close(); }
    bool parse_error(std::size_t, const std::string&,
                     const nlohmann::detail::exception& ex) override {
        error = ex.what();
        return false;
    }

  private:
    using Members = std::vector<std::pair<const std::string, Json>,
                                std::allocator<std::pair<const std::string, Json>>>;

    // The returned pointer stays valid while that container is open: its parent can gain another
    // element, and so move its storage, only after the container is closed.
    Json* place(Json v) {
        if (stack_.empty()) {
            root = std::move(v);
            return &root;
        }
        Json& parent = *stack_.back();
        if (parent.is_array()) {
            parent.push_back(std::move(v));
            return &parent.back();
        }
        // ordered_json keeps its members in a class derived from std::vector, whose own emplace
        // ignores a repeated key. Appending through the base keeps both members of {"a":1,"a":2}.
        auto& members = static_cast<Members&>(parent.get_ref<Json::object_t&>());
        members.emplace_back(key_, std::move(v));
        return &members.back().second;
    }
    bool put(Json v) {
        place(std::move(v));
        return true;
    }
    bool open(Json v) {
        // Copying, comparing and freeing a value recurse on its depth: a body of a
        // few hundred kilobytes of brackets would otherwise end the process on a
        // stack overflow far from here.
        if (stack_.size() >= kMaxJsonDepth) {
            // With 512 containers open, the 513th is refused. The parser does not call parse_error
            // when a handler returns false, so the reason is set here.
            error = "nesting deeper than " + std::to_string(kMaxJsonDepth) + " levels";
            return false;
        }
        stack_.push_back(place(std::move(v)));
        return true;
    }
    bool close() {
        stack_.pop_back();
        return true;
    }

    std::vector<Json*> stack_;
    std::string key_;
};

}  // namespace

std::optional<Json> parse_json_keep_duplicates(std::string_view text, std::string* error) {
    KeepDuplicatesSax sax;
    bool ok = Json::sax_parse(text.begin(), text.end(), &sax);
    if (!ok) {
        if (error) *error = sax.error;
        return std::nullopt;
    }
    // The move is needed because a member is not moved implicitly on return; without it the whole
    // tree would be copied.
    return std::move(sax.root);
}

// Reports the key whose repetition comes first: for the keys a, b, b, a that is "b".
std::optional<std::string> first_duplicate_key(const Json& object) {
    if (!object.is_object()) return std::nullopt;
    std::set<std::string> seen;
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (!seen.insert(it.key()).second) return it.key();
    }
    return std::nullopt;
}

Json error_to_ipc_value(const AppError& e) {
    Json v = Json::object();
    v["code"] = e.code();
    v["message"] = e.display();
    return v;
}

}  // namespace tavrin
