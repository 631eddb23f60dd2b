#pragma once
// libjpeg reports fatal errors by calling a function that must not return; ours
// keeps the library's message and jumps back to the setjmp of the caller.
// Nothing with a destructor may live in the frames such a jump crosses.

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

namespace tavrin::media {

struct JpegErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

// Sets up `err` (warnings are dropped: corrupt data is a warning to libjpeg and
// the picture is still wanted) and returns what belongs in `cinfo.err`.
jpeg_error_mgr* install_jpeg_errors(JpegErrorManager& err);

}  // namespace tavrin::media
