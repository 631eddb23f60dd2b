#pragma once
// A vips image reference that unrefs itself, and the text of the last vips error.
// Only for .cpp files that already work with vips: this pulls in the vips headers.

#include <vips/vips.h>

#include <string>
#include <utility>

namespace tavrin::media {

class VImage {
  public:
    VImage() = default;
    explicit VImage(VipsImage* p) : p_(p) {}
    VImage(VImage&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    VImage& operator=(VImage&& o) noexcept {
        if (this != &o) {
            reset();
            p_ = std::exchange(o.p_, nullptr);
        }
        return *this;
    }
    VImage(const VImage&) = delete;
    ~VImage() { reset(); }
    VipsImage* get() const { return p_; }
    VipsImage** out() {
        reset();
        return &p_;
    }
    void reset() {
        if (p_) g_object_unref(p_);
        p_ = nullptr;
    }
    explicit operator bool() const { return p_ != nullptr; }

  private:
    VipsImage* p_ = nullptr;
};

// The last line of the vips error buffer (which is cleared), or a fixed text.
inline std::string vips_failure() {
    char* raw = vips_error_buffer_copy();
    std::string text = raw ? raw : "";
    g_free(raw);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    if (auto nl = text.rfind('\n'); nl != std::string::npos) text.erase(0, nl + 1);
    if (text.empty()) text = "libvips 未给出原因";
    return text;
}

}  // namespace tavrin::media
