/*
 * Looks up the built-in front end by URL path and follows the link from the entry page to its
 * script. Both bodies go through `body`, which unpacks gzip-encoded assets and copies the others,
 * so the checks read the text a browser would end up with.
 */
#include "shell/embedded_assets.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

using namespace tavrin::shell;

namespace {

// Adding 16 to the window bits makes zlib expect a gzip header and trailer. The loop runs while
// `inflate` reports progress; input that is cut short ends it with an error code instead of
// `Z_STREAM_END`, and the result is then "<corrupt>", not a partial text.
std::string gunzip(std::string_view in) {
    z_stream zs{};
    if (inflateInit2(&zs, 15 + 16) != Z_OK) return {};
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    zs.avail_in = static_cast<uInt>(in.size());
    std::string out;
    char buf[16384];
    int rc;
    do {
        zs.next_out = reinterpret_cast<Bytef*>(buf);
        zs.avail_out = sizeof buf;
        rc = inflate(&zs, Z_NO_FLUSH);
        out.append(buf, sizeof buf - zs.avail_out);
    } while (rc == Z_OK);
    inflateEnd(&zs);
    return rc == Z_STREAM_END ? out : std::string("<corrupt>");
}

std::string body(const EmbeddedAsset& a) {
    return a.content_encoding == "gzip" ? gunzip(a.bytes) : std::string(a.bytes);
}

}  // namespace

// The page's files survive the trip through the generated source byte for byte:
// the entry page names its script, and that script is there and decodes.
TEST(EmbeddedAssets, EntryPageAndItsScriptsAreServed) {
    const EmbeddedAsset* index = find_embedded_asset("/");
    if (!index) GTEST_SKIP() << "built without the front end";
    EXPECT_EQ(index, find_embedded_asset("/index.html"));
    EXPECT_EQ(index->content_type, "text/html; charset=utf-8");
    std::string html = body(*index);
    ASSERT_NE(html.find("<div id=\"root\"></div>"), std::string::npos) << html;

    std::size_t pos = html.find("src=\"/assets/");
    ASSERT_NE(pos, std::string::npos) << html;
    // Skips the five characters of `src="`, so the path starts at its slash and runs to the
    // closing quote.
    pos += 5;
    std::string script = html.substr(pos, html.find('"', pos) - pos);
    const EmbeddedAsset* js = find_embedded_asset(script);
    ASSERT_NE(js, nullptr) << script;
    EXPECT_EQ(js->content_type, "text/javascript; charset=utf-8");
    std::string code = body(*js);
    EXPECT_GT(code.size(), 1000u);
    EXPECT_NE(code.find("app_info"), std::string::npos);

    // Keys match whole and need the leading slash; the empty string is not a synonym for "/".
    EXPECT_EQ(find_embedded_asset("/missing.js"), nullptr);
    EXPECT_EQ(find_embedded_asset(""), nullptr);
    EXPECT_EQ(find_embedded_asset("index.html"), nullptr);
}
