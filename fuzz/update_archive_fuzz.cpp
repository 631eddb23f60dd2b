// Feeds one input to the reader of update archives (gzip-compressed tar), which
// unpacks it into a fresh folder that is removed afterwards.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>

#include "update/unpack.hpp"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const fs::path root = [] {
        char tmpl[] = "/tmp/tavrin-archive-fuzz-XXXXXX";
        return fs::path(mkdtemp(tmpl));
    }();
    fs::path archive = root / "in.tar.gz";
    fs::path dest = root / "out";
    {
        std::ofstream out(archive, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
    }
    std::error_code ec;
    fs::remove_all(dest, ec);
    fs::create_directories(dest, ec);
    (void)tavrin::update::unpack_entries(archive, dest);
    fs::remove_all(dest, ec);
    return 0;
}
