/*
 * Finds the date properties in an XMP packet, records the bytes each one occupies, and turns new
 * dates into byte edits that leave the rest of the packet alone. read_xmp_packet settles the
 * encoding, has XdScanner walk the markup once, and for UTF-16 maps the offsets found in a UTF-8
 * copy back onto the packet. xmp_packet_change needs those offsets and the padding measured with
 * them, so it must be given the result for the very bytes being edited. xmp_date_value shapes a
 * new date like the old one before it goes into such a change.
 */
#include "media/xmp_dates.hpp"

#include <algorithm>

namespace tavrin::media {

namespace {

// Far beyond what a real packet nests or declares; they keep a hostile one cheap.
constexpr std::size_t kXdMaxDepth = 64;
constexpr std::size_t kXdMaxAttributes = 512;
// Counts the declarations in scope at one moment, not those of the whole packet: closing an
// element gives its own back.
constexpr std::size_t kXdMaxNamespaces = 1024;
constexpr std::size_t kXdMaxFields = 256;

constexpr std::string_view kXdRdf = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";
constexpr std::string_view kXdXml = "http://www.w3.org/XML/1998/namespace";

struct XdProperty {
    std::string_view ns, local, name;
};
// Matching goes by namespace and local name; the third column is only the label reported. A packet
// that binds the prefix "a" to the xap namespace and writes a:CreateDate is still reported as
// xmp:CreateDate.
constexpr XdProperty kXdProperties[] = {
    {"http://ns.adobe.com/exif/1.0/", "DateTimeOriginal", "exif:DateTimeOriginal"},
    {"http://ns.adobe.com/photoshop/1.0/", "DateCreated", "photoshop:DateCreated"},
    {"http://ns.adobe.com/exif/1.0/", "DateTimeDigitized", "exif:DateTimeDigitized"},
    {"http://ns.adobe.com/xap/1.0/", "CreateDate", "xmp:CreateDate"},
    {"http://ns.adobe.com/tiff/1.0/", "DateTime", "tiff:DateTime"},
    {"http://ns.adobe.com/xap/1.0/", "ModifyDate", "xmp:ModifyDate"},
    {"http://ns.adobe.com/xap/1.0/", "MetadataDate", "xmp:MetadataDate"},
};

bool xd_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// A colon does not end a name, so a qualified name is read in one piece and split later by
// xd_split.
bool xd_name_end(char c) {
    return xd_space(c) || c == '>' || c == '/' || c == '=' || c == '<' || c == '"' || c == '\'';
}

// A cheap test on the local name that spares most elements the namespace lookup. It decides
// nothing by itself: the namespace is still checked by is_rdf or field_of.
bool xd_local_of_interest(std::string_view local) {
    if (local == "RDF" || local == "Description") return true;
    for (const auto& p : kXdProperties)
        if (p.local == local) return true;
    return false;
}

// Splits at the first colon: "rdf:RDF" gives "rdf" and "RDF", while a bare "RDF" gives an empty
// prefix, which resolve looks up as the default namespace.
std::pair<std::string_view, std::string_view> xd_split(std::string_view qname) {
    const auto colon = qname.find(':');
    if (colon == std::string_view::npos) return {std::string_view(), qname};
    return {qname.substr(0, colon), qname.substr(colon + 1)};
}

enum class XdRole : uint8_t { Other, Rdf, Description, Date };

// An open element on the scanner's stack. Its views point into the scanned text, which must
// outlive the scan.
struct XdElement {
    std::string_view qname;
    std::size_t scope = 0;  // namespaces declared before it
    XdRole role = XdRole::Other;
    std::string_view field;  // Date: the field's name
    // The offset just behind the start tag's closing bracket, where a date's text begins.
    std::size_t text_at = 0;
    bool simple = true;  // Date: nothing but text inside
};

struct XdAttribute {
    std::string_view name;
    // The offset of the value's first byte, behind the opening quote, so that an edit replaces the
    // value and leaves the quotes.
    std::size_t at = 0;
    std::string_view value;
};

// A forward-only scanner with one cursor, i_, shared by all its methods. Helpers report trouble as
// a text and success as nullopt. The cursor and the stacks are not reset, so one object serves one
// run.
class XdScanner {
  public:
    explicit XdScanner(std::string_view p) : p_(p) {}

