#pragma once
// Framing requests as they arrive on the bridge, before anything else reads them.

#include <cstddef>
#include <string_view>
#include <vector>

namespace tavrin::shell {

inline constexpr std::size_t kMaxHead = 32u << 10;  // request line and headers
inline constexpr std::size_t kMaxHeaderLines = 100;
inline constexpr std::size_t kMaxBody = 4u << 20;  // a command's arguments; nothing sends more
// The two commands that carry a whole diagnostics report (up to 6 MiB, every
// byte of it possibly escaped in the JSON string) with its note and e-mail.
inline constexpr std::size_t kMaxReportBody = 2 * (6u << 20) + (1u << 20);
// The largest body any request may have, whatever it asks for.
inline constexpr std::size_t kMaxAnyBody = kMaxReportBody;

// The body bound of a request, from its request line ("POST /ipc/<name> ...").
std::size_t max_body_for(std::string_view request_line);

// How far the bytes a connection has sent make one request: the head (request
// line and headers) is bounded in size and lines, the body by its length, and a
// body without a length is not taken.
struct RequestFraming {
    enum State { Incomplete, Complete, HeadTooLarge, BodyTooLarge, Unsupported };
    State state = Incomplete;
    std::size_t total = 0;  // head and body, once the head is complete
    std::size_t body = 0;   // the declared body, once the head is complete
};
RequestFraming frame_request(std::string_view bytes);

// The values the head of a request gives under the header `header` and under the
// cookie `cookie` (every Cookie header, every pair).
std::vector<std::string_view> head_values(std::string_view bytes, std::string_view header,
                                          std::string_view cookie);

}  // namespace tavrin::shell
