/*
 * Finds the EXIF block in a TIFF, JPEG, PNG, WebP or HEIF-style file and turns it into a flat
 * field list plus one buffer of copied values. read_container picks a walker by the leading bytes;
 * the walker locates the block and TiffParser reads IFD0 and the Exif and GPS directories it
 * points to. All reads go through Source, so the same walkers serve an open file and bytes in
 * memory. The outcome separates "no EXIF" from malformed data and failed reads. The helpers at the
 * end work on a finished Exif and return nullopt when a value is absent, of the wrong type or
 * unusable.
 */
#include "media/exif.hpp"

#include <fmt/core.h>

#include <cmath>
#include <cstring>
#include <memory>

#include "lib/utf8.hpp"
#include "media/file_io.hpp"
#include "media/png_chunks.hpp"

namespace tavrin::media {

namespace exif {

namespace {

// Ceilings that keep hostile files cheap.
constexpr uint64_t kMaxBlock = 16u << 20;       // an EXIF block copied into memory
constexpr uint64_t kMaxMetaBox = 8u << 20;      // a HEIF meta box read into memory
// A longer value is still listed as a field with its type and count, but its bytes are not copied
// and loaded stays false.
constexpr uint32_t kMaxValue = 64u << 10;       // one field value kept
// Shared by all directories of one block. Once a value no longer fits, it is listed without its
// bytes, while a later, smaller one may still be kept.
constexpr std::size_t kValueBudget = 1u << 20;  // all field values kept
constexpr int kMaxTopBoxes = 4096;              // top-level boxes walked in a HEIF file
constexpr uint64_t kMaxPngChunks = 1u << 20;
constexpr uint64_t kMaxWebpChunks = 1u << 16;
constexpr int kMaxJpegSegments = 1 << 16;      // before the image data starts
constexpr uint64_t kMaxStrayBytes = 1u << 20;  // between JPEG segments

const char* const kEof = "unexpected end of file";

// Random access to the bytes of a file or of a memory block.
class Source {
  public:
    virtual ~Source() = default;
    virtual uint64_t size() const = 0;
    // Exactly out.size() bytes at `off`; false past the end or on an I/O error.
    virtual bool read_at(uint64_t off, std::span<uint8_t> out) = 0;
    // Lets read_failure tell a system error from data that simply ends: zero after a failed read
    // means the range lay past the end.
    int io_error = 0;
};

// Views the bytes without owning them, so the block must outlive the source. It never sets
// io_error, so a failed read here means out of range.
class MemorySource final : public Source {
  public:
    explicit MemorySource(std::span<const uint8_t> d) : d_(d) {}
    uint64_t size() const override { return d_.size(); }
    bool read_at(uint64_t off, std::span<uint8_t> out) override {
        // Written as a subtraction because off + out.size() could wrap for a huge offset taken
        // from the file. The first test keeps d_.size() - off from going below zero.
        if (off > d_.size() || d_.size() - off < out.size()) return false;
        if (!out.empty()) std::memcpy(out.data(), d_.data() + off, out.size());
        return true;
    }

  private:
    std::span<const uint8_t> d_;
};

// An 8 KiB window over the file: the small reads of marker and box walks cost a
// memcpy; reads of whole blocks go straight to the file.
class FileSource final : public Source {
  public:
    // The size comes from the caller and bounds the reads; the File is borrowed and must stay open
    // for as long as the source is used.
    FileSource(File& f, uint64_t size) : f_(f), size_(size) {}
    uint64_t size() const override { return size_; }
    bool read_at(uint64_t off, std::span<uint8_t> out) override {
        if (off > size_ || size_ - off < out.size()) return false;
        if (out.empty()) return true;
        // The whole request must lie inside the window. One that straddles its end is not pieced
        // together but loads a new window at its own offset.
        if (off >= win_start_ && off + out.size() <= win_start_ + win_len_) {
            std::memcpy(out.data(), buf_ + (off - win_start_), out.size());
            return true;
        }
        // More than 4096 bytes bypasses the window and leaves it as it was, so a walk can go on
        // using it afterwards.
        if (out.size() > sizeof buf_ / 2) {
            if (!f_.read_exact(off, out)) {
                io_error = f_.error() ? f_.error() : 0;
                return false;
            }
            return true;
        }
        // The window begins at the requested offset and reaches forward, as the walks move
        // forward. A 12-byte read at 100 in a 50000-byte file loads bytes 100 to 8291, and later
        // small reads in that range need no system call.
        std::size_t want = static_cast<std::size_t>(std::min<uint64_t>(sizeof buf_, size_ - off));
        win_start_ = off;
        // Emptied before the buffer is overwritten, so that a read failing half way cannot leave
        // the old length describing new bytes.
        win_len_ = 0;
        std::size_t got = 0;
        while (got < want) {
            long n = f_.read_once(off + got, std::span<uint8_t>(buf_ + got, want - got));
            if (n < 0) {
                io_error = f_.error();
                return false;
            }
            // The file ended before the size given at construction. What did arrive stays usable,
            // and the request fails only if it needs more than that.
            if (n == 0) break;
            got += static_cast<std::size_t>(n);
        }
        win_len_ = got;
        if (got < out.size()) return false;
        std::memcpy(out.data(), buf_, out.size());
        return true;
    }

