/*
 * Builds signed update packages in memory and serves them over loopback HTTP. The pieces chain:
 * bundle_entries yields entries for make_tar_gz, minisign_sign signs the resulting string with a
 * key from make_signing_key, and UpdateStub::answer puts either one behind a URL. Making the key
 * also initialises libsodium, so it comes before signing. The stub serves from its own thread, and
 * one mutex guards the answers and the request log that it shares with the test.
 */
#include "support/update_fixtures.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <httplib.h>
#include <sodium.h>

#include <cstring>
#include <map>
#include <stdexcept>
#include <thread>

namespace tavrin::testkit {

namespace fs = std::filesystem;

namespace {

// The macro's length counts the closing NUL, so the string is cut back to the text afterwards: 42
// bytes reserve 57 characters and leave 56.
std::string b64(const unsigned char* data, std::size_t n) {
    std::string out(sodium_base64_ENCODED_LEN(n, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), data, n, sodium_base64_VARIANT_ORIGINAL);
    out.resize(std::strlen(out.c_str()));
    return out;
}

}  // namespace

// sodium_init answers 1 when the library is already initialised, so only a negative result is an
// error and a test may make several keys.
SigningKey make_signing_key() {
    if (sodium_init() < 0) throw std::runtime_error("sodium_init");
    SigningKey k;
    unsigned char pk[crypto_sign_PUBLICKEYBYTES];
    k.secret.resize(crypto_sign_SECRETKEYBYTES);
    crypto_sign_keypair(pk, k.secret.data());
    k.key_id.resize(8);
    randombytes_buf(k.key_id.data(), 8);
    // Two algorithm bytes, 8 bytes of key id and 32 bytes of public key make up the 42. The same
    // id goes into each signature, which ties a signature to its key.
    unsigned char blob[42] = {'E', 'd'};
    std::memcpy(blob + 2, k.key_id.data(), 8);
    std::memcpy(blob + 10, pk, 32);
    k.public_b64 = b64(blob, sizeof blob);
    return k;
}

// Makes two signatures. The first covers the message, or its 64-byte BLAKE2b digest when not
// legacy; the second covers the first signature followed by the trusted comment, so an edited
// comment no longer verifies.
std::string minisign_sign(const SigningKey& key, const std::string& bytes, bool legacy,
                          const std::string& trusted_comment) {
    // 2 + 8 + 64 bytes: algorithm, key id, signature. The second letter tells a verifier whether
    // to hash the message first, so it must agree with the branch below.
    unsigned char sig_blob[74] = {'E', legacy ? (unsigned char)'d' : (unsigned char)'D'};
    std::memcpy(sig_blob + 2, key.key_id.data(), 8);
    if (legacy) {
        crypto_sign_detached(sig_blob + 10, nullptr,
                             reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                             key.secret.data());
    } else {
        unsigned char digest[crypto_generichash_BYTES_MAX];
        crypto_generichash(digest, sizeof digest,
                           reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                           nullptr, 0);
        crypto_sign_detached(sig_blob + 10, nullptr, digest, sizeof digest, key.secret.data());
    }
    // Starts at offset 10 because the second signature covers only the 64 raw signature bytes, not
    // the algorithm and key id ahead of them.
    std::string global_msg(reinterpret_cast<const char*>(sig_blob + 10), 64);
    global_msg += trusted_comment;
    unsigned char global[64];
    crypto_sign_detached(global, nullptr, reinterpret_cast<const unsigned char*>(global_msg.data()),
                         global_msg.size(), key.secret.data());
    return "untrusted comment: signature from tests\n" + b64(sig_blob, sizeof sig_blob) +
           "\ntrusted comment: " + trusted_comment + "\n" + b64(global, sizeof global) + "\n";
}

std::string make_tar_gz(const std::vector<TarEntry>& entries) {
    archive* a = archive_write_new();
    archive_write_add_filter_gzip(a);
    archive_write_set_format_pax_restricted(a);
    // The buffer does not grow, so the compressed archive has to fit in 8 MiB.
    std::vector<char> buf(8 * 1024 * 1024);
    size_t used = 0;
    if (archive_write_open_memory(a, buf.data(), buf.size(), &used) != ARCHIVE_OK)
        throw std::runtime_error("archive_write_open_memory");
    for (const auto& e : entries) {
        archive_entry* en = archive_entry_new();
        archive_entry_set_pathname(en, e.name.c_str());
        archive_entry_set_mtime(en, e.mtime, 0);
        switch (e.type) {
            case 'd':
                archive_entry_set_filetype(en, AE_IFDIR);
                // 0644 is the default mode of TarEntry and would leave a folder without search
                // permission, so it becomes 0755; another mode, such as 0700, is kept.
                archive_entry_set_perm(en, e.mode == 0644 ? 0755 : e.mode);
                break;
            case 'l':
                archive_entry_set_filetype(en, AE_IFLNK);
                archive_entry_set_symlink(en, e.link.c_str());
                archive_entry_set_perm(en, 0777);
                break;
            case 'c':
            case 'b':
            case 'p':
                archive_entry_set_filetype(en, e.type == 'c'   ? AE_IFCHR
                                               : e.type == 'b' ? AE_IFBLK
                                                               : AE_IFIFO);
                archive_entry_set_rdevmajor(en, e.dev_major);
                archive_entry_set_rdevminor(en, e.dev_minor);
                archive_entry_set_perm(en, e.mode);
                break;
            case 'h':
                // A hard link is a regular entry that names its target and carries no size or data
                // of its own.
                archive_entry_set_filetype(en, AE_IFREG);
                archive_entry_set_hardlink(en, e.link.c_str());
                archive_entry_set_perm(en, e.mode);
                break;
            default:
                archive_entry_set_filetype(en, AE_IFREG);
                archive_entry_set_perm(en, e.mode);
                // Tar stores the size in the header ahead of the data, so it must be set before
                // archive_write_header.
                archive_entry_set_size(en, la_int64_t(e.content.size()));
        }
        archive_write_header(a, en);
        if (e.type == 'f' && !e.content.empty()) archive_write_data(a, e.content.data(), e.content.size());
        archive_entry_free(en);
    }
    // Closing flushes the compressor and writes the archive's end, so `used` is final only from
    // here on.
    archive_write_close(a);
    archive_write_free(a);
    return std::string(buf.data(), used);
}

// A xorshift generator with a fixed seed: the same n gives the same bytes on each run, and a
// shorter result is a prefix of a longer one. The seed must not be zero, since zero would stay
// zero.
std::string noise(std::size_t n) {
    std::string out(n, '\0');
    uint32_t x = 2463534242u;
    for (auto& c : out) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = char(x);
    }
    return out;
}