    // Returns nullopt when the whole text was well formed enough to trust its offsets, else the
    // reason. After a failure `out` may already hold some fields, so the caller has to discard it.
    std::optional<std::string> run(XmpPacket& out) {
        // Stays 0 until an element closes at the outermost level; no element can end at offset 0,
        // so 0 doubles as "none seen".
        std::size_t root_end = 0;
        std::optional<std::size_t> trailer;
        while (i_ < p_.size()) {
            if (p_[i_] != '<') {
                const auto next = p_.find('<', i_);
                i_ = next == std::string_view::npos ? p_.size() : next;
                continue;
            }
            const std::string_view rest = p_.substr(i_);
            if (rest.starts_with("<?")) {
                const auto end = p_.find("?>", i_ + 2);
                if (end == std::string_view::npos) return "XMP 里的一条处理指令没有结束";
                // Only a closing instruction outside every element counts, and the last one found
                // wins.
                if (stack_.empty() && rest.substr(2).starts_with("xpacket end=")) trailer = i_;
                // An instruction, comment or CDATA section inside a date splits its text, so the
                // value is no longer one run of bytes that could be replaced.
                not_simple();
                i_ = end + 2;
            } else if (rest.starts_with("<!--")) {
                const auto end = p_.find("-->", i_ + 4);
                if (end == std::string_view::npos) return "XMP 里的一条注释没有结束";
                not_simple();
                i_ = end + 3;
            } else if (rest.starts_with("<![CDATA[")) {
                // CDATA is skipped whole because it may contain "<" characters that would
                // otherwise be read as tags.
                const auto end = p_.find("]]>", i_ + 9);
                if (end == std::string_view::npos) return "XMP 里的一段 CDATA 没有结束";
                not_simple();
                i_ = end + 3;
            } else if (rest.starts_with("<!")) {
                // Must come after the comment and CDATA tests, which begin with the same two
                // characters.
                return "XMP 里有文档类型声明";
            } else if (rest.starts_with("</")) {
                if (auto bad = end_tag(out)) return bad;
                if (stack_.empty()) root_end = i_;
            } else {
                if (auto bad = start_tag(out)) return bad;
                if (stack_.empty()) root_end = i_;
            }
        }
        if (!stack_.empty()) return "XMP 里有没有结束的元素";
        if (root_end == 0) return "XMP 里没有元素";
        // Without a closing instruction behind the last element, the padding is whatever white
        // space ends the text.
        out.pad_end = p_.size();
        // Example: the root ends at 100, then come 50 spaces, a line break at 150 and the
        // instruction at 151. pad_end moves from 151 to 150 and pad_len becomes 50. With no line
        // break in between, pad_end stays at the instruction.
        if (trailer && *trailer >= root_end) {
            // The last line break in front of the closing instruction, and the
            // indentation after it, stay where they are, so that a change and its
            // undo take and give the same spaces at the same place.
            out.pad_end = *trailer;
            std::size_t line = out.pad_end;
            while (line > root_end && xd_space(p_[line - 1]) && p_[line - 1] != '\n') --line;
            if (line > root_end && p_[line - 1] == '\n') {
                out.pad_end = line - 1;
                if (out.pad_end > root_end && p_[out.pad_end - 1] == '\r') --out.pad_end;
            }
        }
        // Walks back over white space but never into the root element, so the padding lies behind
        // every field.
        std::size_t pad = out.pad_end;
        while (pad > root_end && xd_space(p_[pad - 1])) --pad;
        out.pad_len = out.pad_end - pad;
        // Callers name a field by its index in this list, so the order is fixed by position in the
        // packet.
        std::stable_sort(out.fields.begin(), out.fields.end(),
                         [](const XmpDateField& a, const XmpDateField& b) { return a.at < b.at; });
        return std::nullopt;
    }

  private:
    std::string_view p_;
    std::size_t i_ = 0;
    std::vector<XdElement> stack_;
    std::vector<std::pair<std::string_view, std::string_view>> ns_;  // prefix, namespace

