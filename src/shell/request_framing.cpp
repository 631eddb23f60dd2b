/*
 * Works out from the bytes received so far where an HTTP/1.1 request ends, and picks credential
 * values out of its head. frame_request can be run again on the growing buffer: it leaves the
 * state at its default until the head and the whole body are there, and reports a limit or an
 * unusable length as soon as it sees one. max_body_for gives it the body limit for the request
 * line. head_values is a separate pass over the same head and checks no limits.
 */
#include "shell/request_framing.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <optional>

namespace tavrin::shell {

// The target is cut at the space and then at the query, so "POST /ipc/diagnostics_save?x=1
// HTTP/1.1" compares as "/ipc/diagnostics_save" and gets the report limit. Other methods keep the
// ordinary limit even on those paths.
std::size_t max_body_for(std::string_view request_line) {
    if (!request_line.starts_with("POST ")) return kMaxBody;
    std::string_view target = request_line.substr(5);
    target = target.substr(0, target.find(' '));
    target = target.substr(0, target.find('?'));
    if (target == "/ipc/diagnostics_send" || target == "/ipc/diagnostics_save") return kMaxReportBody;
    return kMaxBody;
}

RequestFraming frame_request(std::string_view bytes) {
    // Lowers only the first argument, so the second must already be lower case.
    auto lower_eq = [](std::string_view a, std::string_view b) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i)
            if (std::tolower(static_cast<unsigned char>(a[i])) != b[i]) return false;
        return true;
    };
    RequestFraming out;
    std::size_t end = bytes.find("\r\n\r\n");
    std::string_view head = bytes.substr(0, end == std::string_view::npos ? bytes.size() : end);
    // The head stops before the blank line, so the newlines in it equal the header lines: a
    // request line with two headers counts 2.
    std::size_t lines = std::size_t(std::count(head.begin(), head.end(), '\n'));
    // Checked before asking whether the head is complete; otherwise a head that never ends could
    // grow without limit.
    if (head.size() > kMaxHead || lines > kMaxHeaderLines) {
        out.state = RequestFraming::HeadTooLarge;
        return out;
    }
    if (end == std::string_view::npos) return out;  // incomplete
    std::optional<uint64_t> length;
    // `at` stands on the line break before the next header, which skips the request line; a head
    // without headers never enters the loop.
    std::size_t at = head.find("\r\n");
    while (at != std::string_view::npos) {
        std::size_t next = head.find("\r\n", at + 2);
        std::string_view line =
            head.substr(at + 2, next == std::string_view::npos ? std::string_view::npos
                                                                : next - at - 2);
        at = next;
        std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        std::string_view name = line.substr(0, colon);
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
            value.remove_prefix(1);
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
            value.remove_suffix(1);
        // The body's end is found from Content-Length alone, so a request with a transfer coding
        // is refused.
        if (lower_eq(name, "transfer-encoding")) {
            out.state = RequestFraming::Unsupported;
            return out;
        }
        if (lower_eq(name, "content-length")) {
            uint64_t v = 0;
            auto [p, ec] = std::from_chars(value.data(), value.data() + value.size(), v);
            // The whole value must be one number that fits 64 bits: "", "+5", "5, 5" and an
            // overflowing value are refused. A repeated header passes only with the same number.
            if (value.empty() || ec != std::errc() || p != value.data() + value.size() ||
                (length && *length != v)) {
                out.state = RequestFraming::Unsupported;
                return out;
            }
            length = v;
        }
    }
    uint64_t body = length.value_or(0);
    // The limit comes before the sum below, so a huge length cannot wrap the total.
    if (body > max_body_for(head.substr(0, head.find("\r\n")))) {
        out.state = RequestFraming::BodyTooLarge;
        return out;
    }
    out.body = std::size_t(body);
    // The 4 is the blank line's "\r\n\r\n": a head of 40 bytes with a body of 5 gives 49. Bytes
    // past the total do not keep the request from being complete.
    out.total = end + 4 + std::size_t(body);
    if (bytes.size() >= out.total) out.state = RequestFraming::Complete;
    return out;
}

// Collects the values of each matching header and cookie in the order they appear, repeats and
// empty values included. The results are views into `bytes`, which must stay alive and unchanged
// while they are used.
std::vector<std::string_view> head_values(std::string_view bytes, std::string_view header,
                                          std::string_view cookie) {
    auto lower_eq = [](std::string_view a, std::string_view b) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i)
            if (std::tolower(static_cast<unsigned char>(a[i])) !=
                std::tolower(static_cast<unsigned char>(b[i])))
                return false;
        return true;
    };
    auto trim = [](std::string_view v) {
        while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
        while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
        return v;
    };
    std::vector<std::string_view> out;
    std::string_view head = bytes.substr(0, bytes.find("\r\n\r\n"));
    std::size_t at = head.find("\r\n");
    while (at != std::string_view::npos) {
        std::size_t next = head.find("\r\n", at + 2);
        std::string_view line = head.substr(at + 2, next == std::string_view::npos ? std::string_view::npos
                                                                                  : next - at - 2);
        at = next;
        std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        std::string_view name = line.substr(0, colon);
        std::string_view value = trim(line.substr(colon + 1));
        if (lower_eq(name, header)) {
            out.push_back(value);
        } else if (lower_eq(name, "cookie")) {
            // One Cookie line holds pairs split by semicolons. Cookie names compare with case,
            // unlike header names, and a pair splits at its first equals sign: for the cookie "t",
            // "a=1; t=x=y" gives "x=y".
            while (!value.empty()) {
                std::size_t semi = value.find(';');
                std::string_view pair = trim(value.substr(0, semi));
                value = semi == std::string_view::npos ? std::string_view{} : value.substr(semi + 1);
                std::size_t eq = pair.find('=');
                if (eq != std::string_view::npos && trim(pair.substr(0, eq)) == cookie)
                    out.push_back(trim(pair.substr(eq + 1)));
            }
        }
    }
    return out;
}

}  // namespace tavrin::shell
