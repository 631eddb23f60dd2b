// The city table, carried in the executable as it is on disk. The build passes
// its path; its digest is compiled in as well so that a compiler cache keyed on
// this file's text alone never hands back an object with an older table.

#include "geocode/city_table_data.hpp"

#ifndef TAVRIN_CITY_TABLE_FILE
#error "TAVRIN_CITY_TABLE_FILE must name the city table (cmake/CityTable.cmake sets it)"
#endif
#ifndef TAVRIN_CITY_TABLE_SHA256
#define TAVRIN_CITY_TABLE_SHA256 ""
#endif

asm(".pushsection .rodata.tavrin_city_table,\"a\",@progbits\n"
    ".balign 16\n"
    ".globl tavrin_city_table_begin\n"
    ".type tavrin_city_table_begin, @object\n"
    "tavrin_city_table_begin:\n"
    ".incbin \"" TAVRIN_CITY_TABLE_FILE
    "\"\n"
    ".globl tavrin_city_table_end\n"
    ".type tavrin_city_table_end, @object\n"
    "tavrin_city_table_end:\n"
    ".byte 0\n"
    ".popsection\n");

extern "C" {
extern const char tavrin_city_table_begin[];
extern const char tavrin_city_table_end[];
}

namespace tavrin::geocode {

std::string_view embedded_city_table() {
    return std::string_view(
        tavrin_city_table_begin,
        static_cast<std::size_t>(tavrin_city_table_end - tavrin_city_table_begin));
}

std::string_view embedded_city_table_digest() {
    return TAVRIN_CITY_TABLE_SHA256;
}

}  // namespace tavrin::geocode