    void not_simple() {
        if (!stack_.empty() && stack_.back().role == XdRole::Date) stack_.back().simple = false;
    }

    // Searches from the newest declaration backwards, so an inner element's binding hides an outer
    // one of the same prefix. The prefix "xml" is bound by the XML standard without a declaration;
    // any other undeclared prefix gives nullopt.
    std::optional<std::string_view> resolve(std::string_view prefix) const {
        if (prefix == "xml") return kXdXml;
        for (auto it = ns_.rbegin(); it != ns_.rend(); ++it)
            if (it->first == prefix) return it->second;
        return std::nullopt;
    }

    // The field a qualified name is, if it is one.
    std::optional<std::string_view> field_of(std::string_view qname) const {
        // A name without a prefix is never a date here, even under a default namespace; for
        // attributes this is also the XML rule, as the default namespace does not apply to them.
        auto [prefix, local] = xd_split(qname);
        if (prefix.empty()) return std::nullopt;
        bool known = false;
        for (const auto& p : kXdProperties) known = known || p.local == local;
        if (!known) return std::nullopt;
        const auto ns = resolve(prefix);
        if (!ns) return std::nullopt;
        // The right local name in a foreign namespace is no field: CreateDate under the exif
        // namespace matches no row.
        for (const auto& p : kXdProperties)
            if (p.local == local && p.ns == *ns) return p.name;
        return std::nullopt;
    }

    bool is_rdf(std::string_view qname, std::string_view want) const {
        auto [prefix, local] = xd_split(qname);
        if (local != want) return false;
        const auto ns = resolve(prefix);
        return ns && *ns == kXdRdf;
    }

    // Leaves the cursor on the character that ended the name. An empty result means the cursor
    // already stood on such a character, which callers treat as malformed.
    std::string_view name_at() {
        const std::size_t from = i_;
        while (i_ < p_.size() && !xd_name_end(p_[i_])) ++i_;
        return p_.substr(from, i_ - from);
    }

    void skip_space() {
        while (i_ < p_.size() && xd_space(p_[i_])) ++i_;
    }

    std::optional<std::string> add_field(std::vector<XmpDateField>& fields, std::string_view name,
                                         std::size_t at, std::string_view value) {
        // The cap covers the whole packet, attributes and elements together.
        if (fields.size() >= kXdMaxFields) return "XMP 里的日期多得不合理";
        fields.push_back({std::string(name), std::string(value), at, value.size()});
        return std::nullopt;
    }

