#pragma once
// The redaction's rules, one finder each: given a text as its reader sees it,
// a finder adds the replacements of what it recognises. The tables in
// redact.cpp say which rules make up a kind, in what order the kinds run, and
// what each rule hides and keeps. Internal to the redaction.

#include <string_view>

#include "report/redact_scan.hpp"

namespace tavrin::report::redaction {

// The launch token and other secrets of this process; "token=" values.
void find_launch_secrets(const Scan&, Cuts&);
void find_token_parameters(const Scan&, Cuts&);

// Paths of the user's files.
void find_relative_paths(const Scan&, Cuts&);
void find_roots(const Scan&, Cuts&);
void find_home(const Scan&, Cuts&);
void find_share_urls(const Scan&, Cuts&);
void find_file_urls(const Scan&, Cuts&);
void find_windows_paths(const Scan&, Cuts&);
void find_absolute_paths(const Scan&, Cuts&);
void find_network_mounts(const Scan&, Cuts&);
// The library's folder and file names, wherever they stand.
void find_known_names(const Scan&, Cuts&);

// URLs: the user part, the query's values and the fragment.
void find_url_userinfo(const Scan&, Cuts&);
void find_url_queries(const Scan&, Cuts&);

// Positions.
void find_keyed_positions(const Scan&, Cuts&);
void find_dms_positions(const Scan&, Cuts&);
void find_ddm_positions(const Scan&, Cuts&);
void find_hemisphere_pairs(const Scan&, Cuts&);
void find_decimal_pairs(const Scan&, Cuts&);
void find_iso6709_positions(const Scan&, Cuts&);
void find_nmea_positions(const Scan&, Cuts&);
void find_rational_positions(const Scan&, Cuts&);
void find_chinese_positions(const Scan&, Cuts&);
void find_grid_references(const Scan&, Cuts&);
void find_plus_codes(const Scan&, Cuts&);
void find_named_place_codes(const Scan&, Cuts&);
void find_map_link_positions(const Scan&, Cuts&);
void find_utm_positions(const Scan&, Cuts&);
void find_xmp_positions(const Scan&, Cuts&);
void find_word_addresses(const Scan&, Cuts&);
// The value of a latitude's or longitude's member, as a string.
void find_position_value(const Scan&, Cuts&);
// The value of a member named as a position as a whole: a pair of decimals in it.
void find_place_value(const Scan&, Cuts&);
// Whether two numbers side by side (in a JSON array named as a position) read
// as one: a latitude and a longitude of two places or more, not both
// fractions below 1.
bool decimal_position_pair(std::string_view x, std::string_view y);

// Credentials.
void find_prefixed_tokens(const Scan&, Cuts&);
void find_bot_tokens(const Scan&, Cuts&);
void find_auth_schemes(const Scan&, Cuts&);
void find_web_tokens(const Scan&, Cuts&);
void find_private_keys(const Scan&, Cuts&);
void find_key_files(const Scan&, Cuts&);
void find_base64_runs(const Scan&, Cuts&);
void find_option_credentials(const Scan&, Cuts&);
void find_named_credentials(const Scan&, Cuts&);
void find_spaced_credentials(const Scan&, Cuts&);
void find_header_credentials(const Scan&, Cuts&);
void find_netrc_credentials(const Scan&, Cuts&);
void find_wifi_codes(const Scan&, Cuts&);
void find_chinese_credentials(const Scan&, Cuts&);
void find_xml_values(const Scan&, Cuts&);
void find_jwk_members(const Scan&, Cuts&);
void find_wifi_commands(const Scan&, Cuts&);

// Personal data.
void find_emails(const Scan&, Cuts&);
void find_spelled_emails(const Scan&, Cuts&);
void find_worded_emails(const Scan&, Cuts&);
void find_encoded_emails(const Scan&, Cuts&);
void find_phone_numbers(const Scan&, Cuts&);
void find_resident_ids(const Scan&, Cuts&);
void find_imeis(const Scan&, Cuts&);
void find_serial_numbers(const Scan&, Cuts&);
void find_property_values(const Scan&, Cuts&);
void find_adb_serials(const Scan&, Cuts&);
void find_device_ids(const Scan&, Cuts&);
void find_device_owners(const Scan&, Cuts&);
void find_wifi_names(const Scan&, Cuts&);
void find_mount_names(const Scan&, Cuts&);

// Machines.
void find_ipv4_addresses(const Scan&, Cuts&);
void find_ipv6_addresses(const Scan&, Cuts&);
void find_mac_addresses(const Scan&, Cuts&);
void find_local_hosts(const Scan&, Cuts&);
void find_local_users(const Scan&, Cuts&);
void find_login_name(const Scan&, Cuts&);

// ---- What a name says of its value ----
//
// A JSON member's name, or a flag before an item of an argument list, tells
// what the value is whatever it looks like; the document's walker asks here.

enum class NameKind {
    None,
    Secret,       // password, token, api key...: the value goes whole
    MaybeSecret,  // key, sig, session...: the value goes when it reads as random
    Header,       // Authorization: the value after its scheme goes
    Cookie,       // Cookie, Set-Cookie: every cookie's value goes
    Position,     // lat, GPSLongitude...: a number becomes null
    Place,        // location, coordinates, gps...: a pair of numbers in it is a position
    PlaceCode,    // geohash, plus code, MGRS: the value goes whole
    Phone,        // phone, mobile, 电话: a value with digits goes whole
    IdCard,       // idCard, 身份证: a value with digits goes whole
    Serial,       // SerialNumber, LensSerialNumber...
    WifiName,     // SSID
    Version,      // ffmpegVersion, GPSVersionID: a dotted number is no address
};
NameKind name_kind(std::string_view name);
// The members of a JSON web key that hold its private parts ("d", "p", "qi", "k").
bool jwk_private_member(std::string_view name);
// Whether a JSON web key's type ("RSA", "EC", "OKP", "oct") follows the name "kty" ending at `after_name`.
bool jwk_key_type(std::string_view s, std::size_t after_name);
// The placeholder of a value whose name says what it is ("<secret>", "<serial>", ...).
std::string_view name_placeholder(NameKind kind);
// The replacements in a value of a name of that kind (the whole scanned text
// is the value), for the kinds whose value is not hidden whole.
void find_named_value(NameKind kind, const Scan& scan, Cuts& cuts);

// Values of names of one kind: "<name>: value", "<name>=value", quoted or
// not, the name written as one word or as words parted by spaces. Quoted up
// to its quote, or bare up to a space or separator; for `rest_of_line`, a
// bare value after ":" goes to the line's end, as tools print names with
// spaces. `last_letters`: those the names of the kind end with.
void cut_named(const Scan& scan, Cuts& cuts, NameKind wanted, std::string_view last_letters, bool rest_of_line);

// The value s[a, b) of a name, hidden as the name's kind wants: a serial
// number, a Wi-Fi name or a secret whole, a key or a signature when it reads
// as random, a telephone or identity number when it has digits.
void cut_named_value(std::string_view name, std::string_view s, std::size_t a, std::size_t b, Cuts& cuts);

// A command-line option whose next argument is a credential ("--password",
// "-u", "--cookie"), and the replacements in that argument.
enum class FlagKind { None, Secret, UserPassword, Cookies, ShortPassword };
FlagKind flag_kind(std::string_view argument);
void find_flag_value(FlagKind kind, const Scan& scan, Cuts& cuts);

}  // namespace tavrin::report::redaction
