// Numbers that name a person or a device: telephone numbers (China's mobile
// and fixed lines, and other countries' in their international and North
// American forms), Chinese resident identity numbers and IMEIs. A number is
// taken by its form (a "+" before it, its groups), or by its length, first
// digits and check digit when it stands bare; a bare one that reads as a
// quantity (a size, a duration, a price, a count before its unit) stays.

#include <algorithm>
#include <array>

#include "report/redact_rules.hpp"

namespace tavrin::report::redaction {

namespace {

// A digit at `i`, ASCII or full-width ("１"): its length in bytes, or 0.
std::size_t digit_bytes(std::string_view s, std::size_t i) {
    if (i >= s.size()) return 0;
    if (ascii_digit(s[i])) return 1;
    if (s[i] == '\xEF' && i + 2 < s.size() && s[i + 1] == '\xBC') {
        auto c = static_cast<unsigned char>(s[i + 2]);
        if (c >= 0x90 && c <= 0x99) return 3;
    }
    return 0;
}
char digit_value(std::string_view s, std::size_t i, std::size_t bytes) {
    return bytes == 1 ? s[i] : static_cast<char>('0' + (static_cast<unsigned char>(s[i + 2]) - 0x90));
}

// One of the full-width forms of "+", "-", "(", ")" (U+FF0B, U+FF0D, U+FF08,
// U+FF09) at `i`, or a plain one: its length, or 0.
std::size_t sign_bytes(std::string_view s, std::size_t i, char ascii, unsigned char wide) {
    if (i >= s.size()) return 0;
    if (s[i] == ascii) return 1;
    bool full_width = s[i] == '\xEF' && i + 2 < s.size() && s[i + 1] == '\xBC' &&
                      static_cast<unsigned char>(s[i + 2]) == wide;
    return full_width ? 3 : 0;
}
std::size_t plus_bytes(std::string_view s, std::size_t i) { return sign_bytes(s, i, '+', 0x8B); }
std::size_t open_bytes(std::string_view s, std::size_t i) { return sign_bytes(s, i, '(', 0x88); }
std::size_t close_bytes(std::string_view s, std::size_t i) { return sign_bytes(s, i, ')', 0x89); }

// A mark between the groups of a number: a space (also U+3000), "-" (also
// U+FF0D) or ".": its length and the mark it stands for.
std::pair<std::size_t, char> group_mark(std::string_view s, std::size_t i) {
    if (i >= s.size()) return {0, 0};
    if (s[i] == ' ' || s[i] == '-' || s[i] == '.') return {1, s[i]};
    if (s.substr(i, 3) == "\u3000") return {3, ' '};
    if (std::size_t n = sign_bytes(s, i, '-', 0x8D)) return {n, '-'};
    return {0, 0};
}

// Digits in groups, as people write a number out: "138 1234 5678",
// "(010) 6552-9988", "１３８－１２３４－５６７８". One mark between two groups,
// or none after a group in brackets.
struct Groups {
    // The digits in ASCII, as many as a number of people or devices has.
    std::array<char, 24> chars{};
    std::size_t digit_count = 0;
    std::string_view digits() const { return {chars.data(), digit_count}; }
    std::array<std::size_t, 8> lengths{}, ends{};
    std::array<char, 8> marks{};  // the mark after each group but the last
    std::size_t count = 0;
    std::size_t bracketed = SIZE_MAX;  // the group in brackets
    std::size_t end() const { return count ? ends[count - 1] : 0; }
    std::size_t length(std::size_t k) const { return k < count ? lengths[k] : 0; }
    bool shape(std::initializer_list<std::size_t> want) const {
        return want.size() == count && std::equal(want.begin(), want.end(), lengths.begin());
    }
    // The one mark between the groups, 0 for none, '?' for several.
    char mark() const {
        char m = 0;
        for (std::size_t k = 0; k + 1 < count; ++k)
            if (marks[k]) m = m == 0 || m == marks[k] ? marks[k] : '?';
        return m;
    }
    // The first `k` groups alone.
    Groups first(std::size_t k) const {
        Groups g = *this;
        g.count = k;
        g.digit_count = 0;
        for (std::size_t q = 0; q < k; ++q) g.digit_count += lengths[q];
        if (bracketed >= k) g.bracketed = SIZE_MAX;
        return g;
    }
};
Groups read_groups(std::string_view s, std::size_t i) {
    Groups g;
    std::size_t j = i;
    while (g.count < g.lengths.size()) {
        std::size_t open = open_bytes(s, j);
        std::size_t k = j + open, n = 0;
        while (std::size_t d = digit_bytes(s, k)) {
            if (g.digit_count == g.chars.size()) return g;  // longer than any such number
            g.chars[g.digit_count++] = digit_value(s, k, d);
            k += d;
            ++n;
        }
        if (n == 0) break;
        if (open) {
            std::size_t close = close_bytes(s, k);
            if (!close || g.bracketed != SIZE_MAX) break;
            g.bracketed = g.count;
            k += close;
        }
        g.lengths[g.count] = n;
        g.ends[g.count++] = k;
        auto [mark_bytes, mark] = group_mark(s, k);
        // No mark after a group in brackets: "(010)65529988".
        if (!mark_bytes && !(open && (digit_bytes(s, k) || open_bytes(s, k)))) break;
        if (mark_bytes && !(digit_bytes(s, k + mark_bytes) || open_bytes(s, k + mark_bytes))) break;
        g.marks[g.count - 1] = mark;
        j = k + mark_bytes;
    }
    return g;
}

// The digits at `i` as one run: how many, and where they end.
struct Run {
    std::size_t count = 0, end = 0;
    char first = 0;
};
Run digit_run(std::string_view s, std::size_t i) {
    Run r;
    r.end = i;
    if (std::size_t d = digit_bytes(s, i)) r.first = digit_value(s, i, d);
    while (true) {
        if (r.end < s.size() && ascii_digit(s[r.end])) {
            ++r.end;
        } else if (std::size_t d = digit_bytes(s, r.end)) {
            r.end += d;
        } else {
            return r;
        }
        ++r.count;
    }
}

// Nothing that would make the number part of a longer word, number or path
// stands before `i`, or after `end`.
bool number_free_before(std::string_view s, std::size_t i) {
    if (i == 0) return true;
    char c = s[i - 1];
    if (ascii_alnum(c) || c == '.' || c == '_' || c == '-' || c == '/' || c == '\\' || c == '+') return false;
    return !(i >= 3 && digit_bytes(s, i - 3) == 3);
}
bool number_free_after(std::string_view s, std::size_t end) {
    if (end >= s.size()) return true;
    char c = s[end];
    if (ascii_alnum(c) || c == '_' || digit_bytes(s, end)) return false;
    return !((c == '.' || c == '-' || c == '/' || c == ',') && end + 1 < s.size() && ascii_digit(s[end + 1]));
}

// Whether the bare number [a, b) reads as a quantity: a unit after it
// ("15032385536 bytes", "13812345678 字节"), a currency sign before it, or a
// name of a quantity before it ("size=", "free: ", "size > ", "耗时 ",
// "剩余空间 ", "available ").
bool reads_as_quantity(std::string_view s, std::size_t a, std::size_t b) {
    std::size_t u = b < s.size() && s[b] == ' ' ? b + 1 : b;
    std::size_t e = u;
    while (e < s.size() && ascii_alpha(s[e])) ++e;
    if (e > u && in_list(s.substr(u, e - u), {"b", "kb", "mb", "gb", "tb", "kib", "mib", "gib", "tib", "bytes",
                                              "byte", "ms", "us", "ns", "s", "sec", "secs", "seconds", "px",
                                              "files", "items", "rows", "frames", "photos", "times"}))
        return true;
    for (std::string_view unit : {"字节", "毫秒", "微秒", "纳秒", "秒", "分钟", "小时", "个", "次", "张", "条", "项",
                                  "元", "块", "行", "帧", "人", "件", "页", "位", "%"})
        if (s.substr(u, unit.size()) == unit) return true;
    std::size_t k = a;
    if (k >= 2 && s.substr(k - 2, 2) == "\xC2\xA5") return true;  // ¥
    if (k >= 3 && s.substr(k - 3, 3) == "\uFFE5") return true;   // ￥
    if (k >= 1 && (s[k - 1] == '$' || s[k - 1] == '#')) return true;
    while (k > 0 && (s[k - 1] == ' ' || s[k - 1] == '"' || s[k - 1] == '\'')) --k;
    if (k >= 3 && s.substr(k - 3, 3) == "：") k -= 3;
    else if (k > 0 && (s[k - 1] == ':' || s[k - 1] == '=' || s[k - 1] == '<' || s[k - 1] == '>')) --k;
    while (k > 0 && (s[k - 1] == ' ' || s[k - 1] == '"' || s[k - 1] == '\'')) --k;
    for (std::string_view word : {"大小", "共", "合计", "总计", "耗时", "用时", "价格", "售价", "金额", "剩余", "空间",
                                  "可用", "已用", "容量", "占用", "空闲"})
        if (k >= word.size() && s.substr(k - word.size(), word.size()) == word) return true;
    std::size_t w = k;
    while (w > 0 && k - w < 48 && (ascii_alnum(s[w - 1]) || s[w - 1] == '_' || s[w - 1] == '-')) --w;
    LastWords words = last_words(s.substr(w, k - w));
    return in_list(words.last, {"size", "bytes", "length", "len", "count", "total", "free", "used", "offset",
                                "duration", "elapsed", "took", "time", "timestamp", "ts", "mtime", "ctime",
                                "atime", "inode", "ino", "dev", "pid", "tid", "seq", "sum", "crc", "ms", "ns",
                                "space", "available", "avail", "bavail", "bfree", "capacity", "remaining", "quota",
                                "disk", "allocated", "blocks"});
}

// Words a telephone number follows: "tel:", "电话 ", "Mobile: ".
bool after_phone_label(std::string_view s, std::size_t i) {
    std::size_t k = i;
    while (k > 0 && (s[k - 1] == ' ' || s[k - 1] == '"' || s[k - 1] == '\'')) --k;
    if (k >= 3 && s.substr(k - 3, 3) == "：") k -= 3;
    else if (k > 0 && (s[k - 1] == ':' || s[k - 1] == '=' || s[k - 1] == '#')) --k;
    while (k > 0 && (s[k - 1] == ' ' || s[k - 1] == '"' || s[k - 1] == '\'')) --k;
    // An abbreviation's point: "Tel.", "Mob.", "Ph.".
    if (k > 1 && s[k - 1] == '.' && ascii_alpha(s[k - 2])) --k;
    if (k == 0 || !(ascii_alpha(s[k - 1]) || high_byte(s[k - 1]))) return false;
    if (high_byte(s[k - 1]))
        for (std::string_view word : {"电话", "手机", "手机号", "手机号码", "座机", "传真", "电话号码", "联系方式", "联系",
                                      "致电", "拨打", "热线", "微信", "短信"})
            if (k >= word.size() && s.substr(k - word.size(), word.size()) == word) return true;
    std::size_t w = k;
    while (w > 0 && k - w < 32 && (ascii_alnum(s[w - 1]) || s[w - 1] == '_' || s[w - 1] == '-')) --w;
    std::string_view word = s.substr(w, k - w);
    LastWords words = last_words(word);
    auto label = [](std::string_view x) {
        return in_list(x, {"tel", "phone", "mobile", "cell", "fax", "telephone", "cellphone", "phonenumber", "mob",
                           "ph", "msisdn", "contact", "call", "whatsapp", "wechat", "sms", "telefon", "telefono"});
    };
    return label(words.last) || label(word) ||
           (in_list(words.last, {"number", "no", "num"}) && in_list(words.before, {"phone", "mobile", "contact"}));
}

// Whether Chinese characters stand on the line of `i`, within a line's reach.
bool chinese_on_line(std::string_view s, std::size_t i) {
    std::size_t a = i, b = i;
    while (a > 0 && i - a < 240 && !line_end(s[a - 1])) --a;
    while (b < s.size() && b - i < 240 && !line_end(s[b])) ++b;
    for (std::size_t k = a; k + 2 < b; ++k) {
        auto c = static_cast<unsigned char>(s[k]);
        // U+4E00 to U+9FFF: E4 B8 80 to E9 BF BF.
        if (c >= 0xE4 && c <= 0xE9 && (static_cast<unsigned char>(s[k + 1]) & 0xC0) == 0x80) return true;
    }
    return false;
}

bool china_mobile(std::string_view d) { return d.size() == 11 && d[0] == '1' && d[1] >= '3' && d[1] <= '9'; }

// A Chinese fixed line with its area code: "010-65529988", "(0755) 8600 1234",
// "021 6123 4567". The code is 0 and two digits (010, 020 to 029) or three;
// the local number of seven or eight digits starts with 2 to 9.
bool china_fixed_line(const Groups& g) {
    std::string_view d = g.digits();
    std::size_t area = g.length(0);
    if (g.count < 2 || d[0] != '0' || d[1] == '0' || (area != 3 && area != 4) || (area == 3 && d[1] > '2'))
        return false;
    std::size_t local = d.size() - area;
    if (local < 7 || local > 8 || d[area] < '2') return false;
    return g.count == 2 || (g.count == 3 && g.length(1) >= 3 && g.length(2) == 4);
}

// A North American number: "(415) 555-0132", "415-555-0132", "1-800-555-0199".
bool north_american(const Groups& g) {
    std::string_view d = g.digits();
    std::size_t first = g.count == 4 && d[0] == '1' && g.length(0) == 1 ? 1 : 0;
    if (g.count != first + 3 || g.length(first) != 3 || g.length(first + 1) != 3 || g.length(first + 2) != 4)
        return false;
    std::size_t at = first;  // digits before the area code
    if (d[at] < '2' || d[at + 3] < '2') return false;
    return g.bracketed == first || (g.bracketed == SIZE_MAX && (g.mark() == '-' || g.mark() == '.'));
}

std::size_t country_code_length(std::string_view d);

// Whether the groups of a number at `i` make a telephone number: after a
// country code (`country`, or the first digits when `international`) of 8
// to 15 digits, or in a country's own form.
bool phone_groups(std::string_view s, std::size_t i, const Groups& g, std::string_view country,
                  bool international) {
    std::string_view d = g.digits();
    std::size_t total = country.size() + d.size();
    // Two groups with a point between them are a decimal ("+121.473701", "138.12345678").
    if (g.count == 2 && g.mark() == '.') return false;
    if (international) {
        bool bare = g.count == 1 && country.empty();
        if ((country.empty() ? d[0] : country[0]) == '0' || total < 8 || total > 15) return false;
        // Run together, a country's code and a number make ten digits at
        // least ("+12025550147"); "+12345678" is a change of a count.
        if (bare && (total < 10 || !country_code_length(d))) return false;
        return !(bare && reads_as_quantity(s, i, g.end()));
    }
    // "0086 138 1234 5678", "008613812345678".
    if (d.starts_with("0086") && (g.count == 1 ? china_mobile(d.substr(4))
                                               : g.length(0) == 4 && d.size() >= 13 && d.size() <= 16))
        return true;
    if (china_mobile(d)) {
        // Run together, eleven digits from 13 to 19 are as often a size in
        // bytes or a duration: only a telephone's name or Chinese words around
        // it make one a mobile's.
        if (g.shape({11}))
            return (after_phone_label(s, i) || chinese_on_line(s, i)) && !reads_as_quantity(s, i, g.end());
        if (g.shape({3, 4, 4}) || g.shape({3, 8})) return true;
    }
    if (china_fixed_line(g) || north_american(g)) return true;
    // A country's code without its "+", then the number in groups:
    // "86-138-1234-5678", "44-20-7946-0958".
    if (g.count >= 4 && g.mark() == '-' && g.length(0) >= 2 && g.length(0) <= 3 &&
        country_code_length(d) == g.length(0) && d.size() - g.length(0) >= 8 && d.size() - g.length(0) <= 12 &&
        g.length(g.count - 1) >= 4)
        return true;
    return d.size() >= 7 && d.size() <= 15 && after_phone_label(s, i) && !reads_as_quantity(s, i, g.end());
}

// An extension joined to a number ("x123", "ext.123", ";ext=123"): its end,
// or `end`.
std::size_t extension_end(std::string_view s, std::size_t end) {
    std::size_t i = end;
    if (at_ci(s, i, ";ext=")) i += 5;
    else if (at_ci(s, i, "ext.")) i += 4;
    else if (at_ci(s, i, "ext")) i += 3;
    else if (i < s.size() && (s[i] == 'x' || s[i] == 'X')) i += 1;
    else return end;
    std::size_t d = i;
    while (i < s.size() && ascii_digit(s[i]) && i - d < 6) ++i;
    return i > d ? i : end;
}

// The length of the country code the digits `d` start with (one of the
// codes given out), or 0.
std::size_t country_code_length(std::string_view d) {
    if (d.size() < 2) return 0;
    if (d[0] == '1') return d[1] >= '2' ? 1 : 0;  // then an area code, which starts with 2 to 9
    if (d[0] == '7') return 1;
    static constexpr std::string_view two[] = {"20", "27", "30", "31", "32", "33", "34", "36", "39", "40", "41",
                                               "43", "44", "45", "46", "47", "48", "49", "51", "52", "53", "54",
                                               "55", "56", "57", "58", "60", "61", "62", "63", "64", "65", "66",
                                               "81", "82", "84", "86", "90", "91", "92", "93", "94", "95", "98"};
    std::string_view head = d.substr(0, 2);
    if (std::find(std::begin(two), std::end(two), head) != std::end(two)) return 2;
    static constexpr std::string_view three[] = {"21", "22", "23", "24", "25", "26", "29", "35", "37", "38", "42",
                                                 "50", "59", "67", "68", "69", "80", "85", "87", "88", "96", "97",
                                                 "99"};
    return d.size() >= 3 && std::find(std::begin(three), std::end(three), head) != std::end(three) ? 3 : 0;
}

// The international prefix at `i` ("00", "00 " or "011 " before a country
// code given out): its length, or 0. Spaced, a group of three digits or more
// must follow the code, as no hex dump's bytes are.
std::size_t international_prefix(std::string_view s, std::size_t i) {
    std::size_t length = 0;
    if (s.substr(i, 4) == "011 ") length = 4;
    else if (s.substr(i, 3) == "00 ") length = 3;
    else if (s.substr(i, 2) == "00") length = 2;
    else return 0;
    Groups g = read_groups(s, i + length);
    std::size_t code = country_code_length(g.digits());
    if (!code || g.digit_count < code + 6) return 0;
    if (length == 3) {
        bool long_group = false;
        for (std::size_t k = 1; k < g.count; ++k) long_group = long_group || g.lengths[k] >= 3;
        if (!long_group) return 0;
    }
    return length;
}

// A telephone number starting at `i`: its end, or `i`. A number that goes on
// after a space ("138 1234 5678 09:00") ends where its groups make one.
std::size_t phone_end(std::string_view s, std::size_t i) {
    std::size_t j = i;
    std::string country;
    // "(+86) 138...": a country code in brackets.
    if (std::size_t open = open_bytes(s, j); open && plus_bytes(s, j + open)) {
        std::size_t k = j + open + plus_bytes(s, j + open);
        while (std::size_t d = digit_bytes(s, k)) {
            country += digit_value(s, k, d);
            k += d;
        }
        std::size_t close = close_bytes(s, k);
        if (country.empty() || country.size() > 3 || !close) return i;
        k += close;
        j = k + group_mark(s, k).first;
    }
    // "+86 138 1234 5678", "+1 (415) 555-0132": the code is the first group.
    std::size_t plus = country.empty() ? plus_bytes(s, j) : 0;
    // Or the prefix dialled for "+" before it: "0044 20 7946 0958", "00 44 20
    // 7946 0958", "011 44 20 7946 0958".
    if (country.empty() && !plus) plus = international_prefix(s, j);
    j += plus;
    // A number of a country's own form starts with a mobile's "1" (of 3 or 11
    // digits, or North America's "1-"), a fixed line's area code (0 and 2 or 3
    // more, or "0086"), or North America's area code of three. Any other run
    // ("2026-01-01", "10:00", "3 ms") may start one only after a telephone's name.
    if (j == i && digit_bytes(s, i)) {
        Run r = digit_run(s, i);
        bool form = r.first == '1' ? (r.count == 1 || r.count == 3 || r.count == 11)
                    : r.first == '0' ? (r.count == 3 || r.count == 4 || r.count == 15)
                                     : r.count == 3;
        // Or a country's code before groups parted by "-" ("86-138-1234-5678").
        if (!form && r.count == 2 && r.end < s.size() && s[r.end] == '-') {
            Groups g = read_groups(s, i);
            form = g.count >= 4 && country_code_length(g.digits()) == 2;
        }
        if (!form) {
            std::size_t mark = group_mark(s, r.end).first;
            bool more = open_bytes(s, r.end) ||
                        (mark && (digit_bytes(s, r.end + mark) || open_bytes(s, r.end + mark)));
            if (r.count > 15 || (r.count < 7 && !more) || !after_phone_label(s, i)) return i;
        }
    }
    if (!digit_bytes(s, j) && !open_bytes(s, j)) return i;
    Groups g = read_groups(s, j);
    for (std::size_t k = g.count; k > 0; --k) {
        Groups h = g.first(k);
        std::size_t end = extension_end(s, h.end());
        if (number_free_after(s, end) && phone_groups(s, i, h, country, plus || !country.empty())) return end;
    }
    return i;
}


// ---- Chinese resident identity numbers ----

// The first two digits: a province, region or municipality.
bool province_code(std::string_view d) {
    static constexpr std::string_view codes[] = {
        "11", "12", "13", "14", "15", "21", "22", "23", "31", "32", "33", "34", "35", "36", "37", "41", "42",
        "43", "44", "45", "46", "50", "51", "52", "53", "54", "61", "62", "63", "64", "65", "71", "81", "82", "83"};
    return std::find(std::begin(codes), std::end(codes), d.substr(0, 2)) != std::end(codes);
}

int two_digits(std::string_view d, std::size_t at) { return (d[at] - '0') * 10 + (d[at + 1] - '0'); }

// A date of birth written YYYYMMDD or YYMMDD.
bool birth_date(std::string_view d) {
    int year = d.size() == 8 ? two_digits(d, 0) * 100 + two_digits(d, 2) : 1900 + two_digits(d, 0);
    std::size_t m = d.size() - 4;
    int month = two_digits(d, m), day = two_digits(d, m + 2);
    if (year < 1900 || year > 2099 || month < 1 || month > 12 || day < 1) return false;
    static constexpr int days[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return day <= days[month - 1] && (month != 2 || day <= 28 || leap);
}

// ISO 7064 MOD 11-2 over the first seventeen digits.
char resident_check_digit(std::string_view d) {
    static constexpr int weights[] = {7, 9, 10, 5, 8, 4, 2, 1, 6, 3, 7, 9, 10, 5, 8, 4, 2};
    int sum = 0;
    for (std::size_t k = 0; k < 17; ++k) sum += (d[k] - '0') * weights[k];
    return "10X98765432"[sum % 11];
}

// An identity number at `i`: 18 characters (the last a digit or X, the
// check digit), or the older 15 digits; run together or as 6, 8 and 4.
std::size_t resident_id_end(std::string_view s, std::size_t i) {
    Groups g = read_groups(s, i);
    std::string d(g.digits());
    std::size_t end = g.end();
    if (d.size() == 17 && end < s.size() && (s[end] == 'X' || s[end] == 'x')) {
        d += 'X';
        ++end;
    }
    if (!number_free_after(s, end)) return i;
    bool bare = g.count == 1;
    if (d.size() == 18 && (bare || (g.shape({6, 8, 4}) || g.shape({6, 8, 3}))))
        return province_code(d) && birth_date(d.substr(6, 8)) && resident_check_digit(d) == d[17] &&
                       !(bare && reads_as_quantity(s, i, end))
                   ? end
                   : i;
    if (d.size() == 15 && bare)
        return province_code(d) && birth_date(d.substr(6, 6)) && !reads_as_quantity(s, i, end) ? end : i;
    return i;
}

// ---- IMEI ----

bool luhn(std::string_view d) {
    int sum = 0;
    for (std::size_t k = 0; k < d.size(); ++k) {
        int v = d[d.size() - 1 - k] - '0';
        if (k % 2 == 1) v = v * 2 > 9 ? v * 2 - 9 : v * 2;
        sum += v;
    }
    return sum % 10 == 0;
}

// Whether "IMEI", "IMEI1", "MEID" and their marks stand before `i`.
bool after_imei_label(std::string_view s, std::size_t i) {
    std::size_t k = i;
    while (k > 0 && (s[k - 1] == ' ' || s[k - 1] == '"' || s[k - 1] == '\'' || s[k - 1] == '#')) --k;
    if (k >= 3 && s.substr(k - 3, 3) == "：") k -= 3;
    else if (k > 0 && (s[k - 1] == ':' || s[k - 1] == '=')) --k;
    while (k > 0 && (s[k - 1] == ' ' || s[k - 1] == '"')) --k;
    std::size_t w = k;
    while (w > 0 && k - w < 24 && (ascii_alnum(s[w - 1]) || s[w - 1] == '_')) --w;
    return in_list(last_words(s.substr(w, k - w)).last, {"imei", "imei1", "imei2", "imeisv", "meid"});
}

// An IMEI at `i`: 15 digits whose last is their Luhn check digit, run
// together or grouped as phones show them ("35-209900-176148-1"). Run
// together, the first two digits must be those of a body that gives them
// out; after its name, also the 16 digits of an IMEISV.
std::size_t imei_end(std::string_view s, std::size_t i) {
    Run run = digit_run(s, i);
    bool grouped = (run.count == 2 || run.count == 6 || run.count == 8) && group_mark(s, run.end).first;
    if (!grouped && (run.count < 14 || run.count > 16)) return i;
    Groups g = read_groups(s, i);
    std::string_view d = g.digits();
    if (!number_free_after(s, g.end())) return i;
    bool labelled = after_imei_label(s, i);
    if (labelled && d.size() >= 14 && d.size() <= 16) return g.end();
    if (d.size() != 15 || !luhn(d)) return i;
    if (g.shape({2, 6, 6, 1}) || g.shape({6, 2, 6, 1}) || g.shape({8, 6, 1})) return g.end();
    static constexpr std::string_view bodies[] = {"01", "10", "30", "33", "35", "44", "45", "49", "50",
                                                  "51", "52", "53", "54", "86", "91", "98", "99"};
    bool issued = std::find(std::begin(bodies), std::end(bodies), d.substr(0, 2)) != std::end(bodies);
    return g.count == 1 && issued && !reads_as_quantity(s, i, g.end()) ? g.end() : i;
}

// Each place a number may start: an ASCII or full-width digit, "+" or a
// bracket, with nothing before it that makes it part of something longer.
// `wants` tells by the first run of digits whether the number may be one of
// its kind; `end_at` gives the end of what it finds there, or its start.
template <class Wants, class EndAt>
void each_number(std::string_view s, Cuts& cuts, std::string_view with, bool signs, Wants&& wants,
                 EndAt&& end_at) {
    static constexpr auto starts = [] {
        std::array<bool, 256> t{};
        for (char c = '0'; c <= '9'; ++c) t[static_cast<unsigned char>(c)] = true;
        t[0xEF] = true;  // full-width digits, "＋" and brackets
        return t;
    }();
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (!starts[static_cast<unsigned char>(c)] && !(signs && (c == '+' || c == '('))) continue;
        Run run = digit_run(s, i);
        if (run.count == 0 && !(signs && (c == '+' || c == '(' || plus_bytes(s, i) || open_bytes(s, i))))
            continue;
        if (run.count > 0 && (!wants(run) || !number_free_before(s, i))) {
            i = run.end - 1;
            continue;
        }
        if (std::size_t end = end_at(s, i); end > i) {
            cuts.add(i, end, with);
            i = end - 1;
        } else if (run.count > 0) {
            i = run.end - 1;
        }
    }
}

}  // namespace

void find_phone_numbers(const Scan& scan, Cuts& cuts) {
    each_number(scan.s, cuts, "<phone>", true, [](const Run&) { return true; }, phone_end);
}

void find_resident_ids(const Scan& scan, Cuts& cuts) {
    auto wants = [](const Run& r) { return r.count == 6 || r.count == 15 || r.count == 17 || r.count == 18; };
    each_number(scan.s, cuts, "<idcard>", false, wants, resident_id_end);
}

void find_imeis(const Scan& scan, Cuts& cuts) {
    auto wants = [](const Run& r) {
        return r.count == 2 || r.count == 6 || r.count == 8 || (r.count >= 14 && r.count <= 16);
    };
    each_number(scan.s, cuts, "<serial>", false, wants, imei_end);
}

}  // namespace tavrin::report::redaction
