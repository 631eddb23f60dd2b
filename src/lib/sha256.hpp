#pragma once
// SHA-256 of a stream of bytes with the processor's own instructions where it
// has them (libcrypto picks them at run time): the copy of a photo of a
// gigabyte hashes everything it reads and writes, and a portable SHA-256 there
// costs several times what reading and writing do. The digest is SHA-256's,
// the same as libsodium's elsewhere in the program; where libcrypto cannot
// start one, libsodium computes it.

#include <cstddef>
#include <memory>
#include <string>

namespace tavrin {

class Sha256 {
  public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;
    void update(const void* bytes, std::size_t n);
    // The 32 raw bytes; empty when the hash failed on the way (no digest
    // stands for the bytes then).
    std::string finish();

  private:
    struct State;
    std::unique_ptr<State> st_;
};

}  // namespace tavrin