  private:
    File& f_;
    uint64_t size_;
    uint64_t win_start_ = 0;
    std::size_t win_len_ = 0;
    uint8_t buf_[8192];
};

uint16_t be16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}
// Each byte is widened to unsigned before the shift, since a promoted int shifted left by 24 would
// overflow for bytes of 0x80 and above. Working byte by byte also needs no alignment and does not
// depend on the host's byte order.
uint32_t be32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
uint64_t be64(const uint8_t* p) {
    return uint64_t(be32(p)) << 32 | be32(p + 4);
}
uint32_t le32(const uint8_t* p) {
    return uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
}

// For bytes that break the format's rules. Read errors, early ends of data, refused sizes and
// partial results go through failed() instead.
ReadOutcome malformed(const char* why) {
    ReadOutcome o;
    o.status = ReadStatus::Malformed;
    o.message = why;
    return o;
}
ReadOutcome failed(std::string why) {
    ReadOutcome o;
    o.status = ReadStatus::Failed;
    o.message = std::move(why);
    return o;
}
// A default-constructed outcome is the "no EXIF here" answer, so the initial status in ReadOutcome
// must keep that meaning.
ReadOutcome not_found() {
    return ReadOutcome{};
}

// A failed read: the system's text for an I/O error, else the end of the data.
ReadOutcome read_failure(const Source& s) {
    return failed(s.io_error ? io_error_text(s.io_error) : kEof);
}

// Bytes per element of a TIFF field type. An unknown type gives 0, which makes its value length 0:
// the entry is then listed without a value and its offset is never followed.
uint32_t type_size(uint16_t type) {
    switch (type) {
        case kByte:
        case kAscii:
        case kSByte:
        case kUndefined:
            return 1;
        case kShort:
        case kSShort:
            return 2;
        case kLong:
        case kSLong:
        case kFloat:
        case kIfd:
            return 4;
        case kRational:
        case kSRational:
        case kDouble:
            return 8;
        default:
            return 0;
    }
}

// The types whose values are copied. The field helpers below read only these, so a helper for
// another type needs that type added here as well.
bool kept_type(uint16_t type) {
    return type == kAscii || type == kShort || type == kLong || type == kRational ||
           type == kSRational;
}

// Parses one TIFF structure that lies in [base, base + len) of the source.
class TiffParser {
  public:
    // Only references are kept. Values and fields are appended to `out` while parsing, so after a
    // failure it may already hold some of them.
    TiffParser(Source& src, uint64_t base, uint64_t len, Exif& out)
        : src_(src), base_(base), len_(len), out_(out) {}

    ReadOutcome run() {
        uint8_t hdr[8];
        if (!rd(0, hdr))
            return src_.io_error ? read_failure(src_) : malformed("truncated TIFF header");
        if (std::memcmp(hdr, "II*\0", 4) == 0)
            le_ = true;
        else if (std::memcmp(hdr, "MM\0*", 4) == 0)
            le_ = false;
        else
            return malformed("invalid TIFF header");
        out_.little_endian = le_;
        // Offsets count from the start of the TIFF block, not of the file. A zero offset means
        // there is no IFD0, and the outcome is Ok with no fields.
        uint32_t ifd0 = u32(hdr + 4);
        if (ifd0 != 0) {
            // IFD0 is the root, so damage to its table fails the block. A damaged Exif or GPS
            // directory is only counted in errors_, and the rest is kept.
            Step s = parse_ifd(ifd0, Ifd::Primary);
            if (s == Step::Io) return read_failure(src_);
            if (s == Step::Broken) return malformed("truncated IFD0");
        }
        // Skipped entries turn the status into Failed, but with partial set, so that a caller can
        // still use the fields that did read.
        if (errors_ > 0) {
            ReadOutcome o = failed(fmt::format("Partial result with {} fields and {} errors",
                                               out_.fields.size(), errors_));
            o.partial = true;
            return o;
        }
        ReadOutcome o;
        o.status = ReadStatus::Ok;
        return o;
    }

  private:
    // Broken means the directory does not fit the block and its caller decides how much is lost.
    // Io means the source itself failed, which ends the whole parse.
    enum class Step { Ok, Broken, Io };

    // Keeps every read inside the block, even when the source goes on beyond it, and adds the
    // block's base to the relative offset.
    bool rd(uint64_t off, std::span<uint8_t> out) {
        if (off > len_ || len_ - off < out.size()) return false;
        return src_.read_at(base_ + off, out);
    }
    uint16_t u16(const uint8_t* p) const {
        return le_ ? static_cast<uint16_t>(p[1] << 8 | p[0]) : be16(p);
    }
    uint32_t u32(const uint8_t* p) const { return le_ ? le32(p) : be32(p); }

