/*
 * Names a file's MIME type from its leading bytes, then looks deeper where those bytes are not
 * enough. The core is an ordered table of signatures walked from the top, where the first match
 * wins, so an entry's position is part of its meaning. Container formats go through the ftyp, EBML
 * and zip classifiers, and table entries call these and compare the answer with their own type.
 * The open-file path reads one head, turns the detected type into an outcome, and for a JPEG also
 * examines the end of the file. RAW format sniffing stands apart: it does its own short read and
 * does not consult the table.
 */
#include "media/sniff.hpp"

#include <array>
#include <cstring>
#include <initializer_list>

#include "media/file_io.hpp"

namespace tavrin::media {

namespace {

using Bytes = std::span<const uint8_t>;

// Subtracting after the first test keeps the bounds check from wrapping, which off + lit.size()
// could do. With 10 bytes, offset 8 and a 4-byte literal, 10 - 8 = 2 is less than 4, so the answer
// is false and nothing is read.
bool at(Bytes b, std::size_t off, std::string_view lit) {
    if (b.size() < off || b.size() - off < lit.size()) return false;
    return std::memcmp(b.data() + off, lit.data(), lit.size()) == 0;
}
// A plain literal turned into a string_view ends at its first zero byte. A signature that contains
// one must therefore be passed with an explicit length, or "II*\0" would be compared as three
// bytes instead of four.
bool starts(Bytes b, std::string_view lit) {
    return at(b, 0, lit);
}

// Does no bounds check: the caller must already know that off + 4 bytes exist. The bytes 00 00 00
// 18 give 24.
uint32_t be32(Bytes b, std::size_t off) {
    return uint32_t(b[off]) << 24 | uint32_t(b[off + 1]) << 16 | uint32_t(b[off + 2]) << 8 |
           b[off + 3];
}
// Little-endian counterpart with the same precondition; is_bmp meets it by requiring 18 bytes
// before reading at offset 14.
uint32_t le32(Bytes b, std::size_t off) {
    return uint32_t(b[off + 3]) << 24 | uint32_t(b[off + 2]) << 16 | uint32_t(b[off + 1]) << 8 |
           b[off];
}

// Brands are compared over all four characters, so the padding spaces in set entries such as "M4V
// " are significant.
bool brand_in(std::string_view brand, std::initializer_list<std::string_view> set) {
    for (auto s : set)
        if (brand == s) return true;
    return false;
}

// ISO base media files are told apart by the brands of their leading "ftyp" box.
// Brands we do not know (a Canon CR3's "crx ", 3GPP) give no type, so the file's
// extension decides its road.
std::optional<std::string_view> classify_ftyp(Bytes b) {
    // Sixteen bytes cover the box size, "ftyp", the major brand and the minor version, so the
    // reads at 0 and 8 below stay in range. The compatible brands start right after, at offset 16.
    if (b.size() < 16 || !at(b, 4, "ftyp")) return std::nullopt;
    uint32_t box = be32(b, 0);
    // This also turns away the special size values 0 (box runs to the end of the file) and 1
    // (64-bit size follows).
    if (box < 16) return std::nullopt;
    // The declared size comes from the file and may exceed what was read, so the scan stops at
    // whichever ends first. A box of 24 bytes yields compatible brands at offsets 16 and 20.
    std::size_t end = std::min<std::size_t>(box, b.size());
    // The view points into b without a check; callers keep off + 4 within the buffer.
    auto brand = [&](std::size_t off) {
        return std::string_view(reinterpret_cast<const char*>(b.data() + off), 4);
    };
    std::string_view major = brand(8);
    auto compat_has = [&](std::initializer_list<std::string_view> set) {
        for (std::size_t off = 16; off + 4 <= end; off += 4)
            if (brand_in(brand(off), set)) return true;
        return false;
    };
    static const std::initializer_list<std::string_view> kHeif = {
        "heic", "heix", "hevc", "hevx", "heim", "heis", "hevm", "hevs", "heif"};
    static const std::initializer_list<std::string_view> kMp4 = {
        "isom", "iso2", "iso3", "iso4", "iso5", "iso6", "iso7", "iso8", "iso9", "mp41", "mp42",
        "mp71", "avc1", "dash", "mmp4", "mp4v", "MSNV", "NDAS", "NDSC", "NDSH", "NDSM", "NDSP",
        "NDSS", "NDXC", "NDXH", "NDXM", "NDXP", "NDXS", "F4V ", "F4P ", "XAVC"};
    static const std::initializer_list<std::string_view> kM4v = {"M4V ", "M4VH", "M4VP"};
    static const std::initializer_list<std::string_view> kAudio = {"M4A ", "M4B ", "M4P "};

    // These two exits must stay ahead of the compatible-brand fallback. A "crx " file that also
    // lists "isom" would otherwise come out as video/mp4.
    if (major == "crx ") return std::nullopt;
    if (major.starts_with("3gp") || major.starts_with("3g2")) return std::nullopt;
    if (major == "avif" || major == "avis") return "image/avif";
    if (brand_in(major, kHeif)) return "image/heif";
    // These major brands say only that the file holds images, not how they are coded, so the
    // compatible list decides: with "avif" or "avis" in it the file is AVIF, otherwise HEIF.
    if (major == "mif1" || major == "msf1" || major == "mif2") {
        if (compat_has({"avif", "avis"})) return "image/avif";
        return "image/heif";
    }
    if (major == "qt  ") return "video/quicktime";
    if (brand_in(major, kM4v)) return "video/x-m4v";
    if (brand_in(major, kAudio)) return "audio/mp4";
    if (brand_in(major, kMp4)) return "video/mp4";
    // An unknown major brand: fall back on the compatible list.
    if (compat_has({"avif", "avis"})) return "image/avif";
    // Image brands are tried before the video ones because a still image may list general brands
    // too. An unknown major brand with "mif1" and "isom" gives image/heif, not video/mp4.
    if (compat_has(kHeif) || compat_has({"mif1", "msf1"})) return "image/heif";
    if (compat_has({"qt  "})) return "video/quicktime";
    if (compat_has(kMp4)) return "video/mp4";
    return std::nullopt;
}

// Only the file's bytes are folded to upper case, so the pattern must already be upper case.
// Characters outside a-z, such as '<' and '!', have to match exactly.
bool ascii_ieq(Bytes b, std::size_t off, std::string_view upper) {
    if (b.size() < off || b.size() - off < upper.size()) return false;
    for (std::size_t i = 0; i < upper.size(); ++i) {
        uint8_t c = b[off + i];
        if (c >= 'a' && c <= 'z') c = static_cast<uint8_t>(c - 32);
        if (c != static_cast<uint8_t>(upper[i])) return false;
    }
    return true;
}

bool is_html(Bytes b) {
    std::size_t i = 0;
    while (i < b.size() && (b[i] == ' ' || b[i] == '\t' || b[i] == '\r' || b[i] == '\n')) ++i;
    static constexpr std::array<std::string_view, 17> kTags = {"<!DOCTYPE HTML",
                                                               "<HTML",
                                                               "<HEAD",
                                                               "<SCRIPT",
                                                               "<IFRAME",
                                                               "<H1",
                                                               "<DIV",
                                                               "<FONT",
                                                               "<TABLE",
                                                               "<A",
                                                               "<STYLE",
                                                               "<TITLE",
                                                               "<B",
                                                               "<BODY",
                                                               "<BR",
                                                               "<P",
                                                               "<!--"};
    for (auto t : kTags) {
        if (!ascii_ieq(b, i, t)) continue;
        // The byte after the tag must be a space or '>', which stops short names from matching
        // longer ones. For "<body>", the entry "<B" matches but is followed by 'o', so the loop
        // goes on until "<BODY" is followed by '>'. A tag that ends exactly at the end of the
        // buffer does not count.
        std::size_t k = i + t.size();
        if (k < b.size() && (b[k] == ' ' || b[k] == '>')) return true;
    }
    return false;
}

// Matroska and WebM share the EBML header; its DocType element names which.
std::optional<std::string_view> classify_ebml(Bytes b) {
    if (!starts(b, "\x1A\x45\xDF\xA3")) return std::nullopt;
    // The DocType is searched for byte by byte near the start instead of parsing the EBML elements
    // in turn; the limit keeps the search out of the media data.
    std::size_t limit = std::min<std::size_t>(b.size(), 64);
    for (std::size_t i = 4; i + 3 < limit; ++i) {
        // 42 82 is the element ID of DocType.
        if (b[i] != 0x42 || b[i + 1] != 0x82) continue;
        uint8_t len_byte = b[i + 2];
        // A set top bit marks a one-byte EBML size, with the length in the low seven bits: 0x84
        // means 4, which fits "webm", and 0x88 means 8, which fits "matroska". Other bytes here
        // mean the ID was a chance match or uses a longer size form, so the scan continues.
        if ((len_byte & 0x80) == 0) continue;
        std::size_t len = len_byte & 0x7F;
        if (at(b, i + 3, "webm") && len == 4) return "video/webm";
        if (at(b, i + 3, "matroska") && len == 8) return "video/x-matroska";
        // A DocType that was found but is neither of the two gives no type, unlike a header in
        // which none was found, which falls through to Matroska below.
        return std::nullopt;
    }
    return "video/x-matroska";
}

// Zip files whose first entry is a stored "mimetype" name their own type.
std::optional<std::string_view> classify_zip(Bytes b) {
    if (!starts(b, "PK\x03\x04")) return std::nullopt;
    // The fixed part of a zip local header is 30 bytes, and the entry name follows it. With no
    // extra field and no compression, the content comes directly after the name, so name and
    // content can be compared as one string.
    if (at(b, 30, "mimetypeimage/openraster")) return "image/openraster";
    if (at(b, 30, "mimetypeapplication/epub+zip")) return "application/epub+zip";
    // The bare opendocument prefix must stay last: it matches whatever the longer entries match
    // and would hide the precise type.
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kOdf = {{
        {"mimetypeapplication/vnd.oasis.opendocument.text",
         "application/vnd.oasis.opendocument.text"},
        {"mimetypeapplication/vnd.oasis.opendocument.spreadsheet",
         "application/vnd.oasis.opendocument.spreadsheet"},
        {"mimetypeapplication/vnd.oasis.opendocument.presentation",
         "application/vnd.oasis.opendocument.presentation"},
        {"mimetypeapplication/vnd.oasis.opendocument.graphics",
         "application/vnd.oasis.opendocument.graphics"},
        {"mimetypeapplication/vnd.oasis.opendocument", "application/vnd.oasis.opendocument"},
    }};
    for (auto& [sig, mime] : kOdf)
        if (at(b, 30, sig)) return mime;
    // Searches the raw bytes of the given head, not a parsed list of entries, so only names lying
    // within that head can be found.
    auto contains = [&](std::string_view needle) {
        std::string_view hay(reinterpret_cast<const char*>(b.data()), b.size());
        return hay.find(needle) != std::string_view::npos;
    };
    // The folder names are short enough to turn up in an ordinary zip, so they are looked for only
    // when the first entry looks like an Office package. A first entry "[Content_Types].xml" with
    // "xl/workbook.xml" later in the head gives the spreadsheet type; if no folder name is in the
    // head, the answer is plain zip.
    if (at(b, 30, "[Content_Types].xml") || at(b, 30, "_rels/.rels") || at(b, 30, "docProps") ||
        at(b, 30, "word/") || at(b, 30, "xl/") || at(b, 30, "ppt/")) {
        if (contains("word/"))
            return "application/vnd.openxmlformats-officedocument.wordprocessingml.document";
        if (contains("xl/"))
            return "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";
        if (contains("ppt/"))
            return "application/vnd.openxmlformats-officedocument.presentationml.presentation";
    }
    return "application/zip";
}

// "BM" alone is too weak a signature, so the reserved fields must be zero and the header size must
// be a known one. The 18 bytes are the 14-byte file header plus that 4-byte size.
bool is_bmp(Bytes b) {
    if (b.size() < 18 || !starts(b, "BM")) return false;
    if (b[6] || b[7] || b[8] || b[9]) return false;  // reserved fields
    uint32_t dib = le32(b, 14);
    return dib == 12 || dib == 16 || dib == 40 || dib == 52 || dib == 56 || dib == 64 ||
           dib == 108 || dib == 124;
}

// Requires the 6-byte directory header and one complete 16-byte entry, 22 bytes together. The
// image count is little-endian at offset 4 and may not be zero; offset 9 is byte 3 of the first
// entry. The fourth signature byte keeps MPEG start codes, which also begin 00 00 01, from
// matching.
bool is_ico(Bytes b) {
    if (b.size() < 22 || !starts(b, std::string_view("\x00\x00\x01\x00", 4))) return false;
    uint16_t count = static_cast<uint16_t>(b[4] | b[5] << 8);
    return count >= 1 && b[9] == 0;  // first entry's reserved byte
}

// An ID3 tag is accepted by itself, without looking at what follows it. Untagged files are
// recognised by the first two bytes of an MPEG Layer III frame header.
bool is_mpeg_audio(Bytes b) {
    if (starts(b, "ID3")) return true;
    return b.size() >= 2 && b[0] == 0xFF && (b[1] == 0xFB || b[1] == 0xF3 || b[1] == 0xF2);
}

// A match function must do its own length checks, since it gets the head as it is, even when it is
// short or empty. The lambdas in the table capture nothing, which lets them convert to plain
// function pointers.
struct Signature {
    std::string_view mime;
    bool (*match)(Bytes);
};

// Media signatures come first so that no looser signature of another kind can
// claim a photo or a video; within a family the more specific form comes first
// (a Canon CR2 before plain TIFF, zip-based formats before zip).
constexpr Signature kSignatures[] = {
    // images
    {"image/jpeg", [](Bytes b) { return starts(b, "\xFF\xD8\xFF"); }},
    {"image/jp2",
     [](Bytes b) { return starts(b, std::string_view("\0\0\0\x0CjP  \r\n\x87\n", 12)); }},
    {"image/png", [](Bytes b) { return starts(b, "\x89PNG\r\n\x1A\n"); }},
    {"image/gif", [](Bytes b) { return starts(b, "GIF87a") || starts(b, "GIF89a"); }},
    {"image/webp", [](Bytes b) { return starts(b, "RIFF") && at(b, 8, "WEBP"); }},
    {"image/x-canon-cr2",
     [](Bytes b) { return starts(b, std::string_view("II*\0", 4)) && at(b, 8, "CR"); }},
    {"image/tiff",
     [](Bytes b) {
         // Covers classic TIFF ('*') and BigTIFF ('+') in both byte orders. A CR2 starts with the
         // same four bytes, which is why its entry has to come earlier.
         return starts(b, std::string_view("II*\0", 4)) ||
                starts(b, std::string_view("MM\0*", 4)) ||
                starts(b, std::string_view("II+\0", 4)) || starts(b, std::string_view("MM\0+", 4));
     }},
    {"image/bmp", is_bmp},
    {"image/vnd.ms-photo", [](Bytes b) { return starts(b, "II\xBC\x01"); }},
    {"image/vnd.adobe.photoshop", [](Bytes b) { return starts(b, "8BPS"); }},
    {"image/vnd.microsoft.icon", is_ico},
    {"image/heif",
     [](Bytes b) { return classify_ftyp(b) == std::optional<std::string_view>("image/heif"); }},
    {"image/avif",
     [](Bytes b) { return classify_ftyp(b) == std::optional<std::string_view>("image/avif"); }},
    {"image/jxl",
     [](Bytes b) {
         // The first form is a bare codestream, the second the box-based container.
         return starts(b, "\xFF\x0A") ||
                starts(b, std::string_view("\0\0\0\x0CJXL \r\n\x87\n", 12));
     }},
    {"image/openraster",
     [](Bytes b) {
         return classify_zip(b) == std::optional<std::string_view>("image/openraster");
     }},
    {"image/vnd.djvu",
     [](Bytes b) {
         // The form type sits at offset 12, after "AT&T", "FORM" and a 4-byte length.
         return starts(b, "AT&TFORM") &&
                (at(b, 12, "DJVU") || at(b, 12, "DJVM") || at(b, 12, "DJVI"));
     }},
    {"image/vnd.dwg",
     [](Bytes b) {
         // Accepts a version tag of "AC10" and two digits, such as "AC1032"; the size test has to
         // precede the indexing.
         return starts(b, "AC10") && b.size() >= 6 && b[4] >= '0' && b[4] <= '9' && b[5] >= '0' &&
                b[5] <= '9';
     }},
    // videos
    {"video/mp4",
     [](Bytes b) { return classify_ftyp(b) == std::optional<std::string_view>("video/mp4"); }},
    {"video/x-m4v",
     [](Bytes b) { return classify_ftyp(b) == std::optional<std::string_view>("video/x-m4v"); }},
    {"video/x-matroska",
     [](Bytes b) {
         return classify_ebml(b) == std::optional<std::string_view>("video/x-matroska");
     }},
    {"video/webm",
     [](Bytes b) { return classify_ebml(b) == std::optional<std::string_view>("video/webm"); }},
    {"video/quicktime",
     [](Bytes b) {
         if (classify_ftyp(b) == std::optional<std::string_view>("video/quicktime")) return true;
         // QuickTime files from before the ftyp box start with a movie atom.
         return b.size() >= 8 && !at(b, 4, "ftyp") &&
                (at(b, 4, "moov") || at(b, 4, "mdat") || at(b, 4, "wide") || at(b, 4, "pnot"));
     }},
    {"video/x-msvideo", [](Bytes b) { return starts(b, "RIFF") && at(b, 8, "AVI "); }},
    {"video/x-ms-wmv",
     [](Bytes b) { return starts(b, "\x30\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9"); }},
    {"video/mpeg",
     [](Bytes b) {
         return starts(b, std::string_view("\0\0\x01\xBA", 4)) ||
                starts(b, std::string_view("\0\0\x01\xB3", 4));
     }},
    {"video/x-flv", [](Bytes b) { return starts(b, "FLV\x01"); }},
    // executables and object code
    {"application/wasm", [](Bytes b) { return starts(b, std::string_view("\0asm", 4)); }},
    {"application/x-executable",
     [](Bytes b) {
         // The literal is split because 'E' is a hex digit and would otherwise be read as part of
         // the \x7F escape.
         return starts(b,
                       "\x7F"
                       "ELF");
     }},
    {"application/vnd.microsoft.portable-executable", [](Bytes b) { return starts(b, "MZ"); }},
    {"application/java", [](Bytes b) { return starts(b, "\xCA\xFE\xBA\xBE"); }},
    {"application/x-llvm", [](Bytes b) { return starts(b, "BC\xC0\xDE"); }},
    {"application/x-mach-binary",
     [](Bytes b) {
         return starts(b, "\xFE\xED\xFA\xCE") || starts(b, "\xFE\xED\xFA\xCF") ||
                starts(b, "\xCE\xFA\xED\xFE") || starts(b, "\xCF\xFA\xED\xFE");
     }},
    {"application/vnd.android.dex", [](Bytes b) { return starts(b, "dex\n"); }},
    {"application/vnd.android.dey", [](Bytes b) { return starts(b, "dey\n"); }},
    {"application/x-x509-ca-cert",
     [](Bytes b) { return starts(b, "\x30\x82") && b.size() > 4 && b[4] == 0x30; }},
    // e-books
    {"application/epub+zip",
     [](Bytes b) {
         return classify_zip(b) == std::optional<std::string_view>("application/epub+zip");
     }},
    {"application/x-mobipocket-ebook", [](Bytes b) { return at(b, 60, "BOOKMOBI"); }},
    // audio
    {"audio/mpeg", is_mpeg_audio},
    {"audio/mp4",
     [](Bytes b) { return classify_ftyp(b) == std::optional<std::string_view>("audio/mp4"); }},
    {"audio/ogg", [](Bytes b) { return starts(b, "OggS"); }},
    {"audio/x-flac", [](Bytes b) { return starts(b, "fLaC"); }},
    {"audio/x-wav", [](Bytes b) { return starts(b, "RIFF") && at(b, 8, "WAVE"); }},
    {"audio/amr", [](Bytes b) { return starts(b, "#!AMR"); }},
    {"audio/x-aiff",
     [](Bytes b) { return starts(b, "FORM") && (at(b, 8, "AIFF") || at(b, 8, "AIFC")); }},
    {"audio/midi", [](Bytes b) { return starts(b, "MThd"); }},
    {"audio/aac",
     [](Bytes b) { return b.size() >= 2 && b[0] == 0xFF && (b[1] == 0xF1 || b[1] == 0xF9); }},
    {"audio/x-dsf", [](Bytes b) { return starts(b, "DSD "); }},
    {"audio/x-ape", [](Bytes b) { return starts(b, "MAC "); }},
    // fonts
    {"application/font-woff", [](Bytes b) { return starts(b, "wOFF"); }},
    {"application/font-woff2", [](Bytes b) { return starts(b, "wOF2"); }},
    {"application/font-sfnt",
     [](Bytes b) { return starts(b, std::string_view("\0\x01\0\0\0", 5)) || starts(b, "OTTO"); }},
    // documents
    {"application/pdf", [](Bytes b) { return starts(b, "%PDF"); }},
    {"application/postscript", [](Bytes b) { return starts(b, "%!"); }},
    {"application/rtf", [](Bytes b) { return starts(b, "{\\rtf"); }},
    {"application/x-ole-storage",
     [](Bytes b) { return starts(b, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"); }},
    {"application/vnd.sqlite3",
     [](Bytes b) { return starts(b, std::string_view("SQLite format 3\0", 16)); }},
    {"application/dicom", [](Bytes b) { return at(b, 128, "DICM"); }},
    // archives and compressed data
    {"application/vnd.oasis.opendocument",
     [](Bytes b) {
         // Matches the whole family whatever the exact document type; detect_mime then asks
         // classify_zip again for the precise one.
         auto z = classify_zip(b);
         return z && z->starts_with("application/vnd.oasis.opendocument");
     }},
    {"application/vnd.openxmlformats-officedocument",
     [](Bytes b) {
         auto z = classify_zip(b);
         return z && z->starts_with("application/vnd.openxmlformats-officedocument");
     }},
    {"application/zip",
     [](Bytes b) {
         // Wider than classify_zip, which knows only the first form: an empty archive starts with
         // PK 05 06 and a spanned one with PK 07 08. It must follow the zip-based formats above,
         // as it would claim them all.
         return starts(b, "PK\x03\x04") || starts(b, "PK\x05\x06") || starts(b, "PK\x07\x08");
     }},
    {"application/vnd.rar", [](Bytes b) { return starts(b, "Rar!\x1A\x07"); }},
    {"application/gzip", [](Bytes b) { return starts(b, "\x1F\x8B\x08"); }},
    {"application/x-bzip2", [](Bytes b) { return starts(b, "BZh"); }},
    {"application/x-7z-compressed", [](Bytes b) { return starts(b, "7z\xBC\xAF\x27\x1C"); }},
    {"application/x-xz",
     [](Bytes b) {
         // Split so that '7' does not join the hex escape, and given a length of 6 so that the
         // final zero byte is compared.
         return starts(b, std::string_view("\xFD"
                                           "7zXZ\0",
                                           6));
     }},
    {"application/zstd", [](Bytes b) { return starts(b, "\x28\xB5\x2F\xFD"); }},
    {"application/x-lz4", [](Bytes b) { return starts(b, "\x04\x22\x4D\x18"); }},
    {"application/x-tar", [](Bytes b) { return at(b, 257, "ustar"); }},
    {"application/x-compress",
     [](Bytes b) { return starts(b, "\x1F\x9D") || starts(b, "\x1F\xA0"); }},
    {"application/x-lzip", [](Bytes b) { return starts(b, "LZIP"); }},
    {"application/vnd.ms-cab-compressed",
     [](Bytes b) { return starts(b, std::string_view("MSCF\0\0\0\0", 8)); }},
    {"application/vnd.debian.binary-package", [](Bytes b) { return starts(b, "!<arch>\ndebian"); }},
    {"application/x-unix-archive", [](Bytes b) { return starts(b, "!<arch>\n"); }},
    {"application/x-rpm", [](Bytes b) { return starts(b, "\xED\xAB\xEE\xDB"); }},
    {"application/x-shockwave-flash",
     [](Bytes b) { return starts(b, "FWS") || starts(b, "CWS") || starts(b, "ZWS"); }},
    {"application/x-google-chrome-extension", [](Bytes b) { return starts(b, "Cr24"); }},
    {"application/x-nintendo-nes-rom", [](Bytes b) { return starts(b, "NES\x1A"); }},
    {"application/x-apple-diskimage", [](Bytes b) { return starts(b, "koly"); }},
    // text
    {"text/html", is_html},
    {"text/xml", [](Bytes b) { return starts(b, "<?xml") || starts(b, "\xEF\xBB\xBF<?xml"); }},
    {"text/x-shellscript", [](Bytes b) { return starts(b, "#!"); }},
};

}  // namespace

// The returned view refers to string literals, not to head, so it stays valid after the buffer is
// gone. An empty head matches no entry and gives nullopt.
std::optional<std::string_view> detect_mime(std::span<const uint8_t> head) {
    for (const auto& sig : kSignatures) {
        if (sig.match(head)) {
            // Zip-family entries report the precise type the zip classifier found.
            if (sig.mime == "application/vnd.oasis.opendocument" ||
                sig.mime == "application/vnd.openxmlformats-officedocument")
                return classify_zip(head);
            return sig.mime;
        }
    }
    return std::nullopt;
}

Found has_seft_trailer(File& file) {
    auto size = file.size();
    if (!size) return Found::Error;
    // Besides answering for tiny files, this keeps the subtraction below from wrapping around.
    if (*size < 4) return Found::No;
    uint8_t tail[4];
    if (!file.read_exact(*size - 4, tail)) return Found::Error;
    return std::memcmp(tail, "SEFT", 4) == 0 ? Found::Yes : Found::No;
}

// Walks the JPEG's marker segments from the start, looking for an APP2 segment whose identifier is
// "MPF\0". Image data is never scanned, because the walk stops at the start-of-scan marker.
Found find_mpf_segment(File& file) {
    auto size = file.size();
    if (!size) return Found::Error;
    BufferedReader r(file, *size);
    uint8_t soi[2];
    if (!r.read(soi)) return r.io_failed() ? Found::Error : Found::No;
    if (soi[0] != 0xFF || soi[1] != 0xD8) return Found::No;
    // Every iteration consumes at least two bytes, so the walk ends with the file;
    // the segment limit keeps a hostile file of tiny segments cheap.
    for (int segments = 0; segments < 65536; ++segments) {
        auto ff = r.read_u8();
        if (!ff || *ff != 0xFF) return Found::No;
        // A marker may be preceded by any number of FF fill bytes, so they are skipped until the
        // real marker code appears.
        auto m = r.read_u8();
        while (m && *m == 0xFF) m = r.read_u8();
        if (!m) return Found::No;
        uint8_t marker = *m;
        // A stuffed zero is not a marker, D9 ends the image and DA starts the scan data; the
        // header segments are over in each case.
        if (marker == 0x00 || marker == 0xD9 || marker == 0xDA) return Found::No;
        // These markers stand alone with no length field; reading one would take the next marker
        // for a length.
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) continue;
        auto len = r.read_be16();
        // The length counts its own two bytes, so a smaller value is malformed and would make the
        // subtraction below wrap.
        if (!len || *len < 2) return Found::No;
        // APP2 also carries other data, such as ICC profiles, so the identifier decides. A length
        // of at least 6 guarantees room for it after the length field.
        if (marker == 0xE2 && *len > 5) {
            uint8_t id[4];
            if (!r.read(id)) return Found::No;
            if (std::memcmp(id, "MPF\0", 4) == 0) return Found::Yes;
            // Two length bytes and four identifier bytes are already consumed: a segment of length
            // 100 has 94 bytes left to skip.
            if (!r.skip(*len - 6u)) return Found::No;
        } else if (!r.skip(*len - 2u)) {
            return Found::No;
        }
    }
    return Found::No;
}

// Answers false only when the end was read and nothing explains a missing end marker; a file that
// cannot be checked counts as complete. It strips zero padding, looks for FF D9 near what remains,
// and then tries two cases in which other data may follow the picture. The caller inverts the
// result into jpeg_suspect.
bool jpeg_end_looks_complete(File& file) {
    constexpr uint64_t kMaxZeros = 65536;
    auto size_opt = file.size();
    if (!size_opt) return true;
    uint64_t size = *size_opt;
    if (size > 0) {
        uint64_t zeros = 0;
        uint64_t pos = size;
        uint8_t chunk[4096];
        bool counting = true;
        // Counts trailing zeros backwards in blocks, so long padding needs no large buffer. A file
        // of 10000 bytes is read at 5904, then 1808, then 0, stopping at the first block that
        // holds a nonzero byte.
        while (counting && pos > 0 && zeros <= kMaxZeros) {
            std::size_t n = static_cast<std::size_t>(std::min<uint64_t>(pos, sizeof chunk));
            pos -= n;
            if (!file.read_exact(pos, std::span<uint8_t>(chunk, n))) return true;
            for (std::size_t i = n; i-- > 0;) {
                if (chunk[i] != 0) {
                    counting = false;
                    break;
                }
                if (++zeros > kMaxZeros) break;
            }
        }
        // Beyond the limit the zeros are not treated as padding. The window below then lies wholly
        // within them, finds no marker, and the decision passes to the MPF and SEFT checks.
        uint64_t end = zeros > kMaxZeros ? size : size - zeros;
        if (end >= 2) {
            // The marker need not be the very last thing: it may lie anywhere in the final 512
            // bytes before the padding. With end at 3000, bytes 2488 to 2999 are searched.
            std::size_t n = static_cast<std::size_t>(std::min<uint64_t>(end, 512));
            uint8_t tail[512];
            if (!file.read_exact(end - n, std::span<uint8_t>(tail, n))) return true;
            for (std::size_t i = 0; i + 1 < n; ++i)
                if (tail[i] == 0xFF && tail[i + 1] == 0xD9) return true;
        }
    }
    if (find_mpf_segment(file) == Found::Yes) return true;
    // Comparing with No makes a read error count as complete, in line with the early returns
    // above.
    return has_seft_trailer(file) != Found::No;
}

// On success head_out receives exactly the bytes read, even if no type is found; when the read
// fails it is left untouched. Reading no bytes is not a failure but gives NoType.
SniffResult sniff_open_file(File& file, std::string* head_out) {
    SniffResult r;
    uint8_t head[4096] = {};
    long n = file.read_once(0, head);
    if (n < 0) {
        r.outcome = SniffOutcome::Unreadable;
        r.io_error = io_error_text(file.error());
        return r;
    }
    // Only the bytes really read are passed on, so the zero fill of a short read cannot be
    // mistaken for file content.
    Bytes bytes(head, static_cast<std::size_t>(n));
    if (head_out) head_out->assign(reinterpret_cast<const char*>(head), bytes.size());
    auto mime = detect_mime(bytes);
    if (!mime) {
        r.outcome = SniffOutcome::NoType;
        return r;
    }
    r.mime = std::string(*mime);
    if (r.mime.starts_with("image/")) {
        r.outcome = SniffOutcome::Image;
        // The end check costs further reads, so it runs for JPEG alone. It leaves the outcome as
        // Image and only sets the flag.
        if (r.mime == "image/jpeg") r.jpeg_suspect = !jpeg_end_looks_complete(file);
    } else if (r.mime.starts_with("video/")) {
        r.outcome = SniffOutcome::Video;
    } else {
        r.outcome = SniffOutcome::OtherType;
    }
    return r;
}

// A failed open gives the same Unreadable outcome as a failed read, each with its error text, so
// callers handle both in one place.
SniffResult sniff_file(const std::filesystem::path& path) {
    File f = File::open(path);
    if (!f.is_open()) {
        SniffResult r;
        r.outcome = SniffOutcome::Unreadable;
        r.io_error = io_error_text(f.error());
        return r;
    }
    return sniff_open_file(f);
}

// Nullopt stands for a file that would not open as well as for an unrecognised one; the caller
// cannot tell them apart.
std::optional<std::string> sniff_raw_format(const std::filesystem::path& path) {
    File f = File::open(path);
    if (!f.is_open()) return std::nullopt;
    return sniff_raw_format(f);
}

// Sixteen bytes are enough, as the longest signature, "FUJIFILMCCD-RAW", has 15. A file with a
// plain TIFF header gets no answer unless "CR" follows at offset 8.
std::optional<std::string> sniff_raw_format(File& f) {
    uint8_t b[16] = {};
    long n = f.read_once(0, b);
    if (n < 0) return std::nullopt;
    Bytes h(b, static_cast<std::size_t>(n));
    if (h.size() >= 10 && starts(h, std::string_view("II*\0", 4)) && at(h, 8, "CR")) return "cr2";
    if (starts(h, "IIRO") || starts(h, "MMOR") || starts(h, "IIRS")) return "orf";
    if (starts(h, std::string_view("IIU\0", 4))) return "rw2";
    if (starts(h, "FUJIFILMCCD-RAW")) return "raf";
    if (starts(h, "FOVb")) return "x3f";
    return std::nullopt;
}

}  // namespace tavrin::media