    // Reads all attributes first and interprets them afterwards, because a namespace may be
    // declared in the same tag behind the attribute that uses it.
    std::optional<std::string> start_tag(XmpPacket& out) {
        ++i_;
        const std::string_view qname = name_at();
        if (qname.empty()) return "XMP 里有一个没有名字的元素";
        std::vector<XdAttribute> attributes;
        bool closed = false;
        for (;;) {
            skip_space();
            if (i_ >= p_.size()) return "XMP 里的一个标签没有结束";
            if (p_[i_] == '>') {
                ++i_;
                break;
            }
            if (p_[i_] == '/') {
                if (i_ + 1 >= p_.size() || p_[i_ + 1] != '>') return "XMP 里的一个标签写错了";
                i_ += 2;
                closed = true;
                break;
            }
            const std::string_view name = name_at();
            if (name.empty()) return "XMP 里的一个属性没有名字";
            skip_space();
            if (i_ >= p_.size() || p_[i_] != '=') return "XMP 里的一个属性没有值";
            ++i_;
            skip_space();
            if (i_ >= p_.size() || (p_[i_] != '"' && p_[i_] != '\''))
                return "XMP 里的一个属性值没有引号";
            const char quote = p_[i_++];
            // Only the same kind of quote ends the value, so a ">" or the other quote inside it
            // does not end the tag early.
            const auto end = p_.find(quote, i_);
            if (end == std::string_view::npos) return "XMP 里的一个属性值没有结束";
            if (attributes.size() >= kXdMaxAttributes) return "XMP 里一个元素的属性多得不合理";
            attributes.push_back({name, i_, p_.substr(i_, end - i_)});
            i_ = end + 1;
        }
        if (stack_.size() >= kXdMaxDepth) return "XMP 嵌套得太深";
        XdElement e;
        e.qname = qname;
        // Taken before this element's own declarations are added, so shrinking ns_ back to it on
        // close drops exactly those.
        e.scope = ns_.size();
        for (const auto& a : attributes) {
            if (a.name != "xmlns" && !a.name.starts_with("xmlns:")) continue;
            if (ns_.size() >= kXdMaxNamespaces) return "XMP 声明的命名空间多得不合理";
            // "xmlns" alone has 5 characters and binds the empty prefix; "xmlns:xmp" has 9 and
            // binds "xmp", the part from position 6.
            ns_.emplace_back(a.name.size() > 6 ? a.name.substr(6) : std::string_view(), a.value);
        }
        const XdRole parent = stack_.empty() ? XdRole::Other : stack_.back().role;
        const std::string_view local = xd_split(qname).second;
        // A child element, such as a list around the value, means the date is not plain text, and
        // end_tag will then record nothing.
        if (parent == XdRole::Date) stack_.back().simple = false;
        if (xd_local_of_interest(local)) {
            // Roles follow the nesting: RDF is accepted at any depth, a Description only directly
            // inside RDF, and a date only as an attribute or direct child of that Description. A
            // Description inside another property keeps the role Other, so its dates are not taken
            // for the photo's own.
            if (is_rdf(qname, "RDF")) {
                e.role = XdRole::Rdf;
            } else if (parent == XdRole::Rdf && is_rdf(qname, "Description")) {
                e.role = XdRole::Description;
                for (const auto& a : attributes)
                    if (auto field = field_of(a.name))
                        if (auto bad = add_field(out.fields, *field, a.at, a.value)) return bad;
            } else if (parent == XdRole::Description) {
                if (auto field = field_of(qname)) {
                    e.role = XdRole::Date;
                    e.field = *field;
                    // A value given as a resource, or a structure, is not a date's text.
                    for (const auto& a : attributes)
                        if (is_rdf(a.name, "parseType") || is_rdf(a.name, "resource") ||
                            is_rdf(a.name, "nodeID"))
                            e.simple = false;
                }
            }
        }
        e.text_at = i_;
        // A self-closed element gets no end tag, so it is never pushed and its namespaces go at
        // once. A self-closed date has no text and yields no field.
        if (closed) {
            ns_.resize(e.scope);
            return std::nullopt;
        }
        stack_.push_back(e);
        return std::nullopt;
    }

