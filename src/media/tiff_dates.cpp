#include "media/tiff_dates.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

namespace tavrin::media {

namespace {

constexpr uint16_t kExifPointerTag = 0x8769;
constexpr uint16_t kAsciiType = 2;
constexpr uint16_t kLongType = 4;
constexpr std::size_t kEntrySize = 12;
// More entries than any real IFD holds; it keeps a hostile count cheap.
constexpr std::size_t kMaxIfdEntries = 4096;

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

// A block's byte order, for reads of the block and writes into a copy.
struct TdOrder {
    bool le = false;
    uint16_t u16(std::string_view b, std::size_t at) const {
        uint8_t x = uint8_t(b[at]), y = uint8_t(b[at + 1]);
        return le ? uint16_t(x | y << 8) : uint16_t(x << 8 | y);
    }
    uint32_t u32(std::string_view b, std::size_t at) const {
        uint32_t v = 0;
        for (int k = 0; k < 4; ++k) {
            uint8_t c = uint8_t(b[at + std::size_t(le ? 3 - k : k)]);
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
    std::size_t at = 0;  // of the entry in the block
    std::string raw;     // the entry's 12 bytes as stored
};

struct TdIfd {
    bool present = false;
    std::size_t at = 0;
    std::vector<TdEntry> entries;
    bool has_next = false;  // room for the next-IFD pointer
    uint32_t next = 0;
    std::size_t end() const { return at + 2 + kEntrySize * entries.size() + (has_next ? 4 : 0); }
};

std::optional<std::string> read_td_ifd(std::string_view b, const TdOrder& o, uint32_t at, TdIfd& out) {
    if (at < 8 || at > b.size() || b.size() - at < 2) return "IFD outside the EXIF block";
    const std::size_t n = o.u16(b, at);
    if (n > kMaxIfdEntries || b.size() - at - 2 < n * kEntrySize) return "IFD runs past the EXIF block";
    out.present = true;
    out.at = at;
    out.entries.clear();
    for (std::size_t k = 0; k < n; ++k) {
        std::size_t e = at + 2 + k * kEntrySize;
        out.entries.push_back({o.u16(b, e), o.u16(b, e + 2), o.u32(b, e + 4), e,
                               std::string(b.substr(e, kEntrySize))});
    }
    std::size_t next_at = at + 2 + n * kEntrySize;
    out.has_next = b.size() - next_at >= 4;
    out.next = out.has_next ? o.u32(b, next_at) : 0;
    return std::nullopt;
}

// Where an entry's value lies in the block; nullopt when it does not fit.
struct ValueSpan {
    std::size_t at = 0;
    std::size_t len = 0;
    bool inline_value = false;
};

std::optional<ValueSpan> value_span(std::string_view b, const TdOrder& o, const TdEntry& e) {
    uint64_t unit = td_type_size(e.type);
    if (unit == 0) return std::nullopt;
    uint64_t len = unit * e.count;
    if (len <= 4) return ValueSpan{e.at + 8, std::size_t(len), true};
    uint64_t off = o.u32(b, e.at + 8);
    if (off > b.size() || len > b.size() - off) return std::nullopt;
    return ValueSpan{std::size_t(off), std::size_t(len), false};
}

bool overlaps(std::size_t a, std::size_t alen, std::size_t b, std::size_t blen) {
    return a < b + blen && b < a + alen;
}

struct Parsed {
    TdOrder order;
    uint32_t ifd0_at = 0;
    TdIfd ifd0;
    TdIfd exif;
    std::optional<std::size_t> exif_pointer;  // index of the pointer entry in ifd0
};

std::optional<std::string> parse_block(std::string_view b, Parsed& p) {
    if (b.size() < 8) return "EXIF block too short";
    if (b.substr(0, 4) == std::string_view("II*\0", 4))
        p.order.le = true;
    else if (b.substr(0, 4) == std::string_view("MM\0*", 4))
        p.order.le = false;
    else
        return "EXIF block without a TIFF header";
    p.ifd0_at = p.order.u32(b, 4);
    if (auto bad = read_td_ifd(b, p.order, p.ifd0_at, p.ifd0)) return bad;
    for (std::size_t k = 0; k < p.ifd0.entries.size(); ++k) {
        const TdEntry& e = p.ifd0.entries[k];
        if (e.tag != kExifPointerTag) continue;
        if ((e.type != kLongType && e.type != 13) || e.count != 1) return "malformed Exif IFD pointer";
        p.exif_pointer = k;
        uint32_t at = p.order.u32(b, e.at + 8);
        if (at == p.ifd0_at) return "Exif IFD pointer loops";
        if (auto bad = read_td_ifd(b, p.order, at, p.exif)) return bad;
        break;
    }
    return std::nullopt;
}

// A new entry with an out-of-line or inline ASCII value.
struct NewEntry {
    uint16_t tag;
    uint16_t type;
    uint32_t count;
    std::string value;  // the value's bytes (inline values are padded to 4)
};

// Appends a copy of an IFD: the kept entries as stored and the new ones, in tag
// order, its next pointer, then the new values. Answers where it starts.
std::size_t append_ifd(std::string& out, const TdOrder& o, const std::vector<const TdEntry*>& kept,
                       const std::vector<NewEntry>& added, uint32_t next) {
    if (out.size() % 2) out += '\0';
    const std::size_t pos = out.size();
    struct Slot {
        uint16_t tag;
        const TdEntry* old;
        const NewEntry* fresh;
    };
    std::vector<Slot> slots;
    for (const TdEntry* e : kept) slots.push_back({e->tag, e, nullptr});
    for (const NewEntry& n : added) slots.push_back({n.tag, nullptr, &n});
    std::stable_sort(slots.begin(), slots.end(), [](const Slot& a, const Slot& b) { return a.tag < b.tag; });
    std::size_t data = pos + 2 + kEntrySize * slots.size() + 4;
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
    out += table;
    out += values;
    return pos;
}

void put32(std::string& out, const TdOrder& o, std::size_t at, uint32_t v) {
    out.replace(at, 4, o.enc32(v));
}

// The work on one IFD: entries to drop, values to overwrite where they lie, entries to add.
struct IfdPlan {
    std::vector<bool> drop;
    std::vector<std::pair<std::size_t, std::string>> overwrite;
    std::vector<NewEntry> add;
    bool dropped_any = false;
    bool relocate() const { return !add.empty(); }
};

}  // namespace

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

WalkResult<SavedDateTags> tiff_date_tags(std::string_view b) {
    SavedDateTags out;
    if (b.empty()) return out;
    Parsed p;
    if (auto bad = parse_block(b, p)) return WalkError(*bad);
    for (DateTag t : kAllDateTags) {
        const TagSpec& s = spec_of(t);
        const TdIfd& ifd = s.exif_ifd ? p.exif : p.ifd0;
        for (const TdEntry& e : ifd.entries) {
            if (e.tag != s.number) continue;
            auto v = value_span(b, p.order, e);
            if (!v) return WalkError(std::string("date tag value outside the EXIF block"));
            out.push_back({t, e.type, std::string(b.substr(v->at, v->len))});
            break;
        }
    }
    return out;
}

WalkResult<std::string> tiff_with_date_tags(std::string_view block,
                                                            std::span<const DateTagTarget> targets,
                                                            std::size_t max_size) {
    max_size = std::min<std::size_t>(max_size, std::numeric_limits<uint32_t>::max());
    std::string base;
    if (block.empty()) {
        bool sets = false;
        for (const auto& t : targets) sets = sets || t.text.has_value();
        if (!sets) return std::string();
        // A block with an empty IFD0; the IFD0 with the new entries is appended to it.
        base.assign("MM\0*\0\0\0\x08\0\0\0\0\0\0", 14);
        block = base;
    }
    Parsed p;
    if (auto bad = parse_block(block, p)) return WalkError(*bad);
    const TdOrder& o = p.order;

    // Bytes an in-place value may not cover: the header and both entry tables.
    auto structural = [&](std::size_t at, std::size_t len) {
        if (overlaps(at, len, 0, 8)) return true;
        if (overlaps(at, len, p.ifd0.at, p.ifd0.end() - p.ifd0.at)) return true;
        return p.exif.present && overlaps(at, len, p.exif.at, p.exif.end() - p.exif.at);
    };

    IfdPlan plan0, plan_exif;
    plan0.drop.assign(p.ifd0.entries.size(), false);
    plan_exif.drop.assign(p.exif.entries.size(), false);
    std::vector<std::pair<std::size_t, std::size_t>> written;  // value spans already given a text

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
                        !structural(v->at, v->len);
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

    std::string out(block);
    for (const IfdPlan* plan : {&plan0, &plan_exif})
        for (const auto& [at, value] : plan->overwrite) out.replace(at, value.size(), value);

    // The Exif IFD first: IFD0 may have to point at its new place.
    std::optional<uint32_t> exif_at;
    if (plan_exif.relocate()) {
        std::vector<const TdEntry*> kept;
        for (std::size_t k = 0; k < p.exif.entries.size(); ++k)
            if (!plan_exif.drop[k]) kept.push_back(&p.exif.entries[k]);
        exif_at = uint32_t(append_ifd(out, o, kept, plan_exif.add, p.exif.present ? p.exif.next : 0));
        if (p.exif_pointer) {
            // Every way IFD0 is written below copies its entries as stored.
            TdEntry& pointer = p.ifd0.entries[*p.exif_pointer];
            pointer.raw.replace(8, 4, o.enc32(*exif_at));
            if (!plan0.relocate()) put32(out, o, pointer.at + 8, *exif_at);
        } else {
            plan0.add.push_back({kExifPointerTag, kLongType, 1, o.enc32(*exif_at)});
        }
    } else if (plan_exif.dropped_any) {
        // Removal in place: the kept entries close up, the freed tail is zeroed.
        std::string table;
        std::size_t kept = 0;
        for (std::size_t k = 0; k < p.exif.entries.size(); ++k)
            if (!plan_exif.drop[k]) {
                table += p.exif.entries[k].raw;
                ++kept;
            }
        std::string region = o.enc16(uint16_t(kept)) + table;
        if (p.exif.has_next) region += o.enc32(p.exif.next);
        region.resize(p.exif.end() - p.exif.at, '\0');
        out.replace(p.exif.at, region.size(), region);
    }

    if (plan0.relocate()) {
        std::vector<const TdEntry*> kept;
        for (std::size_t k = 0; k < p.ifd0.entries.size(); ++k)
            if (!plan0.drop[k]) kept.push_back(&p.ifd0.entries[k]);
        uint32_t at = uint32_t(append_ifd(out, o, kept, plan0.add, p.ifd0.next));
        put32(out, o, 4, at);
    } else if (plan0.dropped_any) {
        std::string table;
        std::size_t kept = 0;
        for (std::size_t k = 0; k < p.ifd0.entries.size(); ++k)
            if (!plan0.drop[k]) {
                table += p.ifd0.entries[k].raw;
                ++kept;
            }
        std::string region = o.enc16(uint16_t(kept)) + table;
        if (p.ifd0.has_next) region += o.enc32(p.ifd0.next);
        region.resize(p.ifd0.end() - p.ifd0.at, '\0');
        out.replace(p.ifd0.at, region.size(), region);
    }
    if (out.size() > max_size) return WalkError(std::string("EXIF block too large for its container"));
    return out;
}

}  // namespace tavrin::media
