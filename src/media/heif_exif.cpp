/*
 * Walks the box structure of a HEIF file to find its Exif, XMP and picture items, its displayed
 * size and its colour marking, and works out the byte edits that put new Exif data in. For items,
 * hx_parse first fills an HxFile with the item entries and their locations, and each query reads
 * from that. Edits gather in an HxPatch at offsets of the unchanged file and are sorted and
 * checked together at the end. Each walk is a template, run over bytes in memory or over a
 * FileBytes view, and the public functions are thin overloads. Structures that cannot be rewritten
 * soundly give an error instead of edits.
 */
#include "media/heif_exif.hpp"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

namespace tavrin::media {

namespace {

// Bounds on what a file can make the walk hold: boxes in one list, items in the location table,
// and extents of one item.
constexpr std::size_t kHxMaxBoxes = 4096;
constexpr uint64_t kHxMaxItems = 1u << 16;
constexpr uint64_t kHxMaxExtents = 1u << 16;

// Bytes 01 02 give 258, and a width of 0 gives 0, which is how absent fields read. The caller has
// to make sure the bytes are there.
template <class B>
uint64_t hx_be(const B& s, std::size_t at, std::size_t bytes) {
    uint64_t v = 0;
    for (std::size_t k = 0; k < bytes; ++k) v = v << 8 | uint8_t(s[at + k]);
    return v;
}

// The reverse of hx_be: 258 in two bytes is 01 02. Higher bits that do not fit are dropped
// silently, so hx_fits has to be asked before the result is used.
std::string hx_enc(uint64_t v, std::size_t bytes) {
    std::string s(bytes, '\0');
    for (std::size_t k = bytes; k-- > 0;) {
        s[k] = char(v & 0xFF);
        v >>= 8;
    }
    return s;
}

// 65535 fits two bytes and 65536 does not. Any width other than 2, 4 or 8 is refused, so an absent
// field of width 0 fits no value, not even 0.
bool hx_fits(std::size_t bytes, uint64_t v) {
    return bytes == 8 || (bytes == 4 && v <= 0xFFFFFFFFu) || (bytes == 2 && v <= 0xFFFFu);
}

// The offsets count from the start of the whole input, not from the parent box, so they can serve
// as edit positions directly.
struct HxBox {
    std::size_t start;
    std::size_t body;  // first byte after the header
    std::size_t end;
    std::string_view type;
    bool to_end;     // declared size 0: the box runs to the end of its parent
    bool large;      // 64-bit size field
};

// The boxes directly inside [from, to); false when one is badly framed.
template <class B>
bool hx_children(const B& d, std::size_t from, std::size_t to, std::vector<HxBox>& out) {
    // Appends to `out` without clearing it, so the box limit counts what the list already held. On
    // false, the boxes before the bad one remain in it.
    std::size_t pos = from;
    while (pos < to) {
        if (out.size() >= kHxMaxBoxes || to - pos < 8) return false;
        uint64_t size = hx_be(d, pos, 4);
        std::size_t hdr = 8;
        bool to_end = false, large = false;
        // A size field of 1 means the real size follows in 64 bits, making the header 16 bytes; 0
        // means the box fills the rest of its parent. A size of 20 at offset 100 gives a body at
        // 108 and an end at 120.
        if (size == 1) {
            if (to - pos < 16) return false;
            size = hx_be(d, pos + 8, 8);
            hdr = 16;
            large = true;
        } else if (size == 0) {
            size = to - pos;
            to_end = true;
        }
        // A size below the header's would stall the loop or place the body past the box's end; one
        // beyond the parent would reach into foreign bytes.
        if (size < hdr || size > to - pos) return false;
        out.push_back({pos, pos + hdr, pos + std::size_t(size), d.substr(pos + 4, 4), to_end, large});
        pos += std::size_t(size);
    }
    return true;
}

// Only ever sets `twice` and never clears it, so a caller can look up several types and test the
// flag once. With duplicates the last one is returned.
const HxBox* hx_only(const std::vector<HxBox>& boxes, std::string_view type, bool& twice) {
    const HxBox* found = nullptr;
    for (const HxBox& b : boxes)
        if (b.type == type) {
            if (found) twice = true;
            found = &b;
        }
    return found;
}

// Reads big-endian fields of 0, 2, 4 or 8 bytes inside [i, end).
template <class B>
struct HxCursor {
    const B& d;
    std::size_t i, end;
    // Once a read does not fit, ok stays false and each later take() gives 0. Callers can thus
    // read a run of fields and check once, before they rely on the values.
    bool ok = true;
    uint64_t take(std::size_t bytes) {
        // `i` moves only after this check, so it never passes `end` and the subtraction does not
        // wrap.
        if (!ok || end - i < bytes) {
            ok = false;
            return 0;
        }
        uint64_t v = hx_be(d, i, bytes);
        i += bytes;
        return v;
    }
};

// Keeps the positions of the two fields beside their values, so that an edit can overwrite them in
// place.
struct HxExtent {
    std::size_t offset_at;
    std::size_t length_at;
    uint64_t offset;
    uint64_t length;  // as declared; 0 runs to the end of the file
};

// `method` says where the data lies: 0 for the file itself, 1 for the meta box's idat. `reference`
// is 0 for this file. An extent starts at `base` plus its own offset.
struct HxItem {
    uint64_t id = 0;
    uint64_t method = 0;
    uint64_t reference = 0;
    std::size_t base_at = 0;
    uint64_t base = 0;
    std::vector<HxExtent> extents;
};

// The field widths are in bytes; 0 means the table leaves that field out and its value reads as 0.
struct HxIloc {
    uint64_t version = 0;
    std::size_t offset_size = 0, length_size = 0, base_size = 0, index_size = 0;
    std::size_t count_at = 0;
    uint64_t count = 0;
    std::vector<HxItem> items;
    std::size_t items_end = 0;  // the box may hold bytes after its last item
};

struct HxInfe {
    uint64_t id;
    std::string_view type;
    std::string_view content_type = {};  // a MIME item's
};

// The box pointers point into `top` and `kids` of the same object, so a copy would still refer to
// the original's vectors, and neither vector may grow after hx_parse. The string views need the
// input to stay alive.
struct HxFile {
    std::vector<HxBox> top;
    const HxBox* meta = nullptr;
    std::vector<HxBox> kids;
    const HxBox* iinf = nullptr;
    const HxBox* iloc_box = nullptr;
    const HxBox* iref = nullptr;
    const HxBox* pitm = nullptr;
    uint64_t iinf_version = 0;
    std::size_t iinf_count_at = 0;
    uint64_t iinf_count = 0;
    std::vector<HxInfe> infes;
    HxIloc iloc;
};

// Returns nullopt on success and the error text otherwise; on an error `f` is only partly filled
// and must not be used.
template <class B>
std::optional<std::string> hx_parse(const B& heif, HxFile& f) {
    if (heif.size() < 16 || heif.substr(4, 4) != "ftyp" || !hx_children(heif, 0, heif.size(), f.top))
        return "HEIF 文件的结构有误";
    bool twice = false;
    f.meta = hx_only(f.top, "meta", twice);
    if (!f.meta || twice) return "HEIF 没有唯一的 meta 盒子";
    // The meta box begins with four bytes of version and flags, and its children come after them.
    if (f.meta->end - f.meta->body < 4 || !hx_children(heif, f.meta->body + 4, f.meta->end, f.kids))
        return "HEIF 的 meta 盒子结构有误";
    f.iinf = hx_only(f.kids, "iinf", twice);
    f.iloc_box = hx_only(f.kids, "iloc", twice);
    f.iref = hx_only(f.kids, "iref", twice);
    f.pitm = hx_only(f.kids, "pitm", twice);
    // One flag covers all four lookups. A missing iref or pitm is accepted here, but a doubled one
    // is not; hx_add asks for pitm itself.
    if (!f.iinf || !f.iloc_box || twice) return "HEIF 没有唯一的项表";

    {
        HxCursor<B> c{heif, f.iinf->body, f.iinf->end};
        f.iinf_version = c.take(1);
        c.take(3);
        f.iinf_count_at = c.i;
        f.iinf_count = c.take(f.iinf_version == 0 ? 2 : 4);
        std::vector<HxBox> entries;
        if (!c.ok || !hx_children(heif, c.i, f.iinf->end, entries)) return "HEIF 的项表结构有误";
        for (const HxBox& e : entries) {
            // Other boxes are skipped, and the declared count is not compared with the entries
            // found.
            if (e.type != "infe") continue;
            HxCursor<B> ic{heif, e.body, e.end};
            uint64_t v = ic.take(1);
            ic.take(3);
            if (v < 2) continue;  // no item type before version 2
            uint64_t id = ic.take(v == 2 ? 2 : 4);
            ic.take(2);
            if (!ic.ok || ic.end - ic.i < 4) return "HEIF 的一个项条目被截断了";
            f.infes.push_back({id, heif.substr(ic.i, 4)});
            if (f.infes.back().type == "mime") {
                // The item's name, then its content type, each ended by a NUL.
                const std::string_view rest = heif.substr(ic.i + 4, ic.end - ic.i - 4);
                // For "xmp", NUL, "application/rdf+xml", NUL, the name ends at 3 and the type at
                // 23, which leaves the 19 characters from 4 on. Without both NULs the content type
                // stays empty and the item is not taken for XMP.
                const auto name_end = rest.find('\0');
                const auto type_end =
                    name_end == std::string_view::npos ? name_end : rest.find('\0', name_end + 1);
                if (type_end != std::string_view::npos)
                    f.infes.back().content_type =
                        rest.substr(name_end + 1, type_end - name_end - 1);
            }
        }
    }

    HxIloc& l = f.iloc;
    HxCursor<B> c{heif, f.iloc_box->body, f.iloc_box->end};
    l.version = c.take(1);
    c.take(3);
    const uint64_t sizes = c.take(1), sizes2 = c.take(1);
    if (!c.ok || l.version > 2) return "HEIF 的项位置表版本不受支持";
    // Each byte packs two widths: 0x44 means 4-byte offsets and 4-byte lengths, 0x40 in the second
    // byte means a 4-byte base and no index. Version 0 has no index, so the low half is ignored
    // there.
    l.offset_size = sizes >> 4;
    l.length_size = sizes & 15;
    l.base_size = sizes2 >> 4;
    l.index_size = l.version >= 1 ? (sizes2 & 15) : 0;
    auto valid = [](std::size_t v) { return v == 0 || v == 4 || v == 8; };
    if (!valid(l.offset_size) || !valid(l.length_size) || !valid(l.base_size) || !valid(l.index_size))
        return "HEIF 的项位置字段长度不受支持";
    l.count_at = c.i;
    l.count = c.take(l.version < 2 ? 2 : 4);
    // Only version 2 has a count wide enough to pass this limit; the two-byte count of the older
    // versions ends at 65535.
    if (l.count > kHxMaxItems) return "HEIF 的项多得不合理";
    for (uint64_t it = 0; it < l.count && c.ok; ++it) {
        HxItem item;
        item.id = c.take(l.version < 2 ? 2 : 4);
        if (l.version >= 1) item.method = c.take(2) & 15;
        item.reference = c.take(2);
        item.base_at = c.i;
        item.base = c.take(l.base_size);
        const uint64_t extents = c.take(2);
        if (extents > kHxMaxExtents) return "HEIF 的一个项的分段多得不合理";
        for (uint64_t k = 0; k < extents && c.ok; ++k) {
            // The extent index is stepped over and not kept, but its bytes have to be consumed for
            // the next fields to line up.
            c.take(l.index_size);
            HxExtent e;
            e.offset_at = c.i;
            e.offset = c.take(l.offset_size);
            e.length_at = c.i;
            e.length = c.take(l.length_size);
            item.extents.push_back(e);
        }
        l.items.push_back(std::move(item));
    }
    if (!c.ok) return "HEIF 的项位置表被截断了";
    // New entries are inserted here rather than at the end of the box, so that they directly
    // follow the last item.
    l.items_end = c.i;
    return std::nullopt;
}

// Where an extent of a file-stored item lies; false when outside the file.
template <class B>
bool hx_extent_in_file(const B& heif, const HxItem& item, const HxExtent& e, uint64_t& start,
                       uint64_t& length) {
    // Checked by subtraction because base plus offset could overflow 64 bits. In a file of 1000
    // bytes, base 600 and offset 100 with length 0 give start 700 and length 300.
    if (item.base > heif.size() || e.offset > heif.size() - item.base) return false;
    start = item.base + e.offset;
    length = e.length == 0 ? heif.size() - start : e.length;
    return length <= heif.size() - start;
}

// No Exif item is a normal result, an empty optional, and leads to hx_add. Two are an error, since
// there would be no telling which one to replace.
WalkResult<std::optional<uint64_t>> hx_exif_id(const HxFile& f) {
    std::optional<uint64_t> id;
    for (const HxInfe& e : f.infes)
        if (e.type == "Exif") {
            if (id) return WalkError(std::string("HEIF 里有不止一个 Exif 项"));
            id = e.id;
        }
    return id;
}

// Offsets in the edits refer to the unchanged file, so no edit has to allow for the bytes another
// one adds.
struct HxPatch {
    std::vector<ByteEdit> edits;
    void put(std::size_t at, std::size_t bytes, uint64_t v) { edits.push_back({at, bytes, hx_enc(v, bytes)}); }
    void insert(std::size_t at, std::string bytes) { edits.push_back({at, 0, std::move(bytes)}); }
    WalkResult<std::vector<ByteEdit>> finish(std::size_t file_size) {
        // At equal offsets insertions come before replacements, so an entry added at the end of
        // iinf lands in front of a changed size field of the box that follows. Equal insertions
        // keep the order they were pushed in, which hx_add relies on.
        std::stable_sort(edits.begin(), edits.end(), [](const ByteEdit& a, const ByteEdit& b) {
            return a.offset != b.offset ? a.offset < b.offset : a.old_len < b.old_len;
        });
        if (!byte_edits_well_formed(edits, file_size))
            return WalkError(std::string("对 HEIF 项表的几处改动互相重叠"));
        // Moves the list out, so a patch can be finished only once.
        return std::move(edits);
    }
};

// A box inside [from, to) declared as running to the end of its parent would
// take in what is appended to the parent: it is given its size first.
template <class B>
std::optional<std::string> hx_close_open_children(HxPatch& p, const B& heif, std::size_t from,
                                                  std::size_t to) {
    // Only the last child can be open-ended, as it takes up the rest of the parent. Writing its
    // size changes no length, just the four bytes that were zero.
    std::vector<HxBox> kids;
    if (!hx_children(heif, from, to, kids)) return "HEIF 的一个盒子结构有误";
    for (const HxBox& b : kids)
        if (b.to_end) {
            if (b.end - b.start > 0xFFFFFFFFu) return "HEIF 里一个到文件末尾的盒子太大";
            p.put(b.start, 4, b.end - b.start);
        }
    return std::nullopt;
}

// A 32-bit box size grown by `delta`.
template <class B>
std::optional<std::string> hx_grow(HxPatch& p, const B& heif, const HxBox& b, uint64_t delta) {
    // Growing is done only in a plain 32-bit size field. A box of 100 bytes with a delta of 51
    // gets 151, and a sum past 32 bits is refused.
    if (b.large || b.to_end) return "HEIF 的一个盒子的大小字段不能安全地加大";
    uint64_t size = hx_be(heif, b.start, 4) + delta;
    if (size > 0xFFFFFFFFu) return "HEIF 的一个盒子太大";
    p.put(b.start, 4, size);
    return std::nullopt;
}

// Replaces existing Exif data by writing the payload into an mdat box at the end of the file and
// pointing the item's location at it. Nothing in front of that box moves, so no other item's
// offset has to change. Old data elsewhere in the file stays in place with nothing from this item
// pointing to it.
template <class B>
WalkResult<std::vector<ByteEdit>> hx_repoint(const B& heif, const HxFile& f,
                                                            uint64_t exif_id, std::string_view payload) {
    const HxIloc& l = f.iloc;
    const HxItem* exif = nullptr;
    std::vector<std::pair<uint64_t, uint64_t>> others;  // extents of the other file-stored items
    HxPatch p;
    for (const HxItem& item : l.items) {
        if (item.id == exif_id) {
            // One extent in this file can be redirected by changing its fields alone; several
            // extents, or data held elsewhere, would need the table itself rebuilt.
            if (item.method != 0 || item.reference != 0 || item.extents.size() != 1)
                return WalkError(std::string("HEIF 的 Exif 项的存放方式不能安全地改写"));
            exif = &item;
        }
        if (item.method != 0 || item.reference != 0) continue;
        for (const HxExtent& e : item.extents) {
            uint64_t start = 0, length = 0;
            if (!hx_extent_in_file(heif, item, e, start, length))
                return WalkError(std::string("HEIF 的一个项指到了文件之外"));
            if (&item == exif) continue;
            others.emplace_back(start, length);
            // An extent running to the end of the file would take in the
            // appended box: it is given its length first.
            if (e.length == 0) {
                // An empty extent at the very end cannot be written with its
                // length: zero is what says "to the end".
                if (length == 0) return WalkError(std::string("HEIF 文件末尾有一个空的项"));
                if (l.length_size == 0 || !hx_fits(l.length_size, length))
                    return WalkError(std::string("HEIF 的一个项太大，项位置表记不下"));
                p.put(e.length_at, l.length_size, length);
            }
        }
    }
    if (!exif) return WalkError(std::string("HEIF 的 Exif 项没有位置"));
    if (l.length_size == 0) return WalkError(std::string("HEIF 的 Exif 项没有长度字段"));
    uint64_t exif_start = 0, exif_length = 0;
    // The result can be ignored: the loop above has already checked this extent.
    hx_extent_in_file(heif, *exif, exif->extents[0], exif_start, exif_length);

    // Reuse the last box when it is a media-data box holding exactly the Exif
    // item and nothing else points into it.
    const HxBox& last = f.top.back();
    std::size_t keep = heif.size();
    // With the last box at 900, its body at 908 and the file end at 1000, an Exif extent at 908 of
    // length 92 matches. `keep` becomes 900 and the box is replaced, so repeated rewrites do not
    // pile up boxes.
    if (last.type == "mdat" && exif_start == last.body && exif_length == last.end - last.body &&
        &last != f.meta) {
        bool shared = false;
        // Any other extent that ends past the start of the last box uses some of it, so the box
        // has to stay.
        for (const auto& [start, length] : others)
            if (start + length > last.start) shared = true;
        if (!shared) keep = last.start;
    }
    const uint64_t box_size = 8 + uint64_t(payload.size());
    // The payload follows the new box's 8-byte header.
    const uint64_t new_start = keep + 8;
    if (box_size > 0xFFFFFFFFu || !hx_fits(l.length_size, payload.size()))
        return WalkError(std::string("EXIF 数据太大，文件的项位置表记不下"));
    // A last box of undeclared size would swallow the new one: give it its size.
    for (const HxBox& b : f.top)
        if (b.to_end && b.start < keep) {
            // A box starting at `keep` is being replaced and needs no size of its own; an edit
            // there would collide with the replacement.
            if (b.end - b.start > 0xFFFFFFFFu) return WalkError(std::string("HEIF 里一个到文件末尾的盒子太大"));
            p.put(b.start, 4, b.end - b.start);
        }
    const HxExtent& e = exif->extents[0];
    // Base and offset are added up by readers, so one field takes the whole position and the other
    // is set to 0. The offset is tried first; a 4-byte offset in a file past 4 GiB falls back to
    // an 8-byte base.
    if (l.offset_size > 0 && hx_fits(l.offset_size, new_start)) {
        p.put(e.offset_at, l.offset_size, new_start);
        if (l.base_size > 0) p.put(exif->base_at, l.base_size, 0);
    } else if (l.base_size > 0 && hx_fits(l.base_size, new_start)) {
        p.put(exif->base_at, l.base_size, new_start);
        if (l.offset_size > 0) p.put(e.offset_at, l.offset_size, 0);
    } else {
        return WalkError(std::string("文件太大，项位置字段记不下"));
    }
    p.put(e.length_at, l.length_size, payload.size());
    std::string tail = hx_enc(box_size, 4) + "mdat";
    tail += payload;
    // Replaces everything from `keep` on. When `keep` is the file size, nothing is replaced and
    // the box is simply appended.
    p.edits.push_back({keep, heif.size() - keep, std::move(tail)});
    return p.finish(heif.size());
}

// Adds an Exif item to a file without one: an entry in iinf, a location in iloc, a "cdsc"
// reference to the primary item in iref, and the data in an mdat at the end. The first three make
// the meta box grow, so data behind it shifts and its locations have to be raised by the same
// amount.
template <class B>
WalkResult<std::vector<ByteEdit>> hx_add(const B& heif, const HxFile& f,
                                                        std::string_view payload) {
    const HxIloc& l = f.iloc;
    if (!f.pitm) return WalkError(std::string("HEIF 没有主图项"));
    // A moov box carries file offsets of its own for its samples, and the edits made here do not
    // move those.
    for (const HxBox& b : f.top)
        if (b.type == "moov") return WalkError(std::string("不给 HEIF 图像序列加 Exif 项"));
    uint64_t primary = 0;
    {
        HxCursor<B> c{heif, f.pitm->body, f.pitm->end};
        uint64_t v = c.take(1);
        c.take(3);
        primary = c.take(v == 0 ? 2 : 4);
        if (!c.ok) return WalkError(std::string("HEIF 的主图项记录被截断了"));
    }
    uint64_t new_id = 0;
    // Takes one more than the highest id in either table, so an id that appears in only one of
    // them is not reused.
    for (const HxInfe& e : f.infes) new_id = std::max(new_id, e.id);
    for (const HxItem& it : l.items) new_id = std::max(new_id, it.id);
    ++new_id;
    // Version 0 of the iref box stores both ids of a reference in two bytes, so both have to fit
    // for it to be used.
    const bool small_ids = new_id <= 0xFFFF && primary <= 0xFFFF;
    if (l.version < 2 && new_id > 0xFFFF) return WalkError(std::string("HEIF 没有可用的项编号"));
    // The counts are raised in place, in their present width: a two-byte count of 65535 has no
    // room for another entry.
    if (!hx_fits(f.iinf_version == 0 ? 2 : 4, f.iinf_count + 1) ||
        !hx_fits(l.version < 2 ? 2 : 4, l.count + 1))
        return WalkError(std::string("HEIF 的项表已满"));
    if (l.length_size == 0 || (l.offset_size == 0 && l.base_size == 0))
        return WalkError(std::string("HEIF 的项位置没有偏移或长度字段"));

    // The new entries.
    std::string infe = std::string("\x02\0\0\0", 4) + (new_id <= 0xFFFF ? hx_enc(new_id, 2) : hx_enc(new_id, 4)) +
                       hx_enc(0, 2) + "Exif" + std::string(1, '\0');
    // Version 2 of the entry has a two-byte id and version 3 a four-byte one, so the version has
    // to follow the width chosen above.
    infe[0] = char(new_id <= 0xFFFF ? 2 : 3);
    infe = hx_enc(8 + infe.size(), 4) + "infe" + infe;
    std::string ref;
    std::string iref_box;
    uint64_t iref_version = 0;
    if (f.iref) {
        HxCursor<B> c{heif, f.iref->body, f.iref->end};
        iref_version = c.take(1);
        if (!c.ok) return WalkError(std::string("HEIF 的项引用表被截断了"));
        if (iref_version == 0 && !small_ids) return WalkError(std::string("HEIF 的项编号太大，引用表记不下"));
    } else {
        iref_version = small_ids ? 0 : 1;
    }
    const std::size_t id_bytes = iref_version == 0 ? 2 : 4;
    // From the new item to the primary one: the Exif data describes the picture. With two-byte ids
    // this part is 10 bytes, and 14 once its size field is in front.
    ref = "cdsc" + hx_enc(new_id, id_bytes) + hx_enc(1, 2) + hx_enc(primary, id_bytes);
    ref = hx_enc(4 + ref.size(), 4) + ref;
    if (!f.iref) iref_box = hx_enc(12 + ref.size(), 4) + "iref" + hx_enc(iref_version, 1) + hx_enc(0, 3) + ref;

    std::string entry = hx_enc(new_id, l.version < 2 ? 2 : 4);
    if (l.version >= 1) entry += hx_enc(0, 2);
    entry += hx_enc(0, 2);  // data reference: this file
    // The positions of base and offset are noted because the final address depends on delta, and
    // delta on the size of this entry. Both are filled with zeros now and overwritten later at the
    // same width.
    const std::size_t base_in_entry = entry.size();
    entry += std::string(l.base_size, '\0');
    entry += hx_enc(1, 2);
    entry += std::string(l.index_size, '\0');
    const std::size_t offset_in_entry = entry.size();
    entry += std::string(l.offset_size, '\0');
    entry += hx_enc(payload.size(), l.length_size);
    // The length was already encoded above, possibly cut short; returning here discards that
    // entry.
    if (!hx_fits(l.length_size, payload.size()))
        return WalkError(std::string("EXIF 数据太大，文件的项位置表记不下"));

    // How much the meta box grows. With two-byte ids, iloc version 1, 4-byte offset and length and
    // no base, infe is 21 bytes, the location 16 and a new iref box 26: 63 in all. In a file of
    // 1000 bytes the payload then starts at 1000 + 63 + 8 = 1071.
    const uint64_t delta = infe.size() + entry.size() + (f.iref ? ref.size() : iref_box.size());
    const uint64_t new_start = heif.size() + delta + 8;
    if (l.offset_size > 0 && hx_fits(l.offset_size, new_start))
        entry.replace(offset_in_entry, l.offset_size, hx_enc(new_start, l.offset_size));
    else if (l.base_size > 0 && hx_fits(l.base_size, new_start))
        entry.replace(base_in_entry, l.base_size, hx_enc(new_start, l.base_size));
    else
        return WalkError(std::string("文件太大，项位置字段记不下"));

    HxPatch p;
    const std::size_t meta_end = f.meta->end;
    // Every location behind the meta box moves with its growth.
    for (const HxItem& item : l.items) {
        // Only positions in this file move. Offsets into idat count from that box, so they stay
        // right when the file around it shifts.
        if (item.method != 0 || item.reference != 0) continue;
        bool all_behind = !item.extents.empty(), any_behind = false;
        for (const HxExtent& e : item.extents) {
            uint64_t start = 0, length = 0;
            if (!hx_extent_in_file(heif, item, e, start, length))
                return WalkError(std::string("HEIF 的一个项指到了文件之外"));
            // Data overlapping the meta box could be split by the insertions inside it, so such
            // files are refused.
            if (start < meta_end && start + length > f.meta->start)
                return WalkError(std::string("HEIF 的项数据放在 meta 盒子里"));
            bool behind = start >= meta_end;
            all_behind = all_behind && behind;
            any_behind = any_behind || behind;
            if (e.length == 0) {
                // An empty extent at the very end cannot be written with its
                // length: zero is what says "to the end".
                if (length == 0) return WalkError(std::string("HEIF 文件末尾有一个空的项"));
                if (l.length_size == 0 || !hx_fits(l.length_size, length))
                    return WalkError(std::string("HEIF 的一个项太大，项位置表记不下"));
                // The item would otherwise take in the new mdat, since a length of 0 runs to the
                // end of the file.
                p.put(e.length_at, l.length_size, length);
            }
        }
        if (!any_behind) continue;
        // One change to the base moves all extents together, which is right only if all of them
        // lie behind the meta box. With meta ending at 500, base 600 and delta 51 the base becomes
        // 651; with base 0 the offsets are raised one by one below.
        if (l.base_size > 0 && item.base >= meta_end && all_behind) {
            if (!hx_fits(l.base_size, item.base + delta)) return WalkError(std::string("文件太大"));
            p.put(item.base_at, l.base_size, item.base + delta);
            continue;
        }
        if (l.offset_size == 0) return WalkError(std::string("HEIF 的项位置不能移动"));
        for (const HxExtent& e : item.extents) {
            uint64_t start = 0, length = 0;
            hx_extent_in_file(heif, item, e, start, length);
            // An extent in front of the meta box stays where it is.
            if (start < meta_end) continue;
            if (!hx_fits(l.offset_size, e.offset + delta)) return WalkError(std::string("文件太大"));
            p.put(e.offset_at, l.offset_size, e.offset + delta);
        }
    }
    for (const HxBox& b : f.top)
        if (b.to_end && &b != f.meta) {
            if (b.end - b.start > 0xFFFFFFFFu) return WalkError(std::string("HEIF 里一个到文件末尾的盒子太大"));
            // The meta box is left out here: hx_grow below refuses one that is open-ended.
            p.put(b.start, 4, b.end - b.start);
        }
    // The boxes the new entries are appended to must not end in one that runs to their end.
    if (auto bad = hx_close_open_children(p, heif, f.meta->body + 4, f.meta->end)) return WalkError(*bad);
    if (auto bad = hx_close_open_children(p, heif, f.iinf_count_at + (f.iinf_version == 0 ? 2 : 4), f.iinf->end))
        return WalkError(*bad);
    if (f.iref)
        if (auto bad = hx_close_open_children(p, heif, f.iref->body + 4, f.iref->end)) return WalkError(*bad);
    // The meta box grows by the full delta, while iinf, iloc and iref each grow by their own part
    // of it. These sums have to agree with the insertions, or the boxes no longer nest.
    if (auto bad = hx_grow(p, heif, *f.meta, delta)) return WalkError(*bad);
    if (auto bad = hx_grow(p, heif, *f.iinf, infe.size())) return WalkError(*bad);
    p.put(f.iinf_count_at, f.iinf_version == 0 ? 2 : 4, f.iinf_count + 1);
    // Pushed before the iref insertion below: if iinf is the last box in meta, both go to the same
    // offset, and the new entry has to come first to fall inside iinf. The same holds for the iloc
    // entry.
    p.insert(f.iinf->end, infe);
    if (auto bad = hx_grow(p, heif, *f.iloc_box, entry.size())) return WalkError(*bad);
    p.put(l.count_at, l.version < 2 ? 2 : 4, l.count + 1);
    p.insert(l.items_end, entry);
    if (f.iref) {
        if (auto bad = hx_grow(p, heif, *f.iref, ref.size())) return WalkError(*bad);
        p.insert(f.iref->end, ref);
    } else {
        // A new iref box becomes the last child of meta.
        p.insert(meta_end, iref_box);
    }
    if (8 + uint64_t(payload.size()) > 0xFFFFFFFFu) return WalkError(std::string("EXIF 数据太大"));
    std::string tail = hx_enc(8 + payload.size(), 4) + "mdat";
    tail += payload;
    // Pushed last, so that it follows the other insertions even when the meta box ends the file.
    p.insert(heif.size(), std::move(tail));
    return p.finish(heif.size());
}

// Gives an empty optional when there is no Exif item. Storage that hx_repoint would refuse to
// rewrite is an error here too, so a caller learns of it when reading.
template <class B>
WalkResult<std::optional<HeifExtent>> exif_item_in(const B& heif) {
    HxFile f;
    if (auto bad = hx_parse(heif, f)) return WalkError(*bad);
    auto id = hx_exif_id(f);
    if (!id) return WalkError(id.error());
    if (!*id) return std::optional<HeifExtent>();
    for (const HxItem& item : f.iloc.items) {
        if (item.id != **id) continue;
        if (item.method != 0 || item.reference != 0 || item.extents.size() != 1)
            return WalkError(std::string("HEIF 的 Exif 项的存放方式不能安全地改写"));
        HeifExtent x;
        if (!hx_extent_in_file(heif, item, item.extents[0], x.start, x.length))
            return WalkError(std::string("HEIF 的一个项指到了文件之外"));
        return std::optional<HeifExtent>(x);
    }
    return WalkError(std::string("HEIF 的 Exif 项没有位置"));
}

// The XMP items kept in one piece, in the file or in the meta box's data.
template <class B>
WalkResult<std::vector<HeifExtent>> xmp_items_in(const B& heif) {
    // An item that is split, badly placed or stored in some other way is passed over, not reported
    // as an error; only a file that cannot be parsed fails.
    HxFile f;
    if (auto bad = hx_parse(heif, f)) return WalkError(*bad);
    bool twice = false;
    const HxBox* idat = hx_only(f.kids, "idat", twice);
    std::vector<HeifExtent> out;
    for (const HxInfe& e : f.infes) {
        if (e.type != "mime" || e.content_type != "application/rdf+xml") continue;
        for (const HxItem& item : f.iloc.items) {
            if (item.id != e.id || item.reference != 0 || item.extents.size() != 1) continue;
            HeifExtent x;
            if (item.method == 0) {
                if (!hx_extent_in_file(heif, item, item.extents[0], x.start, x.length)) continue;
            } else if (item.method == 1 && idat && !twice) {
                const uint64_t size = idat->end - idat->body;
                const HxExtent& ext = item.extents[0];
                // Method 1 counts from the body of idat: with the body at 300, base 0 and offset
                // 20 the data starts at 320, and a length of 0 runs to the end of idat, not of the
                // file.
                if (item.base > size || ext.offset > size - item.base) continue;
                x.start = idat->body + item.base + ext.offset;
                x.length = ext.length == 0 ? idat->end - x.start : ext.length;
                if (x.length > idat->end - x.start) continue;
            } else {
                continue;
            }
            out.push_back(x);
            // Only the first usable location for an item id is taken.
            break;
        }
    }
    return out;
}

// The bytes of every item that is part of the picture: all but metadata items
// (Exif, XMP and other MIME or URI items), each extent where the file holds it.
template <class B>
WalkResult<std::vector<HeifPictureItem>> picture_items_in(const B& heif) {
    HxFile f;
    if (auto bad = hx_parse(heif, f)) return WalkError(*bad);
    std::vector<HeifPictureItem> out;
    for (const HxItem& item : f.iloc.items) {
        // Stays empty for an item without an entry in iinf, or with one too old to carry a type;
        // such items are left out.
        std::string_view type;
        for (const HxInfe& e : f.infes)
            if (e.id == item.id) type = e.type;
        if (type.empty() || type == "Exif" || type == "mime" || type == "uri ") continue;
        // An item kept inside the meta box (a grid's description) or in another
        // file has no bytes of its own here; its tiles are items of their own.
        if (item.method != 0 || item.reference != 0) continue;
        HeifPictureItem p;
        p.id = item.id;
        // Copied into a string, so the result does not depend on the input staying alive.
        p.type = std::string(type);
        for (const HxExtent& e : item.extents) {
            HeifExtent x;
            if (!hx_extent_in_file(heif, item, e, x.start, x.length))
                return WalkError(std::string("HEIF 的一个项指到了文件之外"));
            p.extents.push_back(x);
        }
        out.push_back(std::move(p));
    }
    if (out.empty()) return WalkError(std::string("HEIF 里没有图像项"));
    return out;
}

template <class B>
WalkResult<std::vector<ByteEdit>> exif_item_edits_in(const B& heif, std::string_view payload) {
    HxFile f;
    if (auto bad = hx_parse(heif, f)) return WalkError(*bad);
    auto id = hx_exif_id(f);
    if (!id) return WalkError(id.error());
    if (*id) return hx_repoint(heif, f, **id, payload);
    return hx_add(heif, f, payload);
}

// True only when a colour box says so. A file that cannot be parsed gives false, so false is no
// proof of sRGB. Every colr box in the property list counts, whichever item it belongs to.
template <class B>
bool colour_not_srgb_in(const B& heif) {
    HxFile f;
    if (hx_parse(heif, f)) return false;
    bool twice = false;
    const HxBox* iprp = hx_only(f.kids, "iprp", twice);
    std::vector<HxBox> props, ipco_kids;
    if (!iprp || !hx_children(heif, iprp->body, iprp->end, props)) return false;
    for (const HxBox& ipco : props) {
        if (ipco.type != "ipco" || !hx_children(heif, ipco.body, ipco.end, ipco_kids)) continue;
        for (const HxBox& b : ipco_kids) {
            if (b.type != "colr" || b.end - b.body < 4) continue;
            const std::string_view type = heif.substr(b.body, 4);
            // An embedded ICC profile counts as not sRGB without looking inside, even if it
            // describes sRGB.
            if (type == "prof" || type == "rICC") return true;
            // Coded colour: primaries other than BT.709 (sRGB's) or unspecified.
            if (type == "nclx" && b.end - b.body >= 6) {
                const uint64_t primaries = hx_be(heif, b.body + 4, 2);
                if (primaries != 1 && primaries != 2) return true;
            }
        }
    }
    return false;
}

// The pixels a clean aperture keeps in one direction: its size n/d, rounded as
// decoders round it. (Its offsets only place it; some writers even declare the
// spatial extent after the crop, so the size is not taken from the extent.)
std::optional<uint64_t> hx_clean_extent(uint64_t n, uint64_t d) {
    // 4031/2 gives (4031 + 1) / 2 = 2016 pixels. The inputs come from 32-bit fields, so the sum
    // cannot overflow, and a size that rounds to 0 is rejected like a zero denominator.
    if (d == 0) return std::nullopt;
    const uint64_t pixels = (n + d / 2) / d;
    if (pixels == 0) return std::nullopt;
    return pixels;
}

// Takes the primary item's stored size and applies its crop and rotation in the listed order. It
// walks the boxes itself instead of calling hx_parse, so a file with a faulty item or location
// table can still give a size.
template <class B>
std::optional<HeifPictureSize> picture_size_in(const B& heif) {
    std::vector<HxBox> top, kids, props, ipco_kids;
    if (heif.size() < 16 || heif.substr(4, 4) != "ftyp" || !hx_children(heif, 0, heif.size(), top))
        return std::nullopt;
    bool twice = false;
    const HxBox* meta = hx_only(top, "meta", twice);
    if (!meta || twice || meta->end - meta->body < 4 || !hx_children(heif, meta->body + 4, meta->end, kids))
        return std::nullopt;
    const HxBox* pitm = hx_only(kids, "pitm", twice);
    const HxBox* iprp = hx_only(kids, "iprp", twice);
    if (!pitm || !iprp || twice || !hx_children(heif, iprp->body, iprp->end, props)) return std::nullopt;
    const HxBox* ipco = hx_only(props, "ipco", twice);
    if (!ipco || twice || !hx_children(heif, ipco->body, ipco->end, ipco_kids)) return std::nullopt;
    HxCursor<B> pc{heif, pitm->body, pitm->end};
    const uint64_t pitm_version = pc.take(1);
    pc.take(3);
    const uint64_t primary = pc.take(pitm_version == 0 ? 2 : 4);
    if (!pc.ok) return std::nullopt;

    // The primary item's properties, in the order its associations list them.
    std::vector<const HxBox*> mine;
    for (const HxBox& ipma : props) {
        if (ipma.type != "ipma") continue;
        HxCursor<B> c{heif, ipma.body, ipma.end};
        const uint64_t version = c.take(1), flags = c.take(3), entries = c.take(4);
        for (uint64_t e = 0; e < entries && c.ok; ++e) {
            const uint64_t item = c.take(version < 1 ? 2 : 4);
            const uint64_t count = c.take(1);
            for (uint64_t k = 0; k < count && c.ok; ++k) {
                // The top bit is a flag and the rest a position counted from 1: 0x81 is the first
                // box in ipco, and 0 means no property. The field is read for other items too, or
                // the cursor would lose its place.
                const uint64_t index = (flags & 1) ? (c.take(2) & 0x7FFF) : (c.take(1) & 0x7F);
                if (!c.ok || item != primary || index == 0) continue;
                if (index > ipco_kids.size()) return std::nullopt;
                mine.push_back(&ipco_kids[index - 1]);
            }
        }
        if (!c.ok) return std::nullopt;
    }

    uint64_t w = 0, h = 0;
    for (const HxBox* p : mine) {
        if (p->type != "ispe") continue;
        HxCursor<B> c{heif, p->body, p->end};
        c.take(4);
        w = c.take(4);
        h = c.take(4);
        if (!c.ok) return std::nullopt;
        // The first stored size wins; it is looked up ahead of the loop below, so its place in the
        // list does not matter.
        break;
    }
    if (w == 0 || h == 0) return std::nullopt;
    for (const HxBox* p : mine) {
        if (p->type == "irot") {
            if (p->end - p->body < 1) return std::nullopt;
            // An odd number of quarter turns swaps the sides: 4032 x 3024 becomes 3024 x 4032.
            // Order counts, because a crop listed after the turn sets the sides afresh while one
            // listed before it is turned as well.
            if (uint8_t(heif[p->body]) & 1) std::swap(w, h);  // a quarter or three quarters
        } else if (p->type == "clap") {
            HxCursor<B> c{heif, p->body, p->end};
            const uint64_t wn = c.take(4), wd = c.take(4), hn = c.take(4), hd = c.take(4);
            // The offsets are not used, but a box too short to hold them is rejected.
            c.take(16);  // the offsets
            if (!c.ok) return std::nullopt;
            auto cw = hx_clean_extent(wn, wd);
            auto ch = hx_clean_extent(hn, hd);
            if (!cw || !ch) return std::nullopt;
            w = *cw;
            h = *ch;
        }
    }
    if (w > UINT32_MAX || h > UINT32_MAX) return std::nullopt;
    return HeifPictureSize{uint32_t(w), uint32_t(h)};
}

}  // namespace

std::optional<HeifPictureSize> heif_picture_size(std::string_view heif) {
    return picture_size_in(heif);
}

std::optional<HeifPictureSize> heif_picture_size(const FileBytes& heif) {
    return picture_size_in(heif);
}

bool heif_colour_not_srgb(std::string_view heif) {
    return colour_not_srgb_in(heif);
}

bool heif_colour_not_srgb(const FileBytes& heif) {
    return colour_not_srgb_in(heif);
}

WalkResult<std::optional<HeifExtent>> heif_exif_item(std::string_view heif) {
    return exif_item_in(heif);
}

WalkResult<std::optional<HeifExtent>> heif_exif_item(const FileBytes& heif) {
    return exif_item_in(heif);
}

WalkResult<std::vector<HeifExtent>> heif_xmp_items(std::string_view heif) {
    return xmp_items_in(heif);
}

WalkResult<std::vector<HeifExtent>> heif_xmp_items(const FileBytes& heif) {
    return xmp_items_in(heif);
}

// The offsets in the result are those of `heif` as passed in; the edits have to be applied to the
// same bytes.
WalkResult<std::vector<ByteEdit>> heif_exif_item_edits(std::string_view heif, std::string_view payload) {
    return exif_item_edits_in(heif, payload);
}

WalkResult<std::vector<HeifPictureItem>> heif_picture_items(std::string_view heif) {
    return picture_items_in(heif);
}

WalkResult<std::vector<HeifPictureItem>> heif_picture_items(const FileBytes& heif) {
    return picture_items_in(heif);
}

// The reads go through the view, so the caller has to check heif.failed() before applying the
// edits: bytes that could not be read appear as zeros.
WalkResult<std::vector<ByteEdit>> heif_exif_item_edits(const FileBytes& heif, std::string_view payload) {
    return exif_item_edits_in(heif, payload);
}

std::optional<std::string> heif_with_exif(std::string_view heif, std::string_view tiff,
                                          std::string& out) {
    // An Exif item starts with a four-byte offset to the TIFF data, counted from behind that
    // field: 6 steps over "Exif" and its two NULs. The length of 10 is given because the literal
    // contains NULs.
    std::string payload("\0\0\0\6Exif\0\0", 10);
    payload.append(tiff);
    auto edits = heif_exif_item_edits(heif, payload);
    if (!edits) return edits.error();
    // `out` is written only on success; an error returns its text and leaves it untouched.
    out = apply_byte_edits(heif, *edits);
    return std::nullopt;
}

}  // namespace tavrin::media
