// Build-time tool: turns the front end's build output into a C++ source that
// carries every file (gzip-compressed where that pays) and defines
// tavrin::shell::find_embedded_asset.
//
//   tavrin_embed_assets <dist-dir> <out.cpp>
//   tavrin_embed_assets --empty <out.cpp>      (a build without the front end)
//
// The output is rewritten only when its text changes, so a front-end rebuild
// that produced the same files recompiles nothing.

#include <sodium.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Asset {
    std::string path;  // "/assets/index-abc.js"
    std::string content_type;
    bool gzip = false;
    std::string bytes;
};

bool read_file(const fs::path& p, std::string& out) {
    std::ifstream in(p, std::ios::binary);
    if (!in) return false;
    std::ostringstream ss;
    ss << in.rdbuf();
    out = std::move(ss).str();
    return static_cast<bool>(in) || in.eof();
}

std::string lower(std::string s) {
    for (auto& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

struct TypeInfo {
    const char* type;
    bool compressible;
};

TypeInfo type_of(const fs::path& p) {
    static const std::map<std::string, TypeInfo> types = {
        {".html", {"text/html; charset=utf-8", true}},
        {".js", {"text/javascript; charset=utf-8", true}},
        {".mjs", {"text/javascript; charset=utf-8", true}},
        {".css", {"text/css; charset=utf-8", true}},
        {".json", {"application/json", true}},
        {".map", {"application/json", true}},
        {".geojson", {"application/geo+json", true}},
        {".txt", {"text/plain; charset=utf-8", true}},
        {".svg", {"image/svg+xml", true}},
        {".wasm", {"application/wasm", true}},
        {".ico", {"image/x-icon", true}},
        {".png", {"image/png", false}},
        {".jpg", {"image/jpeg", false}},
        {".jpeg", {"image/jpeg", false}},
        {".gif", {"image/gif", false}},
        {".webp", {"image/webp", false}},
        {".woff2", {"font/woff2", false}},
        {".woff", {"font/woff", false}},
        {".ttf", {"font/ttf", true}},
        {".otf", {"font/otf", true}},
    };
    auto it = types.find(lower(p.extension().string()));
    if (it == types.end()) return {"application/octet-stream", false};
    return it->second;
}

// gzip with a fixed header (no name, no time stamp), so equal input gives equal output.
bool gzip(const std::string& in, std::string& out) {
    z_stream zs{};
    if (deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        return false;
    out.resize(deflateBound(&zs, in.size()) + 32);
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    zs.avail_in = static_cast<uInt>(in.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    int rc = deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return rc == Z_STREAM_END;
}

// Hash sources ('sha256-<base64>') of the inline scripts of an HTML page, for the
// page's script-src directive.
std::vector<std::string> inline_script_hashes(const std::string& html) {
    std::vector<std::string> out;
    std::string low = lower(html);
    std::size_t pos = 0;
    while ((pos = low.find("<script", pos)) != std::string::npos) {
        std::size_t tag_end = low.find('>', pos);
        if (tag_end == std::string::npos) break;
        std::string tag = low.substr(pos, tag_end - pos);
        std::size_t close = low.find("</script", tag_end);
        if (close == std::string::npos) break;
        bool has_src = tag.find(" src=") != std::string::npos ||
                       tag.find("\tsrc=") != std::string::npos ||
                       tag.find("\nsrc=") != std::string::npos;
        if (!has_src) {
            std::string body = html.substr(tag_end + 1, close - tag_end - 1);
            unsigned char digest[crypto_hash_sha256_BYTES];
            crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(body.data()),
                               body.size());
            char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES,
                                               sodium_base64_VARIANT_ORIGINAL)];
            sodium_bin2base64(b64, sizeof b64, digest, sizeof digest,
                              sodium_base64_VARIANT_ORIGINAL);
            out.push_back(std::string("'sha256-") + b64 + "'");
        }
        pos = close;
    }
    return out;
}

// A C++ string literal of arbitrary bytes. Octal escapes always take three
// digits, so a following digit can never be read as part of one.
void append_literal(std::string& src, const std::string& bytes) {
    std::size_t line = 0;
    src += "\"";
    for (unsigned char c : bytes) {
        if (line >= 96) {
            src += "\"\n    \"";
            line = 0;
        }
        if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '?') {
            src += static_cast<char>(c);
            line += 1;
        } else {
            char esc[5];
            std::snprintf(esc, sizeof esc, "\\%03o", c);
            src += esc;
            line += 4;
        }
    }
    src += "\"";
}

