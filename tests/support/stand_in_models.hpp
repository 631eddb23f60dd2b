#pragma once
// Tiny ONNX models written by Debian's python3-onnx (the system interpreter,
// not whatever `python3` a developer's PATH finds first); see stand_in_models.py.

#include <filesystem>
#include <string>

namespace tavrin::testkit {

// Writes the model `kind` to `out`; false when the interpreter or the script failed.
bool write_stand_in_model(const std::string& kind, const std::filesystem::path& out);

// The detector and recogniser under the names the face index looks for, in `dir`.
// `embedder_kind`: "face-embedder" or another kind of the script.
bool write_face_models(const std::filesystem::path& dir,
                       const std::string& embedder_kind = "face-embedder");

}  // namespace tavrin::testkit
