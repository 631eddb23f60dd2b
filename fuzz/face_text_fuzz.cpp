// Feeds one input to the readers of a face image request's path and of a stored
// face box, and checks that a box read back writes and reads to the same values.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "media/face_text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    if (auto id = tavrin::media::parse_request_id(bytes); id && *id < 1) __builtin_trap();
    if (auto rect = tavrin::media::parse_face_rect(bytes)) {
        auto again = tavrin::media::parse_face_rect(tavrin::media::face_rect_text(*rect));
        bool finite = std::isfinite(rect->x) && std::isfinite(rect->y) &&
                      std::isfinite(rect->width) && std::isfinite(rect->height);
        if (finite && (!again || !(*again == *rect))) __builtin_trap();
    }
    return 0;
}
