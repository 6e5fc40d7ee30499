# Settings every target of the project shares: warnings (kept at zero), sanitizers, the build-cost
# measures (one precompiled header per layer, unity batches), and the helper that turns folders of
# GoogleTest sources into labelled test programs.
#
# How a target is built
# - velmora_target_defaults(<target>) gives it the warnings and puts its own C++ sources into unity
#   batches. Call it after the target has its sources (sources added later compile alone).
# - velmora_layer_pch(<layer> ...) declares a layer's precompiled headers once: one for its
#   libraries, one for its test programs (the same headers plus GoogleTest and GoogleMock).
#   velmora_use_layer_pch(<target> <layer> [TESTS]) makes a target reuse one of them (REUSE_FROM),
#   so a header is compiled once per layer, never once per target; velmora_add_test_program's
#   PCH <layer> does this for test programs. Layers: engine (pdf_cos, pdf_document), channels,
#   app (App, host). A new layer (say, a server) declares its own; a new library of an existing
#   layer just calls velmora_use_layer_pch.
# - GCC takes a precompiled header only when the compile settings match, and a mismatch is an
#   error where warnings are (-Winvalid-pch with -Werror, as CI builds). So every target of a
#   layer compiles position-independent code (-fPIC, executables too), and the layer's LIBS must be libraries
#   that every target of the layer links: their compile definitions become part of the header's
#   settings, and a target lacking one of them cannot use it.
#
# Compile levels of the test preset (CMakePresets.json)
# - -g1 -O1 for the libraries: line tables and function names, enough for the sanitizers' reports
#   and for stepping by line, without variable locations (their tracking costs about a quarter of
#   an optimised compile). Configure with -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" to inspect variables.
# - Test code at -O0 (VELMORA_TEST_CODE_O0 below), links with lld (VELMORA_LLD).

# Unity batches
# - The .cpp files of one folder of a target are compiled together, in batches of at most
#   VELMORA_UNITY_BATCH_SIZE files, in name order; batches never mix folders, so files written
#   together end up together and adding a file reshuffles only its own folder.
# - Everything a .cpp file declares at file scope is visible to the files after it in its batch.
#   Two files of a folder must not both define the same name in an anonymous namespace (or as a
#   file-static), and a file must not leave a `using namespace` or a macro behind that changes its
#   neighbours. Helpers that two files need are shared in a header (that is the rule anyway);
#   private helpers are named after what they do in their file.
# - A file that cannot follow this opts out and is compiled alone: in the CMakeLists.txt that
#   creates its target, before velmora_target_defaults (or velmora_add_test_program),
#       set_source_files_properties(path/file.cpp PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
#   Files with their own COMPILE_OPTIONS, COMPILE_DEFINITIONS or INCLUDE_DIRECTORIES compile alone
#   too. `cmake --preset test -DVELMORA_UNITY_BUILD=OFF` compiles every file alone (to check that
#   each includes what it uses, or to find which file of a failing batch is at fault).
#
# Test programs
# - velmora_add_test_program(<name> ...) compiles every *_test.cpp under a folder. Called again
#   with the same name (from any folder), it adds that folder's tests to the same program, so the
#   tests of one area share one link: engine_tests holds the tests of pdf_cos and pdf_document; the
#   folders under palvex_pdf/tests/ make one program per label and kind (app_<label>_tests, see
#   there), given their sources by SOURCES instead of a folder.
#   A new folder of tests needs no CMake change where a glob already covers it.

set(VELMORA_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast
    -Wcast-align -Woverloaded-virtual -Wimplicit-fallthrough)
# Warnings fail the build where CI builds (the test preset turns this on): a user's own build with
# another compiler or level only reports a new compiler's new warning.
option(VELMORA_WERROR "Treat warnings as errors" OFF)
if(VELMORA_WERROR)
  list(APPEND VELMORA_WARNINGS -Werror)
