#pragma once
// The window's decisions about addresses, kept apart from the toolkit so they
// can be tested: which navigations stay in the window, which links go to the
// system opener, and which paths a file drop carries.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin::shell {

// "scheme://host[:port]" of an http or https address, lower-cased, the default
// port left out; nullopt for any other address.
std::optional<std::string> url_origin(std::string_view url);
bool same_origin(std::string_view a, std::string_view b);

// The normalised form of an address the system opener may be given (http or
// https with a host, or mailto), else nullopt. Such an address never begins
// with "-", so no opener can read it as an option.
std::optional<std::string> outside_link(std::string_view uri);

// The local paths of the file: URIs of a drop, in order; other URIs (remote
// hosts, other schemes, malformed) are left out. Paths are made valid UTF-8.
std::vector<std::string> dropped_paths(const std::vector<std::string>& uris);

}  // namespace tavrin::shell
