#pragma once
// The picture size a camera records in its own RAW file, read from the file's
// tags: LibRaw's size is the area it develops, which for many cameras keeps a
// few rows or columns the camera itself crops away (a CR3 of 6024 x 4020 whose
// camera says 6000 x 4000).
//
//   DNG  DefaultCropSize of the main image, times DefaultScale
//   CR3  the Exif PixelXDimension and PixelYDimension (box CMT2), else the
//        ImageWidth and ImageLength of the first IFD (box CMT1)
//   CRW  ImageWidth and ImageHeight of the ImageInfo record
//   MRW  ImageWidth and ImageHeight of the PRD block
//   RW2  the sensor's borders (right - left, bottom - top)
//
// Stored orientation, before the Orientation tag turns it. Every offset and
// count the file declares is checked against the file's size before it is read.

#include <optional>

#include "media/dimensions.hpp"

namespace tavrin::media {

class File;

// Nullopt when the file is none of the formats above or does not carry the tags
// (or they contradict the file's own sizes).
std::optional<Dimensions> recorded_raw_size(File& file);

}  // namespace tavrin::media
