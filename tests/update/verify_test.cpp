// Signature checks and unpacking of update archives.

#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>

#include "support/temp_dir.hpp"
#include "support/update_fixtures.hpp"
#include "update/verify.hpp"

using namespace tavrin;
using namespace tavrin::update;
namespace fs = std::filesystem;

namespace {

// verify_update_signature takes no key; it reaches the check through an override that lives
// outside the test. The destructor therefore replaces it on every way out, including an early
// return from a failed ASSERT. key is initialized before the constructor's body uses it.
struct KeyScope {
    testkit::SigningKey key = testkit::make_signing_key();
    KeyScope() { override_update_public_key(key.public_b64); }
    ~KeyScope() { override_update_public_key(""); }
};

// Maps success to "ok", so one string comparison covers both outcomes.
std::string code_of(const Status& s) {
    return s ? "ok" : s.error().code();
}
std::string message_of(const Status& s) {
    return s ? "" : s.error().text();
}

std::string b64(const std::string& s) {
    // The length macro counts the terminating zero that libsodium writes: 3 bytes give 4
    // characters plus the zero, so 5. The resize below drops that last one again, otherwise it
    // would become part of the signature text.
    std::string out(sodium_base64_ENCODED_LEN(s.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(s.data()),
                      s.size(), sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);
    return out;
}

}  // namespace

TEST(UpdateSignature, Cases) {
    KeyScope scope;
    testkit::TempDir dir;
    const std::string body = "archive bytes \x01\x02";
    fs::path archive = dir / "a.tar.gz";
    testkit::write_file(archive, body);
    std::string good = testkit::minisign_sign(scope.key, body);
    auto other = testkit::make_signing_key();

    // Changes one letter and keeps the length. In minisign a second signature covers the trusted
    // comment, so the signature of the archive itself still matches and only the one over the
    // comment can fail.
    std::string tampered_comment = good;
    tampered_comment.replace(tampered_comment.find("timestamp"), 9, "timestamX");

    struct Case {
        const char* name;
        std::string signature;
        std::string content;
        std::string prefix;  // of the message; empty: success
    };
    // Three kinds of refusal share one code and differ in the message: a well-formed signature of
    // the wrong type or key, one that does not match the data, and text that is no signature. For
    // "three lines", the search starts before the final line break, finds the one ahead of the
    // fourth line and cuts there.
    const Case cases[] = {
        {"text", good, body, ""},
        {"base64 with blanks", "  " + b64(good) + "\n", body, ""},
        {"legacy", testkit::minisign_sign(scope.key, body, true), body, "更新签名不可用："},
        {"other key", testkit::minisign_sign(other, body), body, "更新签名不可用："},
        {"one byte changed", good, "archive bytes \x01\x03", "更新包验签失败："},
        {"trusted comment changed", tampered_comment, body, "更新包验签失败："},
        {"three lines", good.substr(0, good.rfind('\n', good.size() - 2)), body, "更新签名格式无效："},
        {"garbage", "hello", body, "更新签名格式无效："},
    };
    for (const auto& c : cases) {
        // Written anew for each row, since one of them changes the archive instead of the
        // signature.
        testkit::write_file(archive, c.content);
        auto r = verify_update_signature(archive, c.signature);
        if (c.prefix.empty()) {
            EXPECT_TRUE(r) << c.name << ": " << message_of(r);
        } else {
            EXPECT_EQ(code_of(r), "update_signature_invalid") << c.name;
            EXPECT_TRUE(message_of(r).starts_with(c.prefix)) << c.name << ": " << message_of(r);
        }
    }
    // An unreadable archive is reported as "io", apart from a bad signature, even though the
    // signature text is a good one.
    EXPECT_EQ(code_of(verify_update_signature(dir / "missing", good)), "io");

    // The last row left the original body in the archive, so archive and signature match again and
    // the key is the only thing wrong.
    override_update_public_key("not a key");
    EXPECT_TRUE(message_of(verify_update_signature(archive, good)).starts_with("更新公钥无效："));
}

TEST(UpdateUnpack, BundleCases) {
    testkit::TempDir dir;
    const std::string elf = testkit::elf_header_bytes();
    auto bundle = [&](const std::string& version) { return testkit::bundle_entries(version, elf); };
    // Takes both lists by value, so the entries passed in stay as they were.
    auto with = [](std::vector<testkit::TarEntry> e, std::vector<testkit::TarEntry> more) {
        e.insert(e.end(), more.begin(), more.end());
        return e;
    };
    // Moves every entry one folder down: a bundle counts only at the top level of the archive.
    auto no_app = bundle("0.1.5");
    for (auto& e : no_app) e.name = "outer/" + e.name;
    auto two = with(bundle("0.1.5"), testkit::bundle_entries("0.1.5", elf, "Other.app"));
    auto caps = testkit::bundle_entries("0.1.5", elf, "Tavrin.APP");
    auto wrong_id = bundle("0.1.5");
    // Index 2 has to be the entry of bundle.json; the two edits and the erase below depend on that
    // order in bundle_entries.
    wrong_id[2].content = R"({"identifier":"org.else","version":"0.1.5","executable":"tavrin"})";
    auto escaping_exe = bundle("0.1.5");
    // The name climbs out of bin with "..", and is answered as if the package had no executable at
    // all.
    escaping_exe[2].content = R"({"identifier":"com.tavrin.app","version":"0.1.5","executable":"../bundle.json"})";
    auto foreign = testkit::bundle_entries("0.1.5", testkit::elf_header_bytes(false));
    auto script_exe = testkit::bundle_entries("0.1.5", "#!/bin/sh\necho hi\n");
    auto no_manifest = bundle("0.1.5");
    no_manifest.erase(no_manifest.begin() + 2);

    struct Case {
        const char* name;
        std::vector<testkit::TarEntry> entries;
        std::string expected_version;
        std::string code;  // "ok" for success
        std::string message_start;
    };
    // The expected version is compared as text, so "v0.1.5" does not match 0.1.5 although both
    // rank the same. The row for the other machine spells out x86_64 in its message, which ties it
    // to a build for that architecture.
    const Case cases[] = {
        {"good", bundle("0.1.5"), "0.1.5", "ok", ""},
        {"leading v in the manifest", bundle("0.1.5"), "v0.1.5", "update_bundle_invalid",
         "版本号不对：清单 v0.1.5，包内 0.1.5"},
        {"bundle inside another folder", no_app, "0.1.5", "update_archive_invalid", "更新包里没有 .app"},
        {"two bundles", two, "0.1.5", "update_archive_invalid", "更新包里有多个 .app"},
        {"extension in capitals", caps, "0.1.5", "update_archive_invalid", "更新包里没有 .app"},
        {"other identifier", wrong_id, "0.1.5", "update_bundle_invalid", "bundle id 不对：org.else"},
        {"executable outside bin", escaping_exe, "0.1.5", "update_bundle_invalid", "更新包里没有可执行文件"},
        {"other machine", foreign, "0.1.5", "update_bundle_invalid", "更新包不含当前架构 x86_64："},
        {"not an ELF", script_exe, "0.1.5", "update_bundle_invalid", "更新包不含当前架构"},
        {"no bundle.json", no_manifest, "0.1.5", "update_bundle_invalid", "更新包里没有 bundle.json"},
    };
    for (const auto& c : cases) {
        fs::path archive = dir / "a.tar.gz";
        testkit::write_file(archive, testkit::make_tar_gz(c.entries));
        // All rows unpack into the same staging folder, the first of them successfully. The later
        // refusals only mean something because each unpacking clears what the one before left.
        auto r = unpack_update_archive(archive, dir / "staging" / "0.1.5", c.expected_version);
        std::string code = r ? "ok" : r.error().code();
        EXPECT_EQ(code, c.code) << c.name << ": " << (r ? "" : r.error().text());
        if (!r) {
            EXPECT_TRUE(r.error().text().starts_with(c.message_start)) << c.name << ": " << r.error().text();
        }
    }
    // Data that is not gzip gets the same code as an archive without a bundle; only the message
    // tells them apart.
    testkit::write_file(dir / "bad.tar.gz", "not gzip at all");
    auto bad = unpack_update_archive(dir / "bad.tar.gz", dir / "staging" / "0.1.5", "0.1.5");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().code(), "update_archive_invalid");
    EXPECT_TRUE(bad.error().text().starts_with("更新包解压失败："));
}

