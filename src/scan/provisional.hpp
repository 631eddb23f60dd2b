#pragma once
// A stand-in for the media probe until it lands: it records only what the walk knows.

#include "media/probe_types.hpp"

namespace tavrin::scan {

media::ProbeResult provisional_probe(const media::ProbeInput& in);

}  // namespace tavrin::scan