    // Closes the innermost element and, for a date holding only text, records that text. This is
    // where element dates become fields; attribute dates were already added by start_tag.
    std::optional<std::string> end_tag(XmpPacket& out) {
        const std::size_t tag_at = i_;
        i_ += 2;
        const std::string_view qname = name_at();
        skip_space();
        if (i_ >= p_.size() || p_[i_] != '>') return "XMP 里的一个结束标签写错了";
        ++i_;
        // Compares the names as written, prefix included, since XML requires both tags to be
        // spelled alike.
        if (stack_.empty() || stack_.back().qname != qname) return "XMP 里的元素没有按顺序结束";
        // A copy, because pop_back destroys the element that is still needed below.
        const XdElement e = stack_.back();
        stack_.pop_back();
        ns_.resize(e.scope);
        if (e.role != XdRole::Date || !e.simple) return std::nullopt;
        // Surrounding white space is left out of the field and so survives an edit. An element
        // with nothing else inside still gives a field, with an empty value and length 0.
        std::size_t from = e.text_at, to = tag_at;
        while (from < to && xd_space(p_[from])) ++from;
        while (to > from && xd_space(p_[to - 1])) --to;
        return add_field(out.fields, e.field, from, p_.substr(from, to - from));
    }
};

// Checks the length first, so callers may ask about positions past the end and get false.
bool xd_digits(std::string_view s, std::size_t at, std::size_t n) {
    if (s.size() < at + n) return false;
    for (std::size_t k = 0; k < n; ++k)
        if (s[at + k] < '0' || s[at + k] > '9') return false;
    return true;
}

// A UTF-16 packet's byte order, by its byte order mark or its first
// character (a packet starts with "<" or the mark); nullopt for any other text.
std::optional<XmpEncoding> xd_wide(std::string_view p) {
    if (p.size() < 2) return std::nullopt;
    const auto b0 = uint8_t(p[0]), b1 = uint8_t(p[1]);
    if ((b0 == 0xFF && b1 == 0xFE) || (b0 == '<' && b1 == 0)) return XmpEncoding::Utf16Le;
    if ((b0 == 0xFE && b1 == 0xFF) || (b0 == 0 && b1 == '<')) return XmpEncoding::Utf16Be;
    return std::nullopt;
}

// UTF-16 text as UTF-8, and for each UTF-8 byte (and its end) where its code
// unit lies in the packet. Trailing NUL units go; a NUL inside, a lone
// surrogate or an odd byte is not text this reader takes.
struct XdNarrow {
    std::string text;
    // Holds one entry more than the text has bytes. A two-byte UTF-8 character whose unit lies at
    // packet offset 4 gives the entries 4 and 4, and the next character gives 6.
    std::vector<std::size_t> at;
};
std::optional<XdNarrow> xd_narrow(std::string_view p, XmpEncoding enc) {
    const bool le = enc == XmpEncoding::Utf16Le;
    auto unit = [&](std::size_t i) {
        const auto a = uint8_t(p[i]), b = uint8_t(p[i + 1]);
        return le ? uint32_t(a | (b << 8)) : uint32_t((a << 8) | b);
    };
    std::size_t end = p.size() & ~std::size_t(1);
    // An odd last byte is tolerated only as a NUL, which is taken for trailing filler.
    if (end < p.size() && p.back() != '\0') return std::nullopt;
    while (end >= 2 && unit(end - 2) == 0) end -= 2;
    XdNarrow out;
    out.text.reserve(end / 2);
    out.at.reserve(end / 2 + 1);
    std::size_t i = 0;
    // The byte order mark is left out of the text but still counted in the offsets, which then
    // start at 2.
    if (end >= 2 && unit(0) == 0xFEFF) i = 2;
    while (i < end) {
        const std::size_t start = i;
        uint32_t c = unit(i);
        i += 2;
        if (c == 0) return std::nullopt;
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i >= end) return std::nullopt;
            const uint32_t lo = unit(i);
            if (lo < 0xDC00 || lo > 0xDFFF) return std::nullopt;
            i += 2;
            // Example: the pair D83D, DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
            c = 0x10000 + ((c - 0xD800) << 10) + (lo - 0xDC00);
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            return std::nullopt;
        }
        char buf[4];
        std::size_t n = 0;
        if (c < 0x80) {
            buf[n++] = char(c);
        } else if (c < 0x800) {
            buf[n++] = char(0xC0 | (c >> 6));
            buf[n++] = char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            buf[n++] = char(0xE0 | (c >> 12));
            buf[n++] = char(0x80 | ((c >> 6) & 0x3F));
            buf[n++] = char(0x80 | (c & 0x3F));
        } else {
            buf[n++] = char(0xF0 | (c >> 18));
            buf[n++] = char(0x80 | ((c >> 12) & 0x3F));
            buf[n++] = char(0x80 | ((c >> 6) & 0x3F));
            buf[n++] = char(0x80 | (c & 0x3F));
        }
        out.text.append(buf, n);
        for (std::size_t k = 0; k < n; ++k) out.at.push_back(start);
    }
    // The end entry, so that a field or padding reaching the end of the text can be mapped too.
    out.at.push_back(i);
    return out;
}

// UTF-8 text (as xd_narrow makes it, or this program's own) as the packet
// encodes it.
std::string xd_encode(std::string_view text, XmpEncoding enc) {
    if (enc == XmpEncoding::Utf8) return std::string(text);
    std::string out;
    out.reserve(text.size() * 2);
    auto put = [&](uint32_t u) {
        const char hi = char(u >> 8), lo = char(u & 0xFF);
        if (enc == XmpEncoding::Utf16Le) {
            out.push_back(lo);
            out.push_back(hi);
        } else {
            out.push_back(hi);
            out.push_back(lo);
        }
    };
    for (std::size_t i = 0; i < text.size();) {
        const auto b = uint8_t(text[i]);
        const std::size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        uint32_t c = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
        for (std::size_t k = 1; k < n && i + k < text.size(); ++k) c = (c << 6) | (uint8_t(text[i + k]) & 0x3F);
        i += n;
        if (c >= 0x10000) {
            c -= 0x10000;
            put(0xD800 + (c >> 10));
            put(0xDC00 + (c & 0x3FF));
        } else {
            put(c);
        }
    }
    return out;
}

}  // namespace

