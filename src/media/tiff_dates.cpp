#include "media/tiff_dates.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <map>

namespace tavrin::media {

namespace {

constexpr uint16_t kExifPointerTag = 0x8769;
constexpr uint16_t kAsciiType = 2;
constexpr uint16_t kShortType = 3;
constexpr uint16_t kLongType = 4;
constexpr uint16_t kRationalType = 5;
constexpr uint16_t kUndefinedType = 7;
constexpr std::size_t kEntrySize = 12;
// More entries than any real IFD holds; it keeps a hostile count cheap.
constexpr std::size_t kMaxIfdEntries = 4096;
// A date or offset text is some twenty bytes; a value far longer is not one.
constexpr uint64_t kMaxDateValue = 1024;

// What new IFDs carry besides the dates.
constexpr uint16_t kExifVersion = 0x9000, kComponents = 0x9101, kFlashpixVersion = 0xA000,
                   kColorSpace = 0xA001, kPixelX = 0xA002, kPixelY = 0xA003;
constexpr uint16_t kXResolution = 0x011A, kYResolution = 0x011B, kResolutionUnit = 0x0128,
                   kYCbCrPositioning = 0x0213;
constexpr uint16_t kExifFillTags[] = {kExifVersion, kComponents, kFlashpixVersion, kColorSpace, kPixelX, kPixelY};
constexpr uint16_t kIfd0FillTags[] = {kXResolution, kYResolution, kResolutionUnit, kYCbCrPositioning};
constexpr uint16_t kInterColorProfile = 0x8773;  // an ICC profile in IFD0 (a TIFF's own)
constexpr uint16_t kXmpTag = 0x02BC;             // an XMP packet in IFD0

struct TagSpec {
    DateTag tag;
    uint16_t number;
    bool exif_ifd;
    const char* group;
};

constexpr TagSpec kTagSpecs[] = {
    {DateTag::Original, 0x9003, true, "Photo"},       {DateTag::Digitized, 0x9004, true, "Photo"},
    {DateTag::Modified, 0x0132, false, "Image"},      {DateTag::Offset, 0x9010, true, "Photo"},
    {DateTag::OffsetOriginal, 0x9011, true, "Photo"}, {DateTag::OffsetDigitized, 0x9012, true, "Photo"},
};

const TagSpec& spec_of(DateTag t) {
    return kTagSpecs[std::size_t(t)];
}

uint64_t td_type_size(uint16_t type) {
    switch (type) {
        case 1: case 2: case 6: case 7: return 1;
        case 3: case 8: return 2;
        case 4: case 9: case 11: case 13: return 4;
        case 5: case 10: case 12: return 8;
        default: return 0;
    }
}

// A block's byte order, for reads of the block and the bytes written into it.
struct TdOrder {
    bool le = false;
    template <class B>
    uint16_t u16(const B& b, uint64_t at) const {
        uint8_t x = uint8_t(b[at]), y = uint8_t(b[at + 1]);
        return le ? uint16_t(x | y << 8) : uint16_t(x << 8 | y);
    }
    template <class B>
    uint32_t u32(const B& b, uint64_t at) const {
        uint32_t v = 0;
        for (int k = 0; k < 4; ++k) {
            uint8_t c = uint8_t(b[at + uint64_t(le ? 3 - k : k)]);
            v = v << 8 | c;
        }
        return v;
    }
    std::string enc16(uint16_t v) const {
        std::string s(2, '\0');
        s[le ? 0 : 1] = char(v & 0xFF);
        s[le ? 1 : 0] = char(v >> 8);
        return s;
    }
    std::string enc32(uint32_t v) const {
        std::string s(4, '\0');
        for (int k = 0; k < 4; ++k) s[std::size_t(le ? k : 3 - k)] = char((v >> (8 * k)) & 0xFF);
        return s;
    }
};

struct TdEntry {
    uint16_t tag = 0;
    uint16_t type = 0;
    uint32_t count = 0;
    uint64_t at = 0;     // of the entry in the block
    std::string raw;     // the entry's 12 bytes as stored
};

struct TdIfd {
    bool present = false;
    uint64_t at = 0;
    std::vector<TdEntry> entries;
    bool has_next = false;  // room for the next-IFD pointer
    uint32_t next = 0;
    uint64_t end() const { return at + 2 + kEntrySize * entries.size() + (has_next ? 4 : 0); }
};

template <class B>
std::optional<std::string> read_td_ifd(const B& b, const TdOrder& o, uint32_t at, TdIfd& out) {
    if (at < 8 || at > b.size() || b.size() - at < 2) return "一个标签目录指到了 EXIF 数据之外";
    const std::size_t n = o.u16(b, at);
    if (n > kMaxIfdEntries || b.size() - at - 2 < n * kEntrySize) return "一个标签目录超出了 EXIF 数据的末尾";
    out.present = true;
    out.at = at;
    out.entries.clear();
    for (std::size_t k = 0; k < n; ++k) {
        uint64_t e = at + 2 + k * kEntrySize;
        out.entries.push_back({o.u16(b, e), o.u16(b, e + 2), o.u32(b, e + 4), e,
                               std::string(b.substr(e, kEntrySize))});
    }
    uint64_t next_at = at + 2 + n * kEntrySize;
    out.has_next = b.size() - next_at >= 4;
    out.next = out.has_next ? o.u32(b, next_at) : 0;
    return std::nullopt;
}

// Where an entry's value lies in the block; nullopt when it does not fit.
struct ValueSpan {
    uint64_t at = 0;
    uint64_t len = 0;
    bool inline_value = false;
};

template <class B>
std::optional<ValueSpan> value_span(const B& b, const TdOrder& o, const TdEntry& e) {
    uint64_t unit = td_type_size(e.type);
    if (unit == 0) return std::nullopt;
    uint64_t len = unit * e.count;
    if (len <= 4) return ValueSpan{e.at + 8, len, true};
    uint64_t off = o.u32(b, e.at + 8);
    if (off > b.size() || len > b.size() - off) return std::nullopt;
    return ValueSpan{off, len, false};
}

bool overlaps(uint64_t a, uint64_t alen, uint64_t b, uint64_t blen) {
    return a < b + blen && b < a + alen;
}

struct Parsed {
    TdOrder order;
    uint32_t ifd0_at = 0;
    TdIfd ifd0;
    TdIfd exif;
    std::optional<std::size_t> exif_pointer;  // index of the pointer entry in ifd0
};

template <class B>
std::optional<std::string> parse_block(const B& b, Parsed& p) {
    if (b.size() < 8) return "EXIF 数据太短，不完整";
    if (b.substr(0, 4) == std::string_view("II*\0", 4))
        p.order.le = true;
    else if (b.substr(0, 4) == std::string_view("MM\0*", 4))
        p.order.le = false;
    else
        return "EXIF 数据的开头不是 TIFF 格式的文件头";
    p.ifd0_at = p.order.u32(b, 4);
    if (auto bad = read_td_ifd(b, p.order, p.ifd0_at, p.ifd0)) return bad;
    for (std::size_t k = 0; k < p.ifd0.entries.size(); ++k) {
        const TdEntry& e = p.ifd0.entries[k];
        if (e.tag != kExifPointerTag) continue;
        if ((e.type != kLongType && e.type != 13) || e.count != 1) return "指向 Exif 目录的标签格式不对";
        p.exif_pointer = k;
        uint32_t at = p.order.u32(b, e.at + 8);
        if (at == p.ifd0_at) return "Exif 目录指回了它自己所在的目录";
        if (auto bad = read_td_ifd(b, p.order, at, p.exif)) return bad;
        break;
    }
    return std::nullopt;
}

// A new entry with an out-of-line or inline value.
struct NewEntry {
    uint16_t tag;
    uint16_t type;
    uint32_t count;
    std::string value;  // the value's bytes (inline values are padded to 4)
};

// Appends a copy of an IFD to the block's tail: the kept entries as stored and
// the new ones, in tag order, its next pointer, then the new values. Answers
// where it starts in the block.
uint64_t append_ifd(uint64_t block_size, std::string& tail, const TdOrder& o,
                    const std::vector<const TdEntry*>& kept, const std::vector<NewEntry>& added,
                    uint32_t next) {
    if ((block_size + tail.size()) % 2) tail += '\0';
    const uint64_t pos = block_size + tail.size();
    struct Slot {
        uint16_t tag;
        const TdEntry* old;
        const NewEntry* fresh;
    };
    std::vector<Slot> slots;
    for (const TdEntry* e : kept) slots.push_back({e->tag, e, nullptr});
    for (const NewEntry& n : added) slots.push_back({n.tag, nullptr, &n});
    std::stable_sort(slots.begin(), slots.end(), [](const Slot& a, const Slot& b) { return a.tag < b.tag; });
    uint64_t data = pos + 2 + kEntrySize * slots.size() + 4;
    std::string table = o.enc16(uint16_t(slots.size()));
    std::string values;
    for (const Slot& s : slots) {
        if (s.old) {
            table += s.old->raw;
            continue;
        }
        const NewEntry& n = *s.fresh;
        table += o.enc16(n.tag) + o.enc16(n.type) + o.enc32(n.count);
        if (n.value.size() <= 4) {
            table += n.value + std::string(4 - n.value.size(), '\0');
        } else {
            table += o.enc32(uint32_t(data + values.size()));
            values += n.value;
            if (values.size() % 2) values += '\0';
        }
    }
    table += o.enc32(next);
    tail += table;
    tail += values;
    return pos;
}

// The writes into the block's own bytes, later ones over earlier ones.
class Overlay {
  public:
    void write(uint64_t at, std::string_view bytes) {
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes_[at + i] = bytes[i];
    }
    // The runs that differ from the block, as edits of their own length.
    template <class B>
    std::vector<ByteEdit> edits(const B& block) const {
        std::vector<ByteEdit> out;
        for (const auto& [at, c] : bytes_) {
            if (block[at] == c) continue;
            if (!out.empty() && out.back().offset + out.back().old_len == at) {
                out.back().bytes += c;
                ++out.back().old_len;
            } else {
                out.push_back({at, 1, std::string(1, c)});
            }
        }
        return out;
    }

