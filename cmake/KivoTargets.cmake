# Shared helpers for kivo's targets: warnings as errors in our own code,
# optional sanitizers, and the one-test-binary-per-library convention.

set(KIVO_WARNINGS
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wcast-align
  -Woverloaded-virtual -Wnull-dereference -Wdouble-promotion -Wformat=2
  -Wimplicit-fallthrough -Wmisleading-indentation -Werror)

# GCC 12 reports false -Wrestrict overlaps inside std::string at -O3 (a known
# libstdc++ inlining issue fixed in GCC 13).
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  list(APPEND KIVO_WARNINGS -Wno-restrict)
endif()

if(KIVO_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
  # JavaScriptCore carries its own copy of libstdc++'s out-of-line shared_ptr release, but binds
  # to an executable's copy when the executable exports one: ours is instrumented, and its vptr
  # check calls every control block of WebKit's (built without RTTI) invalid. Our executables
  # keep their copies to themselves.
  add_link_options(-Wl,--version-script=${CMAKE_CURRENT_LIST_DIR}/sanitize-exports.map)
  # GCC's flow analysis gives false "maybe uninitialized" reports on std::variant
  # and std::optional once the sanitizers instrument the code.
  list(APPEND KIVO_WARNINGS -Wno-maybe-uninitialized)
endif()

if(KIVO_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "KIVO_FUZZ needs clang (libFuzzer): configure with -DCMAKE_CXX_COMPILER=clang++")
  endif()
  # Every library is instrumented for coverage and checked by the sanitizers; only the fuzz
  # targets link libFuzzer's main (fuzz/CMakeLists.txt).
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
  # The GCC build holds the warnings; a second compiler's opinions must not stop the fuzz build.
  list(REMOVE_ITEM KIVO_WARNINGS -Werror)
endif()

function(kivo_warnings target)
  target_compile_options(${target} PRIVATE ${KIVO_WARNINGS})
endfunction()

# Test programs and their helpers: the same warnings, compiled for a quick build rather than
# speed (most of the build's time goes to them; what they test is built as the product is),
# with line tables for backtraces.
function(kivo_test_code target)
  kivo_warnings(${target})
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE $<$<CONFIG:RelWithDebInfo,Release>:-Og -g1>)
  endif()
endfunction()

# kivo_library(<name> [DEPS ...])
# A static library kivo_<name> from src/**/*.cpp with public headers in include/.
function(kivo_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;PRIVATE_DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
    ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/src/*.c)
  if(NOT sources)
    # Header-only until its first source file arrives.
    add_library(kivo_${name} INTERFACE)
    add_library(kivo::${name} ALIAS kivo_${name})
    target_include_directories(kivo_${name} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/include)
    target_link_libraries(kivo_${name} INTERFACE ${ARG_DEPS})
    return()
  endif()
  add_library(kivo_${name} STATIC ${sources})
  add_library(kivo::${name} ALIAS kivo_${name})
  target_include_directories(kivo_${name}
    PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
    PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_link_libraries(kivo_${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  kivo_warnings(kivo_${name})
endfunction()

# kivo_tests(<name> [DEPS ...])
# One test binary kivo_<name>_tests from tests/*.cpp; each TEST becomes a CTest test.
function(kivo_tests name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(kivo_${name}_tests ${sources})
  target_link_libraries(kivo_${name}_tests PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(kivo_${name}_tests PRIVATE
    KIVO_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests/data")
  kivo_test_code(kivo_${name}_tests)
  gtest_discover_tests(kivo_${name}_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endfunction()
