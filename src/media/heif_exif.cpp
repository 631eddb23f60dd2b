#include "media/heif_exif.hpp"

#include <cstdint>
#include <utility>
#include <vector>

namespace tavrin::media {

namespace {

constexpr std::size_t kMaxBoxes = 4096;

uint64_t be(std::string_view s, std::size_t at, std::size_t bytes) {
    uint64_t v = 0;
    for (std::size_t k = 0; k < bytes; ++k) v = v << 8 | uint8_t(s[at + k]);
    return v;
}

void put_be(std::string& s, std::size_t at, std::size_t bytes, uint64_t v) {
    for (std::size_t k = bytes; k-- > 0;) {
        s[at + k] = char(v & 0xFF);
        v >>= 8;
    }
}

struct Box {
    std::size_t start;
    std::size_t body;  // first byte after the header
    std::size_t end;
    std::string_view type;
    bool to_end;  // declared size 0: the box runs to the end of its parent
};

// The boxes directly inside [from, to); false when one is badly framed.
bool child_boxes(std::string_view d, std::size_t from, std::size_t to, std::vector<Box>& out) {
    std::size_t pos = from;
    while (pos < to) {
        if (out.size() >= kMaxBoxes || to - pos < 8) return false;
        uint64_t size = be(d, pos, 4);
        std::size_t hdr = 8;
        bool to_end = false;
        if (size == 1) {
            if (to - pos < 16) return false;
            size = be(d, pos + 8, 8);
            hdr = 16;
        } else if (size == 0) {
            size = to - pos;
            to_end = true;
        }
        if (size < hdr || size > to - pos) return false;
        out.push_back({pos, pos + hdr, pos + std::size_t(size), d.substr(pos + 4, 4), to_end});
        pos += std::size_t(size);
    }
    return true;
}

const Box* only(const std::vector<Box>& boxes, std::string_view type, bool& twice) {
    const Box* found = nullptr;
    for (const Box& b : boxes)
        if (b.type == type) {
            if (found) twice = true;
            found = &b;
        }
    return found;
}

// Reads big-endian fields of 0, 2, 4 or 8 bytes inside [i, end).
struct Cursor {
    std::string_view d;
    std::size_t i, end;
    bool ok = true;
    uint64_t take(std::size_t bytes) {
        if (!ok || end - i < bytes) {
            ok = false;
            return 0;
        }
        uint64_t v = be(d, i, bytes);
        i += bytes;
        return v;
    }
};

struct Extent {
    uint64_t start, length;  // in the file
};

}  // namespace

std::optional<std::string> heif_with_exif(std::string_view heif, std::string_view tiff,
                                          std::string& out) {
    std::vector<Box> top;
    if (heif.size() < 16 || heif.substr(4, 4) != "ftyp" || !child_boxes(heif, 0, heif.size(), top))
        return "not a well-framed HEIF file";
    bool twice = false;
    const Box* meta = only(top, "meta", twice);
    if (!meta || twice) return "no single meta box";
    std::vector<Box> kids;
    if (meta->end - meta->body < 4 || !child_boxes(heif, meta->body + 4, meta->end, kids))
        return "badly framed meta box";
    const Box* iinf = only(kids, "iinf", twice);
    const Box* iloc = only(kids, "iloc", twice);
    if (!iinf || !iloc || twice) return "no single item table";

    // The Exif item.
    std::optional<uint64_t> exif_id;
    {
        Cursor c{heif, iinf->body, iinf->end};
        uint64_t version = c.take(1);
        c.take(3);
        c.take(version == 0 ? 2 : 4);
        std::vector<Box> entries;
        if (!c.ok || !child_boxes(heif, c.i, iinf->end, entries)) return "badly framed item table";
        for (const Box& e : entries) {
            if (e.type != "infe") continue;
            Cursor ic{heif, e.body, e.end};
            uint64_t v = ic.take(1);
            ic.take(3);
            if (v < 2) continue;  // no item type before version 2
            uint64_t id = ic.take(v == 2 ? 2 : 4);
            ic.take(2);
            if (!ic.ok || ic.end - ic.i < 4) return "truncated item entry";
            if (heif.substr(ic.i, 4) == "Exif") {
                if (exif_id) return "more than one Exif item";
                exif_id = id;
            }
        }
    }
    if (!exif_id) return "no Exif item";

    // The item locations: where the Exif item's fields are, and every extent in
    // the file (a box this rewriter appended is reused only when nothing else
    // points into it).
    Cursor c{heif, iloc->body, iloc->end};
    const uint64_t version = c.take(1);
    c.take(3);
    const uint64_t sizes = c.take(1), sizes2 = c.take(1);
    if (!c.ok || version > 2) return "unsupported item locations";
    const std::size_t offset_size = sizes >> 4, length_size = sizes & 15;
    const std::size_t base_size = sizes2 >> 4, index_size = version >= 1 ? (sizes2 & 15) : 0;
    auto valid = [](std::size_t v) { return v == 0 || v == 4 || v == 8; };
    if (!valid(offset_size) || !valid(length_size) || !valid(base_size) || !valid(index_size))
        return "unsupported item location field sizes";
    const uint64_t items = c.take(version < 2 ? 2 : 4);
    std::optional<std::size_t> base_at, offset_at, length_at;
    std::optional<Extent> exif_extent;
    std::vector<Extent> others;
    // Extents declared as running to the end of the file, by where their length
    // field lies: appending a box would pull it into that item's data, so they
    // are given their length before anything is appended.
    std::vector<std::pair<std::size_t, uint64_t>> open_lengths;
    for (uint64_t it = 0; it < items && c.ok; ++it) {
        const uint64_t id = c.take(version < 2 ? 2 : 4);
        uint64_t method = 0;
        if (version >= 1) method = c.take(2) & 15;
        const uint64_t reference = c.take(2);
        const std::size_t this_base_at = c.i;
        const uint64_t base = c.take(base_size);
        const uint64_t extents = c.take(2);
        const bool is_exif = id == *exif_id;
        if (is_exif && (method != 0 || reference != 0 || extents != 1))
            return "Exif item stored in a way that is not rewritten";
        for (uint64_t k = 0; k < extents && c.ok; ++k) {
            c.take(index_size);
            const std::size_t this_offset_at = c.i;
            const uint64_t off = c.take(offset_size);
            const std::size_t this_length_at = c.i;
            const uint64_t len = c.take(length_size);
            if (!c.ok) break;
            if (method != 0 || reference != 0) continue;
            if (base > heif.size() || off > heif.size() - base) return "item outside the file";
            const uint64_t start = base + off;
            const uint64_t length = len == 0 ? heif.size() - start : len;
            if (length > heif.size() - start) return "item outside the file";
            if (is_exif) {
                base_at = this_base_at;
                offset_at = this_offset_at;
                length_at = this_length_at;
                exif_extent = Extent{start, length};
            } else {
                others.push_back({start, length});
                if (len == 0) open_lengths.emplace_back(this_length_at, length);
            }
        }
    }
    if (!c.ok) return "truncated item locations";
    if (!exif_extent) return "Exif item without location";
    if (length_size == 0) return "Exif item without a length field";

    // Reuse the last box when it is a media-data box holding exactly the Exif
    // item and nothing else points into it.
    const Box& last = top.back();
    std::size_t keep = heif.size();
    if (last.type == "mdat" && exif_extent->start == last.body &&
        exif_extent->length == last.end - last.body && &last != meta) {
        bool shared = false;
        for (const Extent& e : others)
            if (e.start + e.length > last.start) shared = true;
        if (!shared) keep = last.start;
    }

    // The new box: the item starts with the offset of the TIFF header inside it.
    std::string payload;
    payload.reserve(10 + tiff.size());
    payload.append("\0\0\0\6Exif\0\0", 10);
    payload.append(tiff);
    const uint64_t box_size = 8 + uint64_t(payload.size());
    const uint64_t new_start = keep + 8;
    auto fits = [](std::size_t bytes, uint64_t v) { return bytes == 8 || (bytes == 4 && v <= 0xFFFFFFFFu); };
    if (box_size > 0xFFFFFFFFu || !fits(length_size, payload.size()))
        return "Exif block too large for the file's item locations";

    out.assign(heif.substr(0, keep));
    // A last box of undeclared size would swallow the new one: give it its size.
    for (const Box& b : top)
        if (b.to_end && b.start < keep) {
            if (b.end - b.start > 0xFFFFFFFFu) return "open-ended box too large";
            put_be(out, b.start, 4, b.end - b.start);
        }
    if (offset_size > 0 && fits(offset_size, new_start)) {
        put_be(out, *offset_at, offset_size, new_start);
        if (base_size > 0) put_be(out, *base_at, base_size, 0);
    } else if (base_size > 0 && fits(base_size, new_start)) {
        put_be(out, *base_at, base_size, new_start);
        if (offset_size > 0) put_be(out, *offset_at, offset_size, 0);
    } else {
        return "file too large for the item location fields";
    }
    put_be(out, *length_at, length_size, payload.size());
    for (const auto& [at, length] : open_lengths) {
        if (!fits(length_size, length)) return "item too large for the file's item locations";
        put_be(out, at, length_size, length);
    }
    std::string header(8, '\0');
    put_be(header, 0, 4, box_size);
    header.replace(4, 4, "mdat");
    out += header;
    out += payload;
    return std::nullopt;
}

}  // namespace tavrin::media
