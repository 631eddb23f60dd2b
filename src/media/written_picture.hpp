#pragma once
// The small picture of a photo as a date write left it, kept with the
// journal's row: should another program save the photo again before the
// correction is undone, the user compares the file as it is then with this.
// A date write leaves the pixels as they were, so the picture is made once
// per photo from the file as read, shrunk while it is decoded (a JPEG at an
// eighth of its size, a HEIF from its own thumbnail, a tiled TIFF from its
// smallest level, any other TIFF a band at a time), unless the grid's cache
// already holds a thumbnail of that very file: the write does not rely on the
// cache, which may hold nothing of it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavrin::media {

// The long edge of the picture kept, in pixels.
inline constexpr int kWrittenPictureEdge = 256;

// A JPEG of the photo open at `fd` (`size` bytes as read), upright by its
// orientation tag; nothing where it does not decode, promises more pixels
// than a thumbnail takes, or is a progressive JPEG whose coefficients alone
// would take more memory than the date write allows itself.
std::optional<std::string> render_written_picture(int fd, uint64_t size);

// Whether a picture of `width` x `height` pixels as stored, under its EXIF
// orientation tag, has another shape than the small picture kept (a JPEG as
// rendered above): then it is not the photo saved again but another picture
// (or the photo cropped or resized). Words only, never proof that it is the
// photo. False where either is unknown.
bool other_shape(std::string_view kept, std::optional<int64_t> width, std::optional<int64_t> height,
                 std::optional<int64_t> orientation);

}  // namespace tavrin::media