TEST(UpdateUnpack, EntriesStayInsideTheStagingFolder) {
    testkit::TempDir dir;
    fs::path outside = dir / "outside";
    fs::create_directories(outside);
    auto entries = testkit::bundle_entries("0.1.5", testkit::elf_header_bytes());
    entries.push_back({"Tavrin.app/../../escaped", "x"});                // skipped quietly
    entries.push_back({"/Tavrin.app/rooted", "r"});                      // lands inside
    entries.push_back({"./Tavrin.app/bin/suid", "s", 04755});            // bits kept
    entries.push_back({"Tavrin.app/zero", "z", 0644, 'f', "", 0});       // time 0 becomes 1
    entries.push_back({"Tavrin.app/open", "o", 0777});                   // nobody else writes
    entries.push_back({"Tavrin.app/shared", "", 0777, 'd'});
    fs::path archive = dir / "a.tar.gz";
    testkit::write_file(archive, testkit::make_tar_gz(entries));
    fs::path staging = dir / "staging" / "0.1.5";
    // Makes the staging folder exist with foreign content before the unpacking; it must be gone
    // afterwards.
    fs::create_directories(staging / "stale");  // a second unpacking starts afresh
    auto r = unpack_update_archive(archive, staging, "0.1.5");
    ASSERT_TRUE(r) << r.error().text();
    // The result is the path of the bundle, not of the staging folder around it.
    EXPECT_EQ(*r, staging / "Tavrin.app");
    EXPECT_FALSE(fs::exists(staging / "stale"));
    EXPECT_FALSE(fs::exists(dir / "escaped"));
    // From staging/0.1.5/Tavrin.app the two ".." steps lead to staging, so this is where the file
    // would land; the check before it covers one level further up.
    EXPECT_FALSE(fs::exists(dir / "staging" / "escaped"));
    EXPECT_EQ(testkit::read_file(staging / "Tavrin.app/rooted"), "r");
    struct stat st {};
    ASSERT_EQ(::stat((staging / "Tavrin.app/bin/suid").c_str(), &st), 0);
    // The mask 07777 takes in the setuid bit, which 0777 would hide.
    EXPECT_EQ(st.st_mode & 07777, 04755u);
    ASSERT_EQ(::stat((staging / "Tavrin.app/bin/tavrin").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    ASSERT_EQ(::stat((staging / "Tavrin.app/zero").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 1);
    // Write permission for group and others is taken away: 0777 without 0022 gives 0755, for a
    // file and for a folder alike.
    for (const char* name : {"open", "shared"}) {
        ASSERT_EQ(::stat((staging / "Tavrin.app" / name).c_str(), &st), 0) << name;
        EXPECT_EQ(st.st_mode & 07777, 0755u) << name;
    }

    // A link planted by one entry cannot carry a later entry out of the folder:
    // one naming a place outside is refused as it comes, and so is a later entry
    // through links that each name a place inside, but lead out together.
    auto planted = testkit::bundle_entries("0.1.5", testkit::elf_header_bytes());
    // The link names an absolute path outside; the next entry would write through it.
    planted.push_back({"Tavrin.app/door", "", 0777, 'l', outside.string()});
    planted.push_back({"Tavrin.app/door/owned", "pwned"});
    testkit::write_file(archive, testkit::make_tar_gz(planted));
    auto through = unpack_update_archive(archive, staging, "0.1.5");
    ASSERT_FALSE(through);
    EXPECT_EQ(through.error().code(), "update_archive_invalid");
    // The error alone is not enough: nothing may have been written before the refusal.
    EXPECT_FALSE(fs::exists(outside / "owned"));

    auto chained = testkit::bundle_entries("0.1.5", testkit::elf_header_bytes());
    // c must be a real folder, since the chain depends on where a/b leads. Read as text, a/b/../..
    // is Tavrin.app; followed on disk, a/b is c, its parent is Tavrin.app and the next parent is
    // the staging folder. e then goes one higher, so e/owned would land beside 0.1.5.
    chained.push_back({"Tavrin.app/c", "", 0755, 'd'});
    chained.push_back({"Tavrin.app/a/b", "", 0777, 'l', "../c"});
    chained.push_back({"Tavrin.app/d", "", 0777, 'l', "a/b/../.."});  // the staging folder
    chained.push_back({"Tavrin.app/e", "", 0777, 'l', "d/.."});       // above it
    chained.push_back({"Tavrin.app/e/owned", "pwned"});
    testkit::write_file(archive, testkit::make_tar_gz(chained));
    through = unpack_update_archive(archive, staging, "0.1.5");
    ASSERT_FALSE(through);
    EXPECT_EQ(through.error().code(), "update_archive_invalid");
    // Checks the reason too, so that a refusal for something else, such as a faulty bundle, does
    // not pass for this one.
    EXPECT_NE(through.error().text().find("trying to unpack outside of destination path"),
              std::string::npos)
        << through.error().text();
    EXPECT_FALSE(fs::exists(dir / "staging" / "owned"));
}

TEST(UpdateUnpack, DeclaredSizesAreCheckedBeforeWriting) {
    testkit::TempDir dir;
    // One ustar header declaring 8 GiB of data, and no data: refused before a
    // byte of it is written.
    std::string header(512, '\0');
    std::string name = "Tavrin.app/huge";
    header.replace(0, name.size(), name);
    header.replace(100, 8, "0000644");
    // Eleven octal sevens are 8^11 - 1, or 8589934591 bytes, the largest size this field can state
    // in octal digits.
    header.replace(124, 12, "77777777777");
    header.replace(136, 12, "14530000000");
    header[156] = '0';
    header.replace(257, 6, std::string("ustar\0", 6));
    header.replace(263, 2, "00");
    // The tar checksum is taken over the header with its own field filled with eight blanks, so
    // the blanks go in after all other fields and before the sum. The result then replaces seven
    // of them with six octal digits and a zero byte, leaving the last blank in place.
    header.replace(148, 8, "        ");
    unsigned sum = 0;
    for (unsigned char c : header) sum += c;
    char chk[8];
    std::snprintf(chk, sizeof chk, "%06o", sum);
    header.replace(148, 7, std::string(chk, 6) + '\0');
    fs::path archive = dir / "huge.tar.gz";
    // The compressed file is tiny, so its own size gives no hint; only the size declared in the
    // header can trigger the refusal.
    testkit::write_file(archive, testkit::gzip_bytes(header + std::string(1024, '\0')));
    fs::path staging = dir / "staging" / "0.1.5";
    auto r = unpack_update_archive(archive, staging, "0.1.5");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code(), "update_archive_invalid");
    EXPECT_TRUE(r.error().text().starts_with("更新包解压后过大：")) << r.error().text();
    // Not even an empty file may appear, which shows that the size is checked before the entry is
    // created.
    EXPECT_FALSE(fs::exists(staging / "Tavrin.app/huge"));
}
