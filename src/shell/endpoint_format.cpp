/*
 * Turns the bridge's endpoint and instance records into one line of JSON and back. The parsers
 * answer nullopt for text that is not a JSON object or lacks a member of the right type, and they
 * check types, not values.
 */
#include "shell/endpoint_format.hpp"

#include "lib/json.hpp"

namespace tavrin::shell {

std::string instance_file_text(const InstanceRecord& record) {
    Json v = Json::object();
    v["pid"] = record.pid;
    v["address"] = record.endpoint.address;
    v["port"] = record.endpoint.port;
    v["raiseKey"] = record.raise_key;
    return v.dump() + "\n";
}

std::optional<InstanceRecord> parse_instance_file(std::string_view text) {
    auto v = parse_json_keep_duplicates(text);
    if (!v || !v->is_object()) return std::nullopt;
    auto address = v->find("address");
    auto port = v->find("port");
    auto key = v->find("raiseKey");
    // The end() tests come first because the iterators are dereferenced right after. A port
    // written as 8080.0 or "8080" is refused, as neither is a JSON integer.
    if (address == v->end() || port == v->end() || key == v->end() || !address->is_string() ||
        !port->is_number_integer() || !key->is_string())
        return std::nullopt;
    // The pid keeps its default of 0, even when the text holds one.
    InstanceRecord r;
    r.endpoint = BridgeEndpoint{address->get<std::string>(), port->get<int>()};
    r.raise_key = key->get<std::string>();
    return r;
}

std::string endpoint_file_text(const BridgeEndpoint& endpoint) {
    Json v = Json::object();
    v["address"] = endpoint.address;
    v["port"] = endpoint.port;
    return v.dump() + "\n";
}

std::optional<BridgeEndpoint> parse_endpoint_file(std::string_view text) {
    auto v = parse_json_keep_duplicates(text);
    if (!v || !v->is_object()) return std::nullopt;
    auto address = v->find("address");
    auto port = v->find("port");
    if (address == v->end() || port == v->end() || !address->is_string() ||
        !port->is_number_integer())
        return std::nullopt;
    return BridgeEndpoint{address->get<std::string>(), port->get<int>()};
}

}  // namespace tavrin::shell