  private:
    std::map<uint64_t, char> bytes_;
};

// The work on one IFD: entries to drop, values to overwrite where they lie, entries to add.
struct IfdPlan {
    std::vector<bool> drop;
    std::vector<std::pair<uint64_t, std::string>> overwrite;
    std::vector<NewEntry> add;
    bool dropped_any = false;
    bool relocate() const { return !add.empty(); }
};

bool is_one_of(uint16_t tag, std::span<const uint16_t> tags) {
    return std::find(tags.begin(), tags.end(), tag) != tags.end();
}

// The entries an IFD keeps after its plan.
std::vector<const TdEntry*> kept_entries(const TdIfd& ifd, const IfdPlan& plan) {
    std::vector<const TdEntry*> kept;
    for (std::size_t k = 0; k < ifd.entries.size(); ++k)
        if (!plan.drop[k]) kept.push_back(&ifd.entries[k]);
    return kept;
}

std::vector<NewEntry> exif_fill(const TdOrder& o, const NewIfdTags& fill) {
    using C = NewIfdTags::Container;
    std::vector<NewEntry> out;
    out.push_back({kExifVersion, kUndefinedType, 4, "0232"});
    if (fill.container == C::Jpeg) out.push_back({kComponents, kUndefinedType, 4, std::string("\1\2\3\0", 4)});
    out.push_back({kFlashpixVersion, kUndefinedType, 4, "0100"});
    out.push_back({kColorSpace, kShortType, 1, o.enc16(fill.has_icc ? 0xFFFF : 1)});
    // A TIFF's picture size is its IFD0's own; these belong to compressed pictures.
    if (fill.container != C::Tiff && fill.width && fill.height && *fill.width > 0 && *fill.height > 0) {
        out.push_back({kPixelX, kLongType, 1, o.enc32(*fill.width)});
        out.push_back({kPixelY, kLongType, 1, o.enc32(*fill.height)});
    }
    return out;
}

std::vector<NewEntry> ifd0_fill(const TdOrder& o, const NewIfdTags& fill) {
    // The density the picture already states: readers take IFD0's over the
    // container's, so a made-up 72 would change the print size.
    const PixelDensity d = fill.density.value_or(PixelDensity{});
    std::vector<NewEntry> out = {{kXResolution, kRationalType, 1, o.enc32(d.x_num) + o.enc32(d.x_den)},
                                 {kYResolution, kRationalType, 1, o.enc32(d.y_num) + o.enc32(d.y_den)},
                                 {kResolutionUnit, kShortType, 1, o.enc16(uint16_t(d.unit))}};
    if (fill.container == NewIfdTags::Container::Jpeg) out.push_back({kYCbCrPositioning, kShortType, 1, o.enc16(1)});
    return out;
}

template <class B>
WalkResult<TiffChange> change_block(const B& block, std::span<const DateTagTarget> targets,
                                    const TiffDateOptions& options, bool made_block) {
    const uint64_t max_size = std::min<uint64_t>(options.max_size, std::numeric_limits<uint32_t>::max());
    Parsed p;
    if (auto bad = parse_block(block, p)) return WalkError(*bad);
    const TdOrder& o = p.order;

    // Bytes an in-place value may not cover: the header and both entry tables.
    auto structural = [&](uint64_t at, uint64_t len) {
        if (overlaps(at, len, 0, 8)) return true;
        if (overlaps(at, len, p.ifd0.at, p.ifd0.end() - p.ifd0.at)) return true;
        return p.exif.present && overlaps(at, len, p.exif.at, p.exif.end() - p.exif.at);
    };

    IfdPlan plan0, plan_exif;
    plan0.drop.assign(p.ifd0.entries.size(), false);
    plan_exif.drop.assign(p.exif.entries.size(), false);
    std::vector<std::pair<uint64_t, uint64_t>> written;  // value spans already given a text

    for (const DateTagTarget& target : targets) {
        const TagSpec& s = spec_of(target.tag);
        TdIfd& ifd = s.exif_ifd ? p.exif : p.ifd0;
        IfdPlan& plan = s.exif_ifd ? plan_exif : plan0;
        bool placed = false;
        for (std::size_t k = 0; k < ifd.entries.size(); ++k) {
            const TdEntry& e = ifd.entries[k];
            if (e.tag != s.number || plan.drop[k]) continue;
            if (!target.text) {
                plan.drop[k] = plan.dropped_any = true;
                continue;
            }
            const std::string& text = *target.text;
            auto v = value_span(block, o, e);
            bool fits = v && e.type == kAsciiType && !v->inline_value && v->len >= text.size() + 1 &&
                        v->len <= kMaxDateValue && !structural(v->at, v->len);
            for (const auto& [at, len] : written)
                if (fits && v && overlaps(at, len, v->at, v->len)) fits = false;
            if (fits) {
                std::string value = text + std::string(v->len - text.size(), '\0');
                plan.overwrite.emplace_back(v->at, std::move(value));
                written.emplace_back(v->at, v->len);
                placed = true;
            } else {
                // Too short, of another type or sharing bytes: the entry is replaced.
                plan.drop[k] = plan.dropped_any = true;
            }
        }
        if (target.text && !placed) {
            bool already = false;
            for (const auto& n : plan.add) already = already || n.tag == s.number;
            if (!already) {
                std::string value = *target.text + '\0';
                plan.add.push_back({s.number, kAsciiType, uint32_t(value.size()), value});
            }
        }
    }

    TiffChange change;
    if (made_block) change.made |= kMadeBlock;
    // The Exif IFD this change makes gets what readers expect of it.
    if (plan_exif.relocate() && !p.exif_pointer) {
        // A colour profile in IFD0 (InterColorProfile) says as much about the
        // colour space as one in the container does.
        NewIfdTags fill = options.fill;
        for (const TdEntry& e : p.ifd0.entries) fill.has_icc = fill.has_icc || e.tag == kInterColorProfile;
        for (NewEntry& n : exif_fill(o, fill)) plan_exif.add.push_back(std::move(n));
        change.made |= kMadeExifIfd;
    }
    // So does a new IFD0 (it is always written anew: it gains a date or the Exif pointer).
    if (made_block)
        for (NewEntry& n : ifd0_fill(o, options.fill)) plan0.add.push_back(std::move(n));

    // An Exif IFD left empty, or holding only what a change made with it, goes:
    // its pointer leaves IFD0 (its bytes stay where they are, unread).
    bool exif_gone = false;
    if (p.exif_pointer && p.exif.present && !plan_exif.relocate() && plan_exif.dropped_any) {
        bool only_fill = true;
        for (const TdEntry* e : kept_entries(p.exif, plan_exif))
            only_fill = only_fill && (options.unmake & kMadeExifIfd) && is_one_of(e->tag, kExifFillTags);
        if (only_fill) {
            plan0.drop[*p.exif_pointer] = plan0.dropped_any = true;
            exif_gone = true;
        }
    }
    // A block a change made is empty again when IFD0 holds only what was made with it.
    if ((options.unmake & kMadeBlock) && !plan0.relocate() && (exif_gone || !p.exif_pointer) &&
        (plan0.dropped_any || exif_gone)) {
        bool only_fill = true;
        for (const TdEntry* e : kept_entries(p.ifd0, plan0)) only_fill = only_fill && is_one_of(e->tag, kIfd0FillTags);
        change.empty_block = only_fill;
    }

    Overlay overlay;
    for (const IfdPlan* plan : {&plan0, &plan_exif})
        for (const auto& [at, value] : plan->overwrite) overlay.write(at, value);

    // The Exif IFD first: IFD0 may have to point at its new place.
    if (plan_exif.relocate()) {
        const uint32_t exif_at = uint32_t(append_ifd(block.size(), change.tail, o, kept_entries(p.exif, plan_exif),
                                                     plan_exif.add, p.exif.present ? p.exif.next : 0));
        if (p.exif_pointer) {
            // Every way IFD0 is written below copies its entries as stored.
            TdEntry& pointer = p.ifd0.entries[*p.exif_pointer];
            pointer.raw.replace(8, 4, o.enc32(exif_at));
            if (!plan0.relocate()) overlay.write(pointer.at + 8, o.enc32(exif_at));
        } else {
            plan0.add.push_back({kExifPointerTag, kLongType, 1, o.enc32(exif_at)});
        }
    } else if (plan_exif.dropped_any && !exif_gone) {
        // Removal in place: the kept entries close up, the freed tail is zeroed.
        std::string table;
        std::size_t kept = 0;
        for (const TdEntry* e : kept_entries(p.exif, plan_exif)) {
            table += e->raw;
            ++kept;
        }
        std::string region = o.enc16(uint16_t(kept)) + table;
        if (p.exif.has_next) region += o.enc32(p.exif.next);
        region.resize(std::size_t(p.exif.end() - p.exif.at), '\0');
        overlay.write(p.exif.at, region);
    }

    if (plan0.relocate()) {
        const uint64_t at = append_ifd(block.size(), change.tail, o, kept_entries(p.ifd0, plan0), plan0.add, p.ifd0.next);
        overlay.write(4, o.enc32(uint32_t(at)));
    } else if (plan0.dropped_any) {
        std::string table;
        std::size_t kept = 0;
        for (const TdEntry* e : kept_entries(p.ifd0, plan0)) {
            table += e->raw;
            ++kept;
        }
        std::string region = o.enc16(uint16_t(kept)) + table;
        if (p.ifd0.has_next) region += o.enc32(p.ifd0.next);
        region.resize(std::size_t(p.ifd0.end() - p.ifd0.at), '\0');
        overlay.write(p.ifd0.at, region);
    }
    if (block.size() + change.tail.size() > max_size)
        return WalkError(std::string("改动后的 EXIF 数据超出了这种文件能容纳的大小"));
    change.edits = overlay.edits(block);
    return change;
}

template <class B>
WalkResult<SavedDateTags> date_tags_of(const B& b) {
    SavedDateTags out;
    if (b.size() == 0) return out;
    Parsed p;
    if (auto bad = parse_block(b, p)) return WalkError(*bad);
    for (DateTag t : kAllDateTags) {
        const TagSpec& s = spec_of(t);
        const TdIfd& ifd = s.exif_ifd ? p.exif : p.ifd0;
        for (const TdEntry& e : ifd.entries) {
            if (e.tag != s.number) continue;
            auto v = value_span(b, p.order, e);
            if (!v) return WalkError(std::string("一个日期标签的值指到了 EXIF 数据之外"));
            if (v->len > kMaxDateValue) return WalkError(std::string("一个日期标签的值长得不像日期"));
            out.push_back({t, e.type, std::string(b.substr(v->at, v->len))});
            break;
        }
    }
    return out;
}

template <class B>
WalkResult<TiffChange> date_change_of(const B& block, std::span<const DateTagTarget> targets,
                                      const TiffDateOptions& options) {
    if (block.size() != 0) return change_block(block, targets, options, false);
    bool sets = false;
    for (const auto& t : targets) sets = sets || t.text.has_value();
    if (!sets) return TiffChange{};
    // A block with an empty IFD0, which the IFD0 with the new entries replaces;
    // the whole new block is what the change appends to nothing.
    const std::string_view base("MM\0*\0\0\0\x08\0\0\0\0\0\0", 14);
    auto change = change_block(base, targets, options, true);
    if (!change) return change;
    TiffChange fresh;
    fresh.made = change->made;
    fresh.tail = changed_block(base, *change);
    if (fresh.tail.size() > options.max_size)
        return WalkError(std::string("改动后的 EXIF 数据超出了这种文件能容纳的大小"));
    return fresh;
}

template <class B>
std::optional<ValueSpan> xmp_span_of(const B& b) {
    Parsed p;
    if (parse_block(b, p)) return std::nullopt;
    for (const TdEntry& e : p.ifd0.entries) {
        // XMP is kept as bytes (type BYTE or UNDEFINED); a packet is never 4 bytes or fewer.
        if (e.tag != kXmpTag || (e.type != 1 && e.type != kUndefinedType)) continue;
        auto span = value_span(b, p.order, e);
        if (!span || span->inline_value) return std::nullopt;
        return span;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::pair<uint64_t, uint64_t>> tiff_xmp_value(std::string_view block) {
    auto span = xmp_span_of(block);
    if (!span) return std::nullopt;
    return std::pair(span->at, span->len);
}

std::optional<std::pair<uint64_t, uint64_t>> tiff_xmp_value(const FileBytes& block) {
    auto span = xmp_span_of(block);
    if (!span) return std::nullopt;
    return std::pair(span->at, span->len);
}

uint16_t date_tag_number(DateTag t) {
    return spec_of(t).number;
}

const char* date_tag_group(DateTag t) {
    return spec_of(t).group;
}

std::string saved_tag_text(const SavedDateTag& t) {
    std::string out;
    for (char c : t.bytes) {
        if (c == '\0') {
            if (t.type == kAsciiType) break;
            continue;
        }
        out += c;
    }
    return out;
}

WalkResult<SavedDateTags> tiff_date_tags(std::string_view block) {
    return date_tags_of(block);
}

WalkResult<SavedDateTags> tiff_date_tags(const FileBytes& block) {
    return date_tags_of(block);
}

WalkResult<TiffChange> tiff_date_change(std::string_view block, std::span<const DateTagTarget> targets,
                                        const TiffDateOptions& options) {
    return date_change_of(block, targets, options);
}

WalkResult<TiffChange> tiff_date_change(const FileBytes& block, std::span<const DateTagTarget> targets,
                                        const TiffDateOptions& options) {
    return date_change_of(block, targets, options);
}

std::string changed_block(std::string_view block, const TiffChange& change) {
    std::string out = apply_byte_edits(block, change.edits);
    out += change.tail;
    return out;
}

WalkResult<std::string> tiff_with_date_tags(std::string_view block, std::span<const DateTagTarget> targets,
                                            std::size_t max_size, const NewIfdTags& fill) {
    TiffDateOptions options;
    options.max_size = max_size;
    options.fill = fill;
    auto change = tiff_date_change(block, targets, options);
    if (!change) return WalkError(change.error());
    return changed_block(block, *change);
}

}  // namespace tavrin::media
