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

# tavo_test(<name> SOURCES <files>... LIBS <libs>...): one GoogleTest program, every test in CTest.
function(tavo_test name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  target_compile_definitions(${name} PRIVATE
    TAVO_SOURCE_DIR="${CMAKE_SOURCE_DIR}" TAVO_BINARY_DIR="${CMAKE_BINARY_DIR}")
  set(labels native ${A_LABELS})
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "${labels}" TIMEOUT 600)
endfunction()
