// The checks of a downloaded update archive over a 256 MiB file: the SHA-256
// digest and the prehashed minisign signature (BLAKE2b-512 + Ed25519), each
// against the coreutils tool for the same hash (sha256sum, b2sum) in the same run.

#include <benchmark/benchmark.h>
#include <sodium.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "update/verify.hpp"

namespace fs = std::filesystem;
using namespace tavrin;

namespace {

// Times the updater's digest and signature checks on one file of random bytes, and runs a
// command-line hash tool on the same file for each. The shared Fixture writes the file, creates
// its own key pair, installs the public key as the update key and signs the file. Every benchmark
// reports the bytes it processed, so the rates can be compared directly.
constexpr std::size_t kBytes = 256u << 20;

// The constructor's order matters: the file must be complete before it is hashed, and the key must
// be installed before any verification. The destructor deletes the folder.
struct Fixture {
    fs::path dir;
    fs::path file;
    std::string signature;
    Fixture() {
        // libsodium must be initialised before the calls below; a negative result means failure,
        // while 1 means it was already done.
        if (sodium_init() < 0) std::abort();
        char tmpl[] = "/tmp/tavrin-update-bench-XXXXXX";
        dir = mkdtemp(tmpl);
        file = dir / "Tavrin-0.1.5.app.tar.gz";
        std::vector<unsigned char> chunk(1 << 20);
        std::ofstream out(file, std::ios::binary);
        // 256 chunks of 1 MiB make the exact size, because kBytes is a multiple of the chunk.
        for (std::size_t done = 0; done < kBytes; done += chunk.size()) {
            randombytes_buf(chunk.data(), chunk.size());
            out.write(reinterpret_cast<const char*>(chunk.data()), std::streamsize(chunk.size()));
        }
        // Flushes the file, which is read back below through a second stream.
        out.close();

        unsigned char pk[32], sk[64];
        crypto_sign_keypair(pk, sk);
        // Two algorithm letters, an eight-byte key id and the 32-byte public key make 42 bytes.
        // The signature below must carry the same id.
        unsigned char key[42] = {'E', 'd', 1, 2, 3, 4, 5, 6, 7, 8};
        std::memcpy(key + 10, pk, 32);
        update::override_update_public_key(b64(key, sizeof key));

        crypto_generichash_state st;
        crypto_generichash_init(&st, nullptr, 0, 64);
        std::ifstream in(file, std::ios::binary);
        // A short last read sets the fail state but still delivers bytes, so gcount keeps the loop
        // going for them.
        while (in.read(reinterpret_cast<char*>(chunk.data()), std::streamsize(chunk.size())) || in.gcount())
            crypto_generichash_update(&st, chunk.data(), std::size_t(in.gcount()));
        unsigned char digest[64];
        crypto_generichash_final(&st, digest, 64);
        // The capital D marks a signature over the digest instead of the file itself. 2 + 8 + 64
        // gives 74 bytes.
        unsigned char sig[74] = {'E', 'D', 1, 2, 3, 4, 5, 6, 7, 8};
        crypto_sign_detached(sig + 10, nullptr, digest, 64, sk);
        std::string comment = "timestamp:1";
        // The second signature covers the 64 raw signature bytes followed by the comment, here 64
        // + 11 = 75 bytes, so neither can change without breaking it.
        std::string global_msg(reinterpret_cast<char*>(sig + 10), 64);
        global_msg += comment;
        unsigned char global[64];
        crypto_sign_detached(global, nullptr, reinterpret_cast<const unsigned char*>(global_msg.data()),
                             global_msg.size(), sk);
        signature = "untrusted comment: bench\n" + b64(sig, 74) + "\ntrusted comment: " + comment +
                    "\n" + b64(global, 64) + "\n";
    }
    ~Fixture() { fs::remove_all(dir); }
    static std::string b64(const unsigned char* p, std::size_t n) {
        // The encoded length counts the closing NUL, which the resize below cuts off: 42 bytes
        // need 57 characters and leave 56.
        std::string s(sodium_base64_ENCODED_LEN(n, sodium_base64_VARIANT_ORIGINAL), '\0');
        sodium_bin2base64(s.data(), s.size(), p, n, sodium_base64_VARIANT_ORIGINAL);
        s.resize(std::strlen(s.c_str()));
        return s;
    }
};

// Built on the first call and shared by all benchmarks until the program exits.
Fixture& fixture() {
    static Fixture f;
    return f;
}

// The time includes starting a shell and the tool. The quotes keep the path one word.
void run_tool(benchmark::State& state, const char* tool) {
    std::string cmd = std::string(tool) + " '" + fixture().file.string() + "' > /dev/null";
    for (auto _ : state)
        if (std::system(cmd.c_str()) != 0) state.SkipWithError("the tool failed");
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBytes));
}

void BM_Sha256Digest(benchmark::State& state) {
    for (auto _ : state) {
        auto hex = update::sha256_file_hex(fixture().file);
        if (!hex) state.SkipWithError("digest failed");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBytes));
}
void BM_Sha256sumTool(benchmark::State& state) { run_tool(state, "sha256sum"); }

void BM_MinisignVerify(benchmark::State& state) {
    for (auto _ : state) {
        auto ok = update::verify_update_signature(fixture().file, fixture().signature);
        if (!ok) state.SkipWithError(ok.error().text().c_str());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBytes));
}
void BM_B2sumTool(benchmark::State& state) { run_tool(state, "b2sum"); }

}  // namespace

// Real time is needed because the tools work in child processes, whose CPU time is not counted as
// this process's own.
BENCHMARK(BM_Sha256Digest)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_Sha256sumTool)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_MinisignVerify)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_B2sumTool)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK_MAIN();
