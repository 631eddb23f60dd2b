#pragma once
// The rows of the face index: the counts behind its statistics, the batches of
// photos still to examine, the storing of one examined batch, and the wipe.
// Every function runs under the caller's database lock.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "index/db.hpp"
#include "lib/error.hpp"

namespace tavrin::index {

inline constexpr int64_t kFaceProbeVersion = 2;
inline constexpr int64_t kFaceBatchSize = 32;
inline constexpr const char* kFaceModelName = "opencv_sface_2021dec";
inline constexpr int64_t kFaceModelVersion = 1;

// Keeps camera RAW files out of the face index. It looks at the text after the
// first dot of the name, so "a.b.nef" stays in and "IMG_1.CR2" goes.
extern const std::string_view kFaceRawFilter;

struct FaceIndexStats {
    int64_t total_assets = 0;
    int64_t processed_assets = 0;
    int64_t unprocessed_assets = 0;
    int64_t failed_assets = 0;
    int64_t total_faces = 0;
    int64_t unassigned_faces = 0;
    int64_t total_persons = 0;
};

// The first column of the first row of a statement without parameters; a
// statement with parameters or without a row is a database error.
Result<int64_t> face_count_query(Connection& conn, std::string_view sql);
// Persons that own at least one face on a photo that is not missing.
Result<int64_t> count_persons(Connection& conn);
Result<FaceIndexStats> face_index_counts(Connection& conn);

struct FaceBatchRow {
    int64_t id = 0;
    std::optional<int32_t> width, height;
};
// Up to 32 photos not yet examined at the current probe version, by id. Photos
// under `offline_prefixes` ("<root>/") are left for a later run: their files
// cannot be read now, and a failure would be stored for good.
Result<std::vector<FaceBatchRow>> pending_face_assets(
    Connection& conn, std::span<const std::string> offline_prefixes);

struct StoredFace {
    std::string bbox_json;
    std::vector<float> embedding;
    float score = 0;
};
// One examined photo: its faces, or nullopt when the examination failed.
struct FaceStoreEntry {
    int64_t asset_id = 0;
    std::optional<std::vector<StoredFace>> faces;
};
// One transaction for the batch: the photo's old faces go (with their persons and
// pins), the new ones come in, and the photo's state becomes 1 (faces), 2 (none)
// or 3 (failed) at the current probe version.
Status replace_faces_batch(Connection& conn, std::span<const FaceStoreEntry> entries, int64_t now);

// Every face and person gone, every photo back to "not examined", in one transaction.
Status reset_face_index(Connection& conn);

// Little-endian 32-bit floats, 4 bytes each.
std::vector<uint8_t> f32_blob(std::span<const float> v);
// The reverse; an empty vector for an empty BLOB or one not a multiple of 4 long.
std::vector<float> f32_from_blob(std::span<const uint8_t> blob);

// The face's row as the face image needs it, on a photo that is not missing.
struct FaceImageRow {
    int64_t face_id = 0;
    int64_t asset_id = 0;
    int64_t mtime = 0;
    std::string bbox_json;
};
Result<std::optional<FaceImageRow>> face_tag_row(Connection& conn, int64_t face_id);
Result<std::optional<FaceImageRow>> face_image_row(Connection& conn, int64_t face_id);

}  // namespace tavrin::index
