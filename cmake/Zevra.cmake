# Helpers every folder uses, so a folder's CMakeLists.txt stays a few lines.
#
#   zevra_library(NAME zevra_common SOURCES a.cpp b.cpp DEPS zevra_x PkgConfig::ZSTD)
#   zevra_test(NAME test_common SOURCES t.cpp DEPS zevra_common)
#   zevra_bench(NAME bench_common SOURCES b.cpp DEPS zevra_common)
#   zevra_fuzz(NAME fuzz_x SOURCES f.cpp DEPS zevra_frames)
# Headers are included from the repository root: #include "common/log.h".

function(zevra_library)
  cmake_parse_arguments(A "" "NAME" "SOURCES;DEPS" ${ARGN})
  add_library(${A_NAME} STATIC ${A_SOURCES})
  target_include_directories(${A_NAME} PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(${A_NAME} PUBLIC ${A_DEPS} Threads::Threads)
endfunction()

function(zevra_program)
  cmake_parse_arguments(A "" "NAME" "SOURCES;DEPS" ${ARGN})
  add_executable(${A_NAME} ${A_SOURCES})
  target_include_directories(${A_NAME} PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_libraries(${A_NAME} PRIVATE ${A_DEPS} Threads::Threads)
endfunction()

# The precompiled GoogleTest header every test program reuses (made once per build tree).
function(zevra_test_pch)
  if(TARGET zevra_test_pch)
    return()
  endif()
  set(stub ${CMAKE_BINARY_DIR}/zevra_test_pch.cpp)
  if(NOT EXISTS ${stub})
    file(WRITE ${stub} "// precompiled header holder\n")
  endif()
  add_library(zevra_test_pch OBJECT ${stub})
  target_include_directories(zevra_test_pch PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_libraries(zevra_test_pch PRIVATE GTest::gtest GTest::gmock Threads::Threads)
  target_compile_definitions(zevra_test_pch PRIVATE
    ZEVRA_BIN_DIR="${CMAKE_BINARY_DIR}/bin" ZEVRA_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  if(NOT ZEVRA_SANITIZE)
    target_compile_options(zevra_test_pch PRIVATE -O1 -g0)
  endif()
  target_precompile_headers(zevra_test_pch PRIVATE <gtest/gtest.h> <gmock/gmock.h>
    <string> <vector> <thread> <chrono> <cstring> <cstdio> <cstdlib> <atomic> <memory>)
endfunction()

# One GoogleTest program per folder of tests; each test case is its own CTest entry.
function(zevra_test)
  cmake_parse_arguments(A "" "NAME;TIMEOUT" "SOURCES;DEPS" ${ARGN})
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 120)
  endif()
  add_executable(${A_NAME} ${A_SOURCES})
  set_target_properties(${A_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_include_directories(${A_NAME} PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_libraries(${A_NAME} PRIVATE ${A_DEPS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  target_compile_definitions(${A_NAME} PRIVATE
    ZEVRA_BIN_DIR="${CMAKE_BINARY_DIR}/bin" ZEVRA_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  # Test code is mostly assertions: light optimisation, no debug info, one shared precompiled
  # GoogleTest header. The code under test keeps the libraries' own flags.
  if(NOT ZEVRA_SANITIZE)
    target_compile_options(${A_NAME} PRIVATE -O1 -g0)
  endif()
  zevra_test_pch()
  target_precompile_headers(${A_NAME} REUSE_FROM zevra_test_pch)
  gtest_discover_tests(${A_NAME} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT ${A_TIMEOUT})
endfunction()

function(zevra_bench)
  cmake_parse_arguments(A "" "NAME" "SOURCES;DEPS" ${ARGN})
  add_executable(${A_NAME} ${A_SOURCES})
  set_target_properties(${A_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
  target_include_directories(${A_NAME} PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_libraries(${A_NAME} PRIVATE ${A_DEPS} benchmark::benchmark Threads::Threads)
  target_compile_definitions(${A_NAME} PRIVATE
    ZEVRA_BIN_DIR="${CMAKE_BINARY_DIR}/bin" ZEVRA_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
endfunction()

# libFuzzer targets: built only with -DZEVRA_FUZZ=ON and clang; run briefly by `make test`.
function(zevra_fuzz)
  cmake_parse_arguments(A "" "NAME" "SOURCES;DEPS" ${ARGN})
  add_executable(${A_NAME} ${A_SOURCES})
  set_target_properties(${A_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  target_include_directories(${A_NAME} PRIVATE ${CMAKE_SOURCE_DIR})
  target_compile_options(${A_NAME} PRIVATE -fsanitize=fuzzer)
  target_link_options(${A_NAME} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${A_NAME} PRIVATE ${A_DEPS})
  add_dependencies(fuzz_all ${A_NAME})
endfunction()

# One test program per *_test.cpp file in the calling folder, named PREFIX_<file>, so a folder
# shared by several modules builds and fails module by module.
function(zevra_test_each)
  cmake_parse_arguments(A "" "PREFIX;TIMEOUT" "DEPS" ${ARGN})
  file(GLOB files CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  foreach(f IN LISTS files)
    get_filename_component(stem ${f} NAME_WE)
    string(REGEX REPLACE "_test$" "" stem ${stem})
    zevra_test(NAME ${A_PREFIX}_${stem} SOURCES ${f} DEPS ${A_DEPS} TIMEOUT ${A_TIMEOUT})
  endforeach()
endfunction()

# One benchmark program per *_bench.cpp file in the calling folder.
function(zevra_bench_each)
  cmake_parse_arguments(A "" "PREFIX" "DEPS" ${ARGN})
  file(GLOB files CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_bench.cpp)
  foreach(f IN LISTS files)
    get_filename_component(stem ${f} NAME_WE)
    string(REGEX REPLACE "_bench$" "" stem ${stem})
    zevra_bench(NAME ${A_PREFIX}_${stem} SOURCES ${f} DEPS ${A_DEPS})
  endforeach()
endfunction()

# A library of every .cpp in the calling folder (an interface library while the folder is empty).
function(zevra_folder_library)
  cmake_parse_arguments(A "" "NAME" "DEPS;EXCLUDE" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(x IN LISTS A_EXCLUDE)
    list(REMOVE_ITEM srcs ${CMAKE_CURRENT_SOURCE_DIR}/${x})
  endforeach()
  if(srcs)
    zevra_library(NAME ${A_NAME} SOURCES ${srcs} DEPS ${A_DEPS})
  else()
    add_library(${A_NAME} INTERFACE)
    target_include_directories(${A_NAME} INTERFACE ${CMAKE_SOURCE_DIR})
    target_link_libraries(${A_NAME} INTERFACE ${A_DEPS})
  endif()
endfunction()

# One libFuzzer program per *_fuzz.cpp file in the calling folder.
function(zevra_fuzz_each)
  cmake_parse_arguments(A "" "PREFIX" "DEPS" ${ARGN})
  file(GLOB files CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_fuzz.cpp)
  foreach(f IN LISTS files)
    get_filename_component(stem ${f} NAME_WE)
    string(REGEX REPLACE "_fuzz$" "" stem ${stem})
    zevra_fuzz(NAME ${A_PREFIX}_${stem} SOURCES ${f} DEPS ${A_DEPS})
  endforeach()
endfunction()
