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
  set_property(TARGET ${A_NAME} PROPERTY LINK_INTERFACE_MULTIPLICITY 4)
  zevra_batched(${A_NAME})
endfunction()

# Most of a file's compile time is spent reading the standard headers: compiled in batches (unity
# units of ZEVRA_UNITY_BATCH files) a library costs about half. The files of ZEVRA_UNITY_ALONE are
# compiled one by one. The sanitizer build turns batches off (ZEVRA_UNITY=OFF), so a file that
# leans on another's includes still shows.
include(${CMAKE_CURRENT_LIST_DIR}/unity_alone.cmake)

function(zevra_batched target)
  if(NOT ZEVRA_UNITY OR ZEVRA_FUZZ)  # the clang fuzz build compiles few files: one by one
    return()
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${ZEVRA_UNITY_BATCH})
  # Included into a unit, a file's anonymous namespace looks like a header's to GCC.
  target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  get_target_property(sources ${target} SOURCES)
  foreach(src IN LISTS sources)
    get_filename_component(src ${src} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${src})
    if(rel IN_LIST ZEVRA_UNITY_ALONE)
      set_source_files_properties(${src} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endforeach()
endfunction()

function(zevra_program)
  cmake_parse_arguments(A "" "NAME" "SOURCES;DEPS" ${ARGN})
  add_executable(${A_NAME} ${A_SOURCES})
  set_property(GLOBAL APPEND PROPERTY ZEVRA_PROGRAMS ${A_NAME})
  target_include_directories(${A_NAME} PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_libraries(${A_NAME} PRIVATE ${A_DEPS} Threads::Threads)
  zevra_batched(${A_NAME})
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
    target_compile_options(zevra_test_pch PRIVATE -O0 -g0)
  endif()
  target_precompile_headers(zevra_test_pch PRIVATE <gtest/gtest.h> <gmock/gmock.h>
    <string> <vector> <thread> <chrono> <cstring> <cstdio> <cstdlib> <atomic> <memory>)
endfunction()

# One GoogleTest program per folder of tests; each test case is its own CTest entry.
function(zevra_test)
  cmake_parse_arguments(A "WINDOW" "NAME;TIMEOUT" "SOURCES;DEPS" ${ARGN})
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 120)
  endif()
  # The sanitizers run several times slower: so may each test (tests/support/test_time.h).
  if(ZEVRA_SANITIZE)
    math(EXPR A_TIMEOUT "${A_TIMEOUT} * 4")
  endif()
  # tests/support/test_home.cpp gives each program a data folder of its own.
  add_executable(${A_NAME} ${A_SOURCES} ${CMAKE_SOURCE_DIR}/tests/support/test_home.cpp)
  set_target_properties(${A_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_include_directories(${A_NAME} PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_libraries(${A_NAME} PRIVATE ${A_DEPS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  target_compile_definitions(${A_NAME} PRIVATE
    ZEVRA_BIN_DIR="${CMAKE_BINARY_DIR}/bin" ZEVRA_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  # Test code is mostly assertions: no optimisation, no debug info, one shared precompiled
  # GoogleTest header. The code under test keeps the libraries' own flags.
  if(NOT ZEVRA_SANITIZE)
    target_compile_options(${A_NAME} PRIVATE -O0 -g0)
  endif()
  zevra_test_pch()
  target_precompile_headers(${A_NAME} REUSE_FROM zevra_test_pch)
  # Compiling a folder's test files in batches takes well under half the time; the sanitizer
  # build turns it off (ZEVRA_UNITY=OFF), so a file that leans on another's includes still shows.
  if(ZEVRA_UNITY)
    set_target_properties(${A_NAME} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${ZEVRA_TEST_UNITY_BATCH})
    # Included into a unit, a test file's anonymous namespace looks like a header's to GCC.
    target_compile_options(${A_NAME} PRIVATE -Wno-subobject-linkage)
  endif()
  # Under the leak checker, the libraries a window or a sound device loads (SDL, the desktop bus)
  # keep memory of their own to the end, and the software GL driver is unloaded before the check,
  # so its blocks cannot even be named: programs whose tests open windows (WINDOW) are checked for
  # every memory error but leaks.
  # The child processes these tests start inherit it.
  set(env "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/client/lsan.supp")
  if(ZEVRA_SANITIZE AND A_WINDOW)
    set(env "LSAN_OPTIONS=detect_leaks=0:suppressions=${CMAKE_SOURCE_DIR}/tests/client/lsan.supp")
  endif()
  gtest_discover_tests(${A_NAME} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT ${A_TIMEOUT} ENVIRONMENT ${env})
endfunction()

# Benchmarks are measurements, not tests: outside the default build (so `make test` does not compile
# them), built together by the target `benchmarks` (`make bench`, `make test-asan`).
function(zevra_bench)
  cmake_parse_arguments(A "" "NAME" "SOURCES;DEPS" ${ARGN})
  if(NOT TARGET benchmarks)
    add_custom_target(benchmarks)
  endif()
  add_executable(${A_NAME} EXCLUDE_FROM_ALL ${A_SOURCES} ${CMAKE_SOURCE_DIR}/tests/support/test_home.cpp)
  add_dependencies(benchmarks ${A_NAME})
  set_target_properties(${A_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
  target_include_directories(${A_NAME} PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_libraries(${A_NAME} PRIVATE ${A_DEPS} benchmark::benchmark Threads::Threads)
  target_compile_definitions(${A_NAME} PRIVATE
    ZEVRA_BIN_DIR="${CMAKE_BINARY_DIR}/bin" ZEVRA_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
endfunction()

# libFuzzer targets: built only with -DZEVRA_FUZZ=ON and clang; `make fuzz` runs each briefly. The
# ordinary build compiles the same sources into one replay program instead (below).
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

# The programs the tests start as real processes. zevra_test_programs_first(), called once every
# folder is added, builds them before every test program, so a test moved from one folder to
# another needs no dependency line of its own.
set(ZEVRA_TEST_PROGRAMS zevrad zevrad-ws-bridge zevra-air-hub zevra-chansim aa-run zevra-fuzz-seeds zevra-vezove
    zevra-scripted-radio zevra-seat-decide zevra-release-sign)

function(zevra_test_programs_first)
  # The README's tests run every program the build makes, and check that the README names each.
  get_property(programs GLOBAL PROPERTY ZEVRA_PROGRAMS)
  if(TARGET test_readme)
    add_dependencies(test_readme ${programs})
    list(JOIN programs " " names)
    target_compile_definitions(test_readme PRIVATE ZEVRA_PROGRAM_NAMES="${names}")
  endif()
  get_property(tests GLOBAL PROPERTY ZEVRA_TEST_TARGETS)
  foreach(p IN LISTS ZEVRA_TEST_PROGRAMS)
    if(TARGET ${p})
      foreach(t IN LISTS tests)
        add_dependencies(${t} ${p})
      endforeach()
    endif()
  endforeach()
endfunction()

# Programs of KIND (test, bench or fuzz) from the *_KIND.cpp files of the calling folder.
# Tests: one program per folder, named PREFIX, so the build links a handful of programs instead
# of one per file; the glob keeps files moved between folders free of CMake edits. Benchmarks and
# fuzz targets: one program per file, named PREFIX_<file stem>, since each is run on its own.
# Fuzz targets link the libraries they test (DEPS), in the fuzz build and in the ordinary build's
# replay program alike, so a module a library comes to call cannot be missing from one of them.
#   zevra_test_each(PREFIX test_frames DEPS zevra_frames [TIMEOUT s])
#   zevra_fuzz_each(PREFIX fuzz_audio DEPS zevra_audio)
function(zevra_each kind)
  cmake_parse_arguments(A "WINDOW" "PREFIX;TIMEOUT" "DEPS" ${ARGN})
  if(A_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "zevra_${kind}_each(${A_PREFIX}): unknown arguments ${A_UNPARSED_ARGUMENTS}")
  endif()
  file(GLOB files CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_${kind}.cpp)
  if(kind STREQUAL "test")
    if(files)
      if(A_WINDOW)
        set(A_WINDOW WINDOW)
      else()
        set(A_WINDOW "")
      endif()
      zevra_test(NAME ${A_PREFIX} SOURCES ${files} DEPS ${A_DEPS} TIMEOUT ${A_TIMEOUT} ${A_WINDOW})
      set_property(GLOBAL APPEND PROPERTY ZEVRA_TEST_TARGETS ${A_PREFIX})
    endif()
    return()
  endif()
  if(kind STREQUAL "fuzz" AND NOT ZEVRA_FUZZ)
    zevra_fuzz_replay_add("${files}" "${A_PREFIX}" "${A_DEPS}")
    return()
  endif()
  foreach(f IN LISTS files)
    get_filename_component(stem ${f} NAME_WE)
    string(REGEX REPLACE "_${kind}$" "" stem ${stem})
    if(kind STREQUAL "bench")
      zevra_bench(NAME ${A_PREFIX}_${stem} SOURCES ${f} DEPS ${A_DEPS})
    else()
      zevra_fuzz(NAME ${A_PREFIX}_${stem} SOURCES ${f} DEPS ${A_DEPS})
    endif()
  endforeach()
endfunction()

macro(zevra_test_each)
  zevra_each(test ${ARGN})
endmacro()
macro(zevra_bench_each)
  zevra_each(bench ${ARGN})
endmacro()
macro(zevra_fuzz_each)
  zevra_each(fuzz ${ARGN})
endmacro()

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

# The ordinary build runs every fuzz target over its seeds as a test: all targets go into one
# program, zevra-fuzz-replay (fuzz/replay_main.cpp), each with its entry point renamed so they can
# share it, linking the same libraries as the target's own program in the fuzz build.
function(zevra_fuzz_replay_add files prefix deps)
  foreach(f IN LISTS files)
    get_filename_component(stem ${f} NAME_WE)
    string(REGEX REPLACE "_fuzz$" "" stem ${stem})
    set_property(GLOBAL APPEND PROPERTY ZEVRA_FUZZ_REPLAY_SOURCES ${f})
    set_property(GLOBAL APPEND PROPERTY ZEVRA_FUZZ_REPLAY_NAMES ${prefix}_${stem})
  endforeach()
  set_property(GLOBAL APPEND PROPERTY ZEVRA_FUZZ_REPLAY_DEPS ${deps})
endfunction()

# Makes zevra-fuzz-replay and one test per target: its committed corpus (fuzz/corpus/<name>) and the
# seeds zevra-fuzz-seeds writes from the station's own packers (a fixture that runs first).
function(zevra_fuzz_replay_program)
  get_property(sources GLOBAL PROPERTY ZEVRA_FUZZ_REPLAY_SOURCES)
  get_property(names GLOBAL PROPERTY ZEVRA_FUZZ_REPLAY_NAMES)
  get_property(deps GLOBAL PROPERTY ZEVRA_FUZZ_REPLAY_DEPS)
  if(NOT sources)
    return()
  endif()
  list(REMOVE_DUPLICATES deps)
  set(decls "")
  set(rows "")
  list(LENGTH names count)
  foreach(src name IN ZIP_LISTS sources names)
    set_source_files_properties(${src} PROPERTIES COMPILE_DEFINITIONS "LLVMFuzzerTestOneInput=zevra_fuzz_one_${name}")
    string(APPEND decls "extern \"C\" int zevra_fuzz_one_${name}(const uint8_t *, size_t);\n")
    string(APPEND rows "    {\"${name}\", zevra_fuzz_one_${name}},\n")
  endforeach()
  set(table ${CMAKE_BINARY_DIR}/fuzz_replay_targets.cpp)
  file(WRITE ${table}.new "// Generated by cmake/Zevra.cmake: the fuzz targets of zevra-fuzz-replay.\n"
       "#include \"fuzz/replay_targets.h\"\n\n${decls}\nconst FuzzReplayTarget fuzz_replay_targets[] = {\n${rows}};\n"
       "const size_t fuzz_replay_target_count = ${count};\n")
  configure_file(${table}.new ${table} COPYONLY)
  zevra_program(NAME zevra-fuzz-replay SOURCES ${CMAKE_SOURCE_DIR}/fuzz/replay_main.cpp ${table} ${sources}
    DEPS ${deps})
  set(seeds ${CMAKE_BINARY_DIR}/fuzz-seeds)
  add_test(NAME fuzz_replay.seeds
    COMMAND sh -c "rm -rf '${seeds}' && '$<TARGET_FILE:zevra-fuzz-seeds>' '${seeds}'")
  set_tests_properties(fuzz_replay.seeds PROPERTIES FIXTURES_SETUP fuzz_seeds TIMEOUT 120)
  foreach(name IN LISTS names)
    add_test(NAME fuzz_replay.${name}
      COMMAND zevra-fuzz-replay ${name} ${CMAKE_SOURCE_DIR}/fuzz/corpus/${name} ${seeds}/${name})
    set_tests_properties(fuzz_replay.${name} PROPERTIES FIXTURES_REQUIRED fuzz_seeds TIMEOUT 300)
  endforeach()
endfunction()
