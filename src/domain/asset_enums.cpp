/*
 * Maps the enumerations of an asset row to their texts and back. The text after each switch serves
 * only a value that matches no member. The readers do not fail on unknown input: they fall back to
 * a default member, except parse_tz_source, which answers nullopt. A new member needs its text in
 * both directions, or it reads back as that fallback.
 */
#include "domain/asset_enums.hpp"

namespace tavrin::domain {

std::string_view to_str(AssetKind v) {
    switch (v) {
        case AssetKind::Image:
            return "image";
        case AssetKind::Video:
            return "video";
        case AssetKind::LivePair:
            return "live_pair";
    }
    return "image";
}

std::string_view to_str(AssetStatus v) {
    switch (v) {
        case AssetStatus::Ok:
            return "ok";
        case AssetStatus::Error:
            return "error";
        case AssetStatus::Missing:
            return "missing";
    }
    return "error";
}

std::string_view to_str(DateSource v) {
    switch (v) {
        case DateSource::ExifOriginal:
            return "exif_original";
        case DateSource::ExifDigitized:
            return "exif_digitized";
        case DateSource::FileName:
            return "file_name";
        case DateSource::FileModified:
            return "file_modified";
        case DateSource::UserOverride:
            return "user_override";
    }
    return "file_modified";
}

std::string_view to_str(TzSource v) {
    switch (v) {
        case TzSource::Metadata:
            return "metadata";
        case TzSource::Filename:
            return "filename";
        case TzSource::System:
            return "system";
    }
    return "system";
}

// No reader here takes these texts back; a stored cull state is a number and goes through
// cull_state_from_int.
std::string_view to_str(CullState v) {
    switch (v) {
        case CullState::Unreviewed:
            return "unreviewed";
        case CullState::Keep:
            return "keep";
        case CullState::Maybe:
            return "maybe";
        case CullState::Reject:
            return "reject";
    }
    return "unreviewed";
}

// "image" needs no test of its own, as it gets the fallback.
AssetKind parse_asset_kind(std::string_view s) {
    if (s == "video") return AssetKind::Video;
    if (s == "live_pair") return AssetKind::LivePair;
    return AssetKind::Image;
}

// Unknown text becomes Error and not Ok, so an unrecognised status does not pass for a good row.
AssetStatus parse_asset_status(std::string_view s) {
    if (s == "ok") return AssetStatus::Ok;
    if (s == "missing") return AssetStatus::Missing;
    return AssetStatus::Error;
}

// Unknown text is read as the file's own time, so it is not taken for a camera date.
DateSource parse_date_source(std::string_view s) {
    if (s == "exif_original") return DateSource::ExifOriginal;
    if (s == "exif_digitized") return DateSource::ExifDigitized;
    if (s == "file_name") return DateSource::FileName;
    if (s == "user_override") return DateSource::UserOverride;
    return DateSource::FileModified;
}

std::optional<TzSource> parse_tz_source(std::string_view s) {
    if (s == "metadata") return TzSource::Metadata;
    if (s == "filename") return TzSource::Filename;
    if (s == "system") return TzSource::System;
    return std::nullopt;
}

CullState cull_state_from_int(int64_t v) {
    // The cast relies on the members being numbered 0 to 3 without gaps: 2 gives Maybe, while 4 or
    // -1 has no member and reads as Unreviewed.
    if (v >= 0 && v <= 3) return static_cast<CullState>(v);
    return CullState::Unreviewed;
}

}  // namespace tavrin::domain
