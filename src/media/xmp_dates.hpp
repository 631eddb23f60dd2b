#pragma once
// The date fields of one XMP packet, read and given new values inside the
// packet. Programs that read XMP take a photo's dates from these before its
// EXIF, so a date written into the EXIF is written here too, in XMP's own form.
//
// The packet is outside bytes: it is scanned as XML within fixed bounds (its
// size, depth, attributes and namespaces in scope), and anything this reader
// does not take (a document type, an unclosed element, UTF-32 text) is refused
// rather than guessed at. A packet in UTF-16 (either byte order, as some
// writers keep it) is read as the text it spells; its values are changed in
// its own encoding. Fields are found by their namespace, whatever prefix
// the packet binds to it, both as attributes of a top-level description and as
// its elements with a text value; deeper ones (another document's dates kept in
// a Photoshop pantry, an edit history) are not the photo's and are left alone.
// A change replaces only the values' bytes; the whitespace a packet keeps
// before its closing instruction takes up a change of length, so a packet with
// room keeps its size and nothing around it moves.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "media/byte_edits.hpp"

namespace tavrin::media {

// The largest packet this reader takes.
inline constexpr std::size_t kMaxXmpPacket = std::size_t(4) << 20;

// A date field: its name with this program's prefix for its namespace
// ("exif:DateTimeOriginal", "photoshop:DateCreated", "exif:DateTimeDigitized",
// "xmp:CreateDate", "tiff:DateTime", "xmp:ModifyDate", "xmp:MetadataDate"), its
// value's bytes as the packet holds them, and where they lie in the packet.
struct XmpDateField {
    std::string name;
    std::string value;  // as UTF-8 text
    std::size_t at = 0;
    std::size_t len = 0;  // the value's bytes in the packet (twice its text's in UTF-16)
};

// How the packet's text is encoded.
enum class XmpEncoding { Utf8, Utf16Le, Utf16Be };

// The packet's date fields in the order they lie, and the whitespace that ends
// at `pad_end` (the line break in front of the closing "<?xpacket end="
// instruction, else the end of the text): the last `pad_len` bytes before it
// that follow the root element.
struct XmpPacket {
    std::vector<XmpDateField> fields;
    std::size_t pad_end = 0;
    std::size_t pad_len = 0;
    XmpEncoding encoding = XmpEncoding::Utf8;
};

// The packet's fields; the error says why the packet is not taken.
WalkResult<XmpPacket> read_xmp_packet(std::string_view packet);

// Whether a packet mentions one of the date fields at all, for one this reader
// does not take: what the user is told then depends on it.
bool xmp_mentions_dates(std::string_view packet);

// The edits inside the packet that give fields (by their index) new values.
// The padding takes up what the values add or free; `growth` is what the packet
// must grow (or shrink) by where it cannot.
struct XmpPacketChange {
    std::vector<ByteEdit> edits;
    int64_t growth = 0;
};
XmpPacketChange xmp_packet_change(const XmpPacket& packet,
                                  std::span<const std::pair<std::size_t, std::string>> values);

// What a field holding `old` becomes for a corrected date (`date` as EXIF
// writes it, "YYYY:MM:DD HH:MM:SS"): the field keeps its precision (a date
// alone stays a date alone) and fraction of a second, as the EXIF keeps its
// sub-seconds; the offset is the one the write knows, else the field's own
// numeric one (a UTC time, "Z", says nothing of the local zone and goes).
std::string xmp_date_value(std::string_view old, std::string_view date,
                           const std::optional<std::string>& offset);

}  // namespace tavrin::media
