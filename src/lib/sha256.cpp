/*
 * Hashes a stream with libcrypto, or with libsodium when no libcrypto context can be had. Whether
 * ctx is null selects the engine in every method, so it may change only between streams. After
 * finish the object is ready for another stream.
 */
#include "lib/sha256.hpp"

#include <openssl/evp.h>
#include <sodium.h>

namespace tavrin {

struct Sha256::State {
    EVP_MD_CTX* ctx = nullptr;  // null: libsodium's state hashes
    crypto_hash_sha256_state portable;
    bool failed = false;
};

Sha256::Sha256() : st_(std::make_unique<State>()) {
    st_->ctx = EVP_MD_CTX_new();
    if (st_->ctx && EVP_DigestInit_ex(st_->ctx, EVP_sha256(), nullptr) != 1) {
        EVP_MD_CTX_free(st_->ctx);
        st_->ctx = nullptr;
    }
    if (!st_->ctx) crypto_hash_sha256_init(&st_->portable);
}

Sha256::~Sha256() {
    if (st_->ctx) EVP_MD_CTX_free(st_->ctx);
}

void Sha256::update(const void* bytes, std::size_t n) {
    // A failure sticks until finish, which then reports it with an empty string; hashing on would
    // give a digest of other bytes.
    if (n == 0 || st_->failed) return;
    if (!st_->ctx) {
        crypto_hash_sha256_update(&st_->portable, static_cast<const unsigned char*>(bytes), n);
        return;
    }
    if (EVP_DigestUpdate(st_->ctx, bytes, n) != 1) st_->failed = true;
}

std::string Sha256::finish() {
    unsigned char digest[crypto_hash_sha256_BYTES];
    bool done = !st_->failed;
    if (done && st_->ctx) {
        unsigned int n = 0;
        done = EVP_DigestFinal_ex(st_->ctx, digest, &n) == 1 && n == sizeof digest;
    } else if (done) {
        crypto_hash_sha256_final(&st_->portable, digest);
    }
    // Ready for the next stream.
    st_->failed = false;
    // If libcrypto cannot restart, the object uses libsodium from here on. The digest already
    // taken is unaffected.
    if (st_->ctx && EVP_DigestInit_ex(st_->ctx, EVP_sha256(), nullptr) != 1) {
        EVP_MD_CTX_free(st_->ctx);
        st_->ctx = nullptr;
    }
    if (!st_->ctx) crypto_hash_sha256_init(&st_->portable);
    if (!done) return {};
    return std::string(reinterpret_cast<const char*>(digest), sizeof digest);
}

}  // namespace tavrin
