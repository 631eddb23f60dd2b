// Feeds one input to the date write-back's walk: the input is a whole photo
// file. Its date tags are read, then set (DateTimeOriginal added when missing,
// the XMP's date fields with it) and removed; every change that is planned must
// be taken back exactly by the bytes the journal keeps, and planning it again
// must find nothing left to do.
// The same walks over the input as a file (read where it is asked, within a
// budget) must find what they find in memory, or fail: the write's plan, and
// the picture's digest by which an undo knows the photo.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "media/byte_edits.hpp"
#include "media/date_exif.hpp"
#include "media/file_bytes.hpp"
#include "media/photo_evidence.hpp"

using namespace tavrin::media;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view file(reinterpret_cast<const char*>(data), size);
    (void)read_date_tags(file);
    (void)read_xmp_dates(file);
    // The journal's reader takes anything.
    (void)decode_byte_edits(file);
    const DateTagTarget set[] = {{DateTag::Original, "2019:07:04 18:30:05"},
                                 {DateTag::Modified, "2019:07:04 18:30:05"},
                                 {DateTag::OffsetOriginal, "+08:00"}};
    const DateTagTarget remove[] = {{DateTag::Original, std::nullopt},
                                    {DateTag::Digitized, std::nullopt},
                                    {DateTag::Modified, std::nullopt}};
    DatePlanOptions correct;
    correct.xmp.date = "2019:07:04 18:30:05";
    correct.xmp.offset = "+08:00";
    const auto picture = picture_digest(file);
    for (std::span<const DateTagTarget> targets : {std::span<const DateTagTarget>(set),
                                                   std::span<const DateTagTarget>(remove)}) {
        const DatePlanOptions options = targets.data() == set ? correct : DatePlanOptions{};
        auto edits = plan_date_tag_edits(file, targets, options);
        if (!edits) continue;
        if (!byte_edits_well_formed(*edits, size)) __builtin_trap();
        const std::string changed = apply_byte_edits(file, *edits);
        const auto back = inverse_byte_edits(file, *edits);
        if (!byte_edits_well_formed(back, changed.size())) __builtin_trap();
        if (apply_byte_edits(changed, back) != file) __builtin_trap();
        auto decoded = decode_byte_edits(encode_byte_edits(back));
        if (!decoded || *decoded != back) __builtin_trap();
        auto again = plan_date_tag_edits(changed, targets, options);
        if (!again || !again->empty()) __builtin_trap();
    }
    static const int fd = memfd_create("date_tags_fuzz", 0);
    if (fd < 0 || ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != ssize_t(size)) return 0;
    if (auto from_fd = picture_digest(fd, size); from_fd != picture) __builtin_trap();
    FileBytes view(fd, size, 1 << 20);
    auto from_file = plan_date_change(view, set, correct);
    auto in_memory = plan_date_change(file, set, correct);
    if (view.failed()) return 0;
    if (bool(from_file) != bool(in_memory)) __builtin_trap();
    if (!from_file) return 0;
    if (from_file->edits != in_memory->edits || from_file->xmp_after != in_memory->xmp_after)
        __builtin_trap();
    const auto back = inverse_byte_edits(view, from_file->edits);
    if (!view.failed() && back != inverse_byte_edits(file, in_memory->edits)) __builtin_trap();
    return 0;
}
