/*
 * Turns a model kind into an ONNX file by running a Python script, and keeps the result in a temp
 * folder for later requests. One lock spans the lookup, the script and the copy, so threads that
 * ask for the same new kind wait for the first one's file.
 */
#include "support/stand_in_models.hpp"

#include <map>
#include <mutex>

#include "media/media_tools.hpp"
#include "support/temp_dir.hpp"

namespace tavrin::testkit {
namespace fs = std::filesystem;

bool write_stand_in_model(const std::string& kind, const fs::path& out) {
    // Each kind is generated once per test process and copied after that.
    static std::mutex mu;
    static std::map<std::string, fs::path> made;
    static TempDir holder;
    std::lock_guard lock(mu);
    std::error_code ec;
    fs::create_directories(out.parent_path(), ec);
    auto it = made.find(kind);
    if (it == made.end()) {
        fs::path file = holder / (kind + ".onnx");
        std::string script = std::string(TAVRIN_SOURCE_DIR) + "/tests/support/stand_in_models.py";
        if (!run_tool({"/usr/bin/python3", script, kind, file.string()})) return false;
        // Recorded only after the script succeeded, so a kind that failed is tried again on the
        // next call.
        it = made.emplace(kind, file).first;
    }
    return fs::copy_file(it->second, out, fs::copy_options::overwrite_existing, ec) && !ec;
}

bool write_face_models(const fs::path& dir, const std::string& embedder_kind) {
    return write_stand_in_model("face-detector", dir / "face_detection_yunet_2023mar.onnx") &&
           write_stand_in_model(embedder_kind, dir / "face_recognition_sface_2021dec_int8.onnx");
}

}  // namespace tavrin::testkit
