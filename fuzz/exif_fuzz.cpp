// Feeds one input to the readers of untrusted files: the EXIF reader (from memory
// and through a file descriptor), the accessors the probe uses, the type sniffer,
// the JPEG end check, the header dimensions, the size RAW files record and the
// confirmation decode.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <span>

#include "media/dimensions.hpp"
#include "media/exif.hpp"
#include "media/file_io.hpp"
#include "media/raw_size.hpp"
#include "media/sniff.hpp"

using namespace tavrin::media;

namespace {

void touch_fields(const exif::Exif& e) {
    for (const auto& f : e.fields) {
        exif_text_field(e, f.ifd, f.tag);
        exif_uint_field(e, f.ifd, f.tag);
        exif_rational_field(e, f.ifd, f.tag);
        if (auto list = exif_rational_list(e, f.ifd, f.tag)) gps_coordinate(*list, "N");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::span<const uint8_t> bytes(data, size);
    auto mem = exif::read_exif_memory(bytes);
    if (mem.status == exif::ReadStatus::Ok) touch_fields(mem.exif);
    detect_mime(bytes.first(std::min<size_t>(size, 4096)));

    int fd = memfd_create("fuzz", MFD_CLOEXEC);
    if (fd < 0) return 0;
    size_t done = 0;
    while (done < size) {
        ssize_t n = write(fd, data + done, size - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    File f = File::adopt(fd);
    auto from_file = exif::read_exif(f, size);
    // Both roads must agree on what they found.
    if (from_file.status != mem.status || from_file.exif.fields.size() != mem.exif.fields.size())
        __builtin_trap();
    auto sniff = sniff_open_file(f);
    header_dimensions(f);
    recorded_raw_size(f);
    if (sniff.mime == "image/jpeg" && sniff.jpeg_suspect) jpeg_decode_fails(f);
    return 0;
}
