#pragma once
#include <string>
#include <string_view>

namespace tavrin {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view s);
// Invalid sequences become U+FFFD, one per maximal invalid subpart.
std::string to_utf8_lossy(std::string_view s);

// Text from outside (a command-line argument) as it may be echoed to a
// terminal: control characters (C0, DEL, C1), the marks that turn the
// writing direction, the line and paragraph separators and the zero-width
// characters become \xNN or \uNNNN, invalid bytes \xNN and a
// backslash \\, so nothing in it acts on the terminal; cut after `max_chars`
// characters with a note of its full length in bytes.
std::string printable_for_terminal(std::string_view s, std::size_t max_chars = 200);

}  // namespace tavrin
