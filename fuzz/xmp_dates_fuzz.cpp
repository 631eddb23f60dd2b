// Feeds one input to the reader of XMP date fields as a packet. The fields it
// finds lie where it says; a correction of every field gives a packet that
// reads back with the new values and no field more or less, grown by what the
// padding could not take; the old values written again read back as they were,
// and give the packet back whole where the padding took the change. A UTF-16
// packet keeps its encoding throughout.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "media/byte_edits.hpp"
#include "media/xmp_dates.hpp"

using namespace tavrin::media;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view packet(reinterpret_cast<const char*>(data), size);
    (void)xmp_mentions_dates(packet);
    auto read = read_xmp_packet(packet);
    if (!read) return 0;
    if (read->pad_end > size || read->pad_len > read->pad_end) __builtin_trap();
    std::vector<std::pair<std::size_t, std::string>> values, old;
    for (std::size_t k = 0; k < read->fields.size(); ++k) {
        const XmpDateField& f = read->fields[k];
        if (f.at > size || f.len > size - f.at) __builtin_trap();
        if (read->encoding == XmpEncoding::Utf8 && packet.substr(f.at, f.len) != f.value) __builtin_trap();
        const std::optional<std::string> offset =
            k % 2 ? std::optional<std::string>("+08:00") : std::nullopt;
        values.emplace_back(k, xmp_date_value(f.value, "2019:07:04 18:30:05", offset));
        old.emplace_back(k, f.value);
    }
    const XmpPacketChange change = xmp_packet_change(*read, values);
    if (change.growth < 0 || !byte_edits_well_formed(change.edits, size)) __builtin_trap();
    const std::string changed = apply_byte_edits(packet, change.edits);
    if (changed.size() != size + uint64_t(change.growth)) __builtin_trap();
    auto again = read_xmp_packet(changed);
    if (!again || again->fields.size() != read->fields.size()) __builtin_trap();
    for (std::size_t k = 0; k < values.size(); ++k)
        if (again->fields[k].name != read->fields[k].name ||
            again->fields[k].value != values[k].second)
            __builtin_trap();
    const XmpPacketChange back = xmp_packet_change(*again, old);
    if (!byte_edits_well_formed(back.edits, changed.size())) __builtin_trap();
    const std::string restored = apply_byte_edits(changed, back.edits);
    auto undone = read_xmp_packet(restored);
    if (!undone || undone->fields.size() != read->fields.size()) __builtin_trap();
    for (std::size_t k = 0; k < old.size(); ++k)
        if (undone->fields[k].value != old[k].second) __builtin_trap();
    // The padding the change took was spaces: the undo gives the same back.
    bool spaces = true;
    for (const ByteEdit& e : change.edits)
        if (e.bytes.empty() &&
            packet.substr(e.offset, e.old_len).find_first_not_of(std::string_view(" \0", 2)) != std::string_view::npos)
            spaces = false;
    if (change.growth == 0 && back.growth == 0 && spaces && restored != packet) __builtin_trap();
    return 0;
}