// The raw format writes the data of a single regular-file entry with no archive structure around
// it, which leaves just the gzip layer.
std::string gzip_bytes(const std::string& bytes) {
    archive* a = archive_write_new();
    archive_write_add_filter_gzip(a);
    archive_write_set_format_raw(a);
    // Incompressible input comes out slightly larger than it went in; the extra 64 KiB leaves room
    // for that and for the gzip framing.
    std::vector<char> buf(bytes.size() + 65536);
    size_t used = 0;
    archive_write_open_memory(a, buf.data(), buf.size(), &used);
    archive_entry* en = archive_entry_new();
    archive_entry_set_filetype(en, AE_IFREG);
    archive_write_header(a, en);
    archive_write_data(a, bytes.data(), bytes.size());
    archive_entry_free(en);
    archive_write_close(a);
    archive_write_free(a);
    return std::string(buf.data(), used);
}

std::string elf_header_bytes(bool this_machine) {
    std::string h(64, '\0');
    h[0] = 0x7f;
    h[1] = 'E';
    h[2] = 'L';
    h[3] = 'F';
    h[4] = 2;  // 64-bit
    h[5] = 1;  // little-endian
    h[6] = 1;
#if defined(__x86_64__)
    unsigned machine = this_machine ? 62 : 183;
#else
    unsigned machine = this_machine ? 183 : 62;
#endif
    // The machine number is stored low byte first, matching the byte order declared in h[5]: 183
    // becomes 0xb7, 0x00.
    h[18] = char(machine & 0xff);
    h[19] = char(machine >> 8);
    return h;
}

