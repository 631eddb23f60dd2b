#include "media/vips_source.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "lib/fd.hpp"

namespace tavrin::media {

namespace {

// What the source reads: a descriptor of its own and the length the file had.
struct SteadyFile {
    UniqueFd fd;
    uint64_t length = 0;
    uint64_t at = 0;
};

void drop_steady_file(gpointer data, GClosure*) {
    delete static_cast<SteadyFile*>(data);
}

gint64 steady_read(VipsSourceCustom*, void* buffer, gint64 wanted, gpointer data) {
    auto* f = static_cast<SteadyFile*>(data);
    if (wanted <= 0 || f->at >= f->length) return 0;
    const uint64_t n = std::min<uint64_t>(uint64_t(wanted), f->length - f->at);
    const ssize_t got = retry_eintr([&] { return ::pread(f->fd.get(), buffer, std::size_t(n), off_t(f->at)); });
    if (got < 0) {
        vips_error("tavrin", "读取失败：%s", std::strerror(errno));
        return -1;
    }
    if (got == 0) {
        vips_error("tavrin", "%s", kFileShrankWhileRead);
        return -1;
    }
    f->at += uint64_t(got);
    return gint64(got);
}

gint64 steady_seek(VipsSourceCustom*, gint64 offset, int whence, gpointer data) {
    auto* f = static_cast<SteadyFile*>(data);
    gint64 base = 0;
    switch (whence) {
        case SEEK_SET: base = 0; break;
        case SEEK_CUR: base = gint64(f->at); break;
        case SEEK_END: base = gint64(f->length); break;
        default: return -1;
    }
    const gint64 to = base + offset;
    if (to < 0) return -1;
    f->at = uint64_t(to);
    return to;
}

}  // namespace

VipsSource* steady_source(int fd, uint64_t length) {
    // A descriptor of its own: the caller's offset and life stay the caller's.
    auto* file = new SteadyFile;
    file->fd = UniqueFd(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
    file->length = length;
    if (!file->fd) {
        delete file;
        return nullptr;
    }
    VipsSourceCustom* source = vips_source_custom_new();
    if (!source) {
        delete file;
        return nullptr;
    }
    // The file goes with the source: the read handler's data is dropped when
    // the last reference (an image's, when a loader made one) goes.
    g_signal_connect_data(source, "read", G_CALLBACK(steady_read), file, drop_steady_file, GConnectFlags(0));
    g_signal_connect(source, "seek", G_CALLBACK(steady_seek), file);
    return VIPS_SOURCE(source);
}

VipsSource* steady_source(const std::filesystem::path& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd) return nullptr;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return nullptr;
    if (!S_ISREG(st.st_mode)) {
        errno = EINVAL;
        return nullptr;
    }
    return steady_source(fd.get(), uint64_t(st.st_size));
}

}  // namespace tavrin::media