    // Reads one directory: a 16-bit count, then 12-byte entries. The link to a following directory
    // is not read, and only IFD0 leads to children, so the recursion goes one level deep whatever
    // the offsets say.
    Step parse_ifd(uint32_t off, Ifd ifd) {
        uint8_t cnt[2];
        if (!rd(off, cnt)) return src_.io_error ? Step::Io : Step::Broken;
        uint32_t count = u16(cnt);
        uint64_t table = uint64_t(off) + 2;
        // The whole table must fit before any entry is read. With 10 entries at offset 8 it starts
        // at 10 and must end by 130. The sum is 64-bit because a 32-bit offset near its maximum
        // would wrap.
        if (table + uint64_t(count) * 12 > len_) return Step::Broken;
        for (uint32_t i = 0; i < count; ++i) {
            uint8_t e[12];
            if (!rd(table + uint64_t(i) * 12, e)) return src_.io_error ? Step::Io : Step::Broken;
            uint16_t tag = u16(e);
            uint16_t type = u16(e + 2);
            uint32_t n = u32(e + 4);
            // At most 8 bytes times a 32-bit count, which cannot overflow 64 bits.
            uint64_t vlen = uint64_t(type_size(type)) * n;
            uint64_t vpos = table + uint64_t(i) * 12 + 8;  // inline value
            // Values of up to 4 bytes sit in the entry itself; longer ones are replaced there by
            // an offset. Two shorts take 4 bytes and are inline, three take 6 and are read from
            // elsewhere in the block.
            if (vlen > 4) {
                vpos = u32(e + 8);
                if (vpos > len_ || len_ - vpos < vlen) {
                    ++errors_;  // value points outside the block: skip the entry
                    continue;
                }
            }
            // These two tags hold the offsets of the Exif and GPS directories. They are followed
            // instead of being listed as fields, and only from IFD0.
            if (ifd == Ifd::Primary && (tag == 0x8769 || tag == 0x8825)) {
                Ifd child = tag == 0x8769 ? Ifd::Exif : Ifd::Gps;
                bool& seen = child == Ifd::Exif ? seen_exif_ : seen_gps_;
                // The first pointer of each kind wins. A repeated one would list the same
                // directory's fields again.
                if (seen) continue;
                seen = true;
                uint32_t ptr;
                if ((type == kLong || type == kIfd) && n >= 1) {
                    uint8_t v[4];
                    if (!rd(vpos, v)) return src_.io_error ? Step::Io : Step::Broken;
                    ptr = u32(v);
                } else if (type == kShort && n >= 1) {
                    // A short pointer fills just the first two bytes of the inline value. Reading
                    // four would give a wrong offset in big-endian files.
                    uint8_t v[2];
                    if (!rd(vpos, v)) return src_.io_error ? Step::Io : Step::Broken;
                    ptr = u16(v);
                } else {
                    ++errors_;
                    continue;
                }
                // Fields the child listed before it broke stay in the result; the break adds one
                // error and IFD0 goes on with its next entry.
                Step s = parse_ifd(ptr, child);
                if (s == Step::Io) return s;
                if (s == Step::Broken) ++errors_;
                continue;
            }
            Field f{ifd, tag, type, n};
            if (kept_type(type) && vlen <= kMaxValue && budget_ >= vlen) {
                // A position rather than a pointer, because the buffer moves as it grows. The
                // casts lose nothing, since kValueBudget limits the buffer to 1 MiB.
                f.value_pos = static_cast<uint32_t>(out_.values.size());
                f.value_len = static_cast<uint32_t>(vlen);
                out_.values.resize(out_.values.size() + vlen);
                auto* dst = reinterpret_cast<uint8_t*>(out_.values.data()) + f.value_pos;
                if (!rd(vpos, std::span<uint8_t>(dst, vlen)))
                    return src_.io_error ? Step::Io : Step::Broken;
                budget_ -= vlen;
                f.loaded = true;
            }
            // Listed even without a loaded value, so whoever reads the value has to check `loaded`
            // first.
            out_.fields.push_back(f);
        }
        return Step::Ok;
    }

