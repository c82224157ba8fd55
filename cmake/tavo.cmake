# Build helpers shared by every folder.

# How much debug information the objects carry: "full" (-g), or "lines" (-g1: the line tables a
# backtrace or a sanitizer's report needs, for about a quarter less compiling and far lighter
# links). The tests' build (scripts/test.sh) takes lines.
set(OMBRA_DEBUG_INFO full CACHE STRING "Debug information: full (-g) or lines (-g1)")
set_property(CACHE OMBRA_DEBUG_INFO PROPERTY STRINGS full lines)
set(TAVO_DEBUG_FLAG -g)
if(OMBRA_DEBUG_INFO STREQUAL "lines")
  set(TAVO_DEBUG_FLAG -g1)
  foreach(lang C CXX)
    foreach(config RELWITHDEBINFO DEBUG)
      string(REGEX REPLACE "(^| )-g( |$)" "\\1-g1\\2" CMAKE_${lang}_FLAGS_${config} "${CMAKE_${lang}_FLAGS_${config}}")
    endforeach()
  endforeach()
elseif(NOT OMBRA_DEBUG_INFO STREQUAL "full")
  message(FATAL_ERROR "OMBRA_DEBUG_INFO is full or lines, not ${OMBRA_DEBUG_INFO}")
endif()

