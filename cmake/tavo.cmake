# Build helpers shared by every folder.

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

# tavo_test(<name> SOURCES <files>... LIBS <libs>... [PREFIX <text>]): one GoogleTest program,
# every test in CTest, its name after the prefix when one is given.
function(tavo_test name)
  cmake_parse_arguments(A "" "PREFIX" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  target_compile_definitions(${name} PRIVATE
    TAVO_SOURCE_DIR="${CMAKE_SOURCE_DIR}" TAVO_BINARY_DIR="${CMAKE_BINARY_DIR}")
  set(labels native ${A_LABELS})
  gtest_discover_tests(${name} TEST_PREFIX "${A_PREFIX}" DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS "${labels}" TIMEOUT 600)
endfunction()

# tavo_fuzz(<name> SOURCES <files>... LIBS <libs>... CORPUS <folder> MAX_LEN <bytes>): one
# libFuzzer target (clang) with the sanitizers, the code under test compiled into it so all of
# it carries the fuzzer's coverage, and a bounded CTest run of 60 s labelled fuzz. New inputs
# go to the build folder; the committed seeds in CORPUS are only read.
function(tavo_fuzz name)
  cmake_parse_arguments(A "" "CORPUS;MAX_LEN;SECONDS" "SOURCES;LIBS" ${ARGN})
  if(NOT A_SECONDS)
    set(A_SECONDS 60)
  endif()
  add_executable(${name} ${A_SOURCES})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(${name} PRIVATE ${A_LIBS})
  set(flags -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -g -O1)
  target_compile_options(${name} PRIVATE ${flags})
  target_link_options(${name} PRIVATE ${flags})
  set(work ${CMAKE_CURRENT_BINARY_DIR}/${name}_corpus)
  file(MAKE_DIRECTORY ${work})
  add_test(NAME ${name}
    COMMAND ${name} -max_total_time=${A_SECONDS} -max_len=${A_MAX_LEN} -rss_limit_mb=2048
            -print_final_stats=1 ${work} ${A_CORPUS})
  set_tests_properties(${name} PROPERTIES LABELS fuzz TIMEOUT 180)
endfunction()
