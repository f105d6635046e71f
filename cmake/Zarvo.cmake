# Project-wide build conventions.

add_compile_options(-Wall -Wextra -Wpedantic -Wno-unused-parameter)

# GCC gives inline variables (every `inline constexpr IID` of a header) and
# the statics of inline functions STB_GNU_UNIQUE binding, and the dynamic
# loader never unloads a library that has such a symbol: CoFreeUnusedLibraries
# could not unload a server. Our identifiers compare by value, and no state
# lives in inline functions, so ordinary weak symbols are what we want.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  add_compile_options(-fno-gnu-unique)
endif()

if(ZARVO_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# Adds every listed folder that exists and has a CMakeLists.txt.
function(zarvo_add_subdirectories_if_present)
  foreach(dir IN LISTS ARGN)
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt)
      add_subdirectory(${dir})
    endif()
  endforeach()
endfunction()

# Adds every immediate child folder that has a CMakeLists.txt, in name order.
# Layers gain units without each addition touching a shared list.
function(zarvo_add_child_directories)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child IN LISTS children)
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# zarvo_add_gtest(NAME name SOURCES ... LIBS ...)
# One GoogleTest executable; every test in it is registered with CTest. Its
# main() comes from tests/support (offscreen Qt, build directory known).
# Each test gets a registry directory of its own through the test fixture
# (tests/support), never the user's real hives.
function(zarvo_add_gtest)
  cmake_parse_arguments(T "" "NAME" "SOURCES;LIBS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} zarvo_test_support GTest::gmock GTest::gtest)
  gtest_discover_tests(${T_NAME} DISCOVERY_TIMEOUT 60)
endfunction()

# Fuzz targets need clang's libFuzzer, and every library they reach must carry
# coverage instrumentation, so the whole build is instrumented.
if(ZARVO_BUILD_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "ZARVO_BUILD_FUZZ needs clang: configure a build dir of its own with CC=clang CXX=clang++")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
