/*
 * Locates a video appended to a JPEG. The start of the file is searched for a motion photo flag
 * and then for the video's length, which is counted back from the end of the file to give a
 * presumed start. That start is then checked, and if need be moved, by looking for "ftyp" in the
 * bytes there. The file is opened once for the search and again for the check, and a failure at
 * any step means no video.
 */
#include "media/motion_photo.hpp"
#include "lib/fd.hpp"
#include "lib/text.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>

namespace tavrin::media {

namespace {

// "+123" or "123": digits only, at least one, within 64 bits.
std::optional<uint64_t> parse_unsigned(std::string_view s) {
    // One plus sign is dropped; "+" alone is then empty and "++1" fails at its second character,
    // so both are refused.
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        uint64_t digit = static_cast<uint64_t>(c - '0');
        // Tests before multiplying, so v cannot wrap. With v at 1844674407370955161 a digit 5
        // still fits and gives UINT64_MAX, while a digit 6 is refused.
        if (v > (UINT64_MAX - digit) / 10) return std::nullopt;
        v = v * 10 + digit;
    }
    return v;
}

// Reads exactly n bytes from the start, looping over short reads; a file that ends
// early is a failure.
bool read_prefix(int fd, std::string& out, std::size_t n) {
    out.resize(n);
    std::size_t got = 0;
    while (got < n) {
        ssize_t r = retry_eintr([&] { return ::read(fd, out.data() + got, n - got); });
        // Zero is the end of the file and a negative value an error. On failure `out` keeps its
        // full size with only part of it filled, so callers must not use it.
        if (r <= 0) return false;
        got += static_cast<std::size_t>(r);
    }
    return true;
}

// The value of an element-form item property, <Item:Length>123</Item:Length>.
std::optional<uint64_t> element_number(std::string_view item, std::string_view open_tag,
                                       std::string_view close_tag) {
    std::size_t open = item.find(open_tag);
    if (open == std::string_view::npos) return std::nullopt;
    std::size_t value_start = open + open_tag.size();
    // The search starts after the opening tag, so a closing tag that stands earlier in the item is
    // not paired with it.
    std::size_t close = item.find(close_tag, value_start);
    if (close == std::string_view::npos) return std::nullopt;
    return parse_unsigned(trim_ascii(item.substr(value_start, close - value_start)));
}

bool contains(std::string_view hay, std::string_view needle) {
    return hay.find(needle) != std::string_view::npos;
}

}  // namespace

std::optional<uint64_t> xmp_attr_number(std::string_view text, std::string_view name) {
    std::size_t at = text.find(name);
    if (at == std::string_view::npos) return std::nullopt;
    std::size_t eq = text.find('=', at + name.size());
    if (eq == std::string_view::npos) return std::nullopt;
    // For Item:Length="4096" the name takes 11 characters, so eq is 11, the quotes are at 12 and
    // 17, and the four characters from 13 are parsed. Only double quotes are accepted.
    std::size_t p = eq + 1;
    while (p < text.size() && is_ascii_space(text[p])) ++p;
    if (p >= text.size() || text[p] != '"') return std::nullopt;
    std::size_t close = text.find('"', p + 1);
    if (close == std::string_view::npos) return std::nullopt;
    return parse_unsigned(text.substr(p + 1, close - p - 1));
}

