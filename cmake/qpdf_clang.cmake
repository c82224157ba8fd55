# For the clang fuzz build: qpdf's JSON.hh with one change. clang 14 in C++20 mode instantiates
# the destructor of std::vector<JSON> where JSON_array's destructor is defined inline, while JSON
# is not yet complete, and stops; the copy declares that destructor in the class and defines it,
# the same, once JSON is complete. Written into <out>/qpdf/JSON.hh; nothing when qpdf's header
# has changed so that the edit does not apply (clang then reads qpdf's own).
#   qpdf_clang_headers(<out> <qpdf include folders>...) -> TAVO_QPDF_CLANG_INCLUDE (the folder, or empty)
function(qpdf_clang_headers out)
  set(TAVO_QPDF_CLANG_INCLUDE "" PARENT_SCOPE)
  find_file(json_hh qpdf/JSON.hh PATHS ${ARGN} NO_DEFAULT_PATH)
  if(NOT json_hh)
    find_file(json_hh qpdf/JSON.hh)
  endif()
  if(NOT json_hh)
    return()
  endif()
  file(READ ${json_hh} text)
  set(inline "virtual ~JSON_array() = default;")
  string(FIND "${text}" "${inline}" at)
  string(REPLACE "${inline}" "virtual ~JSON_array();" text "${text}")
  string(FIND "${text}" "#endif // JSON_HH" end REVERSE)
  if(at LESS 0 OR end LESS 0)
    message(STATUS "qpdf's JSON.hh read as it is by the fuzz build")
    return()
  endif()
  string(SUBSTRING "${text}" 0 ${end} head)
  string(SUBSTRING "${text}" ${end} -1 tail)
  file(WRITE ${out}/qpdf/JSON.hh "${head}inline JSON::JSON_array::~JSON_array() = default;\n\n${tail}")
  set(TAVO_QPDF_CLANG_INCLUDE ${out} PARENT_SCOPE)
endfunction()
