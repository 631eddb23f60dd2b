/*
 * Fills a probe result from the input's path, size and times without opening the media file.
 */
#include "scan/provisional.hpp"

#include "lib/utf8.hpp"
#include "scan/tables.hpp"

namespace tavrin::scan {

media::ProbeResult provisional_probe(const media::ProbeInput& in) {
    media::ProbeResult r;
    r.path = to_utf8_lossy(in.path.string());
    r.filename = to_utf8_lossy(in.path.filename().string());
    r.volume_id = in.volume_id;
    r.size = in.size;
    r.mtime = in.mtime;
    // An extension that is not a known video one counts as an image.
    r.kind = is_video_extension(in.ext) ? domain::AssetKind::Video : domain::AssetKind::Image;
    r.captured_at_utc = in.mtime;
    if (r.kind == domain::AssetKind::Video) r.video_probe_version = 1;
    return r;
}

}  // namespace tavrin::scan