std::vector<TarEntry> bundle_entries(const std::string& version, const std::string& exe,
                                     const std::string& top) {
    // The version is spliced in unescaped, so it must not contain quotes or backslashes.
    std::string manifest = R"({"identifier":"com.tavrin.app","version":")" + version +
                           R"(","executable":"tavrin"})";
    return {
        {top + "/", "", 0755, 'd'},
        {top + "/bin/", "", 0755, 'd'},
        {top + "/bundle.json", manifest, 0644},
        {top + "/bin/tavrin", exe, 0755},
    };
}

struct UpdateStub::Impl {
    httplib::Server server;
    std::thread thread;
    mutable std::mutex mu;
    std::vector<std::string> requests;
    std::map<std::string, StubAnswer> answers;
};

// Binding happens here, before the thread starts, so port_ is known when the constructor returns.
// The handler keeps a raw pointer to Impl, which stays valid because the destructor joins the
// thread before Impl is freed.
UpdateStub::UpdateStub() : impl_(std::make_unique<Impl>()) {
    auto* impl = impl_.get();
    impl->server.Get(".*", [impl](const httplib::Request& req, httplib::Response& res) {
        StubAnswer a;
        bool found = false;
        {
            std::lock_guard lock(impl->mu);
            // The log keeps the query but the lookup ignores it: `/a?v=1` is recorded whole and
            // answered as `/a`. Requests that end in 404 are recorded too.
            std::string target = req.target;
            impl->requests.push_back(target);
            auto it = impl->answers.find(req.path);
            if (it != impl->answers.end()) {
                // Copied so that the lock is released before a slow body is sent and a later
                // answer() cannot change this response.
                a = it->second;
                found = true;
            }
        }
        if (!found) {
            res.status = 404;
            res.set_content("not here", "text/plain");
            return;
        }
        res.status = a.status;
        if (a.chunk == 0 && a.declared_length < 0) {
            res.set_content(a.body, "application/octet-stream");
            return;
        }
        std::size_t length = a.declared_length >= 0 ? std::size_t(a.declared_length) : a.body.size();
        // The provider runs after this handler has returned, so it needs shared ownership of the
        // body.
        auto body = std::make_shared<std::string>(a.body);
        std::size_t chunk = a.chunk ? a.chunk : body->size();
        auto pause = a.pause;
        res.set_content_provider(
            length, "application/octet-stream",
            [body, chunk, pause](size_t offset, size_t, httplib::DataSink& sink) {
                // With a 10-byte body, chunk 4 and a declared length of 100, the writes are 4, 4
                // and 2 bytes; the next call has offset 10 and returns false, which breaks off the
                // transfer.
                if (offset >= body->size()) return false;  // shorter than announced
                std::size_t n = std::min(chunk, body->size() - offset);
                if (!sink.write(body->data() + offset, n)) return false;
                if (pause.count()) std::this_thread::sleep_for(pause);
                return true;
            });
    });
    port_ = impl->server.bind_to_any_port("127.0.0.1");
    impl->thread = std::thread([impl] { impl->server.listen_after_bind(); });
    while (!impl->server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

UpdateStub::~UpdateStub() {
    // stop() makes the listening call return; without the join, destroying a running std::thread
    // would terminate the process.
    impl_->server.stop();
    if (impl_->thread.joinable()) impl_->thread.join();
}

std::string UpdateStub::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void UpdateStub::answer(const std::string& path, StubAnswer answer) {
    std::lock_guard lock(impl_->mu);
    impl_->answers[path] = std::move(answer);
}

std::vector<std::string> UpdateStub::requests() const {
    std::lock_guard lock(impl_->mu);
    return impl_->requests;
}

void make_install_prefix(const fs::path& prefix, const std::string& version,
                         const fs::path& binary, const std::string& exe) {
    fs::create_directories(prefix / version / "bin");
    fs::path target = prefix / version / "bin" / exe;
    std::error_code ec;
    // A hard link saves copying but shares its content with `binary`, so writing into the
    // installed file in place would change both. The copy covers cases such as a prefix on another
    // filesystem.
    fs::create_hard_link(binary, target, ec);
    if (ec) fs::copy_file(binary, target, fs::copy_options::overwrite_existing);
    // The link target is relative, so it resolves inside the prefix even if the folder moves. An
    // existing `current` makes this throw.
    fs::create_directory_symlink(version, prefix / "current");
}

}  // namespace tavrin::testkit