std::string literal(const std::string& s) {
    std::string out;
    append_literal(out, s);
    return out;
}

std::string generate(const std::vector<Asset>& assets, const std::vector<std::string>& hashes) {
    std::string src;
    src += "// Generated by tavrin_embed_assets from the front end's build output. Do not edit.\n";
    src += "#include <algorithm>\n#include <array>\n\n#include \"shell/embedded_assets.hpp\"\n\n";
    src += "namespace tavrin::shell {\nnamespace {\n\n";
    for (std::size_t i = 0; i < assets.size(); ++i) {
        src += "constexpr char kData" + std::to_string(i) + "[] =\n    ";
        append_literal(src, assets[i].bytes);
        src += ";\n";
    }
    src +=
        "\nconstexpr std::array<EmbeddedAsset, " + std::to_string(assets.size()) + "> kAssets{{\n";
    for (std::size_t i = 0; i < assets.size(); ++i) {
        const auto& a = assets[i];
        src += "    {" + literal(a.path) + ", " + literal(a.content_type) + ", " +
               literal(a.gzip ? "gzip" : "") + ", std::string_view(kData" + std::to_string(i) +
               ", " + std::to_string(a.bytes.size()) + ")},\n";
    }
    src += "}};\n\n";
    std::string joined;
    for (const auto& h : hashes) joined += (joined.empty() ? "" : " ") + h;
    src += "constexpr std::string_view kScriptHashes = " + literal(joined) + ";\n\n";
    src += "}  // namespace\n\n";
    src += R"(const EmbeddedAsset* find_embedded_asset(std::string_view path) {
    if (path == "/") path = "/index.html";
    auto it = std::lower_bound(kAssets.begin(), kAssets.end(), path,
                               [](const EmbeddedAsset& a, std::string_view p) { return a.path < p; });
    if (it == kAssets.end() || it->path != path) return nullptr;
    return &*it;
}

std::string_view embedded_inline_script_hashes() {
    return kScriptHashes;
}

}  // namespace tavrin::shell
)";
    return src;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: tavrin_embed_assets <dist-dir>|--empty <out.cpp>\n";
        return 2;
    }
    if (sodium_init() < 0) {
        std::cerr << "tavrin_embed_assets: libsodium failed to start\n";
        return 1;
    }
    std::string dist_arg = argv[1];
    fs::path out_path = argv[2];

    std::vector<Asset> assets;
    std::vector<std::string> hashes;
    if (dist_arg != "--empty") {
        fs::path dist = dist_arg;
        std::error_code ec;
        if (!fs::is_regular_file(dist / "index.html", ec)) {
            std::cerr << "tavrin_embed_assets: no index.html in " << dist << "\n";
            return 1;
        }
        for (fs::recursive_directory_iterator it(dist, ec), end; !ec && it != end;
             it.increment(ec)) {
            if (!it->is_regular_file()) continue;
            Asset a;
            a.path = "/" + fs::relative(it->path(), dist).generic_string();
            auto type = type_of(it->path());
            a.content_type = type.type;
            std::string raw;
            if (!read_file(it->path(), raw)) {
                std::cerr << "tavrin_embed_assets: cannot read " << it->path() << "\n";
                return 1;
            }
            if (a.path == "/index.html") hashes = inline_script_hashes(raw);
            std::string packed;
            // Compression must save at least 5 % to be worth a decompression per request.
            if (type.compressible && gzip(raw, packed) && packed.size() * 20 < raw.size() * 19) {
                a.gzip = true;
                a.bytes = std::move(packed);
            } else {
                a.bytes = std::move(raw);
            }
            assets.push_back(std::move(a));
        }
        if (ec) {
            std::cerr << "tavrin_embed_assets: cannot list " << dist << ": " << ec.message()
                      << "\n";
            return 1;
        }
        std::sort(assets.begin(), assets.end(),
                  [](const Asset& a, const Asset& b) { return a.path < b.path; });
    }

    std::string src = generate(assets, hashes);
    std::string old;
    if (read_file(out_path, old) && old == src) return 0;

    std::error_code ec;
    fs::create_directories(out_path.parent_path(), ec);
    fs::path tmp = out_path;
    tmp += ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out << src;
        if (!out) {
            std::cerr << "tavrin_embed_assets: cannot write " << tmp << "\n";
            return 1;
        }
    }
    fs::rename(tmp, out_path, ec);
    if (ec) {
        std::cerr << "tavrin_embed_assets: cannot rename to " << out_path << ": " << ec.message()
                  << "\n";
        return 1;
    }
    return 0;
}