    Source& src_;
    uint64_t base_;
    uint64_t len_;
    Exif& out_;
    bool le_ = false;
    bool seen_exif_ = false;
    bool seen_gps_ = false;
    int errors_ = 0;
    std::size_t budget_ = kValueBudget;
};

ReadOutcome parse_block(Source& src, uint64_t base, uint64_t len) {
    ReadOutcome o;
    TiffParser p(src, base, len, o.exif);
    ReadOutcome r = p.run();
    // A partial result carries its fields along with the error. After any other failure the fields
    // gathered so far are dropped.
    if (r.partial) r.exif = std::move(o.exif);
    if (r.status != ReadStatus::Ok) return r;
    o.status = ReadStatus::Ok;
    return o;
}

// The block only has to live until the parse returns, because kept values are copied into the
// Exif.
ReadOutcome parse_memory_block(std::vector<uint8_t>&& block) {
    MemorySource m(block);
    return parse_block(m, 0, block.size());
}

// Copies [off, off + len) into memory and parses it as a TIFF block.
ReadOutcome parse_copied_block(Source& src, uint64_t off, uint64_t len) {
    // Checked before allocating, since the length comes from the file and a PNG chunk can claim
    // close to 4 GiB.
    if (len > kMaxBlock) return failed(fmt::format("EXIF block of {} bytes is too large", len));
    std::vector<uint8_t> block(len);
    if (!src.read_at(off, block)) return read_failure(src);
    return parse_memory_block(std::move(block));
}

// ---- JPEG: the first APP1 segment that starts with "Exif\0\0".
ReadOutcome from_jpeg(Source& s) {
    // Starts behind the two-byte start-of-image marker that read_container matched.
    uint64_t pos = 2;
    uint8_t b[2];
    // Counts over the whole walk and is not reset at each segment, so junk spread over many gaps
    // meets the same limit.
    uint64_t stray = 0;
    for (int segments = 0; segments < kMaxJpegSegments; ++segments) {
        // Find the marker prefix; stray bytes between segments are skipped, up to a point.
        uint8_t c;
        do {
            if (!s.read_at(pos++, std::span<uint8_t>(&c, 1))) return read_failure(s);
            if (c != 0xFF && ++stray > kMaxStrayBytes) return malformed("no JPEG marker");
        } while (c != 0xFF);
        // A marker may be preceded by any number of 0xFF fill bytes; the first other byte is its
        // code.
        do {
            if (!s.read_at(pos++, std::span<uint8_t>(&c, 1))) return read_failure(s);
        } while (c == 0xFF);
        uint8_t marker = c;
        // These markers stand alone with no length field, so reading one would take the next
        // marker's bytes for a length.
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) continue;
        if (marker == 0xD9 || marker == 0xDA) return not_found();  // no EXIF before the image data
        if (!s.read_at(pos, b)) return read_failure(s);
        // The length counts its own two bytes. With 16 stored at position 20, the body starts at
        // 22, holds 14 bytes, and the next segment is looked for at 36.
        uint16_t len = be16(b);
        if (len < 2) return malformed("invalid JPEG segment length");
        uint64_t body = pos + 2;
        uint64_t body_len = len - 2u;
        // APP1 is also used for other data such as XMP, so a segment without the EXIF signature is
        // passed over and the walk goes on.
        if (marker == 0xE1 && body_len >= 6) {
            uint8_t id[6];
            if (!s.read_at(body, id)) return read_failure(s);
            if (std::memcmp(id, "Exif\0\0", 6) == 0)
                return parse_copied_block(s, body + 6, body_len - 6);
        }
        pos = body + body_len;
    }
    return malformed("too many JPEG segments");
}

// ---- PNG: the "eXIf" chunk, else a text chunk holding the EXIF as a raw profile
// in hexadecimal (what some programs write instead).
ReadOutcome from_png(Source& s) {
    uint64_t pos = 8;
    // Zero stands for "no text chunk found", which no real chunk can have, as chunk data starts at
    // 16 or later.
    uint64_t text_at = 0, text_len = 0;
    char text_type[4] = {};
    // The fallback runs only when the chunks have ended, so an eXIf chunk wins even if it comes
    // after the text.
    auto from_text = [&]() -> ReadOutcome {
        if (text_at == 0) return not_found();
        if (text_len > kPngTextExifChunkLimit)
            return failed(fmt::format("EXIF text of {} bytes is too large", text_len));
        std::string data(text_len, '\0');
        if (!s.read_at(text_at, std::span(reinterpret_cast<uint8_t*>(data.data()), data.size())))
            return read_failure(s);
        auto block = png_exif_text_block(std::string_view(text_type, 4), data);
        if (!block) return malformed("PNG EXIF text does not read");
        return parse_memory_block(std::vector<uint8_t>(block->begin(), block->end()));
    };
    for (uint64_t i = 0; i < kMaxPngChunks; ++i) {
        if (pos == s.size()) return from_text();
        uint8_t h[8];
        if (!s.read_at(pos, h)) return read_failure(s);
        uint64_t len = be32(h);
        if (std::memcmp(h + 4, "eXIf", 4) == 0) return parse_copied_block(s, pos + 8, len);
        if (std::memcmp(h + 4, "IEND", 4) == 0) return from_text();
        const bool text = std::memcmp(h + 4, "tEXt", 4) == 0 || std::memcmp(h + 4, "zTXt", 4) == 0 ||
                          std::memcmp(h + 4, "iTXt", 4) == 0;
        // Only the first matching text chunk is remembered, by position. Its data is read when
        // needed, and a shorter chunk cannot hold the 22 bytes tested here.
        if (text && text_at == 0 && len >= 22) {
            uint8_t key[22];
            if (!s.read_at(pos + 8, key)) return read_failure(s);
            if (png_exif_text_chunk(std::string_view(reinterpret_cast<const char*>(h + 4), 4),
                                    std::string_view(reinterpret_cast<const char*>(key), 22))) {
                text_at = pos + 8;
                text_len = len;
                std::memcpy(text_type, h + 4, 4);
            }
        }
        // Length and type take 8 bytes and the checksum 4; the checksum is not verified. A 13-byte
        // chunk at position 8 is followed by one at 33.
        pos += 8 + len + 4;
        if (pos > s.size()) return failed(kEof);
    }
    return not_found();
}

// ---- WebP: the "EXIF" chunk of the RIFF container.
ReadOutcome from_webp(Source& s) {
    uint8_t h[12];
    if (!s.read_at(0, h)) return read_failure(s);
    // The RIFF size leaves out its own 8-byte header. Taking the smaller limit ends the walk at
    // the container's end when other data follows, and at the file's end when the stated size is
    // too large.
    uint64_t end = std::min<uint64_t>(s.size(), uint64_t(le32(h + 4)) + 8);
    uint64_t pos = 12;
    for (uint64_t i = 0; i < kMaxWebpChunks; ++i) {
        if (end < pos || end - pos < 8) return not_found();
        uint8_t c[8];
        if (!s.read_at(pos, c)) return read_failure(s);
        uint64_t len = le32(c + 4);
        if (std::memcmp(c, "EXIF", 4) == 0) {
            uint64_t body = pos + 8;
            // Some writers keep the JPEG-style "Exif\0\0" prefix inside the chunk.
            uint8_t id[6];
            if (len >= 6 && s.read_at(body, id) && std::memcmp(id, "Exif\0\0", 6) == 0) {
                body += 6;
                len -= 6;
            }
            return parse_copied_block(s, body, len);
        }
        // Chunks are padded to an even length that the size field does not count: 5 bytes of data
        // take 8 + 5 + 1 = 14.
        pos += 8 + len + (len & 1);
    }
    return not_found();
}

// ---- HEIF/AVIF: the item of type "Exif" in the meta box, found through iinf and
// located through iloc.
bool is_heif(std::span<const uint8_t> head) {
    // At least 16 bytes are needed for the size, type, major brand and minor version.
    if (head.size() < 16 || std::memcmp(head.data() + 4, "ftyp", 4) != 0) return false;
    uint64_t box = be32(head.data());
    uint64_t end = std::min<uint64_t>(box, head.size());
    auto is_brand = [&](std::size_t off) {
        return std::memcmp(head.data() + off, "mif1", 4) == 0 ||
               std::memcmp(head.data() + off, "msf1", 4) == 0;
    };
    if (is_brand(8)) return true;
    // The compatible brands fill the rest of the box, and offset 12 is left out because it holds
    // the minor version. A 32-byte box has brands at 16, 20, 24 and 28. Files whose major brand is
    // something else are recognised here.
    for (std::size_t off = 16; off + 4 <= end; off += 4)
        if (is_brand(off)) return true;
    return false;
}

// A bounds-checked reader whose failure sticks: after one short read every later one returns 0
// without moving. Callers can therefore read several fields and test ok once before using them.
struct Cursor {
    const uint8_t* p;
    std::size_t n;
    std::size_t i = 0;
    bool ok = true;
    // Checks without advancing; a caller that then uses the bytes directly moves i itself.
    bool need(std::size_t k) {
        if (!ok || n - i < k) ok = false;
        return ok;
    }
    // A width of 0 succeeds and gives 0, which is how iloc leaves out a field.
    uint64_t uint(std::size_t bytes) {  // big-endian, 0/1/2/4/8 bytes
        if (!need(bytes)) return 0;
        uint64_t v = 0;
        for (std::size_t k = 0; k < bytes; ++k) v = v << 8 | p[i + k];
        i += bytes;
        return v;
    }
};

// Positions index the memory block passed to child_boxes, not the file.
struct Box {
    std::size_t body;  // first byte after the header
    std::size_t end;
    char type[4];
};

// The boxes directly inside [from, to) of a memory block.
std::vector<Box> child_boxes(const uint8_t* d, std::size_t from, std::size_t to, bool& ok) {
    std::vector<Box> out;
    std::size_t pos = from;
    // At 4096 boxes the list is cut without clearing ok. The flag is only ever set to false here,
    // so the caller has to start it as true.
    while (pos < to && out.size() < 4096) {
        if (to - pos < 8) {
            ok = false;
            break;
        }
        uint64_t size = be32(d + pos);
        std::size_t hdr = 8;
        // A size of 1 means a 64-bit size follows the type, and 0 means the box runs to the end of
        // its parent.
        if (size == 1) {
            if (to - pos < 16) {
                ok = false;
                break;
            }
            size = be64(d + pos + 8);
            hdr = 16;
        } else if (size == 0) {
            size = to - pos;
        }
        // Besides keeping the box inside its parent, this guarantees progress: a size below the
        // header length could leave pos where it is.
        if (size < hdr || size > to - pos) {
            ok = false;
            break;
        }
        Box b{pos + hdr, pos + static_cast<std::size_t>(size), {}};
        std::memcpy(b.type, d + pos + 4, 4);
        out.push_back(b);
        pos += static_cast<std::size_t>(size);
    }
    return out;
}

ReadOutcome from_heif(Source& s) {
    // Find the top-level meta box.
    uint64_t pos = 0;
    uint64_t meta_body = 0, meta_len = 0;
    bool found = false;
    // Only headers are read at this level, so large media data is stepped over without being
    // loaded.
    for (int i = 0; i < kMaxTopBoxes && pos < s.size(); ++i) {
        uint8_t h[16];
        if (s.size() - pos < 8) break;
        if (!s.read_at(pos, std::span<uint8_t>(h, 8))) return read_failure(s);
        uint64_t size = be32(h);
        uint64_t hdr = 8;
        if (size == 1) {
            if (!s.read_at(pos + 8, std::span<uint8_t>(h + 8, 8))) return read_failure(s);
            size = be64(h + 8);
            hdr = 16;
        } else if (size == 0) {
            size = s.size() - pos;
        }
        if (size < hdr || size > s.size() - pos) return malformed("invalid box size");
        if (std::memcmp(h + 4, "meta", 4) == 0) {
            meta_body = pos + hdr;
            meta_len = size - hdr;
            found = true;
            break;
        }
        pos += size;
    }
    if (!found) return not_found();
    if (meta_len > kMaxMetaBox)
        return failed(fmt::format("meta box of {} bytes is too large", meta_len));
    std::vector<uint8_t> meta(meta_len);
    if (!s.read_at(meta_body, meta)) return read_failure(s);
    if (meta.size() < 4) return malformed("truncated meta box");
    const uint8_t* d = meta.data();
    bool ok = true;
    auto kids = child_boxes(d, 4, meta.size(), ok);  // after version and flags
    if (!ok) return malformed("invalid box in meta");

    // iinf: the id of the Exif item.
    std::optional<uint32_t> exif_id;
    // These point into kids, which must not be changed while they are in use. The first box of
    // each type counts.
    const Box* iloc = nullptr;
    const Box* idat = nullptr;
    for (const Box& b : kids) {
        if (std::memcmp(b.type, "iloc", 4) == 0 && !iloc) iloc = &b;
        if (std::memcmp(b.type, "idat", 4) == 0 && !idat) idat = &b;
        if (std::memcmp(b.type, "iinf", 4) != 0 || exif_id) continue;
        Cursor c{d + b.body, b.end - b.body};
        uint64_t version = c.uint(1);
        c.uint(3);
        c.uint(version == 0 ? 2 : 4);  // entry count; the boxes themselves are walked
        if (!c.ok) return malformed("truncated iinf");
        bool kids_ok = true;
        // The entries start where the cursor stopped, after a 2-byte count in version 0 or a
        // 4-byte count later.
        auto entries = child_boxes(d, b.body + c.i, b.end, kids_ok);
        if (!kids_ok) return malformed("invalid box in iinf");
        for (const Box& e : entries) {
            if (std::memcmp(e.type, "infe", 4) != 0) continue;
            Cursor ic{d + e.body, e.end - e.body};
            uint64_t v = ic.uint(1);
            ic.uint(3);
            if (v < 2) continue;  // no item type before version 2
            // Item ids are 16-bit in infe version 2 and 32-bit from version 3.
            uint64_t id = ic.uint(v == 2 ? 2 : 4);
            ic.uint(2);  // protection index
            if (!ic.need(4)) return malformed("truncated infe");
            if (std::memcmp(ic.p + ic.i, "Exif", 4) == 0) {
                exif_id = static_cast<uint32_t>(id);
                break;
            }
        }
    }
    if (!exif_id) return not_found();
    if (!iloc) return malformed("no iloc box");

    // iloc: the extents of that item.
    Cursor c{d + iloc->body, iloc->end - iloc->body};
    uint64_t version = c.uint(1);
    c.uint(3);
    uint64_t sizes = c.uint(1);
    uint64_t sizes2 = c.uint(1);
    if (!c.ok || version > 2) return malformed("invalid iloc");
    // Each byte packs two field widths. 0x44 followed by 0x40 means 4-byte offsets, lengths and
    // bases and no index. Version 0 has no index field, so its low four bits are ignored.
    std::size_t offset_size = sizes >> 4, length_size = sizes & 15;
    std::size_t base_size = sizes2 >> 4, index_size = version >= 1 ? (sizes2 & 15) : 0;
    auto valid = [](std::size_t v) { return v == 0 || v == 4 || v == 8; };
    if (!valid(offset_size) || !valid(length_size) || !valid(base_size) || !valid(index_size))
        return malformed("invalid iloc field sizes");
    uint64_t items = c.uint(version < 2 ? 2 : 4);
    // Entries have no length of their own, so each one before the wanted item must be decoded or
    // skipped with exactly the right widths.
    for (uint64_t it = 0; it < items && c.ok; ++it) {
        uint64_t id = c.uint(version < 2 ? 2 : 4);
        uint64_t method = 0;
        if (version >= 1) method = c.uint(2) & 15;
        c.uint(2);  // data reference index
        uint64_t base = c.uint(base_size);
        uint64_t extents = c.uint(2);
        if (!c.ok) break;
        if (id != *exif_id) {
            std::size_t per = index_size + offset_size + length_size;
            // At most 24 bytes times 65535 extents, so the product cannot overflow. With no index
            // and 4-byte offsets and lengths, 3 extents skip 24 bytes.
            if (!c.need(per * extents)) break;
            c.i += per * extents;
            continue;
        }
        // Method 0 places extents in the file and 1 in the idat box. Offsets relative to another
        // item are not handled.
        if (method > 1) return failed("unsupported iloc construction method");
        // An item may be split into several extents, which are joined in their listed order before
        // parsing.
        std::vector<uint8_t> block;
        for (uint64_t k = 0; k < extents; ++k) {
            c.uint(index_size);
            uint64_t off = c.uint(offset_size);
            uint64_t len = c.uint(length_size);
            if (!c.ok) return malformed("truncated iloc");
            uint64_t start = base + off;
            // Both parts can be 64-bit values from the file, and a wrapped sum would pass the
            // limit test below as a small offset.
            if (start < base) return malformed("invalid extent");
            uint64_t limit = method == 0 ? s.size() : (idat ? idat->end - idat->body : 0);
            if (start > limit) return malformed("extent outside the file");
            // A length of zero, or a width of zero for it, means everything up to the end of the
            // area.
            if (len == 0) len = limit - start;
            if (len > limit - start) return malformed("extent outside the file");
            if (block.size() + len > kMaxBlock)
                return failed(fmt::format("EXIF item of more than {} bytes", kMaxBlock));
            std::size_t at = block.size();
            block.resize(at + len);
            if (method == 0) {
                if (!s.read_at(start, std::span<uint8_t>(block.data() + at, len)))
                    return read_failure(s);
            } else {
                std::memcpy(block.data() + at, d + idat->body + start, len);
            }
        }
        // The item starts with the offset of the TIFF header inside it.
        if (block.size() < 4) return malformed("truncated Exif item");
        // Counts from behind this 4-byte field. In a 110-byte item with a value of 6, the TIFF
        // header is at byte 10 and the block is 100 bytes long.
        uint64_t skip = be32(block.data());
        if (skip > block.size() - 4) return malformed("invalid Exif item header");
        MemorySource m(block);
        return parse_block(m, 4 + skip, block.size() - 4 - skip);
    }
    return malformed("Exif item without location");
}

ReadOutcome read_container(Source& s) {
    uint8_t head[4096];
    // The 4096 bytes are just small enough to go through FileSource's window, so the walk that
    // follows starts on bytes already loaded. Empty input reads nothing and ends as an unknown
    // format.
    std::size_t n = static_cast<std::size_t>(std::min<uint64_t>(s.size(), sizeof head));
    if (!s.read_at(0, std::span<uint8_t>(head, n))) return read_failure(s);
    std::span<const uint8_t> h(head, n);
    auto starts = [&](const char* lit, std::size_t len) {
        return n >= len && std::memcmp(head, lit, len) == 0;
    };
    // A TIFF file is itself the block, so it is parsed in place without the copy and its size
    // limit.
    if (starts("II*\0", 4) || starts("MM\0*", 4)) return parse_block(s, 0, s.size());
    if (starts("\xFF\xD8", 2)) return from_jpeg(s);
    if (starts("\x89PNG\r\n\x1A\n", 8)) return from_png(s);
    if (is_heif(h)) return from_heif(s);
    if (starts("RIFF", 4) && n >= 12 && std::memcmp(head + 8, "WEBP", 4) == 0) return from_webp(s);
    return malformed("unknown image format");
}

}  // namespace