std::optional<uint64_t> confirm_ftyp_near(const std::filesystem::path& path, uint64_t start,
                                          uint64_t size) {
    // off_t is signed, so a larger start would turn negative in the cast below.
    if (start > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return std::nullopt;
    if (::lseek(fd.get(), static_cast<off_t>(start), SEEK_SET) < 0) return std::nullopt;
    char buf[MOTION_PHOTO_FTYP_WINDOW] = {};
    ssize_t n = retry_eintr([&] { return ::read(fd.get(), buf, sizeof buf); });
    // Covers a failed read (-1) as well as one too short for the four letters, and must come
    // before the cast to an unsigned size.
    if (n < 4) return std::nullopt;
    std::string_view bytes(buf, static_cast<std::size_t>(n));
    std::size_t i = bytes.find("ftyp");
    if (i == std::string_view::npos) return std::nullopt;
    // A box begins with a four-byte size and then its type, so the box starts four bytes before
    // "ftyp". With start 1000 and "ftyp" at index 12 the result is 1008. Below index 4 the box
    // would begin before the bytes read, and start is kept.
    if (i < 4) return start;
    uint64_t corrected = start + (i - 4);
    // The match lies within bytes really read, so this applies only when the file is longer than
    // the caller's `size`, as when it has grown since it was measured.
    if (corrected >= size) return std::nullopt;
    return corrected;
}

std::optional<MotionPhotoLocation> find_motion_photo(const std::filesystem::path& path,
                                                     std::string_view ext) {
    // The comparison is exact, so the caller must pass the extension already in lower case.
    if (ext != "jpg" && ext != "jpeg" && ext != "jpe") return std::nullopt;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    uint64_t size = static_cast<uint64_t>(st.st_size);
    if (size < MOTION_PHOTO_MIN_SIZE) return std::nullopt;

    std::string head;
    {
        UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        if (!fd) return std::nullopt;
        // Never more than the file's size, because read_prefix treats an early end as a failure.
        std::size_t want = static_cast<std::size_t>(std::min(size, MOTION_PHOTO_XMP_WINDOW));
        if (!read_prefix(fd.get(), head, want)) return std::nullopt;
    }
    // Every name searched for is ASCII and every number read is ASCII digits. Bytes that
    // are not UTF-8 can never be part of a match, so the raw bytes are searched as they
    // are: the outcome is that of searching the text with invalid sequences replaced,
    // without building that text (JPEG data is mostly not UTF-8, and it would triple).
    const std::string& text = head;
    // Both the attribute and the element form count. The names are searched without a namespace
    // prefix, so GCamera:MotionPhoto="1" matches too.
    if (!contains(text, "MotionPhoto=\"1\"") && !contains(text, "MicroVideo=\"1\"") &&
        !contains(text, "MotionPhoto>1<") && !contains(text, "MicroVideo>1<"))
        return std::nullopt;

    constexpr std::string_view kItemOpen = "<Container:Item";
    constexpr std::string_view kItemClose = "</Container:Item>";
    std::optional<uint64_t> length;
    bool item_gave_number = false;
    std::string_view all = text;
    for (std::size_t from = 0; !item_gave_number;) {
        std::size_t start = all.find(kItemOpen, from);
        if (start == std::string_view::npos) break;
        // The end is sought as a closing tag, then "/>", then ">", and last the end of the text,
        // for an item cut off by the window. It always lies beyond start, so `from` advances and
        // the loop ends.
        std::size_t end;
        if (std::size_t c = all.find(kItemClose, start); c != std::string_view::npos)
            end = c + kItemClose.size();
        else if (std::size_t c2 = all.find("/>", start); c2 != std::string_view::npos)
            end = c2 + 2;
        else if (std::size_t c3 = all.find('>', start); c3 != std::string_view::npos)
            end = c3 + 1;
        else
            end = all.size();
        std::string_view item = all.substr(start, end - start);
        from = end;
        if (!contains(item, "Item:Semantic=\"MotionPhoto\"") &&
            !contains(item, "<Item:Semantic>MotionPhoto<"))
            continue;
        length = xmp_attr_number(item, "Item:Length");
        if (!length) length = element_number(item, "<Item:Length>", "</Item:Length>");
        // A matching item without a readable number does not stop the search; later items are
        // still tried.
        if (length) item_gave_number = true;
    }
    // The older attribute is consulted only when no item gave a number. An item that gives 0 or
    // too large a number ends in "no video" below, without this fallback.
    if (!item_gave_number) {
        length = xmp_attr_number(all, "GCamera:MicroVideoOffset");
        if (length && (*length == 0 || *length >= size)) length.reset();
    }
    // A length of 0 would place the video at the end of the file. One of `size` or more would
    // leave no room for the JPEG or make the subtraction below wrap.
    if (!length || *length == 0 || *length >= size) return std::nullopt;

    auto video_start = confirm_ftyp_near(path, size - *length, size);
    if (!video_start) return std::nullopt;
    // The length is computed anew, since the start may have moved. With a size of 5000000 and a
    // stated length of 2000000 the presumed start is 3000000; "ftyp" at index 12 there moves it to
    // 3000008 and leaves 1999992 bytes.
    return MotionPhotoLocation{*video_start, size - *video_start};
}

}  // namespace tavrin::media
