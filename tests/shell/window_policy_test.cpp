/*
 * Pins down three decisions about addresses: whether one shares the page's origin, whether a link
 * may be handed to the system opener, and which dropped URIs become local paths. The functions
 * take plain strings and are checked without opening a window.
 */
#include "shell/window_policy.hpp"

#include <gtest/gtest.h>

using namespace tavrin::shell;

TEST(WindowPolicy, OriginsCompareSchemeHostAndPort) {
    // The path, query and fragment play no part in the comparison, so the token here does not stop
    // "/assets/index.js#x" from matching. An address without a port means the scheme's default, 80
    // for http, and so differs from 41234.
    const char* page = "http://127.0.0.1:41234/?token=abc";
    struct Case {
        const char* url;
        bool same;
    } cases[] = {
        {"http://127.0.0.1:41234/", true},
        {"http://127.0.0.1:41234/assets/index.js#x", true},
        {"HTTP://127.0.0.1:41234/ipc/app_info", true},
        {"http://127.0.0.1:41235/", false},   // another port is another server
        {"https://127.0.0.1:41234/", false},  // another scheme
        {"http://localhost:41234/", false},   // another host name
        {"http://127.0.0.1/", false},
        {"file:///etc/passwd", false},
        {"about:blank", false},
        {"data:text/html,<b>x</b>", false},
        {"javascript:alert(1)", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(same_origin(c.url, page), c.same) << c.url;

    // Origins come out in one normal form: lower-case host, default port left out, brackets kept
    // around an IPv6 address. A mail address has no origin, which gives no value instead of an
    // empty string.
    EXPECT_EQ(url_origin("https://Example.ORG:443/a"), "https://example.org");
    EXPECT_EQ(url_origin("http://example.org:80"), "http://example.org");
    EXPECT_EQ(url_origin("http://[::1]:8080/x"), "http://[::1]:8080");
    EXPECT_EQ(url_origin("mailto:a@b.c"), std::nullopt);
}

TEST(WindowPolicy, OnlyWebAndMailLinksGoToTheSystemOpener) {
    EXPECT_EQ(outside_link("https://www.openstreetmap.org/copyright"),
              "https://www.openstreetmap.org/copyright");
    EXPECT_EQ(outside_link("http://example.org/a?b=c"), "http://example.org/a?b=c");
    EXPECT_EQ(outside_link("mailto:someone@example.org"), "mailto:someone@example.org");
    for (const char* refused : {
             "file:///home/user/photo.jpg",
             "javascript:alert(1)",
             "data:text/html,x",
             "ftp://example.org/",
             "smb://server/share",
             "--help",
             "-https://example.org",
             "https://",
             "mailto:",
             "https://example.org/\nrm -rf",
             "relative/path",
             "",
         })
        EXPECT_EQ(outside_link(refused), std::nullopt) << refused;
}

TEST(WindowPolicy, DropsKeepLocalFilesOnly) {
    auto paths = dropped_paths({
        "file:///home/user/Photos/IMG%200001.JPG",
        "file://localhost/mnt/card/DCIM",
        "file://otherhost/share/a.jpg",
        "https://example.org/a.jpg",
        "file:///home/user/%E7%85%A7%E7%89%87",
        "file:///home/user/%FF.jpg",
        "not a uri",
    });
    // Seven entries go in and four come out, in their original order; an entry that is refused is
    // left out without failing the rest. The count is asserted first because the lines below index
    // into the list.
    ASSERT_EQ(paths.size(), 4u);
    // Percent escapes are decoded, so "%20" becomes a space in the path.
    EXPECT_EQ(paths[0], "/home/user/Photos/IMG 0001.JPG");
    EXPECT_EQ(paths[1], "/mnt/card/DCIM");
    EXPECT_EQ(paths[2], "/home/user/照片");
    // Bytes that are not UTF-8 cannot travel in an event; they are replaced.
    EXPECT_EQ(paths[3], "/home/user/\xEF\xBF\xBD.jpg");
}
