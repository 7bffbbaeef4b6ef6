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
  # The layer table as the layer checks read it (tests/layers).
  set_property(GLOBAL PROPERTY TALVEX_LAYER_FOLDER_${NAME} ${ARG_FOLDER})
  set_property(GLOBAL PROPERTY TALVEX_LAYER_LINKS_${NAME} ${ARG_LINKS})
endfunction()

# ombrix_test(NAME SOURCES src... [LINKS lib...] [SHARDS n] [OPTIMIZED])
# A GoogleTest executable registered with CTest as one entry that runs all
# its cases in one process (starting a process per case costs more than most
# cases: the sanitizer build spends about a second relocating the libraries).
# A program whose run is long declares SHARDS: it becomes n entries,
# NAME.1of<n> ... NAME.<n>of<n>, each running its share of the cases through
# GoogleTest's own sharding, so `ctest -j` spreads it over the cores.
# Entries run with the build's tests folder as working directory and a
# registry file of their own, so no test reads or writes the user's registry
# and shards running side by side share none.  One case:
# `tests/NAME --gtest_filter=Suite.Case` in the build folder.
# OPTIMIZED: the program computes reference answers in its own code
# (ombrix_test_optimize).
function(ombrix_test NAME)
  cmake_parse_arguments(ARG "OPTIMIZED" "SHARDS" "SOURCES;LINKS" ${ARGN})
  add_executable(${NAME} ${ARG_SOURCES})
  set_property(TARGET ${NAME} PROPERTY OMBRIX_TEST_OPTIMIZED ${ARG_OPTIMIZED})
  target_link_libraries(${NAME} PRIVATE ${ARG_LINKS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${NAME} PRIVATE
    OMBRIX_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    OMBRIX_DATA_DIR="${PROJECT_SOURCE_DIR}/data"
    OMBRIX_BIN_DIR="${OMBRIX_BIN_DIR}")
  set_target_properties(${NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  if(OMBRIX_PCH)
    ombrix_test_pch_nowarn(${NAME})
  endif()
  # At the end of the folder, once its CMakeLists has added its own links and
  # flags (a deferred call reads its arguments when it runs: pass the name as text).
  cmake_language(EVAL CODE "cmake_language(DEFER CALL ombrix_test_finish [[${NAME}]])")
  set(shards 1)
  if(ARG_SHARDS)
    set(shards ${ARG_SHARDS})
  endif()
  foreach(index RANGE 1 ${shards})
    set(entry ${NAME})
    set(env "OMBRIX_REGISTRY=${CMAKE_BINARY_DIR}/tests/${NAME}.registry")
    if(shards GREATER 1)
      set(entry ${NAME}.${index}of${shards})
      math(EXPR zeroBased "${index} - 1")
      set(env "OMBRIX_REGISTRY=${CMAKE_BINARY_DIR}/tests/${entry}.registry"
        GTEST_TOTAL_SHARDS=${shards} GTEST_SHARD_INDEX=${zeroBased})
    endif()
    add_test(NAME ${entry} COMMAND ${NAME} WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
    # The long programs first, so the last entries to start are short ones.
    set_tests_properties(${entry} PROPERTIES ENVIRONMENT "${env}" COST ${shards})
  endforeach()
endfunction()

# ombrix_test_finish(NAME): a test program's optimisation level and
# precompiled headers, once its links and flags are all known.
function(ombrix_test_finish NAME)
  ombrix_test_optimize(${NAME})
  if(OMBRIX_PCH)
    ombrix_test_pch(${NAME})
  endif()
endfunction()

# ombrix_test_optimize(NAME): the test programs' own sources compile at -O1
# in every optimised build (a Debug build keeps -O0).  The code under test is
# in the libraries, which keep the build's level; a test source is mostly
# GoogleTest's expanded assertions, which -O2 takes half as long again to
# compile for no gain in what the tests find.  Under the sanitizers, which
# double a source's compile time, a test program compiles at -O0 unless it
# computes reference answers in its own code: it uses CGAL or Eigen itself,
# or says so (OPTIMIZED).  Those run two to three times slower unoptimised,
# while a program that drives the add-in spends its time in the libraries.
function(ombrix_test_optimize NAME)
  get_target_property(links ${NAME} LINK_LIBRARIES)
  get_target_property(optimized ${NAME} OMBRIX_TEST_OPTIMIZED)
  set(level -O1)
  if(OMBRIX_SANITIZE AND NOT optimized AND NOT "CGAL::CGAL" IN_LIST links
     AND NOT "Eigen3::Eigen" IN_LIST links)
    set(level -O0)
  endif()
  target_compile_options(${NAME} PRIVATE $<$<NOT:$<CONFIG:Debug>>:${level}>)
endfunction()

# Precompiled headers of the test programs: GoogleTest and the standard
# library for every test, CGAL and Eigen besides for the tests that link
# CGAL.  Each set is compiled once, in a small program of its own
# (ombrix_test_pch_sets), and reused by every test whose flags match it;
# a test with flags of its own compiles the set for itself, and a source
# file with flags of its own goes without.
# Behind a precompiled header GCC 12 inlines std::string differently and
# reports impossible copies out of bounds (-Warray-bounds,
# -Wstringop-overflow) wherever a test appends to a temporary string
# (std::string(a) + "/" + b): the test programs and the sets are compiled
# without those two warnings (ombrix_test_pch_nowarn).
option(OMBRIX_PCH "Precompile the headers the test programs share" ON)
function(ombrix_test_pch_nowarn NAME)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${NAME} PRIVATE -Wno-array-bounds -Wno-stringop-overflow)
  endif()
endfunction()
set(OMBRIX_TEST_PCH_HEADERS
  <gtest/gtest.h> <algorithm> <array> <atomic> <chrono> <cmath> <cstdint> <cstdio>
  <cstdlib> <cstring> <filesystem> <fstream> <functional> <limits> <map> <memory>
  <random> <set> <sstream> <string> <thread> <vector>)
set(OMBRIX_TEST_PCH_CGAL_HEADERS ${OMBRIX_TEST_PCH_HEADERS} <Eigen/Core>
  <CGAL/Exact_predicates_inexact_constructions_kernel.h> <CGAL/Delaunay_triangulation_2.h>
  <CGAL/Simple_cartesian.h>)

# ombrix_test_pch_sets(): the programs that hold the shared sets
# (OmbrixTestPch, and OmbrixTestPchCgal when CGAL is found; under the
# sanitizers, where the programs compile at two levels, OmbrixTestPchOptimized
# too).
function(ombrix_test_pch_sets)
  if(NOT OMBRIX_PCH)
    return()
  endif()
  set(main ${CMAKE_CURRENT_BINARY_DIR}/pch_main.cpp)
  file(CONFIGURE OUTPUT ${main} CONTENT "int main() { return 0; }\n")
  find_package(CGAL QUIET)
  find_package(Eigen3 QUIET NO_MODULE)
  set(sets OmbrixTestPch)
  if(TARGET CGAL::CGAL AND TARGET Eigen3::Eigen)
    list(APPEND sets OmbrixTestPchCgal)
  endif()
  if(OMBRIX_SANITIZE)
    list(APPEND sets OmbrixTestPchOptimized)
  endif()
  foreach(set ${sets})
    add_executable(${set} EXCLUDE_FROM_ALL ${main})
    target_link_libraries(${set} PRIVATE GTest::gtest)
    target_compile_definitions(${set} PRIVATE
      OMBRIX_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
      OMBRIX_DATA_DIR="${PROJECT_SOURCE_DIR}/data"
      OMBRIX_BIN_DIR="${OMBRIX_BIN_DIR}")
    ombrix_test_pch_nowarn(${set})
  endforeach()
  target_precompile_headers(OmbrixTestPch PRIVATE ${OMBRIX_TEST_PCH_HEADERS})
  if(TARGET OmbrixTestPchOptimized)
    set_property(TARGET OmbrixTestPchOptimized PROPERTY OMBRIX_TEST_OPTIMIZED ON)
    target_precompile_headers(OmbrixTestPchOptimized PRIVATE ${OMBRIX_TEST_PCH_HEADERS})
  endif()
  if(TARGET OmbrixTestPchCgal)
    target_link_libraries(OmbrixTestPchCgal PRIVATE CGAL::CGAL Eigen3::Eigen)
    target_precompile_headers(OmbrixTestPchCgal PRIVATE ${OMBRIX_TEST_PCH_CGAL_HEADERS})
  endif()
  # The same options in the same order as the programs that reuse the sets.
  foreach(set ${sets})
    ombrix_test_optimize(${set})
  endforeach()
endfunction()

# ombrix_test_pch(NAME): the precompiled headers of one test program.
function(ombrix_test_pch NAME)
  get_target_property(links ${NAME} LINK_LIBRARIES)
  get_target_property(defs ${NAME} COMPILE_DEFINITIONS)
  get_target_property(options ${NAME} COMPILE_OPTIONS)
  set(candidates OmbrixTestPch OmbrixTestPchOptimized)
  set(headers ${OMBRIX_TEST_PCH_HEADERS})
  if("CGAL::CGAL" IN_LIST links AND TARGET OmbrixTestPchCgal)
    set(candidates OmbrixTestPchCgal)
    set(headers ${OMBRIX_TEST_PCH_CGAL_HEADERS})
  endif()
  # A source file with definitions or options of its own would not match
  # the precompiled set: it includes its headers itself.
  get_target_property(sources ${NAME} SOURCES)
  get_target_property(dir ${NAME} SOURCE_DIR)
  foreach(source ${sources})
    get_source_file_property(sdefs ${source} DIRECTORY ${dir} COMPILE_DEFINITIONS)
    get_source_file_property(soptions ${source} DIRECTORY ${dir} COMPILE_OPTIONS)
    if(sdefs OR soptions)
      set_source_files_properties(${source} DIRECTORY ${dir} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
    endif()
  endforeach()
  foreach(set ${candidates})
    if(TARGET ${set})
      get_target_property(set_defs ${set} COMPILE_DEFINITIONS)
      get_target_property(set_options ${set} COMPILE_OPTIONS)
      if(defs STREQUAL set_defs AND options STREQUAL set_options)
        target_precompile_headers(${NAME} REUSE_FROM ${set})
        return()
      endif()
    endif()
  endforeach()
  target_precompile_headers(${NAME} PRIVATE ${headers})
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

# ombrix_host_bench(NAME SOURCES src... [DEPENDS target...]): a program that
# drives the add-in in the headless host (OMBRIX_BIN_DIR names the built
# libraries); DEPENDS are the tools and libraries it runs.
function(ombrix_host_bench NAME)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPENDS" ${ARGN})
  add_executable(${NAME} ${ARG_SOURCES})
  target_link_libraries(${NAME} PRIVATE Talvex KestoraHost)
  target_include_directories(${NAME} PRIVATE ${PROJECT_SOURCE_DIR}/bench/common)
  target_compile_definitions(${NAME} PRIVATE OMBRIX_BIN_DIR="${CMAKE_BINARY_DIR}/bin")
  set_target_properties(${NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
  if(ARG_DEPENDS)
    add_dependencies(${NAME} ${ARG_DEPENDS})
  endif()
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
