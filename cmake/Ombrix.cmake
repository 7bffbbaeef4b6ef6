# Shared helpers for the project's targets.

# ombrix_library(NAME DIRS dir... [LINKS lib...] [PUBLIC_INCLUDES dir...])
# A shared library named exactly NAME (no "lib" prefix, ".so" suffix), built
# from every .cpp/.c under the given folders.  New source files need no CMake
# edits (the glob is re-checked at build time).
function(ombrix_library NAME)
  cmake_parse_arguments(ARG "" "" "DIRS;LINKS;PUBLIC_INCLUDES;PRIVATE_INCLUDES;EXCLUDE" ${ARGN})
  set(sources)
  foreach(dir ${ARG_DIRS})
    file(GLOB_RECURSE found CONFIGURE_DEPENDS
      ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.c)
    list(APPEND sources ${found})
  endforeach()
  foreach(pattern ${ARG_EXCLUDE})
    list(FILTER sources EXCLUDE REGEX "${pattern}")
  endforeach()
  add_library(${NAME} SHARED ${sources})
  set_target_properties(${NAME} PROPERTIES PREFIX "" OUTPUT_NAME ${NAME}
    CXX_VISIBILITY_PRESET default)
  if(ARG_PUBLIC_INCLUDES)
    target_include_directories(${NAME} PUBLIC ${ARG_PUBLIC_INCLUDES})
  endif()
  if(ARG_PRIVATE_INCLUDES)
    target_include_directories(${NAME} PRIVATE ${ARG_PRIVATE_INCLUDES})
  endif()
  if(ARG_LINKS)
    target_link_libraries(${NAME} PUBLIC ${ARG_LINKS})
  endif()
endfunction()

# ombrix_include_root(TARGET [FROM folder] PATHS path...)
# Gives TARGET an include folder of its own in the build tree,
# layers/TARGET/, holding a link to each source path (a folder or a header,
# relative to FROM, the project root by default).  `#include "io/ioStlFile.h"`
# then resolves for TARGET and for what links it, and for nothing else: no
# target has the project root as an include folder.
function(ombrix_include_root TARGET)
  cmake_parse_arguments(ARG "" "FROM" "PATHS" ${ARGN})
  set(root ${CMAKE_BINARY_DIR}/layers/${TARGET})
  set(base ${PROJECT_SOURCE_DIR})
  if(ARG_FROM)
    set(base ${PROJECT_SOURCE_DIR}/${ARG_FROM})
  endif()
  foreach(path ${ARG_PATHS})
    get_filename_component(parent ${root}/${path} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(CREATE_LINK ${base}/${path} ${root}/${path} SYMBOLIC)
  endforeach()
  get_target_property(type ${TARGET} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${TARGET} INTERFACE ${root})
  else()
    target_include_directories(${TARGET} PUBLIC ${root})
  endif()
endfunction()

# talvex_layer(NAME FOLDER folder [LINKS lib...])
# One layer of the add-in: an object library of every .cpp/.c under the
# folder, linking exactly the given libraries (the layers below it and the
# libraries it uses), with the folder as its include root.  A folder without
# sources yet is an interface library with the same links; its first source
# file makes it an object library (the glob is re-checked at build time).
# Talvex.so links every layer.
function(talvex_layer NAME)
  cmake_parse_arguments(ARG "" "FOLDER" "LINKS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
    ${PROJECT_SOURCE_DIR}/${ARG_FOLDER}/*.cpp ${PROJECT_SOURCE_DIR}/${ARG_FOLDER}/*.c)
  if(sources)
    add_library(${NAME} OBJECT ${sources})
    target_link_libraries(${NAME} PUBLIC ${ARG_LINKS})
  else()
    add_library(${NAME} INTERFACE)
    target_link_libraries(${NAME} INTERFACE ${ARG_LINKS})
  endif()
  ombrix_include_root(${NAME} PATHS ${ARG_FOLDER})
  set_property(GLOBAL APPEND PROPERTY TALVEX_LAYERS ${NAME})
endfunction()

# ombrix_test(NAME SOURCES src... [LINKS lib...])
# A GoogleTest executable registered with CTest.  Tests run with the build's
# tests folder as working directory and a registry file of their own, so no
# test reads or writes the user's registry.
function(ombrix_test NAME)
  cmake_parse_arguments(ARG "" "" "SOURCES;LINKS" ${ARGN})
  add_executable(${NAME} ${ARG_SOURCES})
  target_link_libraries(${NAME} PRIVATE ${ARG_LINKS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${NAME} PRIVATE
    OMBRIX_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    OMBRIX_DATA_DIR="${PROJECT_SOURCE_DIR}/data"
    OMBRIX_BIN_DIR="${OMBRIX_BIN_DIR}")
  set_target_properties(${NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  gtest_discover_tests(${NAME}
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/tests
    DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "OMBRIX_REGISTRY=${CMAKE_BINARY_DIR}/tests/${NAME}.registry")
endfunction()

# ombrix_bench(NAME SOURCES src... [LINKS lib...])
function(ombrix_bench NAME)
  cmake_parse_arguments(ARG "" "" "SOURCES;LINKS" ${ARGN})
  add_executable(${NAME} ${ARG_SOURCES})
  target_link_libraries(${NAME} PRIVATE ${ARG_LINKS} benchmark::benchmark)
  target_include_directories(${NAME} PRIVATE ${PROJECT_SOURCE_DIR}/bench/common)
  target_compile_definitions(${NAME} PRIVATE OMBRIX_DATA_DIR="${PROJECT_SOURCE_DIR}/data")
  set_target_properties(${NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endfunction()

# Adds every immediate subfolder of the current folder that has a CMakeLists.txt.
function(ombrix_add_subfolders)
  file(GLOB children RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child ${children})
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()