endif()
# -Wnull-dereference is left out: its findings depend on the optimisation level, so a release build
# would fail on code the test build accepts. For the same reason GCC's maybe-uninitialized stays a
# warning, not an error, in optimised builds: at -O2 and above it reports moved-from empty
# std::optional<QByteArray> values inside Qt's headers that the test build never sees.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  list(APPEND VELMORA_WARNINGS $<$<NOT:$<CONFIG:Debug>>:-Wno-error=maybe-uninitialized>)
endif()

# Test code (test programs, their helpers and the layers' test headers) is compiled without
# optimisation in Debug builds: a test file then costs about half the compile time, and the code
# under test, the libraries, keeps the configuration's level (-O1 under the sanitizers), so the
# sanitizers see the same library code as before. `-DVELMORA_TEST_CODE_O0=OFF` compiles test code
# like the libraries.
option(VELMORA_TEST_CODE_O0 "Compile test code without optimisation in Debug builds" ON)

# lld links the sanitizer-instrumented programs in a fraction of the time GNU ld takes.
option(VELMORA_LLD "Link with lld where the compiler accepts -fuse-ld=lld" ON)
if(VELMORA_LLD)
  include(CheckLinkerFlag)
  check_linker_flag(CXX -fuse-ld=lld VELMORA_HAVE_LLD)
  if(VELMORA_HAVE_LLD)
    add_link_options(-fuse-ld=lld)
  endif()
endif()

option(VELMORA_UNITY_BUILD "Compile the sources of each folder in batches (unity build)" ON)
set(VELMORA_UNITY_BATCH_SIZE 12 CACHE STRING "Most .cpp files compiled together in one unity batch")

