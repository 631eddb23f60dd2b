#pragma once
// The media probe: everything the library index keeps about one photo or video
// file, read in one pass. It never fails; problems with the file become part of
// the result (status "error" with a code, or a note on an "ok" row).

#include <optional>
#include <string>

#include "domain/asset_enums.hpp"
#include "domain/probe_types.hpp"

namespace tavrin::media {

using domain::ProbeInput;
using domain::ProbeResult;

// Safe to call from any thread, for different files at once; keeps no state.
ProbeResult probe_media_file(const ProbeInput& input);

// The blank record every result starts from.
ProbeResult base_probe_result(const ProbeInput& input, std::string filename,
                              domain::AssetKind kind);

// Sets error_code and error_detail (replacing both); the status is left alone.
ProbeResult set_probe_note(ProbeResult r, std::string code, std::optional<std::string> detail);

}  // namespace tavrin::media
