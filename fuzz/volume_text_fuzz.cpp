// Feeds one input to the readers of what names a volume: a disk's first bytes,
// the table of mounts (for the device of every line's own numbers, and one no
// line names) and a device's udev record. An id read is always "uuid:" and
// printable text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "fsops/volume_text.hpp"

using namespace tavrin::fsops;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto id = volume_id_in_head(text)) {
        if (!id->starts_with("uuid:")) std::abort();
        for (char c : *id)
            if (c < 0x20 || c > 0x7E) std::abort();
    }
    const unsigned major = size > 0 ? data[0] : 0;
    const unsigned minor = size > 1 ? data[1] : 0;
    (void)mount_source_in(text, major, minor);
    (void)mount_source_in(text, 254, 0);
    if (auto id = udev_volume_id(text))
        if (!plain_uuid_name(std::string_view(*id).substr(5))) std::abort();
    return 0;
}
