// Text from outside echoed to a terminal: nothing in it acts on the terminal,
// and a long one is cut with a note of its length.
#include <gtest/gtest.h>

#include "lib/utf8.hpp"

namespace tavrin {
namespace {

TEST(PrintableForTerminal, EscapesWhatActsOnATerminalAndCutsLongText) {
    const std::pair<std::string, std::string> cases[] = {
        {"--bogus", "--bogus"},
        {"\x1b[31mred\r\n", "\\x1b[31mred\\x0d\\x0a"},
        {"a\x7f" "b\xc2\x9b" "c", "a\\x7fb\\u009bc"},  // DEL and the C1 control sequence introducer
        {"\xe2\x80\xae" "gpj.exe", "\\u202egpj.exe"},   // right-to-left override
        // Marks of direction, line and paragraph, and characters of no width.
        {"a\u200e\u200f\u061c" "b", "a\\u200e\\u200f\\u061cb"},
        {"a\u2028\u2029" "b", "a\\u2028\\u2029b"},
        {"a\u200b\u200c\u200d\u2060\ufeff" "b", "a\\u200b\\u200c\\u200d\\u2060\\ufeffb"},
        {"a\u2066\u2069\u00a0\u2010" "b", "a\\u2066\\u2069\u00a0\u2010b"},  // no-break space and hyphen stay
        {"a\xff\xfe" "b\xe6\x97", "a\\xff\\xfeb\\xe6\\x97"},
        {"C:\\x", "C:\\\\x"},
        {"照片/海边.jpg", "照片/海边.jpg"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(printable_for_terminal(in), out) << in;
    std::string long_one(120000, 'x');
    EXPECT_EQ(printable_for_terminal(long_one), std::string(200, 'x') + "…（全长 120000 字节）");
    EXPECT_EQ(printable_for_terminal(std::string(200, 'y')), std::string(200, 'y'));
    EXPECT_EQ(printable_for_terminal("海边海边", 2), "海边…（全长 12 字节）");
}

}  // namespace
}  // namespace tavrin