if(VELMORA_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# Sanitizer settings every test program carries, compiled once.
if(VELMORA_SANITIZE AND VELMORA_BUILD_TESTS)
  add_library(velmora_sanitizer_defaults OBJECT ${CMAKE_CURRENT_LIST_DIR}/support/sanitizer_defaults.cpp)
  target_compile_options(velmora_sanitizer_defaults PRIVATE ${VELMORA_WARNINGS})
endif()

# Puts the target's own .cpp files (not generated ones) into unity batches, folder by folder.
function(velmora_unity_batches target)
  if(NOT VELMORA_UNITY_BUILD)
    return()
  endif()
  get_target_property(sources ${target} SOURCES)
  get_target_property(source_dir ${target} SOURCE_DIR)
  set(by_folder "")
  foreach(source ${sources})
    if(NOT source MATCHES "\\.cpp$" OR source MATCHES "^\\$<")
      continue()
    endif()
    get_filename_component(path ${source} ABSOLUTE BASE_DIR ${source_dir})
    set(alone OFF)
    foreach(property SKIP_UNITY_BUILD_INCLUSION GENERATED COMPILE_OPTIONS COMPILE_DEFINITIONS
        COMPILE_FLAGS INCLUDE_DIRECTORIES UNITY_GROUP)
      get_source_file_property(value ${path} TARGET_DIRECTORY ${target} ${property})
      if(value)
        set(alone ON)
      endif()
    endforeach()
    if(alone)
      continue()
    endif()
    get_filename_component(folder ${path} DIRECTORY)
    string(MAKE_C_IDENTIFIER "${folder}" key)
    if(NOT DEFINED files_${key})
      list(APPEND by_folder ${key})
      file(RELATIVE_PATH folder_name ${PROJECT_SOURCE_DIR} ${folder})
      string(MAKE_C_IDENTIFIER "${folder_name}" name_${key})
    endif()
    list(APPEND files_${key} ${path})
  endforeach()
  set(batched OFF)
  foreach(key ${by_folder})
    list(SORT files_${key})
    list(LENGTH files_${key} count)
    if(count LESS 2)
      continue()
    endif()
    # Batches of even size: 13 files make batches of 7 and 6, not 12 and 1.
    math(EXPR batches "(${count} + ${VELMORA_UNITY_BATCH_SIZE} - 1) / ${VELMORA_UNITY_BATCH_SIZE}")
    set(index 0)
    foreach(path ${files_${key}})
      math(EXPR batch "${index} * ${batches} / ${count}")
      set_property(SOURCE ${path} TARGET_DIRECTORY ${target} PROPERTY UNITY_GROUP "${name_${key}}_${batch}")
      math(EXPR index "${index} + 1")
    endforeach()
    set(batched ON)
  endforeach()
  if(batched)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
    # GCC takes a .cpp file included into a batch for a header and warns when its lambdas or
    # coroutine frames hold types of its anonymous namespace; in a .cpp file that is no fault.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
    endif()
  endif()
endfunction()

function(velmora_target_defaults target)
  target_compile_options(${target} PRIVATE ${VELMORA_WARNINGS})
  velmora_unity_batches(${target})
endfunction()

# velmora_test_code(<target>): the target is test code (see VELMORA_TEST_CODE_O0). Test programs,
# test headers and every target reusing a test header get this already.
function(velmora_test_code target)
  if(VELMORA_TEST_CODE_O0)
    target_compile_options(${target} PRIVATE $<$<CONFIG:Debug>:-O0>)
  endif()
endfunction()

# velmora_layer_pch(<layer> LIBS <libs...> HEADERS <headers...> [TEST_LIBS <libs...>] [TEST_HEADERS <headers...>])
# Two headers per layer: one for its libraries, and one for its test programs and test helpers
# that adds GoogleTest, GoogleMock and TEST_HEADERS (and links TEST_LIBS) on top. Test sources get
# every framework header before their own code, so a `using namespace` left by one test file of a
# batch cannot make the framework's names ambiguous for the next.
function(velmora_layer_pch layer)
  cmake_parse_arguments(ARG "" "" "LIBS;HEADERS;TEST_LIBS;TEST_HEADERS" ${ARGN})
  velmora_pch_holder(velmora_${layer}_pch LIBS ${ARG_LIBS} HEADERS ${ARG_HEADERS})
  if(VELMORA_BUILD_TESTS)
    velmora_pch_holder(velmora_${layer}_test_pch
      LIBS ${ARG_LIBS} ${ARG_TEST_LIBS} GTest::gtest GTest::gmock
      HEADERS ${ARG_HEADERS} <gtest/gtest.h> <gmock/gmock.h> ${ARG_TEST_HEADERS})
    # GCC takes a header only at the optimisation level it was made with (__OPTIMIZE__).
    velmora_test_code(velmora_${layer}_test_pch)
  endif()
endfunction()

function(velmora_pch_holder holder)
  cmake_parse_arguments(ARG "" "" "LIBS;HEADERS" ${ARGN})
  add_library(${holder} OBJECT ${PROJECT_SOURCE_DIR}/cmake/support/layer_pch.cpp)
  set_target_properties(${holder} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  target_link_libraries(${holder} PRIVATE ${ARG_LIBS})
  target_compile_options(${holder} PRIVATE ${VELMORA_WARNINGS})
  target_precompile_headers(${holder} PRIVATE ${ARG_HEADERS})
endfunction()

# velmora_use_layer_pch(<target> <layer> [TESTS])
function(velmora_use_layer_pch target layer)
  cmake_parse_arguments(ARG "TESTS" "" "" ${ARGN})
  if(VELMORA_FUZZ)
    # Fuzzing instruments the engine with flags of its own, which the layer's header lacks.
    return()
  endif()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    # An executable would get -fPIE, which GCC refuses to combine with the layer's -fPIC header.
    set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
    target_compile_options(${target} PRIVATE -fPIC)
  endif()
  if(ARG_TESTS)
    velmora_test_code(${target})
    target_precompile_headers(${target} REUSE_FROM velmora_${layer}_test_pch)
  else()
    target_precompile_headers(${target} REUSE_FROM velmora_${layer}_pch)
  endif()
endfunction()

# velmora_add_test_program(<name> LABEL <label> [LABELS more...] SOURCES_DIR <dir> | SOURCES <files...> LIBS <libs...>
#                          [OWN_MAIN] [EXTRA_SOURCES <files...>] [EXCLUDE <regex...>] [PCH <layer>]
#                          [ENVIRONMENT <VAR=value...>])
# Every *_test.cpp under the folder is one source of the program, except those matching an EXCLUDE
# pattern (sub-folders that form programs of their own), or the SOURCES given; each GoogleTest case becomes one CTest
# test carrying the label, so `ctest -L engine` runs one area. The tests run with ENVIRONMENT, by
# default on Qt's offscreen platform. A second call with the same name adds the folder's tests
# (and LIBS) to the existing program; its other settings stay those of the first call.
function(velmora_add_test_program name)
  cmake_parse_arguments(ARG "OWN_MAIN" "LABEL;SOURCES_DIR;PCH" "LIBS;LABELS;SOURCES;EXTRA_SOURCES;EXCLUDE;ENVIRONMENT" ${ARGN})
  if(NOT ARG_ENVIRONMENT)
    set(ARG_ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
  endif()
  set(sources ${ARG_SOURCES})
  if(ARG_SOURCES_DIR)
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${ARG_SOURCES_DIR}/*_test.cpp")
  endif()
  foreach(pattern ${ARG_EXCLUDE})
    list(FILTER sources EXCLUDE REGEX "${pattern}")
  endforeach()
  if(NOT sources)
    return()
  endif()
  if(TARGET ${name})
    target_sources(${name} PRIVATE ${sources} ${ARG_EXTRA_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS})
    velmora_unity_batches(${name})
    return()
  endif()
  add_executable(${name} ${sources} ${ARG_EXTRA_SOURCES})
  if(VELMORA_SANITIZE)
    target_link_libraries(${name} PRIVATE velmora_sanitizer_defaults)
  endif()
  velmora_target_defaults(${name})
  velmora_test_code(${name})
  if(ARG_PCH)
    velmora_use_layer_pch(${name} ${ARG_PCH} TESTS)
  endif()
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock)
  if(NOT ARG_OWN_MAIN)
    target_link_libraries(${name} PRIVATE GTest::gtest_main)
  endif()
  target_compile_definitions(${name} PRIVATE
    VELMORA_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    VELMORA_BINARY_DIR="${PROJECT_BINARY_DIR}")
  set(labels ${ARG_LABEL} ${ARG_LABELS})
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    TEST_LIST ${name}_TESTS
    PROPERTIES LABELS "${ARG_LABEL}" TIMEOUT 600
      ENVIRONMENT "${ARG_ENVIRONMENT}")
  # gtest_discover_tests flattens a list property, so a second label would be read as a property
  # name and lost: further labels are set by a script ctest reads after the discovered tests.
  if(ARG_LABELS)
    set(script "${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake")
    file(WRITE "${script}" "if(${name}_TESTS)\n  set_tests_properties(\${${name}_TESTS} PROPERTIES LABELS \"${labels}\")\nendif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${script}")
  endif()
endfunction()

# velmora_add_fuzz_targets([REPLAY <program> LABEL <label>] LIBS <libs...>)
# Each fuzz/<name>.cpp of the calling folder is one fuzz target (a LLVMFuzzerTestOneInput over
# outside bytes). With VELMORA_FUZZ (clang) each becomes a libFuzzer program <name>. In the test
# build all of them go into one program, engine_fuzz_replay (or REPLAY: the application's
# targets need its libraries, which the engine's replay must not carry), and each becomes a CTest
# test fuzz_replay.<name> (labels fuzz and engine, or LABEL): the seeds as they are plus VELMORA_FUZZ_REPLAY_RUNS inputs
# mutated from them with a fixed seed (<name>_RUNS instead, when set, for a costly target). Seeds:
# testdata/fuzz/<name>/ and the folders listed in the variable <name>_SEEDS (folders or files under
# testdata/, or absolute paths of installed files), set before the call. Each input runs within the replay's time and memory budget.
set(VELMORA_FUZZ_REPLAY_RUNS 2000 CACHE STRING "Mutated inputs each fuzz target replays in the test build")
set(VELMORA_FUZZ_REPLAY_SEED 1 CACHE STRING "Seed of the fuzz replay's mutations")
function(velmora_add_fuzz_targets)
  cmake_parse_arguments(ARG "" "REPLAY;LABEL" "LIBS" ${ARGN})
  if(NOT ARG_REPLAY)
    set(ARG_REPLAY engine_fuzz_replay)
  endif()
  if(NOT ARG_LABEL)
    set(ARG_LABEL engine)
  endif()
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/*.cpp)
  if(VELMORA_FUZZ)
    foreach(source ${sources})
      get_filename_component(fuzzer ${source} NAME_WE)
      add_executable(${fuzzer} ${source})
      velmora_target_defaults(${fuzzer})
      target_compile_options(${fuzzer} PRIVATE -fsanitize=fuzzer)
      target_link_options(${fuzzer} PRIVATE -fsanitize=fuzzer)
      target_link_libraries(${fuzzer} PRIVATE ${ARG_LIBS})
    endforeach()
    return()
  endif()
  if(NOT VELMORA_BUILD_TESTS OR NOT sources)
    return()
  endif()
  set(replay ${ARG_REPLAY})
  if(NOT TARGET ${replay})
    add_executable(${replay} ${PROJECT_SOURCE_DIR}/pdf_cos/fuzz/replay/fuzz_replay_main.cpp)
    target_include_directories(${replay} PRIVATE ${PROJECT_SOURCE_DIR}/pdf_cos/fuzz/replay)
    # Not in unity batches: each target is compiled alone, under its own name.
    target_compile_options(${replay} PRIVATE ${VELMORA_WARNINGS})
    if(VELMORA_SANITIZE)
      target_link_libraries(${replay} PRIVATE velmora_sanitizer_defaults)
    endif()
  endif()
  target_link_libraries(${replay} PRIVATE ${ARG_LIBS})
  foreach(source ${sources})
    get_filename_component(fuzzer ${source} NAME_WE)
    set(wrapper ${CMAKE_CURRENT_BINARY_DIR}/fuzz_replay/${fuzzer}_replay.cpp)
    file(CONFIGURE OUTPUT ${wrapper} CONTENT
"// Generated: the fuzz target ${fuzzer} under a name of its own, registered with the replay program.
#include \"fuzz_replay_registry.h\"
#define LLVMFuzzerTestOneInput velmora_fuzz_${fuzzer}
#include \"${source}\"
#undef LLVMFuzzerTestOneInput
namespace {
const bool ${fuzzer}_registered = velmora::fuzz::registerTarget(\"${fuzzer}\", &velmora_fuzz_${fuzzer});
} // namespace
")
    target_sources(${replay} PRIVATE ${wrapper})
    set(seeds)
    foreach(folder fuzz/${fuzzer} ${${fuzzer}_SEEDS})
      if(IS_ABSOLUTE ${folder})
        # Files the dependencies install (fonts): their licences keep them out of testdata.
        if(NOT EXISTS ${folder})
          message(FATAL_ERROR "Fuzz seed ${folder} is missing: run scripts/install-deps")
        endif()
        list(APPEND seeds ${folder})
      elseif(EXISTS ${PROJECT_SOURCE_DIR}/testdata/${folder})
        list(APPEND seeds ${PROJECT_SOURCE_DIR}/testdata/${folder})
      endif()
    endforeach()
    set(runs ${VELMORA_FUZZ_REPLAY_RUNS})
    if(DEFINED ${fuzzer}_RUNS)
      set(runs ${${fuzzer}_RUNS})
    endif()
    add_test(NAME fuzz_replay.${fuzzer}
      COMMAND ${replay} ${fuzzer} ${runs} ${VELMORA_FUZZ_REPLAY_SEED} ${seeds}
      WORKING_DIRECTORY ${PROJECT_BINARY_DIR})
    set_tests_properties(fuzz_replay.${fuzzer} PROPERTIES LABELS "${ARG_LABEL};fuzz" TIMEOUT 600)
  endforeach()
endfunction()
