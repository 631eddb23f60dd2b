# Unity builds by folder: the files of one folder compile as one translation
# unit, so the heavy headers (JSON, gtest, formatting, the standard library) are
# parsed and their templates instantiated once per folder instead of once per
# file, which is most of the compile time. Grouping by folder keeps the units
# stable: a new file never moves an existing one into another unit, so a name
# clash shows up in the folder and the change that made it. Names private to a
# file (anonymous namespace, static) must be unique within its folder.
# On by default; -DTAVRIN_UNITY=OFF compiles every file on its own. A clash is a
# compile error in the later file ("redefinition of '...::{anonymous}::name'" or
# "call of overloaded 'name(...)' is ambiguous") whose note points at the earlier
# file of the same folder: give one of the two a file-specific name, or share
# the helper through a header when both are the same.

function(tavrin_unity_by_folder target)
  if(NOT TAVRIN_UNITY)
    return()
  endif()
  get_target_property(sources ${target} SOURCES)
  foreach(src IN LISTS sources)
    get_filename_component(abs "${src}" ABSOLUTE)
    if(NOT abs MATCHES "\\.cpp$")
      continue()
    endif()
    file(RELATIVE_PATH rel "${CMAKE_SOURCE_DIR}" "${abs}")
    file(RELATIVE_PATH in_build "${CMAKE_BINARY_DIR}" "${abs}")
    if(rel MATCHES "^\\.\\./" OR NOT in_build MATCHES "^\\.\\./")
      continue()  # generated sources stay on their own
    endif()
    get_filename_component(folder "${rel}" DIRECTORY)
    string(MAKE_C_IDENTIFIER "${folder}" group)
    set_source_files_properties("${abs}" PROPERTIES UNITY_GROUP "${group}")
  endforeach()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
  # A type from an anonymous namespace used by a test fixture is fine in a .cpp
  # but draws this warning once the .cpp is included into the unit.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
endfunction()
