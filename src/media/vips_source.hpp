#pragma once
// The one way a user's file is handed to libvips: a source this program reads
// for it, never a descriptor or a path libvips opens itself. Another program may
// save the photo while it is decoded (cp over it, an editor that truncates and
// writes): libvips maps a file it opens itself, which dies on a bus error when
// the file shrinks under the map, and trusts a descriptor's length for the
// whole decode, which aborts on an assertion when the file shrinks meanwhile.
// Only for .cpp files that already work with vips: this pulls in the vips headers.

#include <vips/vips.h>

#include <cstdint>
#include <filesystem>

namespace tavrin::media {

// A source over the file open at `fd` (the caller's descriptor is left as it
// is), taken as a file of `length` bytes: the length it had when it was looked
// at. It is never mapped and never taken for a pipe; every read goes through
// pread. A read that finds the file shorter than `length` (it shrank while it
// was decoded) fails with words, and the decoder with it; a file that grew is
// read up to `length`. Null when no descriptor of its own could be taken. The
// caller unrefs it (a loader keeps its own reference for the image it makes).
VipsSource* steady_source(int fd, uint64_t length);
// The same over the file at `path`, opened for reading, its length as it is
// now; null (errno kept) when it cannot be opened or is not a regular file.
VipsSource* steady_source(const std::filesystem::path& path);

// A reference to a source that unrefs itself.
class SourceRef {
  public:
    explicit SourceRef(VipsSource* p) : p_(p) {}
    SourceRef(const SourceRef&) = delete;
    SourceRef& operator=(const SourceRef&) = delete;
    ~SourceRef() {
        if (p_) g_object_unref(p_);
    }
    VipsSource* get() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }

  private:
    VipsSource* p_;
};

// The words of a read that found the file shorter than it was.
inline constexpr const char* kFileShrankWhileRead = "文件在读取时变短了（可能是别的程序正在保存它）";

}  // namespace tavrin::media