WalkResult<XmpPacket> read_xmp_packet(std::string_view packet) {
    if (packet.size() > kMaxXmpPacket) return WalkError(std::string("XMP 数据包大得不合理"));
    // Has to come before the trailing NULs are cut: in little-endian UTF-16 the last byte of an
    // ASCII character is itself a NUL.
    if (const auto wide = xd_wide(packet)) {
        auto narrow = xd_narrow(packet, *wide);
        if (!narrow) return WalkError(std::string("XMP 数据包不是完整的 UTF-16 文本"));
        XmpPacket out;
        XdScanner scan(narrow->text);
        if (auto bad = scan.run(out)) return WalkError(*bad);
        // Where the text's bytes lie in the packet itself.
        const auto& at = narrow->at;
        for (XmpDateField& f : out.fields) {
            // Read before f.at is overwritten, as both lookups need the offset in the narrow text.
            // The value stays UTF-8 while len counts packet bytes: "2020" has 4 bytes of value and
            // a len of 8.
            const std::size_t end = at[f.at + f.value.size()];
            f.at = at[f.at];
            f.len = end - f.at;
        }
        const std::size_t pad_end = at[out.pad_end];
        // Uses the old pad_end, which is still an index into the narrow text; 50 spaces there
        // become a pad_len of 100 bytes.
        out.pad_len = pad_end - at[out.pad_end - out.pad_len];
        out.pad_end = pad_end;
        out.encoding = *wide;
        return out;
    }
    // Some writers end the packet with NULs; inside it, a NUL is text this
    // reader does not take (UTF-16 or UTF-32).
    while (!packet.empty() && packet.back() == '\0') packet.remove_suffix(1);
    if (packet.find('\0') != std::string_view::npos)
        return WalkError(std::string("XMP 数据包不是 UTF-8 文本"));
    // Only the tail was cut, so offsets in the shortened view are also offsets in the packet as
    // given.
    XmpPacket out;
    XdScanner scan(packet);
    if (auto bad = scan.run(out)) return WalkError(*bad);
    return out;
}

// A plain byte search that needs no well-formed packet, so it also answers for one that
// read_xmp_packet refused. It can say true for a name that merely occurs in some text.
bool xmp_mentions_dates(std::string_view packet) {
    for (const auto& p : kXdProperties)
        if (packet.find(p.local) != std::string_view::npos) return true;
    // A wide packet this reader did not take spells the names in its units.
    for (const auto enc : {XmpEncoding::Utf16Le, XmpEncoding::Utf16Be})
        for (const auto& p : kXdProperties)
            if (packet.find(xd_encode(p.local, enc)) != std::string_view::npos) return true;
    return false;
}

// Offsets in the edits refer to the packet before any of them is applied. A growth of 0 in the
// result means the packet keeps its length; a positive growth is the number of bytes it becomes
// longer because the padding was too short.
XmpPacketChange xmp_packet_change(const XmpPacket& packet,
                                  std::span<const std::pair<std::size_t, std::string>> values) {
    XmpPacketChange out;
    for (const auto& [index, value] : values) {
        // An unknown index and an unchanged value produce no edit.
        if (index >= packet.fields.size()) continue;
        const XmpDateField& f = packet.fields[index];
        if (value == f.value) continue;
        const std::string bytes = xd_encode(value, packet.encoding);
        out.edits.push_back({f.at, f.len, bytes});
        // Counted in packet bytes: adding "+02:00" to a value grows a UTF-8 packet by 6 and a
        // UTF-16 one by 12.
        out.growth += int64_t(bytes.size()) - int64_t(f.len);
    }
    std::stable_sort(out.edits.begin(), out.edits.end(),
                     [](const ByteEdit& a, const ByteEdit& b) { return a.offset < b.offset; });
    // The padding pays in full or not at all: growth of 6 with a pad_len of 50 removes the last 6
    // bytes before pad_end, while growth beyond pad_len leaves the padding alone and is reported.
    // The padding lies behind all fields, so appending this edit keeps the list sorted.
    if (out.growth > 0 && uint64_t(out.growth) <= packet.pad_len) {
        out.edits.push_back({packet.pad_end - uint64_t(out.growth), uint64_t(out.growth), ""});
        out.growth = 0;
    } else if (out.growth < 0) {
        // A space takes two bytes in UTF-16, so a value 12 bytes shorter is made up with 6 spaces
        // there and 12 in UTF-8.
        const std::size_t spaces = std::size_t(-out.growth) / (packet.encoding == XmpEncoding::Utf8 ? 1 : 2);
        out.edits.push_back({packet.pad_end, 0, xd_encode(std::string(spaces, ' '), packet.encoding)});
        out.growth = 0;
    }
    return out;
}

