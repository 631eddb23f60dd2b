/*
 * Checks an update archive's minisign signature, then unpacks it and checks the application bundle
 * inside. verify_update_signature hashes the archive as a stream and checks two signatures with
 * the key from update_public_key. unpack_update_archive works separately: it empties the staging
 * folder, unpacks, finds the one bundle, measures it and passes it to verify_update_bundle. It
 * never looks at the signature, so a caller must have that checked first. Failures come back as
 * Result or Status values, and the only state kept between calls is the key override, guarded by a
 * mutex, and libsodium's one-time start.
 */
#include "update/verify.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>
#include <vector>

#include "lib/fd.hpp"
#include "lib/utf8.hpp"
#include "update/files.hpp"
#include "update/manifest_format.hpp"
#include "update_config.hpp"

namespace tavrin::update {

namespace fs = std::filesystem;

namespace {

std::mutex& key_mutex() {
    static std::mutex m;
    return m;
}
// Read or write this only with key_mutex() held. Empty means that no override is set.
std::string& key_override() {
    static std::string k;
    return k;
}

// Every signature refusal shares one error code; only the text tells the causes apart, as a prefix
// followed by an English detail.
AppError sig_error(const std::string& prefix, const std::string& why) {
    return AppError::update("update_signature_invalid", prefix + why);
}

// Strict decoding: no characters are ignored, so a space or line break inside the text makes it
// fail. The buffer is rounded up for an unpadded tail: 56 characters reserve 56 / 4 * 3 + 3 = 45
// bytes, and resize then cuts them to the length really decoded.
std::optional<std::vector<unsigned char>> base64_decode(std::string_view text) {
    std::vector<unsigned char> out(text.size() / 4 * 3 + 3);
    std::size_t len = 0;
    const char* end = nullptr;
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0)
        return std::nullopt;
    // When given an end pointer, libsodium stops at the first foreign character and still reports
    // success, so leftover text has to be caught here.
    if (end != text.data() + text.size()) return std::nullopt;
    out.resize(len);
    return out;
}

// The views point into the caller's text, which must outlive them. A final line break adds no
// empty line: "a\nb\n" gives two lines, while "a\n\nb" gives three.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        auto nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return lines;
}

bool ensure_sodium() {
    // sodium_init returns 0 the first time, 1 if already done and -1 on failure. The static runs
    // it once, even when several threads arrive together.
    static const bool ok = sodium_init() >= 0;
    return ok;
}

}  // namespace

// This name only appears in the refusal text of verify_update_bundle; the comparison itself uses
// kMachine in elf_matches_build, so a new platform needs a branch in both.
const char* build_arch() {
#if defined(__x86_64__)
    return "x86_64";
#elif defined(__aarch64__)
    return "aarch64";
#else
    return "unknown";
#endif
}

std::string update_public_key() {
    std::lock_guard lock(key_mutex());
    // Returned by value, so the copy is finished before the lock is released and a later override
    // cannot change it under the caller.
    if (!key_override().empty()) return key_override();
    return TAVRIN_UPDATE_PUBLIC_KEY;
}

void override_update_public_key(std::string key) {
    std::lock_guard lock(key_mutex());
    key_override() = std::move(key);
}

