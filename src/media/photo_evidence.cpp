#include "media/photo_evidence.hpp"

#include <sodium.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "media/date_exif.hpp"
#include "media/exif.hpp"
#include "media/file_bytes.hpp"
#include "media/file_io.hpp"
#include "media/heif_exif.hpp"

namespace tavrin::media {

// Named, since unity builds join the anonymous namespaces of several files.
namespace picture_walk {

constexpr std::size_t kMaxJpegSegments = 1 << 16;
constexpr std::size_t kMaxChunks = 1 << 20;
constexpr uint64_t kMaxTiffEntries = 4096;
constexpr uint64_t kMaxStrips = 1 << 20;

// A run of the file's bytes that belongs to the picture. `to_image_end`: the
// run is a JPEG's scans, which end at the first end-of-image marker in them
// (what may follow, a preview or a video, is not this picture). `runs_on`: the
// next run continues the same stream (a PNG's image data cut into chunks).
struct Span {
    uint64_t at = 0, len = 0;
    bool to_image_end = false;
    bool runs_on = false;
};

// What the digest covers: a few words of structure, then the spans in order.
struct Picture {
    std::string head;
    std::vector<Span> spans;
};

template <class B>
uint32_t be(const B& f, uint64_t at, int n) {
    uint32_t v = 0;
    for (int k = 0; k < n; ++k) v = v << 8 | uint8_t(f[at + uint64_t(k)]);
    return v;
}
template <class B>
uint32_t le(const B& f, uint64_t at, int n) {
    uint32_t v = 0;
    for (int k = n; k-- > 0;) v = v << 8 | uint8_t(f[at + uint64_t(k)]);
    return v;
}

bool starts(std::string_view have, std::string_view want) {
    return have.size() >= want.size() && have.substr(0, want.size()) == want;
}

// A JPEG's segments that describe the coded picture (quantisation and Huffman
// tables, frame header, restart interval), then everything from the first scan
// on. APPn segments and comments, where every kind of metadata lives, are left
// out, wherever a program moved them.
template <class B>
std::optional<Picture> jpeg_picture(const B& f) {
    Picture p{"jpeg", {}};
    uint64_t pos = 2;
    for (std::size_t n = 0; n < kMaxJpegSegments; ++n) {
        if (f.size() - pos < 2 || uint8_t(f[pos]) != 0xFF) return std::nullopt;
        while (f.size() - pos >= 2 && uint8_t(f[pos + 1]) == 0xFF) ++pos;
        if (f.size() - pos < 2) return std::nullopt;
        const uint8_t marker = uint8_t(f[pos + 1]);
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {
            pos += 2;
            continue;
        }
        if (marker == 0xD9) return std::nullopt;  // an image without a scan
        if (marker == 0xDA) {
            p.spans.push_back({pos, f.size() - pos, true});
            return p;
        }
        if (f.size() - pos < 4) return std::nullopt;
        const uint64_t len = be(f, pos + 2, 2);
        if (len < 2 || f.size() - pos - 2 < len) return std::nullopt;
        const bool metadata = (marker >= 0xE0 && marker <= 0xEF) || marker == 0xFE;
        if (!metadata) p.spans.push_back({pos, 2 + len, false});
        pos += 2 + len;
    }
    return std::nullopt;
}

// A PNG's header, palette, transparency, animation frames and image data. The
// image data counts as one stream, however it is cut into chunks.
template <class B>
std::optional<Picture> png_picture(const B& f) {
    Picture p{"png", {}};
    uint64_t pos = 8;
    bool data = false;
    for (std::size_t n = 0; n < kMaxChunks && pos < f.size(); ++n) {
        if (f.size() - pos < 12) return std::nullopt;
        const uint64_t len = be(f, pos, 4);
        if (f.size() - pos - 12 < len) return std::nullopt;
        const std::string type = {f[pos + 4], f[pos + 5], f[pos + 6], f[pos + 7]};
        if (n == 0 && type != "IHDR") return std::nullopt;
        if (type == "IDAT" || type == "fdAT") {
            data = true;
            if (type == "fdAT") p.spans.push_back({pos + 4, 4});
            p.spans.push_back({pos + 8, len, false, type == "IDAT"});
        } else if (type == "IHDR" || type == "PLTE" || type == "tRNS" || type == "acTL" || type == "fcTL") {
            p.spans.push_back({pos + 4, 4 + len, false});
        }
        pos += 12 + len;
        if (type == "IEND") break;
    }
    if (!data) return std::nullopt;
    return p;
}

// A TIFF's first image: its size and coding, and its strips or tiles in order.
template <class B>
std::optional<Picture> tiff_picture(const B& f) {
    const bool little = f[0] == 'I';
    auto u16 = [&](uint64_t at) { return little ? le(f, at, 2) : be(f, at, 2); };
    auto u32 = [&](uint64_t at) { return little ? le(f, at, 4) : be(f, at, 4); };
    if (u16(2) != 42) return std::nullopt;  // BigTIFF and the like: not written by the date write-back
    const uint64_t ifd = u32(4);
    if (ifd < 8 || f.size() < 2 || ifd > f.size() - 2) return std::nullopt;
    const uint64_t count = u16(ifd);
    if (count > kMaxTiffEntries || (f.size() - ifd - 2) / 12 < count) return std::nullopt;
    struct Entry {
        uint16_t type = 0;
        uint64_t count = 0, value_at = 0;
        bool found = false;
    };
    // Width, length, bits, compression, photometric, samples, planar; strip or
    // tile offsets and byte counts.
    constexpr uint16_t kTags[] = {256, 257, 258, 259, 262, 277, 284, 273, 279, 324, 325};
    Entry e[std::size(kTags)];
    for (uint64_t k = 0; k < count; ++k) {
        const uint64_t at = ifd + 2 + 12 * k;
        const uint16_t tag = uint16_t(u16(at));
        for (std::size_t t = 0; t < std::size(kTags); ++t) {
            if (kTags[t] != tag || e[t].found) continue;
            const uint16_t type = uint16_t(u16(at + 2));
            const uint64_t n = u32(at + 4);
            const uint64_t width = type == 3 ? 2 : type == 4 ? 4 : 0;
            if (width == 0 || n == 0 || n > kMaxStrips) return std::nullopt;
            uint64_t value_at = at + 8;
            if (n * width > 4) {
                value_at = u32(at + 8);
                if (value_at > f.size() || (f.size() - value_at) / width < n) return std::nullopt;
            }
            e[t] = {type, n, value_at, true};
        }
    }
    auto value = [&](const Entry& x, uint64_t i) -> uint64_t {
        return x.type == 3 ? u16(x.value_at + 2 * i) : u32(x.value_at + 4 * i);
    };
    Picture p{"tiff", {}};
    for (std::size_t t = 0; t < 7; ++t) {
        p.head += ' ';
        if (e[t].found) p.head += std::to_string(value(e[t], 0));
    }
    const bool tiles = !e[7].found && e[9].found;
    const Entry& offsets = tiles ? e[9] : e[7];
    const Entry& sizes = tiles ? e[10] : e[8];
    if (!offsets.found || !sizes.found || offsets.count != sizes.count) return std::nullopt;
    p.head += tiles ? " tiles" : " strips";
    for (uint64_t i = 0; i < offsets.count; ++i) {
        const uint64_t at = value(offsets, i), len = value(sizes, i);
        if (at > f.size() || len > f.size() - at) return std::nullopt;
        p.spans.push_back({at, len, false});
    }
    return p;
}

// A WebP's bitstream chunks, their framing included; not the extended header,
// whose flags say which metadata chunks follow.
template <class B>
std::optional<Picture> webp_picture(const B& f) {
    Picture p{"webp", {}};
    const uint64_t riff = le(f, 4, 4);
    if (riff < 4 || riff > f.size() - 8) return std::nullopt;
    const uint64_t end = 8 + riff;
    uint64_t pos = 12;
    for (std::size_t n = 0; n < kMaxChunks && end - pos >= 8; ++n) {
        const uint64_t size = le(f, pos + 4, 4);
        if (end - pos - 8 < size) return std::nullopt;
        const std::string type = {f[pos], f[pos + 1], f[pos + 2], f[pos + 3]};
        if (type == "VP8 " || type == "VP8L" || type == "ALPH" || type == "ANIM" || type == "ANMF")
            p.spans.push_back({pos, 8 + size, false});
        pos += std::min<uint64_t>(8 + size + (size & 1), end - pos);
    }
    if (p.spans.empty()) return std::nullopt;
    return p;
}

template <class B>
std::optional<Picture> heif_picture(const B& f) {
    auto items = heif_picture_items(f);
    if (!items) return std::nullopt;
    Picture p{"heif", {}};
    for (const HeifPictureItem& item : *items) {
        p.head += ' ' + std::to_string(item.id) + ':' + item.type;
        for (const HeifExtent& x : item.extents) p.spans.push_back({x.start, x.length, false});
    }
    return p;
}

template <class B>
std::optional<Picture> find_picture(const B& f) {
    if (f.size() < 16) return std::nullopt;
    const std::string head = {f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7], f[8], f[9], f[10], f[11]};
    if (uint8_t(head[0]) == 0xFF && uint8_t(head[1]) == 0xD8 && uint8_t(head[2]) == 0xFF) return jpeg_picture(f);
    if (starts(head, std::string_view("II*\0", 4)) || starts(head, std::string_view("MM\0*", 4)))
        return tiff_picture(f);
    if (starts(head, "\x89PNG\r\n\x1A\n")) return png_picture(f);
    if (starts(head, "RIFF") && head.substr(8, 4) == "WEBP") return webp_picture(f);
    if (head.substr(4, 4) == "ftyp") return heif_picture(f);
    return std::nullopt;
}

// Hashes the spans, each read through `read(at, buffer, n)`.
class Digest {
  public:
    Digest() { crypto_generichash_init(&state_, nullptr, 0, kDigestBytes); }
    void add(std::string_view bytes) {
        crypto_generichash_update(&state_, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    }
    // Every span and where it ends, so that bytes moved from one span to the
    // next make another digest (but for spans of one stream); a scan stops after
    // its end marker.
    template <class Read>
    bool spans(const Picture& p, Read&& read) {
        add(p.head);
        add(std::string_view("\0", 1));
        std::vector<char> buf(64 * 1024);
        uint64_t counted = 0;
        for (const Span& s : p.spans) {
            bool mark = false;  // the last byte was a marker's 0xFF
            uint64_t done = 0;
            while (done < s.len) {
                const std::size_t n = std::size_t(std::min<uint64_t>(buf.size(), s.len - done));
                if (!read(s.at + done, buf.data(), n)) return false;
                std::size_t take = n;
                if (s.to_image_end) {
                    for (std::size_t i = 0; i < n; ++i) {
                        const uint8_t b = uint8_t(buf[i]);
                        if (mark && b == 0xD9) {
                            take = i + 1;
                            break;
                        }
                        mark = b == 0xFF;
                    }
                }
                add(std::string_view(buf.data(), take));
                counted += take;
                if (take < n) break;
                done += n;
            }
            if (s.runs_on) continue;
            add(std::to_string(counted) + ';');
            counted = 0;
        }
        return true;
    }
    std::string finish() {
        unsigned char out[kDigestBytes];
        crypto_generichash_final(&state_, out, sizeof out);
        return std::string(reinterpret_cast<const char*>(out), sizeof out);
    }

  private:
    // BLAKE2b: the whole picture is read at every write, and it runs at two to
    // three times the speed of SHA-256 here.
    static constexpr std::size_t kDigestBytes = 32;
    crypto_generichash_state state_;
};

}  // namespace picture_walk

using picture_walk::Digest;
using picture_walk::find_picture;

std::optional<std::string> picture_digest(std::string_view file) {
    auto p = find_picture(file);
    if (!p) return std::nullopt;
    Digest d;
    d.spans(*p, [&](uint64_t at, char* out, std::size_t n) {
        std::memcpy(out, file.data() + at, n);
        return true;
    });
    return d.finish();
}

std::optional<std::string> picture_digest(int fd, uint64_t size) {
    FileBytes view(fd, size);
    auto p = find_picture(view);
    if (!p || view.failed()) return std::nullopt;
    File file = File::adopt(::dup(fd));
    Digest d;
    const bool read = d.spans(*p, [&](uint64_t at, char* out, std::size_t n) {
        return file.read_exact(at, std::span(reinterpret_cast<uint8_t*>(out), n));
    });
    if (!read) return std::nullopt;
    return d.finish();
}

namespace shot_tags {

// Before the digest in hexadecimal, as the index keeps it.
constexpr std::string_view kIdTag = "s2:";

bool one_character(std::string_view v) {
    return v.find_first_not_of(v.front()) == std::string_view::npos;
}

// The GPS time of day in seconds, as text that does not follow how the
// rationals were written; nullopt for none, or a time of zero (no fix).
std::optional<std::string> gps_time(const exif::Exif& e) {
    auto parts = exif_rational_list(e, exif::Ifd::Gps, 0x0007);
    if (!parts || parts->size() != 3) return std::nullopt;
    long double seconds = 0;
    const long double unit[3] = {3600, 60, 1};
    for (std::size_t i = 0; i < 3; ++i) {
        const auto& [num, den] = (*parts)[i];
        if (den == 0) return std::nullopt;
        seconds += unit[i] * (long double)(num) / (long double)(den);
    }
    if (seconds <= 0) return std::nullopt;
    char text[64];
    std::snprintf(text, sizeof text, "%.3Lf", seconds);
    return std::string(text);
}

}  // namespace shot_tags

ShotId shot_id(const exif::ReadOutcome& read) {
    ShotId out;
    if (read.status != exif::ReadStatus::Ok && !read.partial) return out;
    const exif::Exif& e = read.exif;
    using exif::Ifd;
    out.make = exif_text_field(e, Ifd::Primary, 0x010F);
    out.model = exif_text_field(e, Ifd::Primary, 0x0110);
    std::string naming;
    if (auto v = exif_text_field(e, Ifd::Exif, 0xA420); v && !shot_tags::one_character(*v))
        naming += "unique=" + *v + '\n';
    if (auto v = exif_text_field(e, Ifd::Exif, 0x9291); v && v->find_first_not_of('0') != std::string::npos)
        naming += "subsec=" + *v + '\n';
    if (auto v = exif_uint_field(e, Ifd::Exif, 0x9211); v && *v != 0) naming += "number=" + std::to_string(*v) + '\n';
    if (auto v = shot_tags::gps_time(e)) {
        naming += "gps=" + exif_text_field(e, Ifd::Gps, 0x001D).value_or("") + ' ' + *v + '\n';
    }
    if (naming.empty()) return out;
    std::string text = "shot\n";
    text += "make=" + out.make.value_or("") + '\n';
    text += "model=" + out.model.value_or("") + '\n';
    text += "serial=" + exif_text_field(e, Ifd::Exif, 0xA431).value_or("") + '\n';
    text += naming;
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(text.data()), text.size());
    out.id = std::string(shot_tags::kIdTag);
    constexpr char kHex[] = "0123456789abcdef";
    for (unsigned char c : digest) {
        out.id += kHex[c >> 4];
        out.id += kHex[c & 15];
    }
    return out;
}

