/*
 * Checks which library path the two startup passes put in ORT_DYLIB_PATH, using throwaway folders
 * and the process's real environment. The first pass is given the program's folder, the second a
 * resource folder and a data folder. The variable carries the result between calls, so a value
 * left by one pass decides what the next may do.
 */
#include "app/startup.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "support/temp_dir.hpp"

using namespace tavrin;
namespace fs = std::filesystem;

namespace {
struct OrtEnv : ::testing::Test {
    void SetUp() override { unsetenv("ORT_DYLIB_PATH"); }
    void TearDown() override { unsetenv("ORT_DYLIB_PATH"); }
    // Unset and set to empty both read as "".
    std::string env() {
        const char* v = std::getenv("ORT_DYLIB_PATH");
        return v ? v : "";
    }
};
}  // namespace

TEST_F(OrtEnv, ASetVariableIsLeftAlone) {
    setenv("ORT_DYLIB_PATH", "/does/not/exist", 1);
    testkit::TempDir dir;
    testkit::write_file(dir / "bin/libonnxruntime.so", "x");
    locate_onnx_runtime_first_pass(dir / "bin");
    locate_onnx_runtime_second_pass(dir / "share", dir / "data");
    EXPECT_EQ(env(), "/does/not/exist");
}

TEST_F(OrtEnv, CandidatesInOrderRegularFilesOnly) {
    testkit::TempDir dir;
    fs::create_directories(dir / "bin/libonnxruntime.so");  // a folder is no candidate
    testkit::write_file(dir / "share/tavrin/libonnxruntime.so", "x");
    testkit::write_file(dir / "share/tavrin/onnxruntime/lib/libonnxruntime.so", "x");
    locate_onnx_runtime_first_pass(dir / "bin");
    // The pass is given only `bin`, so its answer may be spelled with `..`; normalising compares
    // the place, not the spelling.
    EXPECT_EQ(fs::path(env()).lexically_normal(),
              (dir / "share/tavrin/onnxruntime/lib/libonnxruntime.so"));

    // Otherwise the path just found would count as already set and be left alone by the calls
    // below.
    unsetenv("ORT_DYLIB_PATH");
    testkit::TempDir other;
    locate_onnx_runtime_first_pass(other / "bin");
    EXPECT_EQ(env(), "");
    // A library planted in the per-user data folder is never picked up.
    testkit::write_file(other / "data/onnxruntime/lib/libonnxruntime.so", "x");
    testkit::write_file(other / "data/onnxruntime/lib/libonnxruntime.so.1", "x");
    locate_onnx_runtime_second_pass(other / "missing", other / "data");
    EXPECT_EQ(env(), "");
    // Only the `.so.1` name exists here, so this also covers the fallback from the plain name.
    testkit::write_file(other / "res/onnxruntime/lib/libonnxruntime.so.1", "x");
    locate_onnx_runtime_second_pass(other / "res", other / "data");
    EXPECT_EQ(env(), (other / "res/onnxruntime/lib/libonnxruntime.so.1").string());
}