Result<std::string> sha256_file_hex(const fs::path& path) {
    ensure_sodium();
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return fail(AppError::io_errno(errno));
    crypto_hash_sha256_state st;
    crypto_hash_sha256_init(&st);
    std::vector<unsigned char> buf(262144);
    // Reads in pieces of 256 KiB, so memory use does not grow with the file. An empty file ends
    // the loop at once and gives the digest of no bytes.
    while (true) {
        ssize_t n = retry_eintr([&] { return ::read(fd.get(), buf.data(), buf.size()); });
        if (n < 0) return fail(AppError::io_errno(errno));
        if (n == 0) break;
        crypto_hash_sha256_update(&st, buf.data(), std::size_t(n));
    }
    fd.reset();
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256_final(&st, digest);
    // Two characters for each of the 32 bytes and one for the terminating zero, 65 in all.
    char hex[crypto_hash_sha256_BYTES * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
    return std::string(hex);
}

Status verify_update_signature(const fs::path& archive, std::string_view signature) {
    ensure_sodium();
    // 1. The built-in key: "Ed", key id, Ed25519 public key.
    auto key = base64_decode(update_public_key());
    // 42 bytes are 2 for the algorithm, 8 for the key id and 32 for the key itself; the offsets 2
    // and 10 used below rely on this check.
    if (!key || key->size() != 42 || (*key)[0] != 'E' || (*key)[1] != 'd')
        return fail(sig_error("更新公钥无效：", "not a minisign Ed25519 public key"));

    // 2. The text itself, or its base64 form.
    std::string_view trimmed = signature;
    while (!trimmed.empty() && std::isspace(static_cast<unsigned char>(trimmed.front())))
        trimmed.remove_prefix(1);
    while (!trimmed.empty() && std::isspace(static_cast<unsigned char>(trimmed.back())))
        trimmed.remove_suffix(1);
    std::string text(trimmed);
    // The plain signature text holds spaces and line breaks, so the strict decoding refuses it and
    // the text stays as it is. Only a text that is base64 from end to end is replaced by what it
    // decodes to.
    if (auto decoded = base64_decode(trimmed)) {
        std::string as_text(decoded->begin(), decoded->end());
        if (is_valid_utf8(as_text)) text = std::move(as_text);
    }

    // 3. Four lines: untrusted comment, signature, trusted comment, global signature.
    auto lines = split_lines(text);
    constexpr std::string_view kTrusted = "trusted comment: ";
    // The first line is not examined, and lines after the fourth are ignored.
    if (lines.size() < 4) return fail(sig_error("更新签名格式无效：", "fewer than four lines"));
    auto sig = base64_decode(lines[1]);
    auto global = base64_decode(lines[3]);
    // 74 bytes are 2 for the algorithm, 8 for the key id and 64 for the Ed25519 signature. The
    // global signature has no such header and is just the 64 bytes.
    if (!sig || sig->size() != 74)
        return fail(sig_error("更新签名格式无效：", "the signature line is malformed"));
    if (!global || global->size() != 64)
        return fail(sig_error("更新签名格式无效：", "the global signature is malformed"));
    if (!lines[2].starts_with(kTrusted))
        return fail(sig_error("更新签名格式无效：", "no trusted comment"));
    std::string_view alg(reinterpret_cast<const char*>(sig->data()), 2);
    // Both algorithms are recognised here so that a well-formed legacy signature gets its own
    // refusal below instead of being called malformed.
    if (alg != "Ed" && alg != "ED")
        return fail(sig_error("更新签名格式无效：", "unknown signature algorithm"));

    // 4. Same key, prehashed only (the archive is streamed, never held whole).
    if (std::memcmp(sig->data() + 2, key->data() + 2, 8) != 0)
        return fail(sig_error("更新签名不可用：", "the signature was made with another key"));
    if (alg != "ED")
        return fail(sig_error("更新签名不可用：", "legacy signatures are not accepted"));

    // 5. BLAKE2b-512 of the archive.
    UniqueFd fd(::open(archive.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return fail(AppError::io_errno(errno));
    crypto_generichash_state st;
    // No key, and the longest output, 64 bytes. The length is part of the BLAKE2b parameters, so
    // it must equal the one given to crypto_generichash_final.
    crypto_generichash_init(&st, nullptr, 0, crypto_generichash_BYTES_MAX);
    std::vector<unsigned char> buf(1048576);
    while (true) {
        ssize_t n = retry_eintr([&] { return ::read(fd.get(), buf.data(), buf.size()); });
        if (n < 0) return fail(AppError::io_errno(errno));
        if (n == 0) break;
        crypto_generichash_update(&st, buf.data(), std::size_t(n));
    }
    fd.reset();
    unsigned char digest[crypto_generichash_BYTES_MAX];
    crypto_generichash_final(&st, digest, sizeof digest);

    // 6. The signature over the digest, then the global one over the signature
    // and the trusted comment.
    const unsigned char* pk = key->data() + 10;
    if (crypto_sign_verify_detached(sig->data() + 10, digest, sizeof digest, pk) != 0)
        return fail(sig_error("更新包验签失败：", "signature verification failed"));
    std::string_view comment = lines[2].substr(kTrusted.size());
    // The global signature covers the 64 raw signature bytes followed directly by the comment,
    // without its "trusted comment: " prefix or its line ending. A 20-character ASCII comment
    // makes 84 bytes to check.
    std::vector<unsigned char> signed_global(sig->begin() + 10, sig->end());
    signed_global.insert(signed_global.end(), comment.begin(), comment.end());
    if (crypto_sign_verify_detached(global->data(), signed_global.data(), signed_global.size(),
                                    pk) != 0)
        return fail(sig_error("更新包验签失败：", "the trusted comment signature is wrong"));
    return {};
}

Result<fs::path> unpack_update_archive(const fs::path& archive, const fs::path& staging_dir,
                                       std::string_view target_version) {
    std::error_code ec;
    // Leftovers of an earlier attempt would mix with the new files, or make find_staged_app report
    // a second bundle.
    if (fs::exists(staging_dir, ec)) {
        fs::remove_all(staging_dir, ec);
        if (ec) return fail(AppError::io(ec));
    }
    fs::create_directories(staging_dir, ec);
    if (ec) return fail(AppError::io(ec));
    if (auto done = unpack_archive_into(archive, staging_dir); !done) return fail(done.error());
    auto bundle = find_staged_app(staging_dir);
    if (!bundle) return bundle;
    auto size = dir_tree_size(*bundle);
    if (!size) return fail(size.error());
    // Measures what is really on the disk, after unpack_entries has dealt with the declared sizes.
    // Exactly kMaxBundleBytes still passes. This refusal removes the staging folder at once; after
    // the others its contents stay until the next call empties it.
    if (*size > kMaxBundleBytes) {
        fs::remove_all(staging_dir, ec);
        return fail(AppError::update("update_archive_invalid",
                                     "更新包解压后过大：" + std::to_string(*size) + " 字节"));
    }
    if (auto info = verify_update_bundle(*bundle, target_version); !info)
        return fail(info.error());
    return bundle;
}

Status unpack_archive_into(const fs::path& archive, const fs::path& dest) {
    auto failure = unpack_entries(archive, dest);
    if (!failure) return {};
    switch (failure->kind) {
        case UnpackFailure::Io:
            return fail(AppError::io_errno(failure->err));
        case UnpackFailure::TooLarge:
            return fail(AppError::update("update_archive_invalid",
                                         "更新包解压后过大：" + std::to_string(failure->bytes) +
                                             " 字节"));
        case UnpackFailure::Invalid:
            // Leaves the switch for the general message below, which carries the reader's own
            // text.
            break;
    }
    return fail(AppError::update("update_archive_invalid", "更新包解压失败：" + failure->text));
}

Result<fs::path> find_staged_app(const fs::path& dir) {
    std::error_code ec;
    fs::directory_iterator it(dir, ec), end;
    if (ec) return fail(AppError::io(ec));
    // The scan goes on after a match, since a second bundle must be refused rather than one of
    // them picked by folder order.
    std::optional<fs::path> found;
    for (; it != end; it.increment(ec)) {
        if (ec) return fail(AppError::io(ec));
        // Does not follow links, so a link named like a bundle is passed over even if it leads to
        // a folder.
        auto st = it->symlink_status(ec);
        if (ec) return fail(AppError::io(ec));
        if (!fs::is_directory(st)) continue;
        std::string name = it->path().filename().string();
        if (!is_valid_utf8(name)) continue;
        auto dot = name.rfind('.');
        // Only the last suffix counts, and case matters: "A.app" matches, "A.app.bak" and "A.APP"
        // do not.
        if (dot == std::string::npos || name.substr(dot + 1) != "app") continue;
        if (found) return fail(AppError::update("update_archive_invalid", "更新包里有多个 .app"));
        found = it->path();
    }
    // A failed increment turns the iterator into the end value and the loop simply stops; without
    // this check a partly read folder would pass for a complete one.
    if (ec) return fail(AppError::io(ec));
    if (!found) return fail(AppError::update("update_archive_invalid", "更新包里没有 .app"));
    return *found;
}

Result<uint64_t> dir_tree_size(const fs::path& dir) {
    uint64_t total = 0;
    // Folders still to visit; an explicit stack keeps deep trees from using up the call stack.
    std::vector<fs::path> stack{dir};
    while (!stack.empty()) {
        fs::path cur = std::move(stack.back());
        stack.pop_back();
        std::error_code ec;
        fs::directory_iterator it(cur, ec), end;
        if (ec) return fail(AppError::io(ec));
        for (; it != end; it.increment(ec)) {
            if (ec) return fail(AppError::io(ec));
            struct stat st {};
            if (::lstat(it->path().c_str(), &st) != 0) return fail(AppError::io_errno(errno));
            if (S_ISDIR(st.st_mode)) {
                stack.push_back(it->path());
            } else if (S_ISREG(st.st_mode)) {
                uint64_t add = uint64_t(st.st_size);
                // Compares before adding, because the unsigned sum would wrap to a small number
                // and slip under the size limit. With total at UINT64_MAX - 5 and add at 10, the
                // result stays at UINT64_MAX.
                total = total > UINT64_MAX - add ? UINT64_MAX : total + add;
            }
        }
        if (ec) return fail(AppError::io(ec));
    }
    return total;
}

namespace {

AppError bundle_error(std::string message) {
    return AppError::update("update_bundle_invalid", std::move(message));
}

// One text member of bundle.json, the way the bundle describes itself.
Result<std::string> read_bundle_value(const BundleManifest& doc, const char* key,
                                      const std::optional<std::string>& value) {
    if (!doc.is_object) return fail(bundle_error(std::string("读取 ") + key + " 失败：bundle.json is not an object"));
    if (!value) return fail(bundle_error(std::string("读取 ") + key + " 失败：missing or not a text"));
    return *value;
}

// The ELF class and machine this build runs as.
bool elf_matches_build(const fs::path& exe, std::string& found) {
    std::ifstream in(exe, std::ios::binary);
    // Twenty bytes reach just past the machine field at offsets 18 and 19.
    unsigned char h[20] = {};
    in.read(reinterpret_cast<char*>(h), sizeof h);
    // The literal is split because "E" is a hexadecimal digit and would otherwise be read as part
    // of the \x7f escape.
    if (in.gcount() != sizeof h || std::memcmp(h, "\x7f" "ELF", 4) != 0) {
        found = "not an ELF file";
        return false;
    }
    // Byte 5 gives the byte order, 2 being big-endian. Little-endian 3E 00 reads as 62. A
    // big-endian file is decoded only so that the message shows its right number; the return below
    // still refuses it.
    unsigned machine = h[5] == 2 ? (unsigned(h[18]) << 8 | h[19]) : (h[18] | unsigned(h[19]) << 8);
#if defined(__x86_64__)
    constexpr unsigned kMachine = 62;  // EM_X86_64
#elif defined(__aarch64__)
    constexpr unsigned kMachine = 183;  // EM_AARCH64
#else
    constexpr unsigned kMachine = 0;
#endif
    found = "ELF class " + std::to_string(h[4]) + ", machine " + std::to_string(machine);
    return h[4] == 2 && h[5] == 1 && machine == kMachine;
}

// Refuses names that would lead out of bin/ or name the folder itself. A zero byte is refused
// because system calls would see the path cut off there.
bool plain_file_name(std::string_view name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

}  // namespace

Result<StagedBundleInfo> verify_update_bundle(const fs::path& bundle,
                                              std::string_view expected_version) {
    fs::path manifest = bundle / "bundle.json";
    std::error_code ec;
    if (!fs::is_regular_file(manifest, ec)) return fail(bundle_error("更新包里没有 bundle.json"));
    auto text = read_text_file(manifest);
    // A file that cannot be read or exceeds 64 KiB gets the same message as a missing one, and is
    // never parsed.
    if (!text || text->size() > 65536) return fail(bundle_error("更新包里没有 bundle.json"));
    BundleManifest doc = parse_bundle_manifest(*text);
    auto id = read_bundle_value(doc, "identifier", doc.identifier);
    if (!id) return fail(id.error());
    if (*id != "com.tavrin.app") return fail(bundle_error("bundle id 不对：" + *id));
    auto version = read_bundle_value(doc, "version", doc.version);
    if (!version) return fail(version.error());
    // An exact text comparison, not a version ordering: "1.2" does not match "1.2.0".
    if (*version != expected_version)
        return fail(bundle_error("版本号不对：清单 " + std::string(expected_version) + "，包内 " +
                                 *version));
    auto exe = read_bundle_value(doc, "executable", doc.executable);
    if (!exe) return fail(exe.error());
    // The name becomes part of a path and of the installer script: a plain name only.
    if (!plain_file_name(*exe) || !fs::is_regular_file(bundle / "bin" / *exe, ec))
        return fail(bundle_error("更新包里没有可执行文件 " + *exe));
    std::string found;
    if (!elf_matches_build(bundle / "bin" / *exe, found))
        return fail(bundle_error(std::string("更新包不含当前架构 ") + build_arch() + "：" + found));
    return StagedBundleInfo{*exe, *version};
}

}  // namespace tavrin::update
