// Feeds one input to the readers of the updater's JSON: the service's manifest,
// the cached check result, the download state, the install record, and the
// release version parser.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "commands/update_json.hpp"
#include "update/manifest_format.hpp"
#include "update/records.hpp"

using namespace tavrin::update;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto m = parse_manifest(text)) {
        LocalUpdateState with;
        with.latest = std::move(*m);
        (void)stored_text(with);
    }
    if (auto l = parse_local_update_state(text)) {
        (void)stored_text(*l);
        (void)tavrin::commands::update_status_json(build_update_status(*l, true)).dump();
    }
    if (auto s = parse_update_state(text)) {
        (void)stored_text(*s);
        (void)tavrin::commands::update_state_json(*s).dump();
    }
    if (auto r = parse_install_record(text)) (void)stored_text(*r);
    if (size < 256) {
        auto a = parse_version(text);
        auto b = parse_version("0.1.4-rc.1");
        if (a && b) (void)compare_versions(*a, *b);
        (void)is_plain_version(text);
    }
    return 0;
}
