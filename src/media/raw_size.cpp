#include "media/raw_size.hpp"

#include <array>
#include <cmath>
#include <cstring>
#include <span>
#include <vector>

#include "media/file_io.hpp"

namespace tavrin::media {

// A named namespace: the folder compiles as one unit, where the helpers of
// other readers' anonymous namespaces would meet these.
namespace recorded_size_detail {

// Larger sides than this are no camera's: the tag is taken for damage.
constexpr double kMaxSide = 1 << 20;

uint16_t decode16(const uint8_t* p, bool le) {
    return static_cast<uint16_t>(le ? p[0] | p[1] << 8 : p[0] << 8 | p[1]);
}
uint32_t decode32(const uint8_t* p, bool le) {
    return le ? uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24
              : uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

// Reads of [start, end) of the file, at offsets relative to start; nothing
// outside the range is read.
class Range {
  public:
    Range(File& f, uint64_t start, uint64_t end) : f_(f), start_(start), end_(end) {}
    uint64_t size() const { return end_ - start_; }
    Range sub(uint64_t off, uint64_t len) const {
        return Range(f_, start_ + off, start_ + off + len);
    }
    bool contains(uint64_t off, uint64_t len) const { return off <= size() && len <= size() - off; }
    bool read(uint64_t off, std::span<uint8_t> out) const {
        return contains(off, out.size()) && f_.read_exact(start_ + off, out);
    }
    std::optional<uint16_t> u16(uint64_t off, bool le) const {
        uint8_t b[2];
        if (!read(off, b)) return std::nullopt;
        return decode16(b, le);
    }
    std::optional<uint32_t> u32(uint64_t off, bool le) const {
        uint8_t b[4];
        if (!read(off, b)) return std::nullopt;
        return decode32(b, le);
    }

  private:
    File& f_;
    uint64_t start_, end_;
};

std::optional<Dimensions> picture(double w, double h) {
    if (!std::isfinite(w) || !std::isfinite(h)) return std::nullopt;
    w = std::round(w);
    h = std::round(h);
    if (w < 1 || h < 1 || w > kMaxSide || h > kMaxSide) return std::nullopt;
    return Dimensions{static_cast<uint32_t>(w), static_cast<uint32_t>(h)};
}

// A TIFF structure (the header's byte order, offsets relative to its first byte).
class Tiff {
  public:
    struct Entry {
        uint16_t tag = 0, type = 0;
        uint32_t count = 0;
        std::array<uint8_t, 4> value{};
    };
    using Ifd = std::vector<Entry>;

    Tiff(Range r, bool le) : r_(r), le_(le) {}

    std::optional<uint32_t> first_ifd() const { return r_.u32(4, le_); }

    // The entries of the IFD at `off`; empty when it does not fit.
    Ifd ifd(uint64_t off) const {
        Ifd out;
        auto count = r_.u16(off, le_);
        // 12 bytes an entry: the count is bounded by the two bytes it is read
        // from and must fit in the range before anything is held for it.
        if (!count || *count == 0 || !r_.contains(off + 2, uint64_t(*count) * 12)) return out;
        std::vector<uint8_t> bytes(std::size_t(*count) * 12);
        if (!r_.read(off + 2, bytes)) return out;
        out.reserve(*count);
        for (std::size_t i = 0; i < *count; ++i) {
            const uint8_t* p = bytes.data() + i * 12;
            Entry e;
            e.tag = decode16(p);
            e.type = decode16(p + 2);
            e.count = decode32(p + 4);
            std::memcpy(e.value.data(), p + 8, 4);
            out.push_back(e);
        }
        return out;
    }

    static const Entry* find(const Ifd& ifd, uint16_t tag) {
        for (const Entry& e : ifd)
            if (e.tag == tag) return &e;
        return nullptr;
    }

    // Component `i` of a numeric entry (BYTE, SHORT, LONG, RATIONAL, SRATIONAL).
    std::optional<double> number(const Entry& e, uint32_t i) const {
        uint32_t width = 0;
        switch (e.type) {
            case 1:
                width = 1;
                break;
            case 3:
                width = 2;
                break;
            case 4:
                width = 4;
                break;
            case 5:
            case 10:
                width = 8;
                break;
            default:
                return std::nullopt;
        }
        if (i >= e.count) return std::nullopt;
        uint8_t b[8];
        uint64_t total = uint64_t(e.count) * width;
        if (total <= 4) {
            std::memcpy(b, e.value.data() + uint64_t(i) * width, width);
        } else if (!r_.read(uint64_t(decode32(e.value.data())) + uint64_t(i) * width,
                            std::span<uint8_t>(b, width))) {
            return std::nullopt;
        }
        switch (e.type) {
            case 1:
                return b[0];
            case 3:
                return decode16(b);
            case 4:
                return decode32(b);
            case 5: {
                uint32_t den = decode32(b + 4);
                if (den == 0) return std::nullopt;
                return double(decode32(b)) / den;
            }
            default: {
                auto num = static_cast<int32_t>(decode32(b));
                auto den = static_cast<int32_t>(decode32(b + 4));
                if (den == 0) return std::nullopt;
                return double(num) / den;
            }
        }
    }

    std::optional<double> number(const Ifd& ifd, uint16_t tag, uint32_t i = 0) const {
        const Entry* e = find(ifd, tag);
        return e ? number(*e, i) : std::nullopt;
    }

    // Two tags of one IFD as a size.
    std::optional<Dimensions> size_of(const Ifd& ifd, uint16_t w_tag, uint16_t h_tag) const {
        auto w = number(ifd, w_tag);
        auto h = number(ifd, h_tag);
        if (!w || !h) return std::nullopt;
        return picture(*w, *h);
    }

  private:
    uint16_t decode16(const uint8_t* p) const { return recorded_size_detail::decode16(p, le_); }
    uint32_t decode32(const uint8_t* p) const { return recorded_size_detail::decode32(p, le_); }

    Range r_;
    bool le_;
};

constexpr uint16_t kNewSubfileType = 0x00FE;
constexpr uint16_t kImageWidth = 0x0100;
constexpr uint16_t kImageLength = 0x0101;
constexpr uint16_t kSubIfds = 0x014A;
constexpr uint16_t kDngVersion = 0xC612;
constexpr uint16_t kDefaultScale = 0xC61E;
constexpr uint16_t kDefaultCropSize = 0xC620;

// DNG: the main image is the IFD whose NewSubfileType is 0 (absent means 0):
// IFD0 itself, or one of its SubIFDs when IFD0 holds a preview.
std::optional<Dimensions> dng_size(const Tiff& t, const Tiff::Ifd& ifd0) {
    auto is_main = [&](const Tiff::Ifd& ifd) {
        return t.number(ifd, kNewSubfileType).value_or(0) == 0;
    };
    Tiff::Ifd main;
    if (is_main(ifd0)) {
        main = ifd0;
    } else if (const Tiff::Entry* subs = Tiff::find(ifd0, kSubIfds)) {
        for (uint32_t i = 0; i < subs->count && i < 16 && main.empty(); ++i) {
            // SubIFD offsets are LONG, or IFD (13), which reads the same;
            // any other type is no offset.
            if (subs->type != 4 && subs->type != 13) break;
            Tiff::Entry as_long = *subs;
            as_long.type = 4;
            auto off = t.number(as_long, i);
            if (!off) break;
            Tiff::Ifd sub = t.ifd(static_cast<uint64_t>(*off));
            if (!sub.empty() && is_main(sub)) main = std::move(sub);
        }
    }
    if (main.empty()) return std::nullopt;
    const Tiff::Ifd& holder = Tiff::find(main, kDefaultCropSize) ? main : ifd0;
    auto w = t.number(holder, kDefaultCropSize, 0);
    auto h = t.number(holder, kDefaultCropSize, 1);
    if (!w || !h) return std::nullopt;
    // A crop larger than the stored image is not one.
    auto stored_w = t.number(main, kImageWidth);
    auto stored_h = t.number(main, kImageLength);
    if (stored_w && stored_h && (*w > *stored_w || *h > *stored_h)) return std::nullopt;
    // Non-square pixels: the picture is the crop times the default scale.
    const Tiff::Ifd& scaled = Tiff::find(main, kDefaultScale) ? main : ifd0;
    auto sx = t.number(scaled, kDefaultScale, 0);
    auto sy = t.number(scaled, kDefaultScale, 1);
    if (sx && sy && *sx > 0 && *sy > 0 && *sx <= 16 && *sy <= 16) {
        *w *= *sx;
        *h *= *sy;
    }
    return picture(*w, *h);
}

std::optional<Dimensions> tiff_size(const Range& r, bool le) {
    Tiff t(r, le);
    auto first = t.first_ifd();
    if (!first) return std::nullopt;
    Tiff::Ifd ifd0 = t.ifd(*first);
    if (!Tiff::find(ifd0, kDngVersion)) return std::nullopt;
    return dng_size(t, ifd0);
}

// Panasonic RW2 (and its kin of the same "IIU" form): IFD0 records the borders
// of the picture on the sensor.
std::optional<Dimensions> rw2_size(const Range& r) {
    Tiff t(r, true);
    auto first = t.first_ifd();
    if (!first) return std::nullopt;
    Tiff::Ifd ifd0 = t.ifd(*first);
    auto top = t.number(ifd0, 0x0004);
    auto left = t.number(ifd0, 0x0005);
    auto bottom = t.number(ifd0, 0x0006);
    auto right = t.number(ifd0, 0x0007);
    if (!top || !left || !bottom || !right || *right <= *left || *bottom <= *top)
        return std::nullopt;
    auto sensor_w = t.number(ifd0, 0x0002);
    auto sensor_h = t.number(ifd0, 0x0003);
    if (sensor_w && sensor_h && (*right > *sensor_w || *bottom > *sensor_h)) return std::nullopt;
    return picture(*right - *left, *bottom - *top);
}

// Minolta MRW: "\0MRM", the length of the header blocks, then blocks of a
// four-byte name and a length; PRD holds the sensor's and the picture's size.
std::optional<Dimensions> mrw_size(const Range& r) {
    auto header_len = r.u32(4, false);
    if (!header_len) return std::nullopt;
    uint64_t end = std::min<uint64_t>(r.size(), 8 + uint64_t(*header_len));
    uint64_t pos = 8;
    for (int blocks = 0; blocks < 64 && pos + 8 <= end; ++blocks) {
        uint8_t name[4];
        auto len = r.u32(pos + 4, false);
        if (!r.read(pos, name) || !len) return std::nullopt;
        if (std::memcmp(name, "\0PRD", 4) == 0) {
            if (*len < 16) return std::nullopt;
            auto sensor_h = r.u16(pos + 8 + 8, false);
            auto sensor_w = r.u16(pos + 8 + 10, false);
            auto h = r.u16(pos + 8 + 12, false);
            auto w = r.u16(pos + 8 + 14, false);
            if (!sensor_h || !sensor_w || !h || !w || *w > *sensor_w || *h > *sensor_h)
                return std::nullopt;
            return picture(*w, *h);
        }
        pos += 8 + uint64_t(*len);
    }
    return std::nullopt;
}

// Canon CRW (CIFF): heaps of records, each heap's table at the offset its last
// four bytes give; ImageInfo (0x1810) starts with the picture's width and height.
class Ciff {
  public:
    Ciff(const Range& r, bool le) : r_(r), le_(le) {}

    std::optional<Dimensions> image_info(uint64_t start, uint64_t len, int depth) {
        if (depth > 8 || len < 4 || !r_.contains(start, len)) return std::nullopt;
        auto table = r_.u32(start + len - 4, le_);
        if (!table || *table > len - 4) return std::nullopt;
        uint64_t at = start + *table;
        auto count = r_.u16(at, le_);
        if (!count) return std::nullopt;
        for (uint32_t i = 0; i < *count; ++i) {
            // Every record costs a read: a budget for the whole file keeps heaps
            // that name each other from making the walk endless.
            if (++records_ > 4096) return std::nullopt;
            uint64_t rec = at + 2 + uint64_t(i) * 10;
            auto type = r_.u16(rec, le_);
            auto size = r_.u32(rec + 2, le_);
            auto off = r_.u32(rec + 6, le_);
            if (!type || !size || !off) return std::nullopt;
            bool in_heap = (*type & 0xC000) == 0;
            if (!in_heap || *off > len || *size > len - *off) continue;
            if ((*type & 0x3FFF) == 0x1810 && *size >= 8) {
                auto w = r_.u32(start + *off, le_);
                auto h = r_.u32(start + *off + 4, le_);
                if (w && h) return picture(*w, *h);
                return std::nullopt;
            }
            uint16_t kind = *type & 0x3800;
            if (kind == 0x2800 || kind == 0x3000) {
                if (auto d = image_info(start + *off, *size, depth + 1)) return d;
            }
        }
        return std::nullopt;
    }

  private:
    const Range& r_;
    bool le_;
    int records_ = 0;
};

std::optional<Dimensions> crw_size(const Range& r, bool le) {
    auto header_len = r.u32(2, le);
    if (!header_len || *header_len >= r.size()) return std::nullopt;
    Ciff c(r, le);
    return c.image_info(*header_len, r.size() - *header_len, 0);
}

// ISO base media boxes: the payload of the first box named `type` in [from, to).
struct Box {
    uint64_t start = 0, end = 0;
};
std::optional<Box> find_box(const Range& r, uint64_t from, uint64_t to, const char (&type)[5]) {
    uint64_t pos = from;
    for (int boxes = 0; boxes < 4096 && pos + 8 <= to; ++boxes) {
        auto size32 = r.u32(pos, false);
        uint8_t name[4];
        if (!size32 || !r.read(pos + 4, name)) return std::nullopt;
        uint64_t header = 8, size = *size32;
        if (size == 1) {
            auto hi = r.u32(pos + 8, false);
            auto lo = r.u32(pos + 12, false);
            if (!hi || !lo) return std::nullopt;
            size = uint64_t(*hi) << 32 | *lo;
            header = 16;
        } else if (size == 0) {
            size = to - pos;
        }
        if (size < header || size > to - pos) return std::nullopt;
        if (std::memcmp(name, type, 4) == 0) return Box{pos + header, pos + size};
        pos += size;
    }
    return std::nullopt;
}

// Canon CR3: the metadata sits in a uuid box of moov, as TIFF structures in
// the boxes CMT1 (IFD0) and CMT2 (the Exif IFD).
std::optional<Dimensions> cr3_size(const Range& r) {
    static constexpr uint8_t kCanonUuid[16] = {0x85, 0xC0, 0xB6, 0x87, 0x82, 0x0F, 0x11, 0xE0,
                                               0x81, 0x11, 0xF4, 0xCE, 0x46, 0x2B, 0x6A, 0x48};
    auto moov = find_box(r, 0, r.size(), "moov");
    if (!moov) return std::nullopt;
    std::optional<Box> meta;
    for (uint64_t pos = moov->start; pos < moov->end && !meta;) {
        auto uuid = find_box(r, pos, moov->end, "uuid");
        if (!uuid) return std::nullopt;
        uint8_t id[16];
        if (uuid->end - uuid->start >= 16 && r.read(uuid->start, id) &&
            std::memcmp(id, kCanonUuid, 16) == 0)
            meta = Box{uuid->start + 16, uuid->end};
        pos = uuid->end;
    }
    if (!meta) return std::nullopt;
    auto tiff_in = [&](const Box& b) -> std::optional<Tiff> {
        Range t = r.sub(b.start, b.end - b.start);
        uint8_t magic[4];
        if (!t.read(0, magic)) return std::nullopt;
        if (std::memcmp(magic, "II*\0", 4) == 0) return Tiff(t, true);
        if (std::memcmp(magic, "MM\0*", 4) == 0) return Tiff(t, false);
        return std::nullopt;
    };
    if (auto cmt2 = find_box(r, meta->start, meta->end, "CMT2")) {
        if (auto t = tiff_in(*cmt2); t && t->first_ifd()) {
            if (auto d = t->size_of(t->ifd(*t->first_ifd()), 0xA002, 0xA003)) return d;
        }
    }
    if (auto cmt1 = find_box(r, meta->start, meta->end, "CMT1")) {
        if (auto t = tiff_in(*cmt1); t && t->first_ifd()) {
            if (auto d = t->size_of(t->ifd(*t->first_ifd()), kImageWidth, kImageLength)) return d;
        }
    }
    return std::nullopt;
}

}  // namespace recorded_size_detail

std::optional<Dimensions> recorded_raw_size(File& file) {
    using namespace recorded_size_detail;
    auto size = file.size();
    if (!size) return std::nullopt;
    Range r(file, 0, *size);
    uint8_t h[16];
    if (!r.read(0, h)) return std::nullopt;
    if (std::memcmp(h, "II*\0", 4) == 0) return tiff_size(r, true);
    if (std::memcmp(h, "MM\0*", 4) == 0) return tiff_size(r, false);
    if (std::memcmp(h, "IIU\0", 4) == 0) return rw2_size(r);
    if (std::memcmp(h, "\0MRM", 4) == 0) return mrw_size(r);
    if (std::memcmp(h + 4, "ftypcrx ", 8) == 0) return cr3_size(r);
    if (std::memcmp(h + 6, "HEAPCCDR", 8) == 0) {
        if (std::memcmp(h, "II", 2) == 0) return crw_size(r, true);
        if (std::memcmp(h, "MM", 2) == 0) return crw_size(r, false);
    }
    return std::nullopt;
}

}  // namespace tavrin::media
