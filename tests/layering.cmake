# The layers: the framework (webview/) and the suite libraries (tavo-*/) never include from the
# application (src/). Run as `cmake -DROOT=<source folder> -P layering.cmake`; fails naming every
# offending line. An include counts as the application's when it names a header under src/, or
# climbs out of its folder.
file(GLOB_RECURSE sources LIST_DIRECTORIES false
  ${ROOT}/webview/*.hpp ${ROOT}/webview/*.cpp ${ROOT}/tavo-*/*.hpp ${ROOT}/tavo-*/*.cpp)
set(offences "")
foreach(file ${sources})
  file(STRINGS ${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line ${lines})
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*" "\\1" included "${line}")
    if(included MATCHES "^src/" OR included MATCHES "\\.\\./" OR EXISTS ${ROOT}/src/${included})
      file(RELATIVE_PATH where ${ROOT} ${file})
      string(APPEND offences "\n  ${where}: #include \"${included}\"")
    endif()
  endforeach()
endforeach()
if(offences)
  message(FATAL_ERROR "These framework and suite files include from the application:${offences}")
endif()
list(LENGTH sources count)
message(STATUS "${count} framework and suite files include nothing from the application")
