# The front end: built with Vite during the build, then every file of ui/dist is
# compressed into a generated C++ source that tavrin_lib compiles. With
# TAVRIN_BUILD_UI off (sanitizer builds) the generated table is empty and the
# bridge has no page to serve.

set(TAVRIN_UI_DIR ${CMAKE_SOURCE_DIR}/ui)
set(TAVRIN_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
set(TAVRIN_EMBEDDED_ASSETS_CPP ${TAVRIN_GENERATED_DIR}/embedded_assets.cpp)

add_executable(tavrin_embed_assets ${CMAKE_SOURCE_DIR}/tools/embed_assets.cpp)
target_link_libraries(tavrin_embed_assets PRIVATE PkgConfig::ZLIB PkgConfig::SODIUM)

if(TAVRIN_BUILD_UI)
  find_program(TAVRIN_NODE node REQUIRED)
  find_program(TAVRIN_NPM npm REQUIRED)
  find_program(TAVRIN_NPX npx REQUIRED)
  execute_process(COMMAND ${TAVRIN_NODE} --version OUTPUT_VARIABLE node_version
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  string(REGEX REPLACE "^v" "" node_version "${node_version}")
  if(node_version VERSION_LESS 20.19)
    message(FATAL_ERROR "The front end needs Node.js 20.19 or newer (found ${node_version}); "
                        "configure with -DTAVRIN_BUILD_UI=OFF to build without it.")
  endif()

  file(GLOB_RECURSE TAVRIN_UI_INPUTS CONFIGURE_DEPENDS
       ${TAVRIN_UI_DIR}/src/* ${TAVRIN_UI_DIR}/public/*)
  list(FILTER TAVRIN_UI_INPUTS EXCLUDE REGEX "\\.test\\.tsx?$")
  list(APPEND TAVRIN_UI_INPUTS
       ${TAVRIN_UI_DIR}/index.html ${TAVRIN_UI_DIR}/vite.config.ts ${TAVRIN_UI_DIR}/tsconfig.json
       ${TAVRIN_UI_DIR}/package.json ${TAVRIN_UI_DIR}/package-lock.json)

  set(TAVRIN_UI_STAMP ${CMAKE_BINARY_DIR}/ui-build.stamp)
  add_custom_command(
    OUTPUT ${TAVRIN_UI_STAMP} ${TAVRIN_UI_DIR}/dist/index.html
    COMMAND ${CMAKE_COMMAND} -DUI_DIR=${TAVRIN_UI_DIR} -DNPM=${TAVRIN_NPM} -DNPX=${TAVRIN_NPX}
            -DSTAMP=${TAVRIN_UI_STAMP} -P ${CMAKE_SOURCE_DIR}/cmake/BuildUi.cmake
    DEPENDS ${TAVRIN_UI_INPUTS} ${CMAKE_SOURCE_DIR}/cmake/BuildUi.cmake
    COMMENT "Building the front end"
    VERBATIM)
  add_custom_command(
    OUTPUT ${TAVRIN_EMBEDDED_ASSETS_CPP}
    COMMAND tavrin_embed_assets ${TAVRIN_UI_DIR}/dist ${TAVRIN_EMBEDDED_ASSETS_CPP}
    DEPENDS tavrin_embed_assets ${TAVRIN_UI_STAMP}
    COMMENT "Embedding the front end"
    VERBATIM)
else()
  add_custom_command(
    OUTPUT ${TAVRIN_EMBEDDED_ASSETS_CPP}
    COMMAND tavrin_embed_assets --empty ${TAVRIN_EMBEDDED_ASSETS_CPP}
    DEPENDS tavrin_embed_assets
    COMMENT "Embedding no front end"
    VERBATIM)
endif()
