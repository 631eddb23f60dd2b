#pragma once
// The text of the two small files that tell where the running program's bridge
// listens: instance.json (written by the running instance, read by a second
// start that asks it to raise its window) and bridge-endpoint.json (the address
// kept for the next start). This file alone reads and writes their JSON.

#include <optional>
#include <string>
#include <string_view>

#include "shell/bridge.hpp"

namespace tavrin::shell {

struct InstanceRecord {
    int pid = 0;
    BridgeEndpoint endpoint;
    std::string raise_key;
};

// {"pid", "address", "port", "raiseKey"} and a line break.
std::string instance_file_text(const InstanceRecord& record);
// The endpoint and raise key; nullopt when a member is missing or of the wrong
// type (the pid is not read).
std::optional<InstanceRecord> parse_instance_file(std::string_view text);

// {"address", "port"} and a line break.
std::string endpoint_file_text(const BridgeEndpoint& endpoint);
std::optional<BridgeEndpoint> parse_endpoint_file(std::string_view text);

}  // namespace tavrin::shell
