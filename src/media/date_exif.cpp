#include "media/date_exif.hpp"

#include <limits>

#include "media/exif.hpp"
#include "media/heif_exif.hpp"
#include "media/png_chunks.hpp"

namespace tavrin::media {

namespace {

// A JPEG segment holds at most 65535 bytes after its marker, the length field
// and the "Exif\0\0" header included.
constexpr std::size_t kJpegMaxBlock = 65535 - 2 - 6;
constexpr std::size_t kMaxJpegWalk = 1 << 16;
constexpr std::size_t kMaxChunks = 1 << 20;

enum class DxKind { Jpeg, Tiff, Png, Webp, Heif };

struct DxFound {
    DxKind kind = DxKind::Jpeg;
    bool found = false;  // the file holds an EXIF block
    std::size_t block_at = 0, block_len = 0;
    std::size_t max_block = std::numeric_limits<uint32_t>::max();
    std::size_t holder_at = 0;  // JPEG segment, PNG or WebP chunk holding the block
    std::size_t insert_at = 0;  // where a new block's holder goes
    // WebP
    std::size_t riff_end = 0;
    bool vp8x = false;
    std::size_t vp8x_data = 0;
    std::size_t first_chunk = 12;
    // HEIF: the item's header (the offset field and what it skips)
    std::size_t item_at = 0, item_prefix = 0;
};

uint32_t dx_le32(std::string_view s, std::size_t at) {
    return uint32_t(uint8_t(s[at])) | uint32_t(uint8_t(s[at + 1])) << 8 |
           uint32_t(uint8_t(s[at + 2])) << 16 | uint32_t(uint8_t(s[at + 3])) << 24;
}
uint32_t dx_be32(std::string_view s, std::size_t at) {
    return uint32_t(uint8_t(s[at])) << 24 | uint32_t(uint8_t(s[at + 1])) << 16 |
           uint32_t(uint8_t(s[at + 2])) << 8 | uint32_t(uint8_t(s[at + 3]));
}
std::string dx_enc_le(uint64_t v, std::size_t bytes) {
    std::string s(bytes, '\0');
    for (std::size_t k = 0; k < bytes; ++k) s[k] = char((v >> (8 * k)) & 0xFF);
    return s;
}
std::string dx_enc_be(uint64_t v, std::size_t bytes) {
    std::string s(bytes, '\0');
    for (std::size_t k = bytes; k-- > 0;) {
        s[k] = char(v & 0xFF);
        v >>= 8;
    }
    return s;
}

std::optional<std::string> dx_jpeg(std::string_view f, DxFound& d) {
    d.kind = DxKind::Jpeg;
    d.max_block = kJpegMaxBlock;
    d.insert_at = 2;
    bool leading_app0 = true;
    std::size_t pos = 2;
    for (std::size_t walked = 0; pos + 4 <= f.size() && uint8_t(f[pos]) == 0xFF; ++walked) {
        if (walked > kMaxJpegWalk) return "too many JPEG segments";
        const uint8_t marker = uint8_t(f[pos + 1]);
        if (marker == 0xFF) {
            ++pos;
            continue;
        }
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {
            pos += 2;
            continue;
        }
        if (marker == 0xDA || marker == 0xD9) break;
        const std::size_t len = std::size_t(uint8_t(f[pos + 2])) << 8 | uint8_t(f[pos + 3]);
        if (len < 2 || f.size() - pos - 2 < len) return "truncated JPEG segment";
        if (marker == 0xE0 && leading_app0) {
            d.insert_at = pos + 2 + len;
        } else {
            leading_app0 = false;
        }
        if (marker == 0xE1 && !d.found && len >= 8 && f.substr(pos + 4, 6) == std::string_view("Exif\0\0", 6)) {
            d.found = true;
            d.holder_at = pos;
            d.block_at = pos + 10;
            d.block_len = len - 8;
        }
        pos += 2 + len;
    }
    return std::nullopt;
}

std::optional<std::string> dx_png(std::string_view f, DxFound& d) {
    d.kind = DxKind::Png;
    d.max_block = 0x7FFFFFFF;
    std::size_t pos = 8;
    for (std::size_t n = 0; pos < f.size(); ++n) {
        if (n > kMaxChunks) return "too many PNG chunks";
        if (f.size() - pos < 12) return "truncated PNG chunk";
        const uint32_t len = dx_be32(f, pos);
        if (f.size() - pos - 12 < len) return "truncated PNG chunk";
        const std::string_view type = f.substr(pos + 4, 4);
        if (n == 0 && type != "IHDR") return "PNG without IHDR";
        if (n == 0) d.insert_at = pos + 12 + len;
        if (type == "eXIf" && !d.found) {
            d.found = true;
            d.holder_at = pos;
            d.block_at = pos + 8;
            d.block_len = len;
        }
        pos += 12 + std::size_t(len);
        if (type == "IEND") break;
    }
    return std::nullopt;
}

std::optional<std::string> dx_webp(std::string_view f, DxFound& d) {
    d.kind = DxKind::Webp;
    const uint64_t riff = dx_le32(f, 4);
    if (riff < 4 || riff > f.size() - 8) return "truncated WebP file";
    d.riff_end = std::size_t(8 + riff);
    d.insert_at = d.riff_end;
    d.max_block = 0xFFFFFF00u;
    std::size_t pos = 12;
    for (std::size_t n = 0; pos < d.riff_end; ++n) {
        if (n > kMaxChunks) return "too many WebP chunks";
        if (d.riff_end - pos < 8) return "truncated WebP chunk";
        const uint32_t size = dx_le32(f, pos + 4);
        if (d.riff_end - pos - 8 < size) return "truncated WebP chunk";
        const std::string_view type = f.substr(pos, 4);
        if (type == "VP8X" && n == 0 && size >= 10) {
            d.vp8x = true;
            d.vp8x_data = pos + 8;
        }
        if (type == "XMP " && d.insert_at == d.riff_end) d.insert_at = pos;
        if (type == "EXIF" && !d.found) {
            d.found = true;
            d.holder_at = pos;
            std::size_t skip = size >= 6 && f.substr(pos + 8, 6) == std::string_view("Exif\0\0", 6) ? 6 : 0;
            d.block_at = pos + 8 + skip;
            d.block_len = size - skip;
        }
        std::size_t next = pos + 8 + size + (size & 1);
        pos = std::min(next, d.riff_end);
    }
    return std::nullopt;
}

std::optional<std::string> dx_heif(std::string_view f, DxFound& d) {
    d.kind = DxKind::Heif;
    auto item = heif_exif_item(f);
    if (!item) return item.error();
    if (!*item) return std::nullopt;
    const HeifExtent x = **item;
    if (x.length < 4) return "Exif item too short";
    const uint32_t skip = dx_be32(f, std::size_t(x.start));
    if (skip > x.length - 4) return "Exif item header points outside the item";
    d.found = true;
    d.item_at = std::size_t(x.start);
    d.item_prefix = 4 + skip;
    d.block_at = std::size_t(x.start) + 4 + skip;
    d.block_len = std::size_t(x.length) - 4 - skip;
    return std::nullopt;
}

WalkResult<DxFound> dx_locate(std::string_view f) {
    DxFound d;
    std::optional<std::string> bad;
    if (f.size() >= 3 && uint8_t(f[0]) == 0xFF && uint8_t(f[1]) == 0xD8 && uint8_t(f[2]) == 0xFF) {
        bad = dx_jpeg(f, d);
    } else if (f.size() >= 8 && (f.substr(0, 4) == std::string_view("II*\0", 4) ||
                                 f.substr(0, 4) == std::string_view("MM\0*", 4))) {
        d.kind = DxKind::Tiff;
        d.found = true;
        d.block_len = f.size();
    } else if (f.size() >= 8 && f.substr(0, 8) == std::string_view("\x89PNG\r\n\x1A\n", 8)) {
        bad = dx_png(f, d);
    } else if (f.size() >= 20 && f.substr(0, 4) == "RIFF" && f.substr(8, 4) == "WEBP") {
        bad = dx_webp(f, d);
    } else if (f.size() >= 16 && f.substr(4, 4) == "ftyp") {
        bad = dx_heif(f, d);
    } else {
        return WalkError(std::string("not a JPEG, TIFF, PNG, WebP or HEIF file"));
    }
    if (bad) return WalkError(*bad);
    return d;
}

// The WebP canvas of a simple (VP8 or VP8L) file, for the VP8X chunk it needs
// before it can carry EXIF.
std::optional<std::string> webp_vp8x_for(std::string_view f, const DxFound& d, std::string& chunk) {
    if (d.riff_end - d.first_chunk < 8) return "WebP without image data";
    const std::string_view type = f.substr(d.first_chunk, 4);
    const uint32_t size = dx_le32(f, d.first_chunk + 4);
    const std::size_t data = d.first_chunk + 8;
    uint32_t w = 0, h = 0;
    bool alpha = false;
    if (type == "VP8 " && size >= 10 && f.substr(data + 3, 3) == std::string_view("\x9D\x01\x2A", 3)) {
        w = (uint32_t(uint8_t(f[data + 6])) | uint32_t(uint8_t(f[data + 7])) << 8) & 0x3FFF;
        h = (uint32_t(uint8_t(f[data + 8])) | uint32_t(uint8_t(f[data + 9])) << 8) & 0x3FFF;
    } else if (type == "VP8L" && size >= 5 && uint8_t(f[data]) == 0x2F) {
        const uint32_t bits = dx_le32(f, data + 1);
        w = (bits & 0x3FFF) + 1;
        h = ((bits >> 14) & 0x3FFF) + 1;
        alpha = (bits >> 28) & 1;
    } else {
        return "WebP layout this writer does not extend";
    }
    if (w == 0 || h == 0) return "WebP without a canvas size";
    std::string body(1, char(0x08 | (alpha ? 0x10 : 0)));
    body += std::string(3, '\0');
    body += dx_enc_le(w - 1, 3) + dx_enc_le(h - 1, 3);
    chunk = "VP8X" + dx_enc_le(body.size(), 4) + body;
    return std::nullopt;
}

WalkResult<std::vector<ByteEdit>> dx_edits(std::string_view f, const DxFound& d,
                                                           std::string_view block,
                                                           const std::string& nb) {
    std::vector<ByteEdit> edits;
    if (d.found ? nb == block : nb.empty()) return edits;
    const std::string_view tail = d.found ? std::string_view(nb).substr(block.size()) : std::string_view();
    switch (d.kind) {
        case DxKind::Jpeg:
            if (!d.found) {
                std::string seg = "\xFF\xE1" + dx_enc_be(2 + 6 + nb.size(), 2) + std::string("Exif\0\0", 6) + nb;
                edits.push_back({d.insert_at, 0, std::move(seg)});
                break;
            }
            if (!tail.empty()) edits.push_back({d.holder_at + 2, 2, dx_enc_be(2 + 6 + nb.size(), 2)});
            append_diff_edits(block, nb, d.block_at, edits);
            if (!tail.empty()) edits.push_back({d.block_at + block.size(), 0, std::string(tail)});
            break;
        case DxKind::Tiff:
            append_diff_edits(block, nb, 0, edits);
            if (!tail.empty()) edits.push_back({f.size(), 0, std::string(tail)});
            break;
        case DxKind::Png: {
            if (!d.found) {
                edits.push_back({d.insert_at, 0, png_chunk("eXIf", nb)});
                break;
            }
            if (!tail.empty()) edits.push_back({d.holder_at, 4, dx_enc_be(nb.size(), 4)});
            append_diff_edits(block, nb, d.block_at, edits);
            // The chunk's CRC covers its data: it changes with any byte of it.
            std::string framed = png_chunk("eXIf", nb);
            edits.push_back({d.block_at + block.size(), 4, std::string(tail) + framed.substr(framed.size() - 4)});
            break;
        }
        case DxKind::Webp: {
            if (!d.found) {
                std::string chunk = "EXIF" + dx_enc_le(nb.size(), 4) + nb;
                if (nb.size() & 1) chunk += '\0';
                std::string vp8x;
                if (!d.vp8x)
                    if (auto bad = webp_vp8x_for(f, d, vp8x)) return WalkError(*bad);
                const uint64_t riff = uint64_t(d.riff_end - 8) + chunk.size() + vp8x.size();
                if (riff > 0xFFFFFFFFu) return WalkError(std::string("WebP file too large"));
                edits.push_back({4, 4, dx_enc_le(riff, 4)});
                if (d.vp8x)
                    edits.push_back({d.vp8x_data, 1, std::string(1, char(uint8_t(f[d.vp8x_data]) | 0x08))});
                else
                    edits.push_back({d.first_chunk, 0, vp8x});
                edits.push_back({d.insert_at, 0, std::move(chunk)});
                break;
            }
            const std::size_t data_len = dx_le32(f, d.holder_at + 4);
            const std::size_t data_end = d.holder_at + 8 + data_len;
            const std::size_t old_pad = std::min<std::size_t>(data_len & 1, d.riff_end - data_end);
            if (!tail.empty()) {
                const uint64_t new_len = data_len + tail.size();
                const uint64_t riff = uint64_t(d.riff_end - 8) - old_pad + tail.size() + (new_len & 1);
                if (riff > 0xFFFFFFFFu) return WalkError(std::string("WebP file too large"));
                edits.push_back({4, 4, dx_enc_le(riff, 4)});
                edits.push_back({d.holder_at + 4, 4, dx_enc_le(new_len, 4)});
            }
            append_diff_edits(block, nb, d.block_at, edits);
            if (!tail.empty()) {
                std::string grown(tail);
                if ((data_len + tail.size()) & 1) grown += '\0';
                edits.push_back({data_end, old_pad, std::move(grown)});
            }
            break;
        }
        case DxKind::Heif: {
            if (d.found && nb.size() == block.size()) {
                append_diff_edits(block, nb, d.block_at, edits);
                break;
            }
            std::string payload = d.found ? std::string(f.substr(d.item_at, d.item_prefix))
                                          : std::string("\0\0\0\6Exif\0\0", 10);
            payload += nb;
            return heif_exif_item_edits(f, payload);
        }
    }
    return edits;
}

const SavedDateTag* find_saved(const SavedDateTags& tags, DateTag t) {
    for (const auto& s : tags)
        if (s.tag == t) return &s;
    return nullptr;
}

}  // namespace

WalkResult<SavedDateTags> read_date_tags(std::string_view file) {
    auto d = dx_locate(file);
    if (!d) return WalkError(d.error());
    if (!d->found) return SavedDateTags{};
    return tiff_date_tags(file.substr(d->block_at, d->block_len));
}

WalkResult<std::vector<ByteEdit>> plan_date_tag_edits(
    std::string_view file, std::span<const DateTagTarget> targets) {
    auto d = dx_locate(file);
    if (!d) return WalkError(d.error());
    const std::string_view block = d->found ? file.substr(d->block_at, d->block_len) : std::string_view();
    auto before = tiff_date_tags(block);
    if (!before) return WalkError(before.error());
    auto nb = tiff_with_date_tags(block, targets, d->max_block);
    if (!nb) return WalkError(nb.error());
    if (nb->size() < block.size()) return WalkError(std::string("EXIF block shrank"));
    auto edits = dx_edits(file, *d, block, *nb);
    if (!edits) return edits;
    if (edits->empty()) return edits;
    if (!byte_edits_well_formed(*edits, file.size()))
        return WalkError(std::string("overlapping changes"));

    // The changed file must read back as intended before anyone writes it.
    const std::string changed = apply_byte_edits(file, *edits);
    auto after = read_date_tags(changed);
    if (!after) return WalkError("the changed file does not read back: " + after.error());
    for (DateTag t : kAllDateTags) {
        const DateTagTarget* target = nullptr;
        for (const auto& x : targets)
            if (x.tag == t) target = &x;
        const SavedDateTag* now = find_saved(*after, t);
        const SavedDateTag* was = find_saved(*before, t);
        bool right = target ? (target->text ? now && now->type == 2 && saved_tag_text(*now) == *target->text
                                            : now == nullptr)
                            : (now && was ? *now == *was : now == was);
        if (!right) return WalkError(std::string("the changed file does not hold the intended date tags"));
    }
    // The program's own reader sees the new capture date too.
    for (const auto& x : targets) {
        if (x.tag != DateTag::Original || !x.text) continue;
        auto read = exif::read_exif_memory(
            std::span(reinterpret_cast<const uint8_t*>(changed.data()), changed.size()));
        if (read.status != exif::ReadStatus::Ok ||
            exif_text_field(read.exif, exif::Ifd::Exif, 0x9003) != *x.text)
            return WalkError(std::string("the changed file's capture date does not read back"));
    }
    return edits;
}

}  // namespace tavrin::media
