// Writes a signed update package for the browser tests, which serve it from a
// loopback stub of the update service:
//
//   tavrin_update_package <folder> <padding bytes> <version>...
//
// leaves <folder>/<version>.tar.gz and <folder>/<version>.minisig for each
// version, all signed with one new key, and prints the public key that the update test build trusts through
// TAVRIN_TEST_UPDATE_PUBLIC_KEY. Padding that gzip cannot shrink makes the body
// long enough to be watched while it downloads.

#include <cstdio>
#include <filesystem>
#include <string>

#include "support/update_fixtures.hpp"
#include "support/temp_dir.hpp"

int main(int argc, char** argv) {
    using namespace tavrin::testkit;
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s <folder> <padding bytes> <version>...\n", argv[0]);
        return 2;
    }
    std::filesystem::path dir = argv[1];
    std::size_t padding = std::stoul(argv[2]);
    SigningKey key = make_signing_key();
    std::filesystem::create_directories(dir);
    for (int i = 3; i < argc; ++i) {
        std::string version = argv[i];
        auto entries = bundle_entries(version, elf_header_bytes());
        if (padding > 0) entries.push_back({"Tavrin.app/padding", noise(padding)});
        std::string archive = make_tar_gz(entries);
        write_file(dir / (version + ".tar.gz"), archive);
        write_file(dir / (version + ".minisig"), minisign_sign(key, archive));
    }
    std::printf("%s\n", key.public_b64.c_str());
    return 0;
}
