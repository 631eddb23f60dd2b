# The city table for reverse geocoding is a committed text file
# (src/geocode/city_table.tsv, made by tools/city-table). city_table_data.cpp
# pulls it into its object with an assembler .incbin; the object depends on the
# file, and the file's digest is compiled in so that no cache serves an old table.

set(TAVRIN_CITY_TABLE ${CMAKE_SOURCE_DIR}/src/geocode/city_table.tsv)
set(TAVRIN_CITY_TABLE_SOURCE ${CMAKE_SOURCE_DIR}/src/geocode/city_table_data.cpp)
if(NOT EXISTS ${TAVRIN_CITY_TABLE})
  message(FATAL_ERROR "The city table ${TAVRIN_CITY_TABLE} is missing (see tools/city-table).")
endif()
if(TAVRIN_CITY_TABLE MATCHES "[\"\\\\]")
  message(FATAL_ERROR "The source path must not contain quotes or backslashes: ${TAVRIN_CITY_TABLE}")
endif()
file(SHA256 ${TAVRIN_CITY_TABLE} TAVRIN_CITY_TABLE_SHA256)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${TAVRIN_CITY_TABLE})
set_source_files_properties(${TAVRIN_CITY_TABLE_SOURCE} PROPERTIES
  COMPILE_DEFINITIONS "TAVRIN_CITY_TABLE_FILE=\"${TAVRIN_CITY_TABLE}\";TAVRIN_CITY_TABLE_SHA256=\"${TAVRIN_CITY_TABLE_SHA256}\""
  OBJECT_DEPENDS ${TAVRIN_CITY_TABLE})
