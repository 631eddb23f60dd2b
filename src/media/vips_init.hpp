#pragma once
// One start of libvips for the whole process. Callers that touch vips call
// ensure_vips() first; vips headers stay out of this header on purpose.

#include "lib/error.hpp"

namespace tavrin::media {

// Starts vips once with the process-wide settings: no operation cache (files on
// disk change under the same name), a small per-render thread count (renders run
// three at a time on their own pool), and the loaders that read arbitrary
// documents (SVG, PDF, ImageMagick's catch-all, scientific formats) blocked, so a
// photo folder can never make the renderer fetch or interpret something else.
// Later calls return the first outcome.
Status ensure_vips();

}  // namespace tavrin::media
