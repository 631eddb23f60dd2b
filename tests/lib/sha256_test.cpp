// The stream's SHA-256 is SHA-256, however its bytes are handed over: it
// matches libsodium's one-shot digest of the same bytes (which the rest of the
// program compares it with), across block edges and after a finish.

#include "lib/sha256.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <string>

using namespace tavrin;

TEST(Sha256, MatchesTheOneShotDigestHoweverTheBytesArrive) {
    std::string bytes(300000, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = char((i * 131) ^ (i >> 7));
    auto one_shot = [](std::string_view b) {
        unsigned char d[crypto_hash_sha256_BYTES];
        crypto_hash_sha256(d, reinterpret_cast<const unsigned char*>(b.data()), b.size());
        return std::string(reinterpret_cast<const char*>(d), sizeof d);
    };
    Sha256 sha;  // one hash, started again by each finish
    for (std::size_t length : {0, 1, 55, 56, 63, 64, 65, 4096, 299999}) {
        for (std::size_t piece : {1, 63, 64, 1000, 1 << 20}) {
            SCOPED_TRACE(std::to_string(length) + " bytes, " + std::to_string(piece) + " at a time");
            const std::string_view b = std::string_view(bytes).substr(0, length);
            for (std::size_t at = 0; at < b.size(); at += piece) {
                const std::string_view part = b.substr(at, piece);
                sha.update(part.data(), part.size());
            }
            EXPECT_EQ(sha.finish(), one_shot(b));
        }
    }
}