namespace {

void exif_marks(PhotoMarks& m, const exif::ReadOutcome& read) { m.shot = shot_id(read).id; }

}  // namespace

PhotoMarks photo_marks(int fd, uint64_t size, const std::string& picture) {
    PhotoMarks m;
    m.picture = picture;
    m.date = original_date_mark(FileBytes(fd, size));
    File file = File::adopt(::dup(fd));
    if (file.is_open()) exif_marks(m, exif::read_exif(file, size));
    return m;
}

PhotoMarks photo_marks(int fd, uint64_t size) {
    PhotoMarks m = photo_marks(fd, size, std::string());
    m.picture = picture_digest(fd, size);
    return m;
}

PhotoMarks photo_marks(std::string_view file) {
    PhotoMarks m;
    m.picture = picture_digest(file);
    m.date = original_date_mark(file);
    exif_marks(m, exif::read_exif_memory(std::span(reinterpret_cast<const uint8_t*>(file.data()), file.size())));
    return m;
}

namespace evidence_blob {

// The journal's blob: a tag, a byte of what follows (1 the decoded digest; 2,
// from older builds, a print of the pixels after it, passed over), then the
// decoded digest (33 bytes).
constexpr std::string_view kTag = "ev2";
constexpr std::size_t kDecodedSize = 33;

}  // namespace evidence_blob

