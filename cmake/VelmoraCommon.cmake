# Settings every target of the project shares: warnings (kept at zero), sanitizers, and the
# helper that turns a folder of GoogleTest sources into one labelled test program.

set(VELMORA_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast
    -Wcast-align -Woverloaded-virtual -Wimplicit-fallthrough -Werror)
# -Wnull-dereference is left out: its findings depend on the optimisation level, so a release build
# would fail on code the test build accepts.

if(VELMORA_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

function(velmora_target_defaults target)
  target_compile_options(${target} PRIVATE ${VELMORA_WARNINGS})
endfunction()

# velmora_add_test_program(<name> LABEL <label> [LABELS more...] SOURCES_DIR <dir> LIBS <libs...>
#                          [OWN_MAIN] [EXTRA_SOURCES <files...>] [EXCLUDE <regex...>]
#                          [ENVIRONMENT <VAR=value...>])
# Every *_test.cpp under the folder is one translation unit of the program, except those matching
# an EXCLUDE pattern (sub-folders that form programs of their own); each GoogleTest case becomes
# one CTest test carrying the label, so `ctest -L engine` runs one area. The tests run with
# ENVIRONMENT, by default on Qt's offscreen platform.
function(velmora_add_test_program name)
  cmake_parse_arguments(ARG "OWN_MAIN" "LABEL;SOURCES_DIR" "LIBS;LABELS;EXTRA_SOURCES;EXCLUDE;ENVIRONMENT" ${ARGN})
  if(NOT ARG_ENVIRONMENT)
    set(ARG_ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
  endif()
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${ARG_SOURCES_DIR}/*_test.cpp")
  foreach(pattern ${ARG_EXCLUDE})
    list(FILTER sources EXCLUDE REGEX "${pattern}")
  endforeach()
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources} ${ARG_EXTRA_SOURCES})
  if(VELMORA_SANITIZE)
    target_sources(${name} PRIVATE ${PROJECT_SOURCE_DIR}/cmake/support/sanitizer_defaults.cpp)
  endif()
  velmora_target_defaults(${name})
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
    PROPERTIES LABELS "${labels}" TIMEOUT 600
      ENVIRONMENT "${ARG_ENVIRONMENT}")
endfunction()
