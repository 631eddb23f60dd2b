#pragma once
// What other programs make of a photo, made here with libjpeg-turbo and libvips
// (no outside program needed): lossless saves and quarter turns of the coded
// blocks, re-encodes by two encoders with their own settings, and the pictures
// a neighbouring shot of the same scene would hold (shifted, brighter or darker,
// zoomed, turned a little, black and white, a patch painted over).

#include <string>
#include <string_view>

namespace tavrin::testkit {

// Lossless, through libjpeg-turbo's transform: `op` a TJXOP_*, `options`
// TJXOPT_* (the markers are copied).
std::string jpeg_transformed(const std::string& jpeg, int op, int options);
// Lossless: the coefficients written again with optimised Huffman tables, the
// markers copied.
std::string jpeg_optimised(const std::string& jpeg);
// Encoded again by libjpeg-turbo's compressor (a TJSAMP_* subsampling, TJFLAG_*
// flags), the markers of `jpeg` copied.
std::string jpeg_reencoded_by_turbo(const std::string& jpeg, int quality, int subsampling, int flags);
// Encoded again by libvips (its EXIF and other metadata kept).
struct VipsJpeg {
    int quality = 85;
    bool no_subsample = false;
    bool optimise = false;
    bool interlace = false;
};
std::string jpeg_reencoded_by_vips(const std::string& jpeg, const VipsJpeg& how);

// A neighbouring shot's picture made of this one's, saved by libvips at
// quality 90 without metadata.
enum class Neighbour { ShiftedBy2, ShiftedBy8, ShiftedBy32, Brighter2, Brighter5, Darker2, Darker5, Zoomed2, Turned1,
                       BlackAndWhite, Patched };
std::string_view neighbour_name(Neighbour n);
std::string neighbour_of(const std::string& jpeg, Neighbour n);
inline constexpr Neighbour kNeighbours[] = {
    Neighbour::ShiftedBy2, Neighbour::ShiftedBy8, Neighbour::ShiftedBy32, Neighbour::Brighter2,
    Neighbour::Brighter5,  Neighbour::Darker2,    Neighbour::Darker5,     Neighbour::Zoomed2,
    Neighbour::Turned1,    Neighbour::BlackAndWhite, Neighbour::Patched};

// The APPn segments and comments of `from` in place of those of `to`.
std::string with_markers_of(const std::string& from, const std::string& to);

}  // namespace tavrin::testkit