// Gives `date` the precision of `old`: with 2021:03:04 05:06:07, an old "2019" becomes "2021" and
// "2019-05" becomes "2021-03". An old value of any unrecognized form, an empty one included, gets
// the full date and time, plus the offset if there is one.
std::string xmp_date_value(std::string_view old, std::string_view date,
                           const std::optional<std::string>& offset) {
    // "YYYY:MM:DD HH:MM:SS" as XMP writes it.
    std::string day = std::string(date.substr(0, 4)) + "-" + std::string(date.substr(5, 2)) + "-" +
                      std::string(date.substr(8, 2));
    const std::string time = std::string(date.substr(11, 8));
    std::string full = day + "T" + time + offset.value_or("");
    // The old value's form: a year, a month or a day alone, else a time with
    // its fraction and zone.
    if (old.size() == 4 && xd_digits(old, 0, 4)) return day.substr(0, 4);
    // The length is tested before old[4] is read; the later steps keep the same order.
    if (!xd_digits(old, 0, 4) || old.size() < 7 || old[4] != '-' || !xd_digits(old, 5, 2))
        return full;
    if (old.size() == 7) return day.substr(0, 7);
    if (old.size() < 10 || old[7] != '-' || !xd_digits(old, 8, 2)) return full;
    if (old.size() == 10) return day;
    std::size_t i = 10;
    // Hours and minutes are required here, but seconds are optional. An old value without them
    // still gets the new seconds.
    if ((old[i] != 'T' && old[i] != ' ') || !xd_digits(old, i + 1, 2) || old.size() < i + 6 ||
        old[i + 3] != ':' || !xd_digits(old, i + 4, 2))
        return full;
    i += 6;
    std::string fraction;
    if (i < old.size() && old[i] == ':') {
        if (!xd_digits(old, i + 1, 2)) return full;
        i += 3;
        if (i < old.size() && old[i] == '.') {
            std::size_t j = i + 1;
            while (j < old.size() && old[j] >= '0' && old[j] <= '9') ++j;
            // A point without digits is not a known form. Digits that do follow are carried over
            // unchanged, as `date` has no fraction of its own.
            if (j == i + 1) return full;
            fraction = std::string(old.substr(i, j - i));
            i = j;
        }
    }
    const std::string_view zone = old.substr(i);
    const bool numeric =
        (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && xd_digits(zone, 1, 2) &&
         zone[3] == ':' && xd_digits(zone, 4, 2)) ||
        (zone.size() == 5 && (zone[0] == '+' || zone[0] == '-') && xd_digits(zone, 1, 4));
    // Anything left over that is not a zone makes the old form unknown.
    if (!zone.empty() && zone != "Z" && !numeric) return full;
    // A given offset wins, else an old numeric zone stays. An old "2019-05-01T10:00:00.25+02:00"
    // becomes "2021-03-04T05:06:07.25+02:00" without an offset and ends in "+01:00" with that one.
    // A "Z" is not carried over, since it would declare the new time to be UTC.
    return day + "T" + time + fraction +
           (offset    ? *offset
            : numeric ? std::string(zone)
                      : std::string());
}

}  // namespace tavrin::media
