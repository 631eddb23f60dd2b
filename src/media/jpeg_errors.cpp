/*
 * Fills in libjpeg's default handlers first, then replaces two: the fatal one formats its text and
 * jumps, the message one does nothing.
 */
#include "media/jpeg_errors.hpp"

namespace tavrin::media {

namespace {

extern "C" void on_jpeg_error(j_common_ptr cinfo) {
    // Valid only while pub stays the first member of JpegErrorManager.
    auto* err = reinterpret_cast<JpegErrorManager*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->message);
    std::longjmp(err->jump, 1);
}

extern "C" void on_jpeg_message(j_common_ptr, int) {}

}  // namespace

jpeg_error_mgr* install_jpeg_errors(JpegErrorManager& err) {
    jpeg_error_mgr* pub = jpeg_std_error(&err.pub);
    err.pub.error_exit = on_jpeg_error;
    err.pub.emit_message = on_jpeg_message;
    err.message[0] = '\0';
    return pub;
}

}  // namespace tavrin::media
