# The build refuses what climbs out of a layer: a planted file in a layer's
# sandbox (cmake/Sandbox.cmake), compiled with that target's include roots,
# must compile when it includes what its layer may and fail, for want of
# the file, when it climbs or reaches into another layer.
#
#   cmake -DCXX=<compiler> -DBOX=<build>/sandbox -P sandbox_check.cmake
set(rows
  # target|folder of the planted file|what it includes|pass or fail
  "quillob_posix|platform/posix|backend/Files.h|pass"
  "quillob_posix|platform/posix|../include/SysUtils.h|fail"
  "quillob_posix|platform/posix|../../platform/include/SysUtils.h|fail"
  "quillob_posix|platform/posix|SysUtils.h|fail"
  "quillob_posix|platform/posix|../qt/Backend.h|fail"
  "quillob_posix|platform/posix|../contract/backend/../../core/Files.cpp|fail"
  "quillob_qt|platform/qt|Quillob.xpm|pass"
  "quillob_qt|platform/qt|../posix/Files.cpp|fail"
  "quillob_core|platform/core|SysUtils.h|pass"
  "quillob_core|platform/core|backend/Files.h|pass"
  "quillob_core|platform/core|../qt/Backend.h|fail"
  "quillob_core|platform/core|../posix/Files.cpp|fail"
  "quillob_core|platform/core|../../app/ScrubOps.h|fail"
  "quillob_lib|lib|SysUtils.h|pass"
  "quillob_lib|lib|../app/ScrubOps.h|fail"
  "quillob_lib|lib|ScrubOps.h|fail"
  "quillob_lib|lib|../platform/posix/Files.cpp|fail"
  "quillob_app|app|IniOps.h|pass"
  "quillob_app|app|../platform/qt/Backend.h|fail"
)
set(wrong 0)
foreach(row IN LISTS rows)
  string(REPLACE "|" ";" f "${row}")
  list(GET f 0 target)
  list(GET f 1 folder)
  list(GET f 2 include)
  list(GET f 3 expect)
  file(STRINGS ${BOX}/${target}.roots roots)
  set(flags)
  foreach(root IN LISTS roots)
    list(APPEND flags -I${root})
  endforeach()
  set(planted ${BOX}/${target}/${folder}/Planted.cpp)
  file(WRITE ${planted} "#include \"${include}\"\n")
  execute_process(COMMAND ${CXX} -std=c++20 -fsyntax-only ${flags} ${planted}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  file(REMOVE ${planted})
  if(rc EQUAL 0)
    set(got pass)
  elseif(out MATCHES "No such file|not found")
    set(got fail)
  else()
    set(got "fail for another reason: ${out}")
  endif()
  if(NOT got STREQUAL expect)
    message("${target}: ${folder}/Planted.cpp includes \"${include}\": expected ${expect}, got ${got}")
    math(EXPR wrong "${wrong} + 1")
  endif()
endforeach()
list(LENGTH rows n)
message("${n} planted includes, ${wrong} not as expected")
if(wrong GREATER 0)
  message(FATAL_ERROR "the build lets a layer reach past its include roots")
endif()
