// Feeds one input to the request framing of the bridge: the first code that reads
// what a local client sends, before any token is checked.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "shell/request_framing.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    auto framing = tavrin::shell::frame_request(bytes);
    // A complete request never reaches past the bytes received.
    if (framing.state == tavrin::shell::RequestFraming::Complete && framing.total > size)
        __builtin_trap();
    return 0;
}
