#pragma once
// Update packages for tests: a signing pair made here, minisign signatures,
// gzip-compressed tar archives built in memory, and a loopback HTTP stub that
// plays the update service.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tavrin::testkit {

struct SigningKey {
    std::string public_b64;  // the 56-character minisign public key
    std::vector<unsigned char> secret;  // Ed25519, 64 bytes
    std::vector<unsigned char> key_id;  // 8 bytes
};
SigningKey make_signing_key();
// The minisign text of `bytes`: prehashed ("ED") unless `legacy`.
std::string minisign_sign(const SigningKey& key, const std::string& bytes, bool legacy = false,
                          const std::string& trusted_comment = "timestamp:1700000000");

struct TarEntry {
    std::string name;
    std::string content;  // regular files
    unsigned mode = 0644;
    // 'f' file, 'd' folder, 'l' symbolic link, 'h' hard link, 'c' character
    // device, 'b' block device, 'p' named pipe
    char type = 'f';
    std::string link;        // target of 'l' and 'h'
    int64_t mtime = 1700000000;
    unsigned dev_major = 0, dev_minor = 0;  // 'c' and 'b'
};
std::string make_tar_gz(const std::vector<TarEntry>& entries);
// Bytes that gzip cannot shrink, so that a package body takes many chunks.
std::string noise(std::size_t n);
// `bytes` in a gzip stream.
std::string gzip_bytes(const std::string& bytes);

// The first 64 bytes of an ELF executable for this machine (enough for the
// bundle check; it does not run).
std::string elf_header_bytes(bool this_machine = true);
// `Tavrin.app/bundle.json` and `Tavrin.app/bin/tavrin` with `exe` as its content.
std::vector<TarEntry> bundle_entries(const std::string& version, const std::string& exe,
                                     const std::string& top = "Tavrin.app");

// A loopback HTTP server on 127.0.0.1 with scripted answers.
struct StubAnswer {
    int status = 200;
    std::string body;
    // Sent in chunks of this size, with this pause after each (0: at once).
    std::size_t chunk = 0;
    std::chrono::milliseconds pause{0};
    // Announce a length other than the body's (-1: the body's own).
    int64_t declared_length = -1;
};
class UpdateStub {
  public:
    UpdateStub();
    ~UpdateStub();
    UpdateStub(const UpdateStub&) = delete;
    int port() const { return port_; }
    std::string url(const std::string& path) const;
    // Answers GET `path` (without the query) with `answer`.
    void answer(const std::string& path, StubAnswer answer);
    // Every request target received, query included, in arrival order.
    std::vector<std::string> requests() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    int port_ = 0;
};

// A folder that reads as the install prefix of a version:
// PREFIX/<version>/bin/<exe> (a copy of `binary`) and PREFIX/current -> <version>.
void make_install_prefix(const std::filesystem::path& prefix, const std::string& version,
                         const std::filesystem::path& binary, const std::string& exe = "tavrin");

}  // namespace tavrin::testkit