// Returns the first match when a tag is repeated. The pointer goes into fields and is valid only
// while that vector is unchanged.
const Field* Exif::find(Ifd ifd, uint16_t tag) const {
    for (const Field& f : fields)
        if (f.ifd == ifd && f.tag == tag) return &f;
    return nullptr;
}

// The view points into this Exif's buffer and is empty when the value was not kept.
std::string_view Exif::bytes(const Field& f) const {
    if (!f.loaded) return {};
    return std::string_view(values).substr(f.value_pos, f.value_len);
}

// Checks neither type, count nor loaded; the caller must have done so, or the read lands in
// another field's bytes or past the buffer.
uint16_t Exif::u16(const Field& f, std::size_t i) const {
    auto* p = reinterpret_cast<const uint8_t*>(values.data()) + f.value_pos + i * 2;
    return little_endian ? static_cast<uint16_t>(p[1] << 8 | p[0]) : be16(p);
}

// Counts in 32-bit units, so rational number k has its numerator at 2k and its denominator at 2k +
// 1.
uint32_t Exif::u32(const Field& f, std::size_t i) const {
    auto* p = reinterpret_cast<const uint8_t*>(values.data()) + f.value_pos + i * 4;
    return little_endian ? le32(p) : be32(p);
}

ReadOutcome read_exif(File& file, uint64_t size) {
    FileSource s(file, size);
    return read_container(s);
}