std::string evidence_text(const PictureEvidence& e) {
    std::string out(evidence_blob::kTag);
    out += char(e.decoded ? 1 : 0);
    if (e.decoded) out += *e.decoded;
    return out;
}

PictureEvidence evidence_of_text(std::string_view text) {
    PictureEvidence e;
    if (!text.starts_with(evidence_blob::kTag) || text.size() < evidence_blob::kTag.size() + 1) return e;
    const uint8_t has = uint8_t(text[evidence_blob::kTag.size()]);
    text.remove_prefix(evidence_blob::kTag.size() + 1);
    if ((has & 1) && text.size() >= evidence_blob::kDecodedSize)
        e.decoded = std::string(text.substr(0, evidence_blob::kDecodedSize));
    return e;
}

PhotoFinding recognise_photo(const FoundFile& file, const KnownMarks& known, const MarksElsewhere& elsewhere) {
    const bool carries = file.date && ((known.date && *file.date == *known.date) ||
                                       (known.restoring && *file.date == *known.restoring));
    if (file.picture && known.picture && *file.picture == *known.picture)
        return carries ? PhotoFinding::Photo : PhotoFinding::DateChanged;
    if (elsewhere.picture_of_another) return PhotoFinding::Another;
    // The same decoded picture: saved again without a pixel changed.
    if (known.decoded && std::ranges::find(file.decoded, *known.decoded) != file.decoded.end())
        return carries ? PhotoFinding::SavedAgain : PhotoFinding::SavedAgainDateChanged;
    // Whatever else it is (the photo encoded again or edited, a neighbouring
    // frame, another photo), its picture is not the one written.
    const bool written = known.date && !known.date->empty() && file.capture && *file.capture == *known.date;
    return written ? PhotoFinding::Unproven : PhotoFinding::Unknown;
}

}  // namespace tavrin::media