# tavo_library(<target> [DEPS <libs>...]): a static library from the *.cpp files of the
# calling folder (and its subfolders named in SUBDIRS).
function(tavo_library target)
  cmake_parse_arguments(A "" "" "DEPS;SUBDIRS;EXCLUDE" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  foreach(d ${A_SUBDIRS})
    file(GLOB more CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${d}/*.cpp)
    list(APPEND srcs ${more})
  endforeach()
  foreach(x ${A_EXCLUDE})
    list(FILTER srcs EXCLUDE REGEX "/${x}$")
  endforeach()
  add_library(${target} STATIC ${srcs})
  # The application's folder is not among them: a suite library builds on the framework and the
  # common library, never on the application (tests/layering.cmake checks the includes too).
  target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(${target} PUBLIC tavo_common Threads::Threads ${A_DEPS})
endfunction()

# What a skip says in CTest's eyes. A test skipped by design says so ("Skipped by design: why"
# from GoogleTest, "# SKIP by design: why" in TAP) and shows as Skipped; any other skip fails,
# since a test that did not run checked nothing.
set(TAVO_GTEST_SKIPS FAIL_REGULAR_EXPRESSION "\\[  SKIPPED \\]" SKIP_REGULAR_EXPRESSION "Skipped by design: ")
set(TAVO_TAP_SKIPS FAIL_REGULAR_EXPRESSION "# (SKIP|TODO)" SKIP_REGULAR_EXPRESSION "# SKIP by design: ")

# tavo_test(<name> SOURCES <files>... LIBS <libs>... [FILTER <gtest filter>] [PREFIX <text>]):
# GoogleTest
# cases, every one a CTest test labelled native. The cases of one folder make one program,
# <folder>_tests (linking a program is what costs, not its size); <name> is an object library of
# the sources, which takes the definitions and include folders meant for them alone. A program
# that runs itself again under a filter is a program of its own, <name>, and FILTER names the
# tests CTest knows (the others run only inside them). PREFIX goes before the names of the
# folder's tests in CTest.
function(tavo_test name)
  cmake_parse_arguments(A "" "FILTER;PREFIX" "SOURCES;LIBS" ${ARGN})
  set(defs TAVO_SOURCE_DIR="${CMAKE_SOURCE_DIR}" TAVO_BINARY_DIR="${CMAKE_BINARY_DIR}")
  set(discover TEST_PREFIX "${A_PREFIX}" DISCOVERY_TIMEOUT 60 PROPERTIES LABELS native TIMEOUT 600 ${TAVO_GTEST_SKIPS})
  if(A_FILTER)
    add_executable(${name} ${A_SOURCES})
    target_link_libraries(${name} PRIVATE ${A_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
    target_compile_definitions(${name} PRIVATE ${defs})
    gtest_discover_tests(${name} TEST_FILTER ${A_FILTER} ${discover})
    return()
  endif()
  add_library(${name} OBJECT ${A_SOURCES})
  target_link_libraries(${name} PUBLIC ${A_LIBS} GTest::gtest GTest::gmock)
  target_compile_definitions(${name} PRIVATE ${defs})
  get_filename_component(folder ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  set(program ${folder}_tests)
  if(NOT TARGET ${program})
    add_executable(${program})
    target_link_libraries(${program} PRIVATE GTest::gtest_main)
    gtest_discover_tests(${program} ${discover})
  endif()
  target_link_libraries(${program} PRIVATE ${name})
endfunction()

# tavo_node_test(<name> SCRIPT <file> LABELS <labels>... [TIMEOUT <s>] [DISPLAY <screen>]
#                [PROCESSORS <n>] [ENVIRONMENT <var=value>...] [PROPERTIES <more>...]): one
# file of `node --test` (TAP) as one CTest test; with DISPLAY (e.g. 1600x1000x24) it runs on an
# X display and a D-Bus session of its own (tests/e2e/tools/with-display.sh), as the end-to-end
# tests do.
set(TAVO_WITH_DISPLAY ${CMAKE_SOURCE_DIR}/tests/e2e/tools/with-display.sh)
function(tavo_node_test name)
  cmake_parse_arguments(A "" "SCRIPT;TIMEOUT;DISPLAY;PROCESSORS" "LABELS;ENVIRONMENT;PROPERTIES" ${ARGN})
  set(command ${NODE} --test --test-reporter=tap ${A_SCRIPT})
  if(A_DISPLAY)
    set(command ${TAVO_WITH_DISPLAY} ${A_DISPLAY} ${command})
  endif()
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 120)
  endif()
  if(NOT A_PROCESSORS)
    set(A_PROCESSORS 1)
  endif()
  add_test(NAME ${name} COMMAND ${command})
  set_tests_properties(${name} PROPERTIES LABELS "${A_LABELS}" TIMEOUT ${A_TIMEOUT}
    PROCESSORS ${A_PROCESSORS} ENVIRONMENT "${A_ENVIRONMENT}" ${TAVO_TAP_SKIPS} ${A_PROPERTIES})
endfunction()

# tavo_fuzz(<name> SOURCES <harness> <files>... [LIBS <libs>...] [CORPUS <folder>] MAX_LEN <bytes>
#           [SECONDS <s> | RUNS <n>]): one libFuzzer target (clang) with the sanitizers and a
# bounded CTest run (60 s unless told) labelled fuzz. The first source is the target's harness;
# the others, the code under test, go into one library that every target shares, so a file
# several targets test is compiled once, with the fuzzer's coverage as the common library
# (common/) is. New inputs go to the build folder; the committed seeds in CORPUS are only read.
# Every target belongs to the `fuzz` target, which builds them all.
set(TAVO_FUZZ_FLAGS -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined ${TAVO_DEBUG_FLAG} -O1)
function(tavo_fuzz name)
  cmake_parse_arguments(A "" "CORPUS;MAX_LEN;SECONDS;RUNS" "SOURCES;LIBS" ${ARGN})
  if(NOT TARGET fuzz)
    add_custom_target(fuzz)
    file(GLOB common_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/common/*.cpp)
    add_library(tavo_fuzz_common STATIC ${common_sources})
    target_include_directories(tavo_fuzz_common PUBLIC ${CMAKE_SOURCE_DIR}/include)
    target_link_libraries(tavo_fuzz_common PUBLIC nlohmann_json::nlohmann_json CURL::libcurl)
    string(REPLACE "fuzzer," "fuzzer-no-link," no_link "${TAVO_FUZZ_FLAGS}")
    target_compile_options(tavo_fuzz_common PRIVATE ${no_link})
    add_library(tavo_fuzz_tested STATIC)
    target_include_directories(tavo_fuzz_tested PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(tavo_fuzz_tested PUBLIC tavo_fuzz_common)
    target_compile_options(tavo_fuzz_tested PRIVATE ${no_link})
  endif()
  list(POP_FRONT A_SOURCES harness)
  get_property(tested GLOBAL PROPERTY TAVO_FUZZ_TESTED)
  foreach(source ${A_SOURCES})
    get_filename_component(source ${source} ABSOLUTE)
    if(NOT source IN_LIST tested)
      target_sources(tavo_fuzz_tested PRIVATE ${source})
      set_property(GLOBAL APPEND PROPERTY TAVO_FUZZ_TESTED ${source})
    endif()
  endforeach()
  target_link_libraries(tavo_fuzz_tested PUBLIC ${A_LIBS})
  add_executable(${name} ${harness})
  add_dependencies(fuzz ${name})
  target_link_libraries(${name} PRIVATE tavo_fuzz_tested)
  target_compile_options(${name} PRIVATE ${TAVO_FUZZ_FLAGS})
  target_link_options(${name} PRIVATE ${TAVO_FUZZ_FLAGS})
  set(work ${CMAKE_CURRENT_BINARY_DIR}/${name}_corpus)
  file(MAKE_DIRECTORY ${work})
  if(A_RUNS)
    set(bound -runs=${A_RUNS})
  elseif(A_SECONDS)
    set(bound -max_total_time=${A_SECONDS})
  else()
    set(bound -max_total_time=60)
  endif()
  add_test(NAME ${name}
    COMMAND ${name} ${bound} -max_len=${A_MAX_LEN} -rss_limit_mb=2048
            -print_final_stats=1 ${work} ${A_CORPUS})
  set_tests_properties(${name} PROPERTIES LABELS fuzz TIMEOUT 300)
endfunction()
