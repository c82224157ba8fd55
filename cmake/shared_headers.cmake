# The headers most objects read, compiled once per build: the JSON library alone costs several
# seconds of every object that includes it, GoogleTest a few more of every test. One precompiled
# header serves the program's code and one, with GoogleTest, the tests that link it; every C++
# library of the build (object libraries included) reuses one of the two. A target whose flags
# differ from them (GCC checks) parses the headers itself, as before. The fuzz build, with its
# own flags, takes none.
set(TAVO_SHARED_HEADERS <nlohmann/json.hpp> <filesystem> <string> <string_view> <vector>
  <optional> <functional> <memory> <map> <algorithm> <chrono> <mutex> <cstdint>)

function(tavo_collect_targets dir out)
  get_property(found DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub ${subdirs})
    tavo_collect_targets(${sub} more)
    list(APPEND found ${more})
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

function(tavo_share_headers)
  if(OMBRA_FUZZ)
    return()
  endif()
  set(empty ${CMAKE_BINARY_DIR}/shared_headers.cpp)
  file(WRITE ${empty} "")
  add_library(tavo_shared_headers OBJECT ${empty})
  target_link_libraries(tavo_shared_headers PRIVATE nlohmann_json::nlohmann_json Threads::Threads)
  target_precompile_headers(tavo_shared_headers PRIVATE ${TAVO_SHARED_HEADERS})
  add_library(tavo_shared_test_headers OBJECT ${empty})
  target_link_libraries(tavo_shared_test_headers PRIVATE nlohmann_json::nlohmann_json Threads::Threads
    GTest::gtest GTest::gmock)
  target_precompile_headers(tavo_shared_test_headers PRIVATE ${TAVO_SHARED_HEADERS}
    <gtest/gtest.h> <gmock/gmock.h>)

  tavo_collect_targets(${CMAKE_SOURCE_DIR} targets)
  foreach(t ${targets})
    if(t MATCHES "^tavo_shared_")
      continue()
    endif()
    get_target_property(type ${t} TYPE)
    # Programs are built as position-independent executables, which the headers are not.
    if(NOT type MATCHES "^(STATIC_LIBRARY|OBJECT_LIBRARY)$")
      continue()
    endif()
    get_target_property(srcs ${t} SOURCES)
    list(FILTER srcs INCLUDE REGEX "\\.cpp$")
    if(NOT srcs)
      continue()
    endif()
    # GCC reports code taken from a precompiled header as if it were the target's own, system
    # headers included, and its array-bounds check flags the standard library's string code
    # there (a false positive it keeps quiet about in system headers).
    target_compile_options(${t} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-array-bounds>)
    get_target_property(libs ${t} LINK_LIBRARIES)
    if("${libs}" MATCHES "GTest::")
      target_precompile_headers(${t} REUSE_FROM tavo_shared_test_headers)
    else()
      target_precompile_headers(${t} REUSE_FROM tavo_shared_headers)
    endif()
  endforeach()
endfunction()