ReadOutcome read_exif_path(const std::filesystem::path& path) {
    File f = File::open(path);
    if (!f.is_open()) return failed(io_error_text(f.error()));
    auto size = f.size();
    if (!size) return failed(io_error_text(f.error()));
    return read_exif(f, *size);
}

ReadOutcome read_exif_memory(std::span<const uint8_t> bytes) {
    MemorySource s(bytes);
    return read_container(s);
}

// For a bare TIFF structure whose container has already been removed; no format detection takes
// place.
ReadOutcome read_exif_tiff_block(std::span<const uint8_t> block) {
    MemorySource s(block);
    return parse_block(s, 0, block.size());
}

}  // namespace exif

namespace {

// Unicode white space (the White_Space property) or NUL at the front of `s`:
// its byte length, or 0.
std::size_t space_at_front(std::string_view s) {
    if (s.empty()) return 0;
    auto c = static_cast<uint8_t>(s[0]);
    if (c == 0 || c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
    static constexpr std::string_view kWide[] = {
        "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81",
        "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86",
        "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8",
        "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};
    for (auto w : kWide)
        if (s.starts_with(w)) return w.size();
    return 0;
}

// Tries the last two and three bytes as one space character. The match must cover the whole
// suffix: in C2 A0 78 the last three bytes begin with a two-byte space but end in a letter, so
// nothing is trimmed.
std::size_t space_at_back(std::string_view s) {
    if (s.empty()) return 0;
    auto c = static_cast<uint8_t>(s.back());
    if (c == 0 || c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
    for (std::size_t k = 2; k <= 3 && k <= s.size(); ++k)
        if (space_at_front(s.substr(s.size() - k)) == k) return k;
    return 0;
}

}  // namespace

std::optional<std::string> exif_text_field(const exif::Exif& e, exif::Ifd ifd, uint16_t tag) {
    const exif::Field* f = e.find(ifd, tag);
    if (!f || f->type != exif::kAscii || !f->loaded) return std::nullopt;
    std::string joined;
    // NULs are dropped wherever they are, not only at the end, so "AB", NUL, "CD" becomes "ABCD".
    for (char c : e.bytes(*f))
        if (c != '\0') joined.push_back(c);
    // Conversion comes before trimming because the space tables are UTF-8 sequences. A value of
    // only spaces and NULs ends as nullopt, the same as a missing tag.
    std::string text = to_utf8_lossy(joined);
    std::string_view v(text);
    while (std::size_t k = space_at_front(v)) v.remove_prefix(k);
    while (std::size_t k = space_at_back(v)) v.remove_suffix(k);
    if (v.empty()) return std::nullopt;
    return std::string(v);
}

std::optional<uint32_t> exif_uint_field(const exif::Exif& e, exif::Ifd ifd, uint16_t tag) {
    const exif::Field* f = e.find(ifd, tag);
    // A value with count 0 is marked loaded although it has no bytes, so the count needs its own
    // test before element 0 is read.
    if (!f || !f->loaded || f->count == 0) return std::nullopt;
    if (f->type == exif::kShort) return e.u16(*f, 0);
    if (f->type == exif::kLong) return e.u32(*f, 0);
    return std::nullopt;
}

std::optional<double> exif_rational_field(const exif::Exif& e, exif::Ifd ifd, uint16_t tag) {
    const exif::Field* f = e.find(ifd, tag);
    if (!f || !f->loaded || f->count == 0) return std::nullopt;
    double v;
    if (f->type == exif::kRational)
        v = double(e.u32(*f, 0)) / double(e.u32(*f, 1));
    else if (f->type == exif::kSRational)
        v = double(int32_t(e.u32(*f, 0))) / double(int32_t(e.u32(*f, 1)));
    else
        return std::nullopt;
    // A zero denominator gives an infinity or NaN and is dropped here. 1/200 gives 0.005.
    if (!std::isfinite(v)) return std::nullopt;
    return v;
}

// Unlike exif_rational_field, this keeps the pairs unreduced and zero denominators as they are,
// leaving them to the caller. A count of 0 gives an empty list, not nullopt.
std::optional<RationalList> exif_rational_list(const exif::Exif& e, exif::Ifd ifd, uint16_t tag) {
    const exif::Field* f = e.find(ifd, tag);
    if (!f || !f->loaded || (f->type != exif::kRational && f->type != exif::kSRational)) return std::nullopt;
    const bool is_signed = f->type == exif::kSRational;
    auto part = [&](std::size_t i) -> int64_t {
        // Signed parts go through int32_t first so that the sign is extended: 0xFFFFFFFF becomes
        // -1, but 4294967295 when unsigned.
        uint32_t v = e.u32(*f, i);
        return is_signed ? int64_t(int32_t(v)) : int64_t(v);
    };
    RationalList out;
    // The count comes from the file, but a loaded value is at most 64 KiB, so there are no more
    // than 8192 pairs.
    out.reserve(f->count);
    for (std::size_t i = 0; i < f->count; ++i) out.emplace_back(part(2 * i), part(2 * i + 1));
    return out;
}

std::optional<double> gps_coordinate(const RationalList& dms, std::string_view ref) {
    if (dms.size() < 3) return std::nullopt;
    double part[3];
    for (int i = 0; i < 3; ++i) {
        if (dms[i].second == 0) return std::nullopt;
        part[i] = double(dms[i].first) / double(dms[i].second);
        // Negative parts are refused because the sign comes from the reference letter alone.
        if (!std::isfinite(part[i]) || part[i] < 0) return std::nullopt;
    }
    // Sixty itself is refused, as it should have been carried into the next larger unit.
    if (!(part[1] < 60.0) || !(part[2] < 60.0)) return std::nullopt;
    double v = part[0] + part[1] / 60.0 + part[2] / 3600.0;
    // Without a reference the hemisphere is unknown, so no coordinate is given rather than one
    // assumed to be north or east.
    if (ref.empty()) return std::nullopt;
    switch (ref[0]) {
        case 'N':
        case 'E':
            return v;
        case 'S':
        case 'W':
            return -v;
        default:
            return std::nullopt;
    }
}

}  // namespace tavrin::media
